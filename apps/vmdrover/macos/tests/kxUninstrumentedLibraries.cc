// The main program's tests draw with cairo on the Dock tile's animation thread as well as on the
// main thread, and cairo reuses its own objects across threads through atomics the thread
// checker cannot see. Under the checker what uninstrumented libraries do inside themselves is
// not checked; every access of ours still is.
extern "C" const int ombrixTsanIgnoresUninstrumentedLibraries = 1;
