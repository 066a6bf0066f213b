#include "previewrenderer.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <new>

#include "actionthread.h"
#include "vg_pixelpool.h"
#include "vg_scaler.h"

namespace {
// A bitmap's pixels seen as an image, without a copy.
QImage BitmapImage(const TvgBitmap& B) {
  return QImage(reinterpret_cast<const uchar*>(B.Bits()), B.Width(), B.Height(), B.Width() * 4,
                QImage::Format_RGBA8888_Premultiplied);
}
}  // namespace

TPreviewRenderer::TPreviewRenderer(QObject* Parent)
    : QObject(Parent),
      FSourceBitmap(std::make_shared<TvgBitmap>(0, 0)),
      FResultBitmap(std::make_unique<TvgBitmap>(0, 0)) {}

TPreviewRenderer::~TPreviewRenderer() { Stop(); }

bool TPreviewRenderer::Rendering() const { return FActionThread && !FActionThread->Done(); }

void TPreviewRenderer::Start(TvgWatermarkItem* Item, TRenderJob Job) {
  Stop();
  Job.NewImage = FNewImage;
  Job.Source = FSourceBitmap;
  Job.Work = std::move(FSpareBitmap);
  auto* Thread = new TActionThread(Item, std::move(Job));
  FActionThread = Thread;
  // The thread waits while its outcome is taken over on this thread.
  connect(Thread, &TActionThread::Rendered, this, [this, Thread] { Finish(Thread); }, Qt::BlockingQueuedConnection);
  connect(Thread, &TActionThread::WholeCropFound, this, &ApplyWholeCrop, Qt::QueuedConnection);
}

void TPreviewRenderer::Stop() {
  // A handler that runs while we wait may start and stop renders of its own;
  // whatever thread is current when the wait ends is stopped too.
  while (FActionThread) {
    TActionThread* Thread = FActionThread;
    const QPointer<TActionThread> Alive = Thread;
    if (!Thread->Done()) {
      Thread->Terminate();
      // The render may be handing over through a blocking call to this
      // thread: keep handling events, sleeping between them, until it ends.
      // The thread's end posts an event, so the wait always wakes. Clicks
      // and keys wait until we are done, so that a second "Remove" cannot
      // run inside the first one.
      const QMetaObject::Connection Wake = connect(Thread, &QThread::finished, this, [] {}, Qt::QueuedConnection);
      while (!Alive.isNull() && !Thread->Done())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
      if (Alive.isNull()) continue;
      disconnect(Wake);
    }
    if (FActionThread != Thread) continue;
    if (!FSpareBitmap) FSpareBitmap = Thread->TakeWorkBitmap();
    FActionThread = nullptr;
    delete Thread;
  }
}

void TPreviewRenderer::Finish(TActionThread* Thread) {
  // A stop asked for while this hand-over was waiting: a newer change is on
  // its way, and this render must not clear its stale-source mark nor put an
  // outdated picture in place.
  if (Thread->Terminated()) return;
  TRenderOutcome& Out = Thread->Outcome();
  if (Thread->LoadedSource()) FSourceUnreadable = Out.LoadFailed;
  if (Out.NewSource) {
    FSourceBitmap = std::move(Out.NewSource);
    FSourceData = std::move(Out.NewSourceData);
  }
  if (Out.Result) {
    FSpareBitmap = std::move(FResultBitmap);
    FResultBitmap = std::move(Out.Result);
    ++FResultGeneration;
    PrepareSpareBitmap();
  }
  Thread->MarkDone();
  emit RenderFinished(Thread->Item());
  FNewImage = false;
}

void TPreviewRenderer::PrepareSpareBitmap() {
  const int Width = FResultBitmap->Width(), Height = FResultBitmap->Height();
  if (FSpareBitmap && FSpareBitmap->Width() == Width && FSpareBitmap->Height() == Height) return;
  if (static_cast<std::int64_t>(Width) * Height < 1024 * 1024) return;  // cheap enough to make on demand
  QPointer<TPreviewRenderer> Self = this;
  QThreadPool::globalInstance()->start([Self, Width, Height] {
    LowerCurrentThreadPriority(10);
    // Only a head start: without the memory for it now, the next render
    // makes its picture when it needs it.
    std::shared_ptr<std::unique_ptr<TvgBitmap>> Made;
    try {
      Made = std::make_shared<std::unique_ptr<TvgBitmap>>(std::make_unique<TvgBitmap>(Width, Height));
    } catch (const std::bad_alloc&) {
      return;
    }
    QMetaObject::invokeMethod(
        qApp, [Self, Made] {
          if (!Self || !*Made) return;
          // Still wanted: no spare yet, or one of another size, and the same picture size.
          const TvgBitmap& Result = *Self->FResultBitmap;
          if (Result.Width() != (*Made)->Width() || Result.Height() != (*Made)->Height()) return;
          if (Self->FSpareBitmap && Self->FSpareBitmap->Width() == Result.Width() &&
              Self->FSpareBitmap->Height() == Result.Height())
            return;
          Self->FSpareBitmap = std::move(*Made);
        },
        Qt::QueuedConnection);
  });
}

const QImage& TPreviewRenderer::SmoothPicture(const QSize& Size) {
  if (FSmoothCacheOf != FResultGeneration || FSmoothCacheSize != Size || FSmoothCache.isNull()) {
    FSmoothCache = ScaledSmooth(BitmapImage(*FResultBitmap), Size);
    FSmoothCacheOf = FResultGeneration;
    FSmoothCacheSize = Size;
  }
  return FSmoothCache;
}

void TPreviewRenderer::DropPictures(bool Trim) {
  FSourceBitmap = std::make_shared<TvgBitmap>(0, 0);
  FSourceData.reset();
  FResultBitmap = std::make_unique<TvgBitmap>(0, 0);
  FSourceUnreadable = false;
  ++FResultGeneration;
  FSmoothCache = QImage();
  FSpareBitmap.reset();
  if (Trim) TrimPixelPool();
}

std::unique_ptr<TvgBitmap> TPreviewRenderer::TakeSourcePicture(std::shared_ptr<const TPhotoFileData>& Data) {
  Data.reset();
  if (FNewImage || FSourceUnreadable || !FSourceBitmap || FSourceBitmap->PixelCount() <= 0 || !FSourceData)
    return nullptr;
  Data = FSourceData;
  auto Picture = std::make_unique<TvgBitmap>(0, 0);
  if (FSourceBitmap.use_count() == 1) Picture->SwapPixels(*FSourceBitmap);
  else Picture->Assign(*FSourceBitmap);
  return Picture;
}
