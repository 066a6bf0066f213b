#include "previewrenderer.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <new>

#include "actionthread.h"
#include "vg_bitmap_image.h"
#include "vg_pixelpool.h"
#include "vg_scratch.h"
#include "vg_listbox.h"
#include "vg_scaler.h"
#include "vg_threadstart.h"
#include "wactions.h"

namespace {
}  // namespace

TPreviewRenderer::TPreviewRenderer(QObject* Parent)
    : QObject(Parent),
      FSourceBitmap(std::make_shared<TvgBitmap>(0, 0)),
      FResultBitmap(std::make_unique<TvgBitmap>(0, 0)) {}

struct TPreviewRenderer::TPendingRender {
  QPointer<TvgWatermarkItem> Item;
  TRenderJob Job;
};

TPreviewRenderer::~TPreviewRenderer() {
  FPending.reset();
  // The thread never waits for this one, so it ends at its next stop check.
  delete FActionThread;
}

bool TPreviewRenderer::Rendering() const {
  return FPending || (FActionThread && !FActionThread->Done() && !FActionThread->Terminated());
}

void TPreviewRenderer::Start(TvgWatermarkItem* Item, TRenderJob Job) {
  ++FRendersAsked;
  FChangesAsked = ActionItemChanges();
  if (FActionThread && !FActionThread->Done()) {
    // Still running (or winding down after a stop): it is told to stop, and
    // this render starts when it has ended. A later change replaces it.
    FActionThread->Terminate();
    FPending = std::make_unique<TPendingRender>(TPendingRender{Item, std::move(Job)});
    return;
  }
  if (FActionThread) {
    Release(FActionThread);
    FActionThread = nullptr;
  }
  Launch(Item, std::move(Job));
}

void TPreviewRenderer::Launch(TvgWatermarkItem* Item, TRenderJob Job) {
  // A picture that found no memory last time is loaded (and fitted) anew.
  if (FSourceMissing) FNewImage = true;
  Job.NewImage = FNewImage;
  Job.Source = FSourceBitmap;
  Job.Work = std::move(FSpareBitmap);
  auto* Thread = new TActionThread(Item, std::move(Job));
  FActionThread = Thread;
  // Only the render last asked for is ever launched (a later one replaces
  // one waiting).
  FLaunchedAsk = FRendersAsked;
  const QPointer<TActionThread> Alive = Thread;
  connect(Thread, &QThread::finished, this, [this, Alive] {
    if (Alive) Ended(Alive.data());
  }, Qt::QueuedConnection);
  connect(Thread, &TActionThread::WholeCropFound, this, &ApplyWholeCrop, Qt::QueuedConnection);
  if (!StartThread(*Thread)) {
    // No thread could be made for it: the render ends short of memory, and
    // says so as any render that could not finish.
    Thread->Outcome().Failed = true;
    Thread->Outcome().OutOfMemory = true;
    QMetaObject::invokeMethod(this, [this, Alive] {
      if (Alive) Ended(Alive.data());
    }, Qt::QueuedConnection);
  }
}

void TPreviewRenderer::Stop() {
  FPending.reset();
  if (!FActionThread) return;
  if (!FActionThread->Done()) {
    // Told to stop; it lets go of itself when it has ended (Ended).
    FActionThread->Terminate();
    return;
  }
  Release(FActionThread);
  FActionThread = nullptr;
}

void TPreviewRenderer::Ended(TActionThread* Thread) {
  // finished() comes as the thread leaves its work; this wait only sees it out.
  Thread->wait();
  if (Thread != FActionThread) {
    if (Thread == FDropWorkOf) FDropWorkOf = nullptr;
    delete Thread;
    return;
  }
  if (!Thread->Terminated()) {
    // Kept as the thread of the moment until the next render or stop.
    Finish(Thread);
    return;
  }
  FActionThread = nullptr;
  Release(Thread);
  if (std::unique_ptr<TPendingRender> Next = std::move(FPending); Next && Next->Item)
    Launch(Next->Item, std::move(Next->Job));
}

void TPreviewRenderer::Release(TActionThread* Thread) {
  if (Thread == FDropWorkOf) {
    // Its pictures belong to what was let go meanwhile.
    FDropWorkOf = nullptr;
    delete Thread;
    if (FTrimAfterDrop) {
      TrimPixelPool();
      TrimKeptScratch();
    }
    return;
  }
  if (!FSpareBitmap) FSpareBitmap = Thread->TakeWorkBitmap();
  delete Thread;
}

void TPreviewRenderer::Finish(TActionThread* Thread) {
  TRenderOutcome& Out = Thread->Outcome();
  if (Thread->LoadedSource()) {
    FSourceUnreadable = Out.LoadFailed;
    FSourceFailure = QString::fromStdString(Out.LoadFailure);
  }
  // A photo that could not be loaded for lack of memory stays to be loaded
  // by the next render.
  if (Thread->LoadedSource()) FSourceMissing = Out.Failed && !Out.NewSourceData;
  if (Out.NewSource) {
    FSourceBitmap = std::move(Out.NewSource);
    FSourceData = std::move(Out.NewSourceData);
  }
  FRenderFailure.clear();
  if (Out.Failed) {
    // Nothing of a render that could not finish is shown, nor the picture
    // of the render before it: the reason is.
    FRenderFailure = RenderFailureText(Out, Thread->PhotoName());
    FResultBitmap = std::make_unique<TvgBitmap>(0, 0);
    FSpareBitmap.reset();
    FSmoothCache = QImage();
    ++FResultGeneration;
  }
  FMeasured = Thread->Memory();
  FMeasuredPhoto = Thread->Item();
  FMeasuredAsk = FLaunchedAsk;
  FMeasuredChanges = FChangesAsked;
  if (Out.Result) {
    FSpareBitmap = std::move(FResultBitmap);
    FResultBitmap = std::move(Out.Result);
    ++FResultGeneration;
    PrepareSpareBitmap();
  }
  Thread->MarkDone();
  // A handler may start the next render (and free Thread) from here on; a
  // source it marks stale stays marked for that render and those after it.
  const quint64 Marks = FNewImageMarks;
  emit RenderFinished(Thread->Item());
  if (FNewImageMarks == Marks) FNewImage = false;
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
      auto Spare = std::make_unique<TvgBitmap>(0, 0);
      Spare->SetSizeForOverwrite(Width, Height);
      // Written once here: freshly mapped memory costs its first touch, which
      // would otherwise fall on the render thread at the next change.
      Spare->Clear(0);
      Made = std::make_shared<std::unique_ptr<TvgBitmap>>(std::move(Spare));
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
    // Made in the picture of the last one where it fits: a new one each time
    // would be memory mapped afresh for every render.
    ScaledSmooth(BitmapImage(*FResultBitmap), Size, FSmoothCache);
    FSmoothCacheOf = FResultGeneration;
    FSmoothCacheSize = Size;
  }
  return FSmoothCache;
}

void TPreviewRenderer::DropPictures(bool Trim) {
  FMeasured = TRenderMemory();
  FSourceBitmap = std::make_shared<TvgBitmap>(0, 0);
  FSourceData.reset();
  FResultBitmap = std::make_unique<TvgBitmap>(0, 0);
  FSourceUnreadable = false;
  FSourceFailure.clear();
  FRenderFailure.clear();
  FSourceMissing = false;
  ++FResultGeneration;
  FSmoothCache = QImage();
  FSpareBitmap.reset();
  if (FActionThread && !FActionThread->Done()) {
    // A render still winding down hands back no picture memory.
    FDropWorkOf = FActionThread;
    FTrimAfterDrop = Trim;
  }
  if (Trim) {
    TrimPixelPool();
    TrimKeptScratch();
  }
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

TRenderMemory TPreviewRenderer::MeasuredMemory(const TvgWatermarkItem* Photo) const {
  if (!Photo || FMeasuredPhoto.data() != Photo || FMeasuredAsk != FRendersAsked || FMeasuredChanges != ActionItemChanges() ||
      FNewImage || FSourceUnreadable || FSourceBitmap->PixelCount() != FMeasured.Pixels)
    return TRenderMemory();
  return FMeasured;
}

void TakeItemSnapshots(const TvgListBox& Styles, const TvgListBox& Watermarks, TvgStyleStack& Stack) {
  for (int i = 0; i < Styles.Count(); ++i) {
    auto* A = qobject_cast<TvgActionItem*>(Styles.Item(i));
    if (A && A->Active) Stack.Styles.push_back(A->TakeSnapshot());
  }
  for (int i = 0; i < Watermarks.Count(); ++i) {
    auto* A = qobject_cast<TvgActionItem*>(Watermarks.Item(i));
    if (A && A->Active) Stack.Watermarks.push_back(A->TakeSnapshot());
  }
}

void ApplyWholeCrop(TvgWatermarkItem* Item, int Rotation, const TvgRect& R) {
  // Only while the photo still asks for its whole picture at that rotation.
  if (Item && Item->Crop && RectWidth(Item->CropRect) == 0 && Item->Rotation == Rotation) Item->CropRect = R;
}
