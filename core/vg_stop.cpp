/*
 * Keeps one stop function per thread; each scope installs its own and restores the outer one when
 * it ends, so scopes nest.
 */
#include "vg_stop.h"

namespace {
thread_local std::function<bool()> GStop;
}  // namespace

TLoadStopScope::TLoadStopScope(std::function<bool()> Stop) : FOuter(std::move(GStop)) { GStop = std::move(Stop); }

TLoadStopScope::~TLoadStopScope() { GStop = std::move(FOuter); }

bool LoadStopRequested() { return GStop && GStop(); }

std::function<bool()> CurrentRenderStop() {
  if (GStop) return GStop;
  return [] { return false; };
}
