#include "vg_parallel.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "vg_pixelpool.h"

namespace {

// One call's pieces: Next hands them out, Finished counts those run.
struct TCall {
  void (*Run)(void*, int) = nullptr;
  void* Context = nullptr;
  int Count = 0;
  std::atomic<int> Next{1};  // piece 0 is the caller's
  std::atomic<int> Finished{0};
  // The caller's picture meter: the workers' pictures count with its work.
  std::shared_ptr<TPixelUseMeter::TState> Meter;
  std::mutex Lock;
  std::condition_variable AllDone;

  // Runs pieces until none is left to hand out.
  void RunPieces() {
    for (int t; (t = Next.fetch_add(1, std::memory_order_relaxed)) < Count;) {
      Run(Context, t);
      if (Finished.fetch_add(1, std::memory_order_acq_rel) + 1 == Count) {
        { const std::lock_guard<std::mutex> L(Lock); }
        AllDone.notify_all();
      }
    }
  }
};

// The kept workers and the calls waiting for them (one entry per piece
// asked for).
struct TWorkers {
  std::mutex Lock;
  std::condition_variable Work;
  std::deque<std::shared_ptr<TCall>> Waiting;
  int Threads = 0, Idle = 0;
};

// Never destroyed: workers may still wait on it while the program ends. A
// child process forked from this one has none of the workers, so it begins
// with a set of its own.
TWorkers* GWorkers = nullptr;
std::once_flag GWorkersMade;
TWorkers& Workers() {
  std::call_once(GWorkersMade, [] {
    GWorkers = new TWorkers;
    pthread_atfork(nullptr, nullptr, [] { GWorkers = new TWorkers; });
  });
  return *GWorkers;
}

void WorkerLoop(TWorkers* W) {
  // Named for what it does, not after the thread that happened to start it;
  // below the window's thread, as the renders that use the workers are,
  // whichever thread started it (on Linux the nice value is per thread and
  // inherited; one started lower than this stays there, as raising it back
  // takes a privilege).
  pthread_setname_np(pthread_self(), "pixel passes");
#ifdef __linux__
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 5);
#endif
  for (;;) {
    std::shared_ptr<TCall> Call;
    {
      std::unique_lock<std::mutex> L(W->Lock);
      ++W->Idle;
      W->Work.wait(L, [W] { return !W->Waiting.empty(); });
      --W->Idle;
      Call = std::move(W->Waiting.front());
      W->Waiting.pop_front();
    }
    const TPixelUseScope Counted(Call->Meter);
    Call->RunPieces();
  }
}

int MostWorkers() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

}  // namespace

void RunInParallel(int Count, void (*Run)(void*, int), void* Context) {
  if (Count <= 0) return;
  if (Count == 1) {
    Run(Context, 0);
    return;
  }
  std::shared_ptr<TCall> Call;
  try {
    Call = std::make_shared<TCall>();
  } catch (const std::bad_alloc&) {
    // No memory even to share the work out: the caller does all of it.
    for (int t = 0; t < Count; ++t) Run(Context, t);
    return;
  }
  Call->Run = Run;
  Call->Context = Context;
  Call->Count = Count;
  Call->Meter = CurrentPixelUseMeter();
  TWorkers& W = Workers();
  int Start = 0;
  try {
    const std::lock_guard<std::mutex> L(W.Lock);
    for (int t = 1; t < Count; ++t) W.Waiting.push_back(Call);
    Start = std::max(0, std::min(Count - 1 - W.Idle, MostWorkers() - W.Threads));
    W.Threads += Start;
  } catch (...) {
    // No room to ask for workers: the caller runs every piece.
  }
  // One waiting worker woken per piece, not every worker for every pass.
  for (int t = 1; t < Count; ++t) W.Work.notify_one();
  for (int i = 0; i < Start; ++i) {
    try {
      std::thread(WorkerLoop, &W).detach();
    } catch (...) {
      const std::lock_guard<std::mutex> L(W.Lock);
      --W.Threads;
    }
  }
  Run(Context, 0);
  Call->Finished.fetch_add(1, std::memory_order_acq_rel);
  // The pieces no worker has taken yet are the caller's.
  Call->RunPieces();
  {
    std::unique_lock<std::mutex> L(Call->Lock);
    Call->AllDone.wait(L, [&] { return Call->Finished.load(std::memory_order_acquire) == Count; });
  }
  // Entries left for this call are of no use to a worker any more.
  const std::lock_guard<std::mutex> L(W.Lock);
  std::erase_if(W.Waiting, [&](const std::shared_ptr<TCall>& C) { return C == Call; });
}
