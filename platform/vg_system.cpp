/*
 * Reports machine facts from the operating system: cores from the Linux affinity mask or Qt's
 * count, physical memory as pages times page size, and thread priority through the nice value or
 * Qt.
 */
#include "vg_system.h"

#include <QThread>
#include <algorithm>

#ifdef __linux__
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#endif
#include <unistd.h>

int UsableCores() {
#ifdef __linux__
  cpu_set_t Set;
  CPU_ZERO(&Set);
  // Falls back to Qt's count when the affinity call fails.
  if (sched_getaffinity(0, sizeof Set, &Set) == 0) return std::max(1, CPU_COUNT(&Set));
#endif
  return std::max(1, QThread::idealThreadCount());
}

double PhysicalMemoryBytes() {
  const long Pages = sysconf(_SC_PHYS_PAGES), PageSize = sysconf(_SC_PAGE_SIZE);
  if (Pages <= 0 || PageSize <= 0) return 0;
  return static_cast<double>(Pages) * static_cast<double>(PageSize);
}

void LowerCurrentThreadPriority(int NiceValue) {
#ifdef __linux__
  // On Linux the nice value is per thread.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), NiceValue);
#else
  (void)NiceValue;
  QThread::currentThread()->setPriority(QThread::LowestPriority);
#endif
}
