/*
 * Supplies the base image service, whose operations all report failure or an empty result until a
 * platform subclass overrides them, along with the per-thread picture budget and the factories
 * that make the default service and canvas. Budgets chain through a thread-local pointer: each new
 * one records the budget in force and replaces it, and its destructor puts that one back, so
 * budgets must end in reverse order on the thread that made them. Both factories are swapped and
 * read under one mutex.
 */
#include "vg_filter.h"

#include <mutex>

#include "vg_bitmap.h"
#include "vg_canvas.h"

namespace {
std::mutex GFactoryLock;
TvgFilterFactory GFilterFactory;
TvgCanvasFactory GCanvasFactory;
}  // namespace

std::string TvgFilter::GetFileTypes() { return ""; }
TvgPoint TvgFilter::GetImageSize(const std::string&) { return {0, 0}; }
bool TvgFilter::LoadFromFile(const std::string&, float, TvgBitmap&) { return false; }
bool TvgFilter::LoadThumbnailFromFile(const std::string&, float, float, bool, TvgBitmap&) { return false; }
bool TvgFilter::SaveToFile(const std::string&, const TvgBitmap&, const std::string&) { return false; }
bool TvgFilter::LoadFromStream(TStream&, TvgBitmap&) { return false; }
bool TvgFilter::SaveToStream(TStream&, const TvgBitmap&, const std::string&, const std::string&) {
  return false;
}

namespace {
// The budget in force on this thread, if any.
thread_local TStreamPictureBudget* GStreamPictureBudget = nullptr;
}  // namespace

TStreamPictureBudget::TStreamPictureBudget(std::int64_t Pixels) : FLeft(Pixels), FOuter(GStreamPictureBudget) {
  GStreamPictureBudget = this;
}

TStreamPictureBudget::~TStreamPictureBudget() { GStreamPictureBudget = FOuter; }

bool TStreamPictureBudget::Active() { return GStreamPictureBudget != nullptr; }

bool TStreamPictureBudget::Take(std::int64_t W, std::int64_t H) {
  TStreamPictureBudget* B = GStreamPictureBudget;
  if (!B) return true;
  // Non-positive sizes weigh nothing. Example: a budget of 1000 takes 20x30 and leaves 400, then
  // refuses 30x20, and after that refuses even 1x1.
  const std::int64_t Pixels = W > 0 && H > 0 ? W * H : 0;
  if (B->FExceeded || Pixels > B->FLeft) {
    B->FExceeded = true;
    return false;
  }
  B->FLeft -= Pixels;
  B->FUsed += Pixels;
  return true;
}

void SetDefaultFilterClass(TvgFilterFactory Factory) {
  std::lock_guard<std::mutex> L(GFactoryLock);
  GFilterFactory = std::move(Factory);
}

std::unique_ptr<TvgFilter> CreateDefaultFilter() {
  TvgFilterFactory F;
  {
    std::lock_guard<std::mutex> L(GFactoryLock);
    // The factory is copied under the lock and called after it is released, so a factory may
    // itself install another one without deadlocking on the mutex.
    F = GFilterFactory;
  }
  if (F) return F();
  return std::make_unique<TvgFilter>();
}

void SetDefaultCanvasClass(TvgCanvasFactory Factory) {
  std::lock_guard<std::mutex> L(GFactoryLock);
  GCanvasFactory = std::move(Factory);
}

std::unique_ptr<TvgCanvas> CreateDefaultCanvas(TvgBitmap* ABitmap) {
  TvgCanvasFactory F;
  {
    std::lock_guard<std::mutex> L(GFactoryLock);
    F = GCanvasFactory;
  }
  // Unlike the filter, the canvas has no fallback: a missing factory throws.
  if (!F) throw std::logic_error("No canvas class installed");
  return F(ABitmap);
}


