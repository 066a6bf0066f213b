// The render thread: draws one photo with the active styles and watermarks.
// It works only on the settings snapshot and the bitmaps of its job; what it
// makes is handed to the main window when it finishes.
#pragma once

#include <QThread>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "vg_bitmap.h"
#include "wactions.h"

class TfrmWatermark;

struct TRenderJob {
  TvgPhotoSnapshot Photo;
  // Active items only, in list order.
  std::vector<std::unique_ptr<TvgActionSnapshot>> Styles;
  std::vector<std::unique_ptr<TvgActionSnapshot>> Watermarks;
  // The source is stale: load the photo's file first.
  bool NewImage = false;
  // The photo as loaded by an earlier render; only read.
  std::shared_ptr<const TvgBitmap> Source;
  // A spare picture to render into (reused to spare an allocation); may be null.
  std::unique_ptr<TvgBitmap> Work;
  // The photo already loaded for this render alone (by the batch, ahead of
  // its turn): it becomes the working picture as it is, without a copy, and
  // the window's source stays as it was.
  std::unique_ptr<TvgBitmap> Picture;
};

// Loads a photo's file turned by Rotation degrees into Into; false when the
// file is missing or cannot be read as a picture.
bool LoadPhotoPicture(const std::string& FileName, int Rotation, TvgBitmap& Into);

class TActionThread : public QThread {
  Q_OBJECT
 public:
  // Takes the snapshot of the photo and of the items and starts at once.
  TActionThread(TfrmWatermark* Owner, TvgWatermarkItem* Item, bool Preview);
  // A render of a picture loaded beforehand (see TRenderJob::Picture).
  TActionThread(TfrmWatermark* Owner, TvgWatermarkItem* Item, bool Preview, std::unique_ptr<TvgBitmap> Picture);
  // Asks a running render to stop and waits for it.
  ~TActionThread() override;

  bool Preview() const { return FPreview; }
  bool Started() const { return FStarted.load(); }
  bool Done() const { return FDone.load(); }
  void Terminate() { requestInterruption(); }
  bool Terminated() const { return isInterruptionRequested(); }
  // The photo's file was to be loaded and could not be read.
  bool LoadFailed() const { return FLoadFailed.load(); }
  TvgWatermarkItem* Item() const { return FItem; }

  // What a render that did not finish leaves behind, for reuse.
  std::unique_ptr<TvgBitmap> TakeWorkBitmap();

 protected:
  void run() override;  // Execute

 private:
  void Execute();
  void FinishRender();

  TfrmWatermark* FOwner;
  QPointer<TvgWatermarkItem> FItem;
  bool FPreview;
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FDone{false};
  std::atomic<bool> FLoadFailed{false};
  TRenderJob FJob;
  // Results, handed over by FinishRender.
  std::shared_ptr<TvgBitmap> FNewSource;
  std::unique_ptr<TvgBitmap> FResult;
};
