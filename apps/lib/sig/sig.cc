/*
 * Signal primitives for the rest of the program: blocking a fixed set of signals in the calling
 * thread, raising a signal with its default action, and ending in a core dump. The dump forks, so
 * the copy dies of SIGABRT through the same forced-signal path. Failed sigaction or mask calls are
 * logged and end in NOT_IMPLEMENTED.
 */
#include "sig.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include "log.h"
#include "vm_assert.h"
#include "vthread.h"

static Bool sigInitialized;

static const int sigThreadSignals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGALRM, SIGTERM, SIGURG, SIGTSTP, SIGIO, SIGVTALRM, SIGUSR1, SIGUSR2,
};

static const char *SigErrorText(int err, char *buf, size_t size)
{
    // This strerror_r returns the text's address, which need not be buf, so callers must print the
    // result.
    return strerror_r(err, buf, size);
}

static void SigSetAction(int sig, const struct sigaction *action, struct sigaction *old)
{
    if (sigaction(sig, action, old) != 0) {
        char buf[128];
        Warning("SIG sigaction failed on signal %d: %s\n", sig,
                SigErrorText(errno, buf, sizeof buf));
        NOT_IMPLEMENTED();
    }
}

static void SigSetMask(int how, const sigset_t *set, sigset_t *old)
{
    // pthread_sigmask returns its error number and leaves errno alone, so err is what gets
    // reported.
    int err = pthread_sigmask(how, set, old);
    if (err != 0) {
        char buf[128];
        Warning("SIG pthread_sigmask failed: %s\n", SigErrorText(err, buf, sizeof buf));
        NOT_IMPLEMENTED();
    }
}

void Sig_BlockThreadSignals(void)
{
    if (!sigInitialized) {
        return;
    }
    sigset_t set;
    sigemptyset(&set);
    for (int sig : sigThreadSignals) {
        sigaddset(&set, sig);
    }
    SigSetMask(SIG_BLOCK, &set, NULL);
}

void Sig_ForceSig(int sig)
{
    // The default action must be in place before the signal is sent, or the old handler would run.
    struct sigaction dfl = {};
    struct sigaction oldAction;
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    SigSetAction(sig, &dfl, &oldAction);

    kill(getpid(), sig);

    // A blocked signal is only pending after kill. Unblocking it lets it arrive while the default
    // action is still set; mask and handler are put back after that.
    sigset_t set;
    sigset_t oldMask;
    sigemptyset(&set);
    sigaddset(&set, sig);
    SigSetMask(SIG_UNBLOCK, &set, &oldMask);
    SigSetMask(SIG_SETMASK, &oldMask, NULL);
    SigSetAction(sig, &oldAction, NULL);
}

// The parent's thread ends; the child (or this process when fork fails) dies of SIGABRT,
// writing a core file where the limit allows.
NORETURN static void SigCoreDump(int sig)
{
    UNUSED_VARIABLE(sig);
    pid_t pid = fork();
    if (pid < 0) {
        Log("SigCoreDump: fork failed %d\n", errno);
    } else if (pid > 0) {
        // A process that panicked must not report success to its parent.
        VThread_ExitThread(FALSE);
    }

    const char *word = "Attempting to dump";
    struct rlimit limit;
    if (getrlimit(RLIMIT_CORE, &limit) != 0) {
        char buf[128];
        Warning("Unable to get core dump limit: %s.\n", SigErrorText(errno, buf, sizeof buf));
    } else if (limit.rlim_cur == RLIM_INFINITY) {
        word = "Dumping";
    } else {
        Warning("Your core dump size limit is %lu kb.\n", (unsigned long)(limit.rlim_cur / 1024));
    }
    Warning("%s core ...\n", word);
    Sig_ForceSig(SIGABRT);
    NOT_REACHED();
}

void Sig_CoreDump(void)
{
    SigCoreDump(0);
}
