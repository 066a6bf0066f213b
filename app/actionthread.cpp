#include "actionthread.h"

#include <QApplication>
#include <QTimer>
#include <cmath>
#include <filesystem>

#include "cropfrm.h"
#include "mainfrm.h"
#include "ui_mainfrm.h"
#include "vg_canvas.h"
#include "vg_filter.h"

TActionThread::TActionThread(TfrmWatermark* Owner, TvgWatermarkItem* Item, bool Preview)
    : QThread(nullptr), FOwner(Owner), FItem(Item), FPreview(Preview), FJob(Owner->TakeRenderJob(Item)) {
  setStackSize(4 * 1024 * 1024);
  start();
}

TActionThread::TActionThread(TfrmWatermark* Owner, TvgWatermarkItem* Item, bool Preview,
                             std::unique_ptr<TvgBitmap> Picture)
    : QThread(nullptr), FOwner(Owner), FItem(Item), FPreview(Preview), FJob(Owner->TakeRenderJob(Item)) {
  setStackSize(4 * 1024 * 1024);
  if (Picture) {
    FJob.Picture = std::move(Picture);
    FJob.NewImage = false;
    FJob.Source.reset();
  }
  start();
}

bool LoadPhotoPicture(const std::string& FileName, int Rotation, TvgBitmap& Into) {
  std::error_code Ec;
  return std::filesystem::exists(FileName, Ec) &&
         CreateDefaultFilter()->LoadFromFile(FileName, static_cast<float>(Rotation), Into);
}

TActionThread::~TActionThread() {
  requestInterruption();
  wait();
  if (FOwner->FActionThread == this) FOwner->FActionThread = nullptr;
}

std::unique_ptr<TvgBitmap> TActionThread::TakeWorkBitmap() {
  if (FResult) return std::move(FResult);
  return std::move(FJob.Work);
}

void TActionThread::run() {
  // Below the window's thread, but never starved by a busy machine.
  LowerCurrentThreadPriority(5);
  FStarted = true;
  // A stop asked for while the photo loads ends the load too.
  const TLoadStopScope StopLoading([this] { return Terminated(); });
  try {
    Execute();
  } catch (...) {
    // A failing step ends this render quietly; the closing steps still run.
  }
  if (!Terminated()) {
    // Runs on the main thread while this thread waits for it.
    QMetaObject::invokeMethod(FOwner, [this] { FinishRender(); }, Qt::BlockingQueuedConnection);
  }
  FDone = true;
}

void TActionThread::Execute() {
  TvgPhotoSnapshot& Photo = FJob.Photo;
  std::shared_ptr<const TvgBitmap> Source = FJob.Source;

  // Load the photo turned by its rotation. A file that cannot be read gives
  // an empty picture, never the source picture of another photo: nothing is
  // drawn on it, and the window and the batch learn that it failed.
  if (FJob.NewImage) {
    auto Loaded = std::make_shared<TvgBitmap>(0, 0);
    if (LoadPhotoPicture(Photo.FileName, Photo.Rotation, *Loaded)) {
      FNewSource = Loaded;
      Source = Loaded;
    } else {
      FLoadFailed = true;
      FNewSource = std::make_shared<TvgBitmap>(0, 0);
      FResult = std::make_unique<TvgBitmap>(0, 0);
      return;
    }
  }

  std::unique_ptr<TvgBitmap> Result;
  if (FJob.Picture) {
    Result = std::move(FJob.Picture);
  } else {
    Result = std::move(FJob.Work);
    if (!Result) Result = std::make_unique<TvgBitmap>(0, 0);
    if (Source) Result->Assign(*Source);
  }
  FResult = std::move(Result);
  if (Terminated()) return;

  if (Photo.Crop) {
    if (RectWidth(Photo.CropRect) == 0) {
      Photo.CropRect = MakeRect(0, 0, static_cast<float>(FResult->Width()), static_cast<float>(FResult->Height()));
      const QPointer<TvgWatermarkItem> Target = Photo.Source;
      const int Rotation = Photo.Rotation;
      const TvgRect R = Photo.CropRect;
      TfrmWatermark* Owner = FOwner;
      QMetaObject::invokeMethod(
          Owner, [Owner, Target, Rotation, R] { Owner->CropHandBack(Target, Rotation, R); },
          Qt::QueuedConnection);
    }
    const TvgRect& C = Photo.CropRect;
    auto Cropped = std::make_unique<TvgBitmap>(static_cast<int>(std::trunc(RectWidth(C))),
                                               static_cast<int>(std::trunc(RectHeight(C))));
    const TvgRect Src = MakeRect(static_cast<float>(std::nearbyint(C.Left)), static_cast<float>(std::nearbyint(C.Top)),
                                 static_cast<float>(std::nearbyint(C.Right)),
                                 static_cast<float>(std::nearbyint(C.Bottom)));
    Cropped->Canvas().DrawBitmap(
        *FResult, Src, MakeRect(0, 0, static_cast<float>(Cropped->Width()), static_cast<float>(Cropped->Height())),
        1, false);
    FResult = std::move(Cropped);
    if (Terminated()) return;
  }

  TvgRect ImageRect = MakeRect(0, 0, static_cast<float>(FResult->Width()), static_cast<float>(FResult->Height()));
  const TvgPhotoSnapshot* Item = &Photo;

  // Styles in list order; the background is held back and painted under the
  // finished picture.
  TvgActionSnapshot* Background = nullptr;
  for (auto& Style : FJob.Styles) {
    if (Style->IsBackground()) Background = Style.get();
    else Style->Apply(Item, *FResult, ImageRect);
    if (Terminated()) return;
  }

  if (Background) {
    TvgBitmap Styled(0, 0);
    Styled.Assign(*FResult);
    Background->Apply(Item, *FResult, ImageRect);
    const TvgRect All = MakeRect(0, 0, static_cast<float>(Styled.Width()), static_cast<float>(Styled.Height()));
    FResult->Canvas().DrawBitmap(Styled, All, All, 1, true);
  }

  for (auto& Watermark : FJob.Watermarks) {
    Watermark->Apply(Item, *FResult, ImageRect);
    if (Terminated()) return;
  }
}

void TActionThread::FinishRender() {
  TfrmWatermark& W = *FOwner;
  // A stop asked for while this hand-over was waiting: a newer change is on
  // its way, and this render must not clear its stale-source mark nor put an
  // outdated picture in place.
  if (Terminated()) return;
  if (FJob.NewImage) W.FSourceUnreadable = FLoadFailed.load();
  if (FNewSource) W.FSourceBitmap = std::move(FNewSource);
  if (FResult) {
    W.FSpareBitmap = std::move(W.FResultBitmap);
    W.FResultBitmap = std::move(FResult);
    ++W.FResultGeneration;
    // The batch takes each result away and needs no spare beside it.
    if (FPreview) W.PrepareSpareBitmap();
  }
  if (FPreview) {
    FDone = true;
    W.ui->UpdateIndicator->hide();
    if (frmCrop && FItem) frmCrop->LayoutAfterRender(FItem);
    W.LayoutPreview();
  }
  W.FNewImage = false;
}
