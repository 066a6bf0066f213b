// The live preview's pictures and renders: the selected photo's source
// picture as loaded, the last result, a spare picture for the next render,
// the render thread, the result's generation and the smooth shrunk picture of
// it. A finished render is announced by RenderFinished; windows read the
// pictures, none writes them.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <functional>
#include <memory>

#include "renderjob.h"

class TActionThread;
class TvgListBox;

class TPreviewRenderer : public QObject {
  Q_OBJECT
 public:
  explicit TPreviewRenderer(QObject* Parent = nullptr);
  // Stops a running render and waits for it.
  ~TPreviewRenderer() override;

  // Renders Item from Job (the snapshots of the photo and the items; the
  // pictures are filled in here). A render still running is asked to stop,
  // and this one starts once it has ended; the call itself never waits.
  void Start(TvgWatermarkItem* Item, TRenderJob Job);
  // Asks the running render to stop and drops a render waiting to start;
  // returns at once. A stopped render puts nothing in place.
  void Stop();
  // True while a render is under way whose result is to be shown: running,
  // or waiting for a stopped one to end.
  bool Rendering() const;
  // The render thread of the moment: the running one (also while it winds
  // down after a stop), or the last finished one.
  TActionThread* ActionThread() const { return FActionThread; }
  // A render waits for the stopped one to end.
  bool StartPending() const { return FPending != nullptr; }

  const TvgBitmap& ResultBitmap() const { return *FResultBitmap; }
  const TvgBitmap& SourceBitmap() const { return *FSourceBitmap; }
  // The source is stale: the next render loads the photo's file.
  bool NewImage() const { return FNewImage; }
  void SetNewImage(bool V) {
    FNewImage = V;
    if (V) ++FNewImageMarks;
  }
  // The last render of a newly selected photo could not read its file.
  bool SourceUnreadable() const { return FSourceUnreadable; }
  // Why it could not (empty when the image service gave no reason).
  const QString& SourceFailure() const { return FSourceFailure; }
  // The last render could not finish (memory ran out, or a step failed): what
  // the user is told instead of a picture; empty after one that finished.
  const QString& RenderFailure() const { return FRenderFailure; }
  // Counts the results put in place (and the pictures let go).
  quint64 ResultGeneration() const { return FResultGeneration; }

  // The result reduced smoothly to Size, made once per result and size.
  const QImage& SmoothPicture(const QSize& Size);

  // Lets go of every picture (nothing is shown any more); with Trim the idle
  // picture memory goes back too.
  void DropPictures(bool Trim);
  // The shown photo's picture as loaded, when it is loaded and readable:
  // moved out when nothing else holds it, else copied; null otherwise. Data
  // gets what an output keeps of the file, read with the picture.
  std::unique_ptr<TvgBitmap> TakeSourcePicture(std::shared_ptr<const TPhotoFileData>& Data);
  // The picture memory the last render held, when it rendered Photo from the
  // styles as they are now: it finished, no render was asked for since, no
  // style or watermark item changed since it was asked for, and its source
  // is still the one in place. Empty otherwise.
  TRenderMemory MeasuredMemory(const TvgWatermarkItem* Photo) const;

 signals:
  // A render of Photo has finished and its result is in place.
  void RenderFinished(TvgWatermarkItem* Photo);

 private:
  struct TPendingRender;
  void Launch(TvgWatermarkItem* Item, TRenderJob Job);
  // The render thread has ended (on this thread): a finished render's
  // outcome is put in place, a stopped one is let go, and a render waiting
  // for it starts.
  void Ended(TActionThread* Thread);
  void Finish(TActionThread* Thread);
  // Frees a thread that has ended, keeping its picture memory for reuse.
  void Release(TActionThread* Thread);
  // Makes a spare picture of the result's size in the background, so that the
  // next render finds its memory ready.
  void PrepareSpareBitmap();

  TActionThread* FActionThread = nullptr;
  std::unique_ptr<TPendingRender> FPending;
  // A stopped render whose pictures go when it ends (DropPictures).
  TActionThread* FDropWorkOf = nullptr;
  bool FTrimAfterDrop = false;
  bool FNewImage = false;
  // Counts the times the source was marked stale.
  quint64 FNewImageMarks = 0;
  bool FSourceUnreadable = false;
  QString FSourceFailure;
  QString FRenderFailure;
  // The shown photo's picture could not be loaded for lack of memory: the
  // next render loads it.
  bool FSourceMissing = false;
  std::shared_ptr<TvgBitmap> FSourceBitmap;
  std::shared_ptr<const TPhotoFileData> FSourceData;
  std::unique_ptr<TvgBitmap> FResultBitmap;
  // A finished render's previous result, reused as the next working picture.
  std::unique_ptr<TvgBitmap> FSpareBitmap;
  quint64 FResultGeneration = 0;
  // Counts the renders asked for, and the item changes when the last was;
  // the one asked for by the render running or last finished.
  quint64 FRendersAsked = 0;
  std::uint64_t FChangesAsked = 0;
  quint64 FLaunchedAsk = 0;
  // What the last finished render held, of which photo, and when asked for.
  TRenderMemory FMeasured;
  QPointer<TvgWatermarkItem> FMeasuredPhoto;
  quint64 FMeasuredAsk = 0;
  std::uint64_t FMeasuredChanges = 0;
  QImage FSmoothCache;
  quint64 FSmoothCacheOf = 0;
  QSize FSmoothCacheSize;
};

// What a window beside the main window is given of the preview when it is
// made: the preview object, the selected photo, and a way to ask for a new
// render of the selected photo shown at 100 %.
struct TPreviewLink {
  TPreviewRenderer* Preview = nullptr;
  std::function<TvgWatermarkItem*()> SelectedPhoto;
  std::function<void()> RenderAgain;
};

// Takes the snapshot of every active item of the two lists, in list order
// (main thread only).
void TakeItemSnapshots(const TvgListBox& Styles, const TvgListBox& Watermarks, TvgStyleStack& Stack);

// Gives a photo that asked for its whole picture at that rotation the crop
// rectangle a render found for it (main thread only).
void ApplyWholeCrop(TvgWatermarkItem* Item, int Rotation, const TvgRect& R);
