// The threads the platform and the programs start for themselves, each ended and joined
// before the process ends (C++ only). A thread is started here with the call that asks it
// to end; CFThreads_StopAll asks every live one, newest first, and joins them all. The
// termination paths call it (NSApplication's, the test runner's return from main), and an
// atexit handler registered with the first thread runs it on every other way out, before the
// statics made before that thread are destroyed. A child of fork starts with none.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>

typedef uint64_t CFThreadsID;  // 0: none

// Runs body on a new thread. stop must make body return soon, from any thread, and must not
// wait for the main thread's loop; it is never called once body returned, and what body's
// closure holds lives until then. 0 when the thread cannot start, errno telling why.
CFThreadsID CFThreads_Start(std::function<void()> body, std::function<void()> stop);

// The same on a thread whose stack holds stackBytes (at least PTHREAD_STACK_MIN); 0 for the
// default size.
CFThreadsID CFThreads_StartWithStackSize(std::function<void()> body, std::function<void()> stop,
                                         size_t stackBytes);

// A thread that nobody joins: once body returned by itself it leaves the list (as one that
// detached itself); while body runs, CFThreads_StopAll and CFThreads_Stop end and join it as any
// other. Its id may be gone by the time the caller holds it.
CFThreadsID CFThreads_StartUnjoined(std::function<void()> body, std::function<void()> stop,
                                    size_t stackBytes);

// Asks the thread to end (when body has not returned yet) and joins it; waits as well while
// CFThreads_StopAll is ending it. FALSE for a thread already joined. Never called from the
// thread itself.
bool CFThreads_Stop(CFThreadsID id);

// Sends the signal to the thread unless it is being joined or was; the error number of
// pthread_kill, ESRCH for a thread joined.
int CFThreads_Signal(CFThreadsID id, int signal);

// Joins the thread once body returned by itself, without asking it to end.
bool CFThreads_Join(CFThreadsID id);

// Asks every live thread to end and joins them all, then those their stops started. A
// thread of the list that calls it is left to end by itself.
void CFThreads_StopAll(void);
