// The batch engine: given the photos, the options of the output and the
// style stack, it reserves the output names, loads, renders, encodes and
// writes one file per photo, never over an existing file, and reports each
// photo and the end through signals. It knows no window.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "outputnaming.h"
#include "renderjob.h"

// One photo of a batch.
struct TBatchPhoto {
  // The photo's settings as the render takes them.
  TvgPhotoSnapshot Photo;
  // The photo's file as the list shows it.
  QString FileName;
  // The photo's position in the list (the index naming counts it).
  int Index = 0;
};

// The options of a batch, fixed when it starts: how it names its outputs,
// and how it writes them.
struct TBatchOptions : TOutputNaming {
  // The image service's parameter text (see SaveParameters).
  std::string Params;
  // A JPEG output keeps the photo's metadata.
  bool SaveExif = true;
};

class TBatchRun : public QObject {
  Q_OBJECT
 public:
  // Styles: the snapshots of the styles and watermarks, taken when the batch
  // starts; every photo renders from clones of its own (made on the thread
  // that runs the batch), so an edit of the styles while the batch runs
  // reaches none of its photos.
  TBatchRun(std::vector<TBatchPhoto> Photos, TBatchOptions Options, TvgStyleStack Styles, QObject* Parent = nullptr);
  ~TBatchRun() override;

  // The first photo's picture as loaded already, with what its output keeps
  // of the file as read with it: its output renders from it instead of
  // loading the file again.
  void SetFirstPicture(std::unique_ptr<TvgBitmap> Picture, std::shared_ptr<const TPhotoFileData> Data) {
    FFirstPicture = std::move(Picture);
    FFirstData = std::move(Data);
  }

  // What a render of the first photo with the batch's styles held (the
  // preview's, made before the batch): until a photo of the batch has been
  // measured, each photo counts with that, per pixel, instead of the most a
  // render can hold, so that the first photos start together. Only a render
  // of the same photo at its full size with the same styles may give it; an
  // empty figure is ignored.
  void SetFirstPhotoNeed(const TRenderMemory& Need) { FFirstNeed = Need; }

  // Runs the whole batch and returns at its end, handling events meanwhile
  // (the signals come on this thread). Several photos are worked on at
  // once (loaded, rendered and encoded each by a worker of its own): as many
  // as the cores allow and as the picture memory of the first photo,
  // measured by the pixel pool, fits into the budget, at least one. Names
  // are taken, and files written, in list order, and the first failure stops
  // the batch as if the photos ran one after the other. A photo that finds
  // no memory while others are in flight is tried again with fewer in
  // flight (down to one at a time, which the rest of the batch keeps to);
  // alone, it stops the batch with "There is not enough memory to work on
  // <file>.".
  void Run();

  // Asks the batch to stop as a failure stops it: the photos under way stop
  // and their unfinished outputs go, the files written stay, and Run returns
  // with Message as its error. Called before Run, or by a handler that runs
  // while Run waits.
  void Stop(const QString& Message);

  // The error that stopped the batch; empty after a batch that completed.
  const QString& LastError() const { return FLastError; }
  // The photos whose pictures could not be read, and so got no output.
  const QStringList& Skipped() const { return FSkipped; }
  // How long the batch took from its first photo to its last, in seconds.
  double LoopSeconds() const { return FLoopSeconds; }
  // The most photos that were worked on at once.
  int MostInFlight() const { return FMostInFlight; }
  // The photos started before the first one was measured.
  int FirstWave() const { return FFirstWave; }
  // The picture memory the photos in flight may take together; by default
  // a quarter of the machine's memory.
  void SetPictureBudget(double Bytes) { FPictureBudget = Bytes; }
  // What the batch has to say at its end: the error, the skipped photos and
  // the files left behind; empty after a batch without any.
  QString EndMessage() const;

 signals:
  // The output name of photo Index is taken and its work begins.
  void PhotoStarted(int Index, const QString& OutputName);
  // The batch waits for photo Index: its file is the next one to be
  // finished in list order.
  void PhotoAwaited(int Index, const QString& OutputName);
  // The output of photo Index is written whole.
  void PhotoWritten(int Index, const QString& OutputName);
  // Photo Index could not be read and got no output.
  void PhotoSkipped(int Index, const QString& FileName);
  // Photo Index asked for its whole picture at Rotation: its render cropped
  // it to Rect. Sent from the photo's worker thread.
  void WholeCropFound(int Index, int Rotation, const TvgRect& Rect);
  // Photo Index failed and stopped the batch with Message.
  void PhotoFailed(int Index, const QString& Message);
  // The batch has ended; Error is empty when it completed.
  void Finished(const QString& Error);

 private:
  // The scheduling of one run (defined with Run).
  class TScheduler;

  std::vector<TBatchPhoto> FPhotos;
  TBatchOptions FOptions;
  TvgStyleStack FStyles;
  std::unique_ptr<TvgBitmap> FFirstPicture;
  std::shared_ptr<const TPhotoFileData> FFirstData;
  TRenderMemory FFirstNeed;
  // The photos' workers, and the one thread that writes the files in order.
  // Pools that lost a thread are never destroyed (see the destructor).
  QThreadPool& FWorkPool = *new QThreadPool;
  QThreadPool& FWritePool = *new QThreadPool;
  bool FPoolsLostAThread = false;
  void PoolsLostAThread();
  std::atomic<bool> FStop{false};
  bool FStopAsked = false;
  QString FStopMessage;
  double FPictureBudget = 0;
  int FMostInFlight = 0;
  int FFirstWave = 0;
  QString FLastError;
  QStringList FSkipped;
  QStringList FLeftBehind;
  double FLoopSeconds = 0;
};
