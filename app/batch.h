// The window's side of batch generation: "Start" in the options panel checks
// the options, builds a TBatchRun from the photo list and the panel, locks
// the photo list, shows the progress overlay while the run reports its
// photos, and shows what the run had to say at its end.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "batchrun.h"
#include "generationoptions.h"
#include "outputnaming.h"
#include "outputwrite.h"

namespace Ui {
class TfrmWatermark;
}
class QLabel;
class TPreviewRenderer;
class TProgressOverlay;

class TBatchGenerator : public QObject {
  Q_OBJECT
 public:
  // Window is the main window's form; Preview its preview, whose pictures
  // make room for the batch's; StopRender stops the window's render.
  TBatchGenerator(Ui::TfrmWatermark& Window, TPreviewRenderer& Preview, std::function<void()> StopRender,
                  QObject* Parent);

  // "Start": the checks, then one output per photo.
  void btnStartClick();
  bool Running() const { return FRunning; }
  // Stops the running batch as a failure stops it: the photos under way
  // stop, their unfinished outputs go, the files written stay. Then runs
  // once the batch has ended and the window has been given back (at once
  // when no batch runs).
  void Stop(std::function<void()> Then);
  // A stop has been asked for and the batch has not ended yet.
  bool Stopping() const { return FRunning && FStopAsked; }
  // The last error that stopped a batch; empty after a batch that completed.
  const QString& LastError() const { return FLastError; }
  // The photos of the last batch whose pictures could not be read, and so
  // got no output.
  const QStringList& Skipped() const { return FSkipped; }
  // How long the last batch took from its first photo to its last, in seconds.
  double LoopSeconds() const { return FLoopSeconds; }
  // The most photos the last batch worked on at once.
  int MostInFlight() const { return FMostInFlight; }
  // The photos the last batch started before it had measured one.
  int FirstWave() const { return FFirstWave; }

  // The progress overlay's text.
  QLabel* LoadingText() const;

 signals:
  // The progress overlay has just been given Text (whole, before it is
  // fitted into the box).
  void ProgressShown(const QString& Text);

 private:
  // Keeps the menu entries and the photo column that would change the photo
  // list from running while the batch walks it.
  void LockPhotoList(bool Lock);

  Ui::TfrmWatermark& FWindow;
  TGenerationOptions& FOptions;
  TPreviewRenderer& FPreview;
  std::function<void()> FStopRender;
  TProgressOverlay* FProgress;
  bool FRunning = false;
  // The batch engine while it runs; a stop asked for before it runs waits
  // for it in FStopAsked.
  class TBatchRun* FRun = nullptr;
  bool FStopAsked = false;
  std::function<void()> FAfterStop;
  QString FLastError;
  QStringList FSkipped;
  double FLoopSeconds = 0;
  int FMostInFlight = 0;
  int FFirstWave = 0;
  bool FPhotoColumnWasEnabled = true;
};

// Creates the batch over the main window's options overlay (layoutOptions)
// and connects "Generate", "Start" and "..." (ChooseFolder asks for the folder).
TBatchGenerator* InstallBatchGeneration(Ui::TfrmWatermark& Window, TPreviewRenderer& Preview,
                                        std::function<void()> StopRender, std::function<QString()> ChooseFolder,
                                        QObject* Parent);
