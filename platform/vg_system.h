// What the program asks of the operating system about the machine and its
// own threads, one small function each.
#pragma once

// The cores this process may run on (at least 1).
int UsableCores();

// The machine's physical memory in bytes; 0 when the system does not say.
double PhysicalMemoryBytes();

// Lowers the calling thread to a background priority that still gets its
// share of the processor when the machine is busy (a nice value on Linux;
// Qt's idle priority there never runs while other work is ready).
void LowerCurrentThreadPriority(int NiceValue);
