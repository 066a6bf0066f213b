// Stopping a piece of work that is no longer wanted: loads and the long
// steps of a render (tile loops, text lines, effect passes) ask the stop of
// their thread between parts of their work and give up once it says true.
// A load then loads nothing; a render step leaves its picture unfinished,
// and the render that was stopped throws the picture away.
#pragma once

#include <functional>

// While one lives, work on its thread (a load or a render) asks Stop.
// Scopes nest.
class TLoadStopScope {
 public:
  explicit TLoadStopScope(std::function<bool()> Stop);
  ~TLoadStopScope();
  TLoadStopScope(const TLoadStopScope&) = delete;
  TLoadStopScope& operator=(const TLoadStopScope&) = delete;

 private:
  std::function<bool()> FOuter;
};

// True when a load on this thread is to give up.
bool LoadStopRequested();
// True when the render running on this thread is to give up.
inline bool RenderStopRequested() { return LoadStopRequested(); }
// This thread's stop, for work that it hands to other threads; it says
// false when none is set.
std::function<bool()> CurrentRenderStop();
