// The leak check of every fuzz target. The system's font library fills its
// caches on the first text a target lays out and keeps them for the whole
// process; those are not ours and do not stop a run. Any other leak, every
// one of our own, still does.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
