#include "batchrun.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <QThread>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <optional>

#include "exiftags.h"
#include "outputwrite.h"
#include "vg_filter.h"
#include "vg_filter_codecs.h"
#include "vg_pixelpool.h"
#include "vg_stackblur.h"
#include "vg_system.h"
#include "vg_threadstart.h"

namespace {
// Waits for a load, a render or a write, keeping the event loop running meanwhile.
template <class T>
T Await(const QFuture<T>& Future) {
  if (!Future.isFinished()) {
    QFutureWatcher<T> Watcher;
    QEventLoop Loop;
    QObject::connect(&Watcher, &QFutureWatcherBase::finished, &Loop, &QEventLoop::quit);
    Watcher.setFuture(Future);
    if (!Future.isFinished()) Loop.exec();
  }
  return Future.result();
}

// A photo's picture, and what its output keeps of the file, loaded before
// the batch from one opened file.
struct TLoaded {
  std::unique_ptr<TvgBitmap> Picture;
  std::shared_ptr<const TPhotoFileData> Data;
};

// What a worker gives back for one photo.
struct TPhotoWork {
  bool Readable = false;
  bool Stopped = false;
  // Memory ran out somewhere on the way: nothing of the photo is kept.
  bool OutOfMemory = false;
  // The output file's bytes, or the message when they could not be made.
  std::string Bytes;
  QString Error;
  // Pixels of the loaded picture, and the picture memory the photo held at
  // most at once, in bytes and in large buffers.
  qint64 Pixels = 0;
  std::size_t Peak = 0;
  std::size_t PeakBuffers = 0;
};

// The picture memory that photos in flight may take together: a quarter of
// the machine's memory.
double PictureBudget() { return PhysicalMemoryBytes() / 4; }

// Loads, renders and encodes one photo (on a worker thread).
std::shared_ptr<TPhotoWork> WorkOnPhoto(TRenderJob& Job, std::shared_ptr<TLoaded> Given,
                                        const QString& FileName, const QString& OutputName,
                                        const TBatchOptions& Options, const std::function<bool()>& Stopped,
                                        const TWholeCropFound& WholeCrop) {
  LowerCurrentThreadPriority(5);
  auto Work = std::make_shared<TPhotoWork>();
  // The pictures of this photo, counted apart from those of the others.
  const TPixelUseMeter Meter;
  const TPixelUseScope Counted(Meter);
  std::unique_ptr<TvgBitmap> Picture;
  std::shared_ptr<const TPhotoFileData> Data;
  // A picture loaded before is not in the meter.
  std::size_t GivenBytes = 0;
  if (Given) {
    Picture = std::move(Given->Picture);
    Data = std::move(Given->Data);
    if (Picture) GivenBytes = PixelBufferBytes(static_cast<std::size_t>(Picture->PixelCount()));
  } else {
    const TLoadStopScope StopLoading(Stopped);
    try {
      auto Loaded = std::make_unique<TvgBitmap>(0, 0);
      auto Read = std::make_shared<TPhotoFileData>();
      if (LoadPhotoPicture(FileName.toStdString(), Job.Photo.Rotation, Job.Photo.Mirror, *Loaded, Read.get())) {
        Picture = std::move(Loaded);
        Data = std::move(Read);
      }
    } catch (const std::bad_alloc&) {
      // Not unreadable: there was no memory for it now.
      Work->OutOfMemory = true;
    } catch (...) {
    }
  }
  if (Stopped()) {
    Work->Stopped = true;
    return Work;
  }
  if (Work->OutOfMemory) return Work;
  if (!Picture || !Data) return Work;
  Work->Readable = true;
  Work->Pixels = Picture->PixelCount();
  Job.Picture = std::move(Picture);

  TRenderOutcome Out = RenderPhoto(Job, Stopped, WholeCrop);
  if (Out.Stopped) {
    Work->Stopped = true;
    return Work;
  }
  // A render that could not finish has no picture to write.
  if (Out.Failed || !Out.Result) {
    Work->OutOfMemory = Out.OutOfMemory;
    if (!Out.OutOfMemory) Work->Error = RenderFailureText(Out, FileName);
    return Work;
  }
  std::unique_ptr<TvgBitmap> Result = std::move(Out.Result);
  Out = TRenderOutcome();

  const TimgData* Meta = nullptr;
  if (Options.SaveExif && Data->Meta && (Data->Meta->HasMetadata() || Data->Meta->HasXmp()))
    Meta = Data->Meta.get();
  const std::size_t Refused = MemoryRefusals();
  try {
    // The pixels keep the photo's colour space, and so its profile.
    Work->Bytes = EncodeOutput(*Result, OutputName, Options.Params, Meta, Data->Icc);
  } catch (const std::bad_alloc&) {
    Work->OutOfMemory = true;
  } catch (const std::exception& E) {
    // An encoder that found no memory says only that it failed.
    if (MemoryRefusals() != Refused) Work->OutOfMemory = true;
    else Work->Error = QString::fromLocal8Bit(E.what());
  } catch (...) {
    Work->Error = QString("Could not write %1.").arg(OutputName);
  }
  if (Work->OutOfMemory) Work->Bytes = std::string();
  Result.reset();
  Work->Peak = Meter.PeakBytes() + GivenBytes;
  Work->PeakBuffers = Meter.PeakBuffers() + (GivenBytes >= (std::size_t(4) << 20) ? 1 : 0);
  return Work;
}

// An output being written.
struct TWriting {
  std::size_t Position = 0;
  std::shared_ptr<TOutputFile> Output;
  QFuture<QString> Done;  // the error message; empty when written
};

// A photo under way: its output's name taken, its work started.
struct TSlot {
  std::size_t Position = 0;
  std::shared_ptr<TOutputFile> Output;
  // The photo could not be started (its name taken, its work queued): the
  // message.
  QString StartError;
  // What its work renders: the photo and clones of the styles, made and let
  // go on the batch's thread (a clone of a brush that follows a brush object
  // registers with that object).
  std::unique_ptr<TRenderJob> Job;
  QFuture<std::shared_ptr<TPhotoWork>> Work;
  std::unique_ptr<QFutureWatcher<std::shared_ptr<TPhotoWork>>> Watcher;
  // The picture memory it is expected to need.
  double Need = 0;
  // The most photos in flight (itself included) while its work ran.
  int Together = 0;
};

// The picture memory the photos are expected to need, and the pictures the
// pixel pool keeps for the photos in flight.
//
// Until a photo has been measured, each counts with the most pictures a
// render can hold (as many as the pixel pool keeps for the heaviest one), or,
// when a render of the first photo with the same styles was measured before
// the batch (the preview's), with that render's pictures and a margin for
// the load and the encoding, per pixel of each photo (a smaller photo counts
// with the whole need of the measured one).
// Each photo finished, its own pictures of every size counted apart from
// the others', tells how many pictures of its own size a photo of that size
// needs (a small photo's pictures are exact, a large one's come in whole
// huge pages). A photo counts with as many as the largest photo measured
// that is no larger than itself: what a render holds beside its pictures
// (an effect's margin, a caption) weighs less the larger the photo, so a
// small photo measured first overrates the large ones rather than
// underrates them. A photo smaller than all those measured counts with the
// whole need of the smallest of them.
//
// While several photos are in flight the pool keeps the pictures of all of
// them, so that the photos after the first ones work in memory already in
// place instead of mapping (and the system zeroing) their own. A new raise
// is in place before the one it replaces goes.
class TPictureNeeds {
 public:
  TPictureNeeds(double Budget, int Cores, const TRenderMemory& Known)
      : FBudget(Budget), FCores(Cores), FMostPictures(std::max<std::size_t>(1, PixelPoolLimits().Buffers)) {
    if (Known.Pictures > 0 && Known.Pixels > 0) {
      FFirstPictures = std::min(static_cast<double>(FMostPictures), Known.Pictures + KLoadAndEncodePictures);
      FFirstPixels = static_cast<double>(Known.Pixels);
    }
  }

  double Budget() const { return FBudget; }

  // The picture memory photo P is expected to need.
  double Of(const TvgPhotoSnapshot& P) const {
    const double Pixels = static_cast<double>(P.ImageWidth) * P.ImageHeight;
    // A photo of unknown size runs alone until one has been measured, then
    // counts as the largest one.
    if (Pixels <= 0) return FPicturesBySize.empty() ? FBudget + 1 : FLargestNeed;
    double Pictures = static_cast<double>(FMostPictures);
    double Size = Pixels;
    if (!FPicturesBySize.empty()) {
      auto At = FPicturesBySize.upper_bound(Pixels);
      if (At == FPicturesBySize.begin()) Size = At->first;
      else --At;
      Pictures = At->second;
    } else if (FFirstPictures > 0) {
      Pictures = FFirstPictures;
      Size = std::max(Pixels, FFirstPixels);
    }
    // A JPEG 2000 decode holds OpenJPEG's planes beside the picture.
    return std::max(Pictures * static_cast<double>(PixelBufferBytes(static_cast<std::size_t>(Size))),
                    PhotoDecodeBytes(P.FileName, P.ImageWidth, P.ImageHeight));
  }

  // Measures a finished photo's work: false when it tells nothing (the
  // photo was not read whole). A photo that needed more than any before it
  // raises what the pool keeps for Limit photos in flight.
  bool Learn(const TPhotoWork& W, int Limit) {
    if (!W.Readable || W.Stopped || W.OutOfMemory || W.Pixels <= 0) return false;
    const double Pixels = static_cast<double>(W.Pixels);
    const double Need = std::max<double>(1, static_cast<double>(W.Peak));
    const double Pictures = Need / static_cast<double>(PixelBufferBytes(static_cast<std::size_t>(W.Pixels)));
    double& Known = FPicturesBySize[Pixels];
    Known = std::max(Known, Pictures);
    if (Need <= FLargestNeed && W.PeakBuffers <= FKeptBuffers) return true;
    FLargestNeed = std::max(FLargestNeed, Need);
    FKeptBuffers = std::max(FKeptBuffers, W.PeakBuffers);
    Raise(FLargestNeed, std::max<std::size_t>(1, FKeptBuffers), Limit);
    return true;
  }

  // The pool keeps the pictures of as many photos as fit into the budget,
  // Limit photos in flight at most; before any photo is measured, First
  // stands for them all.
  void Keep(int Limit, const TvgPhotoSnapshot& First) {
    if (!FPicturesBySize.empty()) Raise(FLargestNeed, std::max<std::size_t>(1, FKeptBuffers), Limit);
    else if (FFirstPictures > 0) Raise(Of(First), static_cast<std::size_t>(std::ceil(FFirstPictures)), Limit);
    else Raise(Of(First), FMostPictures, Limit);
  }

 private:
  void Raise(double Need, std::size_t Buffers, int Limit) {
    const int Together =
        static_cast<int>(std::clamp<double>(std::floor(FBudget / std::max(1.0, Need)), 1, std::min(FCores, Limit)));
    const TPixelPoolLimits Standing = PixelPoolLimits();
    auto Raised = std::make_unique<TPixelPoolRaise>(TPixelPoolLimits{
        FMostPictures + static_cast<std::size_t>(Together) * Buffers,
        std::max(Standing.Bytes, static_cast<std::size_t>(std::min(FBudget, Together * Need)))});
    FKeepPictures = std::move(Raised);
  }

  // What a photo's load and encoding hold beyond its render: its decoder's
  // and encoder's rows and the output's small pictures, and the result
  // converted for an encoder, in pictures of the photo's size.
  static constexpr double KLoadAndEncodePictures = 0.5;

  const double FBudget;
  const int FCores;
  const std::size_t FMostPictures;
  // The render measured before the batch: its pictures (with the margin) and
  // the pixels of its photo; none when 0.
  double FFirstPictures = 0;
  double FFirstPixels = 0;
  // The photos measured by their pixels: the pictures of their own size
  // each held at most.
  std::map<double, double> FPicturesBySize;
  // The most that any photo measured needed, and the most large buffers.
  double FLargestNeed = 0;
  std::size_t FKeptBuffers = 0;
  std::unique_ptr<TPixelPoolRaise> FKeepPictures;
};
}  // namespace

// One run of the batch: which photos are worked on at once, in which order
// their files are finished, and what goes when the batch stops.
//
// Several photos at a time, each loaded, rendered and encoded by a worker
// of its own; names are taken, and files written, in list order, and the
// first failure stops the batch as if the photos ran one after another. As
// many photos run together as there are cores and as their pictures fit
// into the budget (TPictureNeeds).
class TBatchRun::TScheduler {
 public:
  TScheduler(TBatchRun& Run, std::shared_ptr<TLoaded> FirstPicture)
      : FRun(Run), FCores(UsableCores()),
        FNeeds(Run.FPictureBudget > 0 ? Run.FPictureBudget : PictureBudget(), FCores, Run.FFirstNeed),
        FLimit(FCores),
        FFirstLoaded(std::move(FirstPicture)), FStopped([&Run] { return Run.FStop.load(); }) {
    FRun.FWorkPool.setMaxThreadCount(FCores);
    if (!FRun.FPhotos.empty()) FNeeds.Keep(FLimit, FRun.FPhotos[0].Photo);
  }

  // Works the batch through to its last file; the failure that stops it is
  // thrown (Failed() names its photo).
  void Work() {
    if (FRun.FStopAsked) {
      FFailed = FRun.FPhotos.size();
      throw EBatchError(FRun.FStopMessage.toStdString());
    }
    StartMore();
    while (!FSlots.empty()) FinishFirst();
    FinishWriting();
  }

  // The position of the photo whose failure stopped the batch; the number of
  // photos when none failed (a stop asked for).
  std::size_t Failed() const { return FFailed; }

  // Whatever is still under way after a failure stops, and the files made
  // for it are ours to remove, before the batch ends.
  void Clear() {
    FRun.FStop = true;
    for (TSlot& S : FSlots) {
      if (S.Watcher) S.Watcher->disconnect(&FRun);
      if (S.Work.isValid()) Await(S.Work);
      if (S.Output) S.Output->Remove();
    }
    FSlots.clear();
    if (FWriting) {
      // Only after another failure: the file is finished, or cleared away.
      if (!Await(FWriting->Done).isEmpty() && !FWriting->Output->Remove())
        FRun.FLeftBehind << FWriting->Output->OnDisk();
      FWriting.reset();
    }
  }

 private:
  // The photos running, and the memory they are expected to need together
  // with the outputs that wait to be written in list order.
  int Running(double* Need = nullptr) const {
    int N = 0;
    for (const TSlot& S : FSlots)
      if (S.Work.isValid() && !S.Work.isFinished()) {
        ++N;
        if (Need) *Need += S.Need;
      } else if (Need && S.Work.isValid()) {
        *Need += static_cast<double>(S.Work.result()->Bytes.size());
      }
    return N;
  }

  // The cores are shared out among the photos running: the effects of each
  // get their part, and more as fewer photos are left.
  void ShareCores() {
    const int Share = std::max(1, FCores / std::max(1, Running()));
    SetStackBlurThreadLimit(Share);
    SetDecoderThreadLimit(Share);
  }

  // Each readable photo finished is measured, and the need of the photos
  // still running follows.
  void Measure(const TPhotoWork& W) {
    if (!FNeeds.Learn(W, FLimit)) return;
    FMeasuredOne = true;
    for (TSlot& S : FSlots) S.Need = FNeeds.Of(FRun.FPhotos[S.Position].Photo);
  }

  void StartMore() {
    StartSome();
    ShareCores();
  }

  // Takes the next photos' names and starts their work, as many as the
  // cores, the limit and the budget let run.
  void StartSome() {
    const std::size_t Count = FRun.FPhotos.size();
    while (!FRun.FStop && !FStartFailed && !FRetryWaiting && FNextToStart < Count) {
      double InUse = 0;
      const int N = Running(&InUse);
      // Photos finished after one still running wait for it (their files
      // are written in list order); a few of them keep the cores busy.
      if (N >= std::min(FCores, FLimit) || FSlots.size() >= 4 * static_cast<std::size_t>(FCores)) return;
      const double Need = FNeeds.Of(FRun.FPhotos[FNextToStart].Photo);
      if (N > 0 && InUse + Need > FNeeds.Budget()) return;
      const std::size_t i = FNextToStart++;
      const TBatchPhoto& Photo = FRun.FPhotos[i];
      TSlot& S = FSlots.emplace_back();
      S.Position = i;
      S.Need = Need;
      try {
        S.Output = OpenOutputFile(OutputName(FRun.FOptions, Photo.FileName, Photo.Index));
      } catch (const std::exception& E) {
        S.StartError = QString::fromStdString(E.what());
        FStartFailed = true;
        return;
      }
      emit FRun.PhotoStarted(Photo.Index, S.Output->Name());
      if (!Launch(S, i == 0 ? std::move(FFirstLoaded) : nullptr)) {
        FStartFailed = true;
        return;
      }
      if (!FMeasuredOne) ++FRun.FFirstWave;
    }
  }

  // Starts the work of the photo of slot S (again, for a retry); false with
  // S.StartError set when it cannot be started.
  bool Launch(TSlot& S, std::shared_ptr<TLoaded> Given) {
    const TBatchPhoto& Photo = FRun.FPhotos[S.Position];
    const int N = Running();
    // Cloning the styles and queuing the work may run out of memory (this
    // may run in a slot, where nothing may be thrown): the batch stops at
    // this photo as at any other failure.
    try {
      S.Watcher.reset();
      S.Job.reset();
      auto Job = std::make_unique<TRenderJob>();
      Job->Photo = Photo.Photo;
      static_cast<TvgStyleStack&>(*Job) = FRun.FStyles.Clone();
      S.Job = std::move(Job);
      TBatchRun* Run = &FRun;
      const TThreadStartWatch Watch;
      S.Work = QtConcurrent::run(&FRun.FWorkPool, [Job = S.Job.get(), Given = std::move(Given), File = Photo.FileName,
                                                   Name = S.Output->Name(), O = FRun.FOptions, Stopped = FStopped,
                                                   WholeCrop = TWholeCropFound([Run, Index = Photo.Index,
                                                                                Rotation = Photo.Photo.Rotation](
                                                                                   const TvgRect& R) {
                                                     emit Run->WholeCropFound(Index, Rotation, R);
                                                   })]() mutable {
        return WorkOnPhoto(*Job, std::move(Given), File, Name, O, Stopped, WholeCrop);
      });
      if (Watch.Failed()) {
        // No thread could be made for it, so the work never runs: the photo
        // is short of memory (tried again with fewer in flight, or the
        // batch stops at it).
        FRun.PoolsLostAThread();
        auto Short = std::make_shared<TPhotoWork>();
        Short->OutOfMemory = true;
        S.Work = QtFuture::makeReadyFuture(std::move(Short));
      }
    } catch (const std::bad_alloc&) {
      S.StartError = QString("There is not enough memory to work on %1.").arg(Photo.FileName);
    } catch (const std::exception& E) {
      S.StartError = QString("Could not work on %1: %2").arg(Photo.FileName, QString::fromLocal8Bit(E.what()));
    }
    if (!S.StartError.isEmpty()) return false;
    FRun.FMostInFlight = std::max(FRun.FMostInFlight, N + 1);
    S.Together = N + 1;
    for (TSlot& Other : FSlots)
      if (&Other != &S && Other.Work.isValid() && !Other.Work.isFinished())
        Other.Together = std::max(Other.Together, N + 1);
    // Without a watcher the photo is still waited for in list order; only
    // its end does not start the next one at once.
    try {
      S.Watcher = std::make_unique<QFutureWatcher<std::shared_ptr<TPhotoWork>>>();
      QObject::connect(S.Watcher.get(), &QFutureWatcherBase::finished, &FRun, [this, Future = S.Work] {
        try {
          Measure(*Future.result());
          StartMore();
        } catch (const std::exception&) {
          // Nothing may leave a slot: the batch's own loop starts the next
          // photo, and reports what fails there.
        }
      });
      S.Watcher->setFuture(S.Work);
    } catch (const std::bad_alloc&) {
      S.Watcher.reset();
    }
    return true;
  }

  // Waits for the first photo in list order and finishes it: its file is
  // handed to the writer, it is named as skipped, tried again with fewer
  // photos in flight, or its failure stops the batch.
  void FinishFirst() {
    TSlot& S = FSlots.front();
    FFailed = S.Position;
    const TBatchPhoto& Photo = FRun.FPhotos[S.Position];
    if (!S.StartError.isEmpty()) {
      FinishWriting();  // an earlier photo's failure comes first
      FFailed = S.Position;
      throw EBatchError(S.StartError.toStdString());
    }
    emit FRun.PhotoAwaited(Photo.Index, S.Output->Name());
    const std::shared_ptr<TPhotoWork> Work = Await(S.Work);
    Measure(*Work);
    // The previous photo's file is written by now, or its failure ends the
    // batch here (this photo's empty file goes too).
    FinishWriting();
    if (FRun.FStopAsked) {
      FFailed = FRun.FPhotos.size();  // no photo failed
      throw EBatchError(FRun.FStopMessage.toStdString());
    }
    if (Work->OutOfMemory) {
      // Alone it had all the memory there is: the batch stops at it.
      if (S.Together <= 1)
        throw EBatchError(
            FailedOutputMessage(QString("There is not enough memory to work on %1.").arg(Photo.FileName), *S.Output)
                .toStdString());
      TryAgain();
      return;
    }
    if (!Work->Readable) {
      // No picture, no file: the photo is named at the end.
      if (!S.Output->Remove()) FRun.FLeftBehind << S.Output->OnDisk();
      FRun.FSkipped << Photo.FileName;
      emit FRun.PhotoSkipped(Photo.Index, Photo.FileName);
    } else if (!Work->Error.isEmpty()) {
      FFailed = S.Position;
      throw EBatchError(FailedOutputMessage(Work->Error, *S.Output).toStdString());
    } else {
      StartWriting(S, Work);
    }
    FSlots.pop_front();
    StartMore();
  }

  // The first photo found no memory while others were in flight: it is
  // tried again once fewer photos are in flight, before any other starts;
  // its output keeps the name it has.
  void TryAgain() {
    FLimit = std::max(1, std::min(FLimit, FSlots.front().Together) / 2);
    FNeeds.Keep(FLimit, FRun.FPhotos[0].Photo);
    FRetryWaiting = true;
    for (;;) {
      auto Busy = std::find_if(FSlots.begin(), FSlots.end(),
                               [](const TSlot& X) { return X.Work.isValid() && !X.Work.isFinished(); });
      if (Busy == FSlots.end() || Running() < FLimit) break;
      Await(Busy->Work);
    }
    FRetryWaiting = false;
    if (FRun.FStopAsked) return;  // stopped meanwhile: said when the photo is taken again
    TSlot& Again = FSlots.front();
    if (!Launch(Again, nullptr)) throw EBatchError(Again.StartError.toStdString());
    StartMore();
  }

  // The writer thread writes the file of S, whose work is done.
  void StartWriting(const TSlot& S, const std::shared_ptr<TPhotoWork>& Work) {
    FWriting = TWriting{S.Position, S.Output, {}};
    const auto Write = [Work, Target = S.Output]() {
      try {
        WriteEncoded(*Target, Work->Bytes);
        Work->Bytes = std::string();  // its memory goes back at once
        return QString();
      } catch (const std::exception& E) {
        return QString::fromLocal8Bit(E.what());
      } catch (...) {
        return QString("Could not write %1.").arg(Target->Name());
      }
    };
    const TThreadStartWatch Watch;
    FWriting->Done = QtConcurrent::run(&FRun.FWritePool, [Write] {
      LowerCurrentThreadPriority(5);
      return Write();
    });
    if (Watch.Failed()) {
      // No thread to write on: written here, the batch waiting meanwhile.
      FRun.PoolsLostAThread();
      FWriting->Done = QtFuture::makeReadyFuture(Write());
    }
  }

  // Waits for the file being written; its failure ends the batch.
  void FinishWriting() {
    if (!FWriting) return;
    const QString Error = Await(FWriting->Done);
    const std::shared_ptr<TOutputFile> Output = FWriting->Output;
    const std::size_t Position = FWriting->Position;
    FWriting.reset();
    if (!Error.isEmpty()) {
      FFailed = Position;
      throw EBatchError(FailedOutputMessage(Error, *Output).toStdString());
    }
    emit FRun.PhotoWritten(FRun.FPhotos[Position].Index, Output->Name());
  }

  TBatchRun& FRun;
  const int FCores;
  TPictureNeeds FNeeds;
  // The most photos in flight at once: lowered each time a photo finds no
  // memory while others are in flight, so that its retry has more room.
  int FLimit;
  // The first photo's picture as loaded before the batch, until it starts.
  std::shared_ptr<TLoaded> FFirstLoaded;
  const std::function<bool()> FStopped;
  std::deque<TSlot> FSlots;
  std::size_t FNextToStart = 0;
  // A photo of the batch has been measured.
  bool FMeasuredOne = false;
  bool FStartFailed = false;
  // A photo waits for its retry: no other photo starts before it.
  bool FRetryWaiting = false;
  std::optional<TWriting> FWriting;
  std::size_t FFailed = 0;
};

TBatchRun::TBatchRun(std::vector<TBatchPhoto> Photos, TBatchOptions Options, TvgStyleStack Styles, QObject* Parent)
    : QObject(Parent), FPhotos(std::move(Photos)), FOptions(std::move(Options)), FStyles(std::move(Styles)) {
  // Room for a render (effects) and for a decoder on the same thread.
  FWorkPool.setStackSize(8 * 1024 * 1024);
  FWritePool.setMaxThreadCount(1);
}

TBatchRun::~TBatchRun() {
  FStop = true;
  // A pool that lost a thread would wait for it for ever; its other threads
  // are idle by now (the batch waits for all it started), and it stays.
  if (FPoolsLostAThread) return;
  FWorkPool.waitForDone();
  FWritePool.waitForDone();
  delete &FWorkPool;
  delete &FWritePool;
}

void TBatchRun::PoolsLostAThread() {
  FPoolsLostAThread = true;
  // Counted as busy for good, the lost thread is made up for.
  FWorkPool.setMaxThreadCount(FWorkPool.maxThreadCount() + 1);
  FWritePool.setMaxThreadCount(FWritePool.maxThreadCount() + 1);
}

void TBatchRun::Run() {
  const auto LoopStart = std::chrono::steady_clock::now();
  FLastError.clear();
  FSkipped.clear();
  FLeftBehind.clear();
  FStop = FStopAsked;
  FMostInFlight = 0;
  FFirstWave = 0;
  // What outputs of a batch killed before left in the folder goes first.
  RemoveLeftTemporaries(FOptions.Dest);
  std::shared_ptr<TLoaded> FirstPicture;
  if (FFirstPicture && FFirstData) FirstPicture = std::make_shared<TLoaded>(TLoaded{std::move(FFirstPicture), FFirstData});
  FFirstPicture.reset();
  FFirstData.reset();
  // The figure measured before holds for the picture it was measured on only.
  if (!FirstPicture || FirstPicture->Picture->PixelCount() != FFirstNeed.Pixels) FFirstNeed = TRenderMemory();

  TScheduler Scheduler(*this, std::move(FirstPicture));
  try {
    Scheduler.Work();
  } catch (const std::exception& E) {
    FLastError = QString::fromStdString(E.what());
    if (Scheduler.Failed() < FPhotos.size()) emit PhotoFailed(FPhotos[Scheduler.Failed()].Index, FLastError);
  }
  Scheduler.Clear();
  SetStackBlurThreadLimit(0);
  SetDecoderThreadLimit(0);
  FLoopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - LoopStart).count();
  emit Finished(FLastError);
}

void TBatchRun::Stop(const QString& Message) {
  if (FStopAsked) return;
  FStopAsked = true;
  FStopMessage = Message;
  FStop = true;
}

QString TBatchRun::EndMessage() const {
  QString Text = FLastError;
  if (!FSkipped.isEmpty()) Text += (Text.isEmpty() ? "" : " ") + SkippedPhotosText(FSkipped) + ".";
  if (!FLeftBehind.isEmpty()) Text += QString(" Empty files left behind: %1.").arg(FLeftBehind.join(", "));
  return Text;
}
