// Work on threads that may not start. Short of memory, a new thread cannot
// always be made, and QThreadPool then keeps the task it meant for that
// thread without ever running it: whoever waits for that task waits for
// ever. Qt's painting, image conversion and smooth scaling share large
// pieces of their work out over Qt's global pool and wait for them in just
// that way. These helpers start work so that a thread that cannot be made
// is known at once, and keep Qt's drawing on a single thread that exists.
#pragma once

#include <functional>

class QThread;
class QRunnable;
class QThreadPool;

// Starts Task on Pool. False when the pool had to make a thread for it and
// could not: Task never runs then, so nothing may wait for it; the pool may
// make one more thread from then on in place of the one it lost.
bool StartOnPool(QThreadPool& Pool, std::function<void()> Task);

// The same for a runnable that the caller owns: when false, Run stays the
// pool's for good (it must not be deleted; nothing runs it).
bool StartOnPool(QThreadPool& Pool, QRunnable* Run);

// While one lives, the thread starts asked for on this thread are watched:
// Failed() says whether one of them could not make its thread (as for
// QtConcurrent::run on a pool, whose future then never finishes).
class TThreadStartWatch {
 public:
  TThreadStartWatch();
  ~TThreadStartWatch();
  TThreadStartWatch(const TThreadStartWatch&) = delete;
  TThreadStartWatch& operator=(const TThreadStartWatch&) = delete;
  bool Failed() const;

 private:
  int FBefore;
};

// Makes every thread Qt's global pool may have now, while the program has
// the memory for them, and keeps them for the whole run: Qt's drawing, on
// any thread, then never waits for a thread that has yet to be made. Call
// once at start, before anything else uses that pool. Gives the number of
// threads the pool has.
int KeepQtThreads();

// Counts, from now on, every thread of the process that could not be made.
// The starts above do this by themselves.
void WatchThreadStarts();
// True once a thread could not be made since WatchThreadStarts: a pool that
// lost one waits for it for ever when it is waited for or destroyed.
bool SomeThreadFailedToStart();

// Starts Thread; false when it could not be made (it never runs then).
bool StartThread(QThread& Thread);

// Runs Draw (painting on a QImage, converting or smoothly scaling one) on a
// thread of Qt's global pool, where Qt does all of it on that one thread
// instead of sharing it out. The caller waits; Draw counts in its picture
// meter, heeds its stop and notes its memory refusals, and what Draw throws
// comes back here. Throws std::bad_alloc when no thread could be had for it.
// Called on a thread of that pool, it just runs Draw.
void RunQtDrawing(const std::function<void()>& Draw);
