// The preview's render thread: renders one job and hands the outcome to the
// preview renderer that started it, through a blocking queued signal on the
// main thread. It never touches a window.
#pragma once

#include <QPointer>
#include <QThread>
#include <atomic>
#include <memory>

#include "renderjob.h"

class TActionThread : public QThread {
  Q_OBJECT
 public:
  // Takes the job and starts at once.
  TActionThread(TvgWatermarkItem* Item, TRenderJob Job);
  // Asks a running render to stop and waits for it.
  ~TActionThread() override;

  bool Started() const { return FStarted.load(); }
  bool Done() const { return FDone.load(); }
  // Set by the receiver of Rendered once it has taken the outcome.
  void MarkDone() { FDone = true; }
  void Terminate() { requestInterruption(); }
  bool Terminated() const { return isInterruptionRequested(); }
  // The photo's file was to be loaded and could not be read.
  bool LoadFailed() const { return FOutcome.LoadFailed; }
  // The job loaded the photo's file.
  bool LoadedSource() const { return FNewImage; }
  TvgWatermarkItem* Item() const { return FItem; }
  // The render's outcome; read by the receiver of Rendered.
  TRenderOutcome& Outcome() { return FOutcome; }

  // What a render that did not finish (or was not taken) leaves behind, for reuse.
  std::unique_ptr<TvgBitmap> TakeWorkBitmap();

 signals:
  // The render has finished and was not stopped; emitted on this thread.
  void Rendered();
  // A cropped photo asked for its whole picture; emitted on this thread.
  void WholeCropFound(const QPointer<TvgWatermarkItem>& Item, int Rotation, const TvgRect& Rect);

 protected:
  void run() override;  // Execute

 private:
  QPointer<TvgWatermarkItem> FItem;
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FDone{false};
  bool FNewImage;
  TRenderJob FJob;
  TRenderOutcome FOutcome;
};
