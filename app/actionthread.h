// The preview's render thread: renders one job and keeps the outcome for the
// preview renderer that started it, which takes it on the main thread once
// the thread has finished. It never touches a window and never waits for the
// main thread.
#pragma once

#include <QPointer>
#include <QThread>
#include <atomic>
#include <memory>

#include "renderjob.h"
#include "wactions.h"

class TActionThread : public QThread {
  Q_OBJECT
 public:
  // Takes the job; start() runs it.
  TActionThread(TvgWatermarkItem* Item, TRenderJob Job);
  // Asks a running render to stop and waits for it.
  ~TActionThread() override;

  bool Started() const { return FStarted.load(); }
  // The render has finished and its outcome was taken over (MarkDone).
  bool Done() const { return FDone.load(); }
  // Set on the main thread once the finished render's outcome is taken.
  void MarkDone() { FDone = true; }
  // Asks the render to stop; holds also once the thread has finished, so a
  // finished render asked to stop is not shown.
  void Terminate() { FStopAsked = true; }
  bool Terminated() const { return FStopAsked.load(); }
  // The photo's file was to be loaded and could not be read.
  bool LoadFailed() const { return FOutcome.LoadFailed; }
  // The job loaded the photo's file.
  bool LoadedSource() const { return FNewImage; }
  TvgWatermarkItem* Item() const { return FItem; }
  // The photo's file as the user sees it.
  const QString& PhotoName() const { return FJob.Photo.DisplayName; }
  // The render's outcome; read once the thread has finished.
  TRenderOutcome& Outcome() { return FOutcome; }

  // The picture memory a finished render held at most, in pictures of its
  // photo's size as loaded (the source picture it read counts only when it
  // loaded it); empty otherwise. Read once the thread has finished.
  const TRenderMemory& Memory() const { return FMemory; }

  // What a render that did not finish (or was not taken) leaves behind, for reuse.
  std::unique_ptr<TvgBitmap> TakeWorkBitmap();

 signals:
  // A cropped photo asked for its whole picture; emitted on this thread.
  void WholeCropFound(const QPointer<TvgWatermarkItem>& Item, int Rotation, const TvgRect& Rect);

 protected:
  void run() override;  // Execute

 private:
  QPointer<TvgWatermarkItem> FItem;
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FDone{false};
  std::atomic<bool> FStopAsked{false};
  bool FNewImage;
  TRenderJob FJob;
  TRenderOutcome FOutcome;
  TRenderMemory FMemory;
};
