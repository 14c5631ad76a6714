// Installation, registration, the catcher and the main-loop dispatch.
#include <errno.h>
#include <pthread.h>
#include <unistd.h>

#include "err.h"
#include "log.h"
#include "pollRegistry.h"
#include "preference.h"
#include "sigInt.h"
#include "vm_assert.h"

// Ten polls a second, so a SIG_SAFE signal can wait about a tenth of a second for its callback.
#define SIG_POLL_PERIOD_US 100000
#define SIG_BUG_ALREADY_HANDLED 5516

SigState sigState;

// Caught by the catcher; a delivery is a crash until somebody registers for it.
static const int sigCaughtSignals[] = {
    SIGHUP,  SIGINT, SIGQUIT, SIGILL, SIGABRT, SIGFPE,  SIGBUS,    SIGSEGV, SIGALRM,
    SIGTERM, SIGURG, SIGTSTP, SIGIO,  SIGXCPU, SIGXFSZ, SIGVTALRM, SIGUSR1, SIGUSR2,
};
static const int sigIgnoredSignals[] = {SIGPIPE, SIGTTIN, SIGTTOU};

// Leaves out faults such as SIGSEGV, SIGBUS, SIGFPE and SIGILL: the kernel delivers those to the
// thread that caused them, so the main thread could not take them over.
static const int sigThreadSignals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGALRM, SIGTERM, SIGURG, SIGTSTP, SIGIO, SIGVTALRM, SIGUSR1, SIGUSR2,
};

static void SigCatcher(int sig, siginfo_t *info, void *context);
static void SigPoll(void *clientData);

void SigSetAction(int sig, const struct sigaction *action, struct sigaction *old)
{
    if (sigaction(sig, action, old) != 0) {
        Warning("SIG sigaction failed on signal %d: %s\n", sig, Err_ErrString());
        NOT_IMPLEMENTED();
    }
}

void SigSetMask(int how, const sigset_t *set, sigset_t *old)
{
    // pthread_sigmask returns the error number and does not set errno, so err itself is turned
    // into text here.
    int err = pthread_sigmask(how, set, old);
    if (err != 0) {
        Warning("SIG pthread_sigmask failed: %s\n", Err_Errno2String(err));
        NOT_IMPLEMENTED();
    }
}

// Changes the calling thread's mask only. Each call needs a Sig_Restore with the mask saved here.
void Sig_BlockAll(sigset_t *oldMask)
{
    sigset_t all;
    sigfillset(&all);
    SigSetMask(SIG_SETMASK, &all, oldMask);
}

void Sig_Restore(const sigset_t *mask)
{
    // Puts the whole saved mask back instead of unblocking, so an inner pair leaves an outer block
    // in force.
    SigSetMask(SIG_SETMASK, mask, NULL);
}

static SigCallback *SigRecord(int sig)
{
    // The signal number is the index itself; 0 is refused because it is no signal.
    VERIFY(sig > 0 && sig <= SIG_MAX_SIGNAL);
    return &sigState.callbacks[sig];
}

// Handlers run with everything blocked but SIGBUS and SIGSEGV, which may not wait: a fault
// in a handler must reach the catcher again, so they are not blocked in their own handler.
static void SigInstall(int sig, Bool ignore)
{
    struct sigaction action = {};
    sigfillset(&action.sa_mask);
    sigdelset(&action.sa_mask, SIGBUS);
    sigdelset(&action.sa_mask, SIGSEGV);
    action.sa_flags = SA_RESTART;
    if (ignore) {
        action.sa_handler = SIG_IGN;
    } else {
        action.sa_sigaction = SigCatcher;
        action.sa_flags |= SA_SIGINFO;
        // Taking the two out of sa_mask is not enough: without SA_NODEFER the kernel also blocks
        // the signal being handled.
        if (sig == SIGBUS || sig == SIGSEGV) {
            action.sa_flags |= SA_NODEFER;
        }
    }
    SigCallback *cb = SigRecord(sig);
    SigSetAction(sig, &action, &cb->oldCatcher);
    cb->oldCatcherIsSigInfo = (cb->oldCatcher.sa_flags & SA_SIGINFO) != 0;
}

Bool Sig_Init(void)
{
    // A second installation would record SigCatcher as its own predecessor, and a chained signal
    // would then call itself without end.
    if (sigState.initialized) {
        Log("Sig_Init already initialized \n");
        return TRUE;
    }
    sigState.initialized = TRUE;
    // Both settings are read before the handlers go in, because SigCrash consults them.
    sigState.coreDump = Preference_GetBool(TRUE, "signal.coreDump");
    sigState.loop = Preference_GetBool(FALSE, "signal.loop");
    sigfillset(&sigState.allSignals);

    sigset_t oldMask;
    // Between SigInstall and the assignment of the type, the catcher would find a record without
    // its proper type. Signals that arrive on this thread meanwhile stay pending until the restore
    // below.
    Sig_BlockAll(&oldMask);
    for (int sig : sigCaughtSignals) {
        SigInstall(sig, FALSE);
        SigRecord(sig)->type = SIG_NOHANDLER;
    }
    SigInstall(SIGCHLD, FALSE);
    SigRecord(SIGCHLD)->type = SIG_ALLOW;
    for (int sig : sigIgnoredSignals) {
        SigInstall(sig, TRUE);
    }
    Sig_Restore(&oldMask);

    OmbrixStatus status = Poll_Callback(PollClassSet_Singleton(POLL_CLASS_MAIN), POLL_FLAG_PERIODIC,
                                        SigPoll, NULL, POLL_REALTIME, SIG_POLL_PERIOD_US, NULL);
    if (status != OMBRIX_STATUS_SUCCESS) {
        Warning("SIG cannot register the signal dispatch (%d)\n", (int)status);
    }
    return TRUE;
}

void Sig_Exit(void)
{
    Poll_CallbackRemove(PollClassSet_Singleton(POLL_CLASS_MAIN), POLL_FLAG_PERIODIC, SigPoll, NULL,
                        POLL_REALTIME);
}

static Bool SigIsMarker(const struct sigaction *action)
{
    // Neither value is a function that can be called, so SigCallChain must test for them before it
    // jumps to the old catcher.
    return action->sa_handler == SIG_DFL || action->sa_handler == SIG_IGN;
}

void Sig_Callback(int sig, int type, SigCallbackFunc func, void *clientData)
{
    SigCallback *cb = SigRecord(sig);
    // The flag sits above the type bits: 20 splits into SIG_CHAIN (16) and SIG_IMMEDIATE (4).
    Bool chain = (type & SIG_CHAIN) != 0;
    type &= SIG_TYPE;

    if (chain && !SigIsMarker(&cb->oldCatcher) && !cb->oldCatcherIsSigInfo) {
        NOT_IMPLEMENTED();
    }
    if (type == SIG_NOHANDLER) {
        if (cb->type != SIG_SAFE && cb->type != SIG_IMMEDIATE) {
            NOT_REACHED();
        }
        func = NULL;
        clientData = NULL;
    } else {
        // A signal has one owner at a time: a SIG_SAFE or SIG_IMMEDIATE registration must be
        // removed with SIG_NOHANDLER before the next one.
        ASSERT_BUG(SIG_BUG_ALREADY_HANDLED, cb->type == SIG_NOHANDLER || cb->type == SIG_ALLOW);
        if (type == SIG_MONACTION) {
            NOT_IMPLEMENTED();
        }
        if (type != SIG_SAFE && type != SIG_IMMEDIATE && type != SIG_ALLOW) {
            NOT_REACHED();
        }
    }

    sigset_t oldMask;
    Sig_BlockAll(&oldMask);
    if (cb->type == SIG_SAFE && type == SIG_NOHANDLER) {
        // safeTotal is the sum of the counts, so what is dropped here leaves both: with 3 queued
        // of a total of 5, the total becomes 2.
        int dropped = cb->count.exchange(0);
        if (dropped > 0) {
            sigState.safeTotal -= dropped;
            Warning("Dropping unhandled signal %d.\n", sig);
        }
        // A later registration starts afresh, whether or not this one was continued.
        cb->handling = FALSE;
    }
    // Written with signals blocked, so that the catcher cannot interrupt this thread and pair the
    // new type with the old func.
    cb->type = type;
    cb->chain = chain;
    cb->func = func;
    cb->clientData = clientData;
    Sig_Restore(&oldMask);
}

void Sig_Continue(int sig)
{
    // Until this is called, further deliveries are counted but SigTakeNextSafe passes over the
    // signal.
    SigRecord(sig)->handling = FALSE;
}

void SigCallChain(int sig, siginfo_t *info, void *context)
{
    const struct sigaction *old = &SigRecord(sig)->oldCatcher;
    if (SigIsMarker(old)) {
        return;
    }
    if (!SigRecord(sig)->oldCatcherIsSigInfo) {
        NOT_IMPLEMENTED();
    }
    old->sa_sigaction(sig, info, context);
}

static void SigCatcher(int sig, siginfo_t *info, void *context)
{
    // The interrupted code may be about to read errno, which a callback or chained handler can
    // change.
    int savedErrno = errno;
    SigCallback *cb = SigRecord(sig);
    switch (cb->type) {
        case SIG_ALLOW:
            break;
        case SIG_SAFE:
            // Only counts, since the callback may do things that are not allowed in a signal
            // handler; SigPoll runs it later.
            cb->count++;
            sigState.safeTotal++;
            break;
        case SIG_IMMEDIATE:
            if (cb->chain) {
                SigCallChain(sig, info, context);
            }
            cb->func(sig, NULL, context, cb->clientData);
            break;
        case SIG_NOHANDLER:
            if (cb->chain) {
                SigCallChain(sig, info, context);
            } else {
                // Returns for a user request that the process survived, such as SIGTSTP followed
                // by a continue.
                SigCrash(sig, info, context);
            }
            break;
        default:  // SIG_DEFAULT, SIG_MONACTION
            NOT_REACHED();
    }
    errno = savedErrno;
}

// The lowest queued signal whose callback is not running, taken off the queue; 0 for none.
static int SigTakeNextSafe(void)
{
    sigset_t oldMask;
    Sig_BlockAll(&oldMask);
    int found = 0;
    // With 2 and 15 queued, 2 is taken first; the next call returns 15 unless Sig_Continue has
    // released 2 and it is queued again.
    for (int sig = 1; sig <= SIG_MAX_SIGNAL && found == 0; sig++) {
        SigCallback *cb = &sigState.callbacks[sig];
        if (cb->count > 0 && !cb->handling) {
            cb->count--;
            sigState.safeTotal--;
            cb->handling = TRUE;
            found = sig;
        }
    }
    Sig_Restore(&oldMask);
    return found;
}

static void SigPoll(void *clientData)
{
    UNUSED_VARIABLE(clientData);
    // Spares the scan and its two mask changes on an idle poll.
    if (sigState.safeTotal == 0) {
        return;
    }
    // The mask is already restored when func runs, so new signals can queue meanwhile, and this
    // loop picks them up too.
    for (int sig; (sig = SigTakeNextSafe()) != 0;) {
        SigCallback *cb = &sigState.callbacks[sig];
        cb->func(sig, NULL, NULL, cb->clientData);
    }
}

void Sig_BlockThreadSignals(void)
{
    if (!sigState.initialized) {
        return;
    }
    sigset_t set;
    sigemptyset(&set);
    for (int sig : sigThreadSignals) {
        sigaddset(&set, sig);
    }
    SigSetMask(SIG_BLOCK, &set, NULL);
}

// Inside the catcher sig is normally blocked, so the signal sent by kill can stay pending.
// Unblocking it lets it arrive before SigSetMask returns, while the default action is still in
// place. The mask and the old action are put back only if the process survives, as after a stop
// and continue.
void Sig_ForceSig(int sig)
{
    struct sigaction dfl = {};
    struct sigaction oldAction;
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    SigSetAction(sig, &dfl, &oldAction);

    kill(getpid(), sig);

    sigset_t set;
    sigset_t oldMask;
    sigemptyset(&set);
    sigaddset(&set, sig);
    SigSetMask(SIG_UNBLOCK, &set, &oldMask);
    SigSetMask(SIG_SETMASK, &oldMask, NULL);
    SigSetAction(sig, &oldAction, NULL);
}
