#include "batchrun.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>
#include <optional>

#include "exiftags.h"
#include "outputwrite.h"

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

// A photo's picture, and what its output keeps of the file, loaded ahead of
// its render from one opened file.
struct TLoaded {
  std::unique_ptr<TvgBitmap> Picture;
  std::shared_ptr<const TPhotoFileData> Data;
};

// The photo loaded on Pool; null when it cannot be read.
QFuture<std::shared_ptr<TLoaded>> StartLoad(QThreadPool& Pool, const QString& FileName, int Rotation) {
  return QtConcurrent::run(&Pool, [Name = FileName.toStdString(), Rotation]() -> std::shared_ptr<TLoaded> {
    LowerCurrentThreadPriority(5);
    try {
      auto Loaded = std::make_shared<TLoaded>();
      Loaded->Picture = std::make_unique<TvgBitmap>(0, 0);
      auto Data = std::make_shared<TPhotoFileData>();
      if (LoadPhotoPicture(Name, Rotation, *Loaded->Picture, Data.get())) {
        Loaded->Data = std::move(Data);
        return Loaded;
      }
    } catch (...) {
      // Out of memory for this photo: it counts as unreadable.
    }
    return nullptr;
  });
}

// An output being written while the next photo renders.
struct TWriting {
  std::size_t Position = 0;
  std::shared_ptr<TOutputFile> Output;
  QFuture<QString> Done;  // the error message; empty when written
};
}  // namespace

TBatchRun::TBatchRun(std::vector<TBatchPhoto> Photos, TBatchOptions Options,
                     std::function<void(TRenderJob&)> TakeStyles, QObject* Parent)
    : QObject(Parent), FPhotos(std::move(Photos)), FOptions(std::move(Options)), FTakeStyles(std::move(TakeStyles)) {
  FLoadPool.setMaxThreadCount(1);
  FRenderPool.setMaxThreadCount(1);
  FRenderPool.setStackSize(4 * 1024 * 1024);
  FWritePool.setMaxThreadCount(1);
}

TBatchRun::~TBatchRun() {
  FLoadPool.waitForDone();
  FRenderPool.waitForDone();
  FWritePool.waitForDone();
}

std::shared_ptr<const TvgBitmap> TBatchRun::Render(std::size_t Position, std::unique_ptr<TvgBitmap> Picture) {
  auto Job = std::make_shared<TRenderJob>();
  Job->Photo = FPhotos[Position].Photo;
  if (FTakeStyles) FTakeStyles(*Job);
  Job->Picture = std::move(Picture);
  const QFuture<std::shared_ptr<const TvgBitmap>> Done = QtConcurrent::run(&FRenderPool, [Job] {
    // Below the window's thread, but never starved by a busy machine.
    LowerCurrentThreadPriority(5);
    const QPointer<TvgWatermarkItem> Target = Job->Photo.Source;
    const int Rotation = Job->Photo.Rotation;
    TRenderOutcome Out = RenderPhoto(*Job, [] { return false; }, [Target, Rotation](const TvgRect& R) {
      QMetaObject::invokeMethod(qApp, [Target, Rotation, R] { ApplyWholeCrop(Target, Rotation, R); },
                                Qt::QueuedConnection);
    });
    std::shared_ptr<const TvgBitmap> Result = std::move(Out.Result);
    return Result;
  });
  std::shared_ptr<const TvgBitmap> Result = Await(Done);
  // A render that failed before it had a picture gives an empty one.
  return Result ? Result : std::make_shared<const TvgBitmap>(0, 0);
}

void TBatchRun::Run() {
  const auto LoopStart = std::chrono::steady_clock::now();
  FLastError.clear();
  FSkipped.clear();
  FLeftBehind.clear();
  const TBatchOptions& O = FOptions;
  std::shared_ptr<TLoaded> FirstPicture;
  if (FFirstPicture && FFirstData) FirstPicture = std::make_shared<TLoaded>(TLoaded{std::move(FFirstPicture), FFirstData});
  FFirstPicture.reset();
  FFirstData.reset();
  QFuture<std::shared_ptr<TLoaded>> Next;
  std::size_t NextPosition = FPhotos.size();
  std::optional<TWriting> Writing;
  // The photo whose failure stops the batch.
  std::size_t Failed = 0;
  // Waits for the file being written; its failure ends the batch.
  auto FinishWriting = [&] {
    if (!Writing) return;
    const QString Error = Await(Writing->Done);
    const std::shared_ptr<TOutputFile> Output = Writing->Output;
    const std::size_t Position = Writing->Position;
    Writing.reset();
    if (!Error.isEmpty()) {
      Failed = Position;
      throw EBatchError(FailedOutputMessage(Error, *Output).toStdString());
    }
    emit PhotoWritten(FPhotos[Position].Index, Output->Name());
  };
  try {
    const std::size_t Count = FPhotos.size();
    for (std::size_t i = 0; i < Count; ++i) {
      Failed = i;
      const TBatchPhoto& Photo = FPhotos[i];
      std::unique_ptr<TOutputFile> Output;
      try {
        const QString First =
            O.Dest + O.Prefix + BatchBaseName(O.Naming, Photo.FileName, Photo.Index, O.DateFormat) + O.Suffix + O.Ext;
        int Fd = -1;
        const QString Name = CreateOutputFile(First, &Fd);
        Output = std::make_unique<TOutputFile>(Name, Fd);
      } catch (...) {
        FinishWriting();  // an earlier photo's failure comes first
        throw;
      }
      emit PhotoStarted(Photo.Index, Output->Name());

      // This photo's picture: loaded ahead, given at the start, or loaded now.
      std::shared_ptr<TLoaded> Loaded;
      if (i == 0 && FirstPicture) {
        Loaded = std::move(FirstPicture);
      } else {
        if (NextPosition != i) Next = StartLoad(FLoadPool, Photo.FileName, Photo.Photo.Rotation);
        Loaded = Await(Next);
      }
      Next = QFuture<std::shared_ptr<TLoaded>>();
      NextPosition = Count;
      // The next photo loads while this one renders, but only once the
      // previous file is written: a loading and a writing picture are never
      // held beside a render at the same time.
      bool NextStarted = false;
      auto StartNext = [&, i] {
        if (NextStarted) return;
        NextStarted = true;
        if (i + 1 < Count) {
          Next = StartLoad(FLoadPool, FPhotos[i + 1].FileName, FPhotos[i + 1].Photo.Rotation);
          NextPosition = i + 1;
        }
      };
      QFutureWatcher<QString> Written;
      if (!Writing || Writing->Done.isFinished()) {
        StartNext();
      } else {
        connect(&Written, &QFutureWatcherBase::finished, this, StartNext);
        Written.setFuture(Writing->Done);
      }

      std::shared_ptr<const TvgBitmap> Result;
      std::shared_ptr<const TPhotoFileData> Data;
      if (Loaded) {
        std::unique_ptr<TvgBitmap> Picture = std::move(Loaded->Picture);
        Data = std::move(Loaded->Data);
        Loaded.reset();
        try {
          Result = Render(i, std::move(Picture));
        } catch (const std::exception& E) {
          // The empty file made for this output is ours to remove.
          QString Message = QString::fromStdString(E.what());
          if (!Output->Remove()) Message += QString(" The empty file %1 is left behind.").arg(Output->Name());
          FinishWriting();  // an earlier photo's failure comes first
          throw EBatchError(Message.toStdString());
        }
      }
      // The previous photo's file is written by now, or its failure ends the
      // batch here (this photo's empty file goes too).
      try {
        FinishWriting();
      } catch (...) {
        Output->Remove();
        throw;
      }
      Written.disconnect(this);
      StartNext();
      if (!Result) {
        // No picture, no file: the photo is named at the end.
        if (!Output->Remove()) FLeftBehind << Output->Name();
        FSkipped << Photo.FileName;
        emit PhotoSkipped(Photo.Index, Photo.FileName);
        continue;
      }

      const QString LowerExt = Output->Name().mid(RemoveFileExt(Output->Name()).size()).toLower();
      std::shared_ptr<const TimgData> Meta;
      if ((LowerExt == ".jpg" || LowerExt == ".jpeg") && O.SaveExif && Data->Meta &&
          (Data->Meta->HasMetadata() || Data->Meta->HasXmp()))
        Meta = Data->Meta;
      Writing = TWriting{i, std::shared_ptr<TOutputFile>(std::move(Output)), {}};
      Writing->Done = QtConcurrent::run(
          &FWritePool,
          [Result, Target = Writing->Output, Params = O.Params, Meta, Data]() mutable {
            LowerCurrentThreadPriority(5);
            try {
              // The pixels keep the photo's colour space, and so its profile.
              WriteOutputData(*Result, *Target, Params, Meta.get(), Data->Icc);
              Result.reset();  // its memory goes back before the next result needs it
              return QString();
            } catch (const std::exception& E) {
              return QString::fromLocal8Bit(E.what());
            } catch (...) {
              return QString("Could not write %1.").arg(Target->Name());
            }
          });
    }
    FinishWriting();
  } catch (const std::exception& E) {
    FLastError = QString::fromStdString(E.what());
    if (Failed < FPhotos.size()) emit PhotoFailed(FPhotos[Failed].Index, FLastError);
  }
  // Whatever is still on its way after a failure ends before the batch does.
  if (Next.isValid()) Await(Next);
  if (Writing) {
    // Only after another failure: the file is finished, or cleared away.
    if (!Await(Writing->Done).isEmpty()) FailedOutputMessage(QString(), *Writing->Output);
    Writing.reset();
  }
  FLoopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - LoopStart).count();
  emit Finished(FLastError);
}

QString TBatchRun::EndMessage() const {
  QString Text = FLastError;
  if (!FSkipped.isEmpty()) Text += (Text.isEmpty() ? "" : " ") + SkippedPhotosText(FSkipped) + ".";
  if (!FLeftBehind.isEmpty()) Text += QString(" Empty files left behind: %1.").arg(FLeftBehind.join(", "));
  return Text;
}
