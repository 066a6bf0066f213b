#include "actionthread.h"

TActionThread::TActionThread(TvgWatermarkItem* Item, TRenderJob Job)
    : QThread(nullptr), FItem(Item), FNewImage(Job.NewImage), FJob(std::move(Job)) {
  setStackSize(4 * 1024 * 1024);
}

TActionThread::~TActionThread() {
  Terminate();
  wait();
}

std::unique_ptr<TvgBitmap> TActionThread::TakeWorkBitmap() {
  if (FOutcome.Result) return std::move(FOutcome.Result);
  return std::move(FOutcome.Leftover);
}

void TActionThread::run() {
  // Below the window's thread, but never starved by a busy machine.
  LowerCurrentThreadPriority(5);
  FStarted = true;
  const QPointer<TvgWatermarkItem> Target = FJob.Photo.Source;
  const int Rotation = FJob.Photo.Rotation;
  FOutcome = RenderPhoto(
      FJob, [this] { return Terminated(); },
      [this, Target, Rotation](const TvgRect& R) { emit WholeCropFound(Target, Rotation, R); });
  // The outcome is taken on the main thread after finished().
}
