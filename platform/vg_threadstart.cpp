#include "vg_threadstart.h"

#include <QSemaphore>
#include <QString>
#include <QThread>
#include <QThreadPool>
#include <QtGlobal>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "vg_pixelpool.h"
#include "vg_stop.h"

namespace {

// QThread reports a thread it could not make in a message, on the thread
// that asked for it, before start() returns; nothing else tells. While a
// start is watched on a thread, such messages are counted for it (and
// still shown as before).
thread_local int GWatching = 0;
thread_local int GStartsFailed = 0;
std::atomic<bool> GAnyFailed{false};
QtMessageHandler GShown = nullptr;

void CountFailedStarts(QtMsgType Type, const QMessageLogContext& Context, const QString& Text) {
  if ((Type == QtWarningMsg || Type == QtCriticalMsg) && Text.startsWith(QLatin1String("QThread::start:"))) {
    GAnyFailed = true;
    if (GWatching > 0) ++GStartsFailed;
  }
  if (GShown) GShown(Type, Context, Text);
}

template <class TTask>
bool Start(QThreadPool& Pool, TTask&& Task) {
  bool Failed;
  {
    const TThreadStartWatch Watch;
    Pool.start(std::forward<TTask>(Task));
    Failed = Watch.Failed();
  }
  // The pool counts the thread it lost as busy for good.
  if (Failed) Pool.setMaxThreadCount(Pool.maxThreadCount() + 1);
  return !Failed;
}

}  // namespace

void WatchThreadStarts() {
  static std::once_flag Installed;
  std::call_once(Installed, [] { GShown = qInstallMessageHandler(CountFailedStarts); });
}

bool SomeThreadFailedToStart() { return GAnyFailed; }

TThreadStartWatch::TThreadStartWatch() : FBefore(GStartsFailed) {
  WatchThreadStarts();
  ++GWatching;
}

TThreadStartWatch::~TThreadStartWatch() { --GWatching; }

bool TThreadStartWatch::Failed() const { return GStartsFailed != FBefore; }

bool StartOnPool(QThreadPool& Pool, std::function<void()> Task) { return Start(Pool, std::move(Task)); }

bool StartOnPool(QThreadPool& Pool, QRunnable* Run) { return Start(Pool, Run); }

int KeepQtThreads() {
  QThreadPool& Pool = *QThreadPool::globalInstance();
  Pool.setExpiryTimeout(-1);
  // Tasks that each hold their thread until all have one, so that each
  // start makes a thread of its own. Only tasks that got a thread are
  // waited for: tryStart never queues one.
  auto Started = std::make_shared<QSemaphore>();
  auto Go = std::make_shared<QSemaphore>();
  int Made = 0;
  for (int i = Pool.maxThreadCount(); i > 0; --i) {
    const TThreadStartWatch Watch;
    if (!Pool.tryStart([Started, Go] {
          Started->release();
          Go->acquire();
        }))
      break;
    if (Watch.Failed()) {
      Pool.setMaxThreadCount(Pool.maxThreadCount() + 1);
      break;
    }
    ++Made;
  }
  Started->acquire(Made);
  Go->release(Made);
  return Made;
}

bool StartThread(QThread& Thread) {
  Thread.start();
  // A thread that could not be made is neither running nor finished.
  return Thread.isRunning() || Thread.isFinished();
}

void RunQtDrawing(const std::function<void()>& Draw) {
  QThreadPool& Pool = *QThreadPool::globalInstance();
  if (Pool.contains(QThread::currentThread())) {
    Draw();
    return;
  }
  // Everything below lives until the task has run, or for good if it never
  // runs: a task the pool could not start is never started later.
  struct TCall {
    const std::function<void()>* Draw;
    std::shared_ptr<TPixelUseMeter::TState> Meter;
    std::function<bool()> Stop;
    std::exception_ptr Error;
    std::size_t Refusals = 0;
    QSemaphore Done;
  };
  auto Call = std::make_shared<TCall>();
  Call->Draw = &Draw;
  Call->Meter = CurrentPixelUseMeter();
  Call->Stop = CurrentRenderStop();
  if (!StartOnPool(Pool, [Call] {
        {
          const TPixelUseScope Counted(Call->Meter);
          const TLoadStopScope Stopping(Call->Stop);
          const std::size_t Refused = MemoryRefusals();
          try {
            (*Call->Draw)();
          } catch (...) {
            Call->Error = std::current_exception();
          }
          Call->Refusals = MemoryRefusals() - Refused;
        }
        Call->Done.release();
      }))
    throw std::bad_alloc();
  Call->Done.acquire();
  for (std::size_t i = 0; i < Call->Refusals; ++i) NoteMemoryRefused();
  if (Call->Error) std::rethrow_exception(Call->Error);
}
