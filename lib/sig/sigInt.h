// State shared by the signal module's sources.
#pragma once

#include <signal.h>

#include <atomic>

#include "sig.h"

// Signals 1 to 31 have records; the rest of the range is reserved by the C library.
#define SIG_MAX_SIGNAL 31

// How one signal is treated; written with all signals blocked in the writing thread.
struct SigCallback {
    int type;
    std::atomic<int> count;  // deliveries of a SIG_SAFE signal not yet dispatched
    Bool handling;           // dispatched and not yet continued
    Bool chain;
    Bool oldCatcherIsSigInfo;
    SigCallbackFunc func;
    void *clientData;
    struct sigaction oldCatcher;  // the action found at installation
};

struct SigState {
    Bool initialized;
    Bool coreDump;  // "signal.coreDump"
    Bool loop;      // "signal.loop"
    sigset_t allSignals;
    std::atomic<int> safeTotal;  // undispatched SIG_SAFE deliveries
    SigCallback callbacks[SIG_MAX_SIGNAL + 1];
};

extern SigState sigState;

void SigSetAction(int sig, const struct sigaction *action, struct sigaction *old);
void SigSetMask(int how, const sigset_t *set, sigset_t *old);

// Calls the action found at installation when it is a real handler.
void SigCallChain(int sig, siginfo_t *info, void *context);
// A caught signal that nobody handles: logs, dumps core or panics; returns only after a
// signal that the user sent to end or stop the process, once it has been continued.
void SigCrash(int sig, siginfo_t *info, void *context);
NORETURN void SigCoreDump(int sig);
