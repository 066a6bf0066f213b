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

void SetDefaultFilterClass(TvgFilterFactory Factory) {
  std::lock_guard<std::mutex> L(GFactoryLock);
  GFilterFactory = std::move(Factory);
}

std::unique_ptr<TvgFilter> CreateDefaultFilter() {
  TvgFilterFactory F;
  {
    std::lock_guard<std::mutex> L(GFactoryLock);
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
  if (!F) throw std::logic_error("No canvas class installed");
  return F(ABitmap);
}


