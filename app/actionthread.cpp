#include "actionthread.h"

#include "vg_pixelpool.h"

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
  // The pictures this render holds at most, counted apart from any other
  // work; the spare picture it is given counts as one of them.
  const TPixelUseMeter Meter;
  std::size_t Given = 0;
  if (FJob.Work) Given = PixelBufferBytes(static_cast<std::size_t>(FJob.Work->PixelCount()));
  {
    const TPixelUseScope Counted(Meter);
    FOutcome = RenderPhoto(
        FJob, [this] { return Terminated(); },
        [this, Target, Rotation](const TvgRect& R) { emit WholeCropFound(Target, Rotation, R); });
  }
  const TvgBitmap* Source = FOutcome.NewSource ? FOutcome.NewSource.get() : FJob.Source.get();
  if (FOutcome.Result && !FOutcome.Failed && Source && Source->PixelCount() > 0) {
    FMemory.Pixels = Source->PixelCount();
    FMemory.Pictures = static_cast<double>(Meter.PeakBytes() + Given) /
                       static_cast<double>(PixelBufferBytes(static_cast<std::size_t>(FMemory.Pixels)));
  }
  // The outcome is taken on the main thread after finished().
}
