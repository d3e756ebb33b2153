// The leak checker's suppressions in the sanitizer build: allocations that third-party libraries
// keep for the life of the process. SDL's audio subsystem keeps its driver and error-string
// allocations once the sound task has started it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2\n"; }
