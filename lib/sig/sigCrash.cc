// The crash path: a caught signal that nobody handles is logged with the registers and the top
// of the stack, and then ends the process with a core file or a panic.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include "err.h"
#include "id.h"
#include "log.h"
#include "sigInt.h"
#include "util.h"
#include "vm_assert.h"

#define SIG_CONTEXT_HEAD_SIZE 32
#define SIG_STACK_LINES 8

// The head of the signal context of the last crash, kept for debuggers.
static uint8 sigCrashContextHead[SIG_CONTEXT_HEAD_SIZE];
static std::atomic<int> sigCrashNesting;

struct SigRegisters {
    unsigned long ip, sp, bp, ax, bx, cx, dx, si, di;
};

static void SigReadRegisters(const void *context, SigRegisters *regs)
{
    memset(regs, 0, sizeof *regs);
    if (context == NULL) {
        return;
    }
#if defined(__x86_64__)
    const greg_t *gregs = ((const ucontext_t *)context)->uc_mcontext.gregs;
    regs->ip = gregs[REG_RIP];
    regs->sp = gregs[REG_RSP];
    regs->bp = gregs[REG_RBP];
    regs->ax = gregs[REG_RAX];
    regs->bx = gregs[REG_RBX];
    regs->cx = gregs[REG_RCX];
    regs->dx = gregs[REG_RDX];
    regs->si = gregs[REG_RSI];
    regs->di = gregs[REG_RDI];
#elif defined(__aarch64__)
    const mcontext_t *mc = &((const ucontext_t *)context)->uc_mcontext;
    regs->ip = mc->pc;
    regs->sp = mc->sp;
    regs->bp = mc->regs[29];
    regs->ax = mc->regs[0];
    regs->bx = mc->regs[1];
    regs->cx = mc->regs[2];
    regs->dx = mc->regs[3];
    regs->si = mc->regs[4];
    regs->di = mc->regs[5];
#endif
}

// The 128 bytes above the interrupted stack pointer; they belong to other frames, which the
// address sanitizer would report.
__attribute__((no_sanitize_address)) static void SigLogStack(unsigned long sp)
{
    const uint32 *words = (const uint32 *)sp;
    for (int line = 0; line < SIG_STACK_LINES && words != NULL; line++, words += 4) {
        Log("SIGNAL: stack %p : 0x%08x 0x%08x 0x%08x 0x%08x\n", (const void *)words, words[0],
            words[1], words[2], words[3]);
    }
}

static void SigLogCrashState(int sig, const SigRegisters *regs)
{
    Warning("Caught signal %d -- pid %d\n", sig, (int)getpid());
    Log("SIGNAL: eip 0x%lx esp 0x%lx ebp 0x%lx\n", regs->ip, regs->sp, regs->bp);
    Log("SIGNAL: eax 0x%lx ebx 0x%lx ecx 0x%lx edx 0x%lx esi 0x%lx edi 0x%lx\n", regs->ax, regs->bx,
        regs->cx, regs->dx, regs->si, regs->di);
    SigLogStack(regs->sp);
    Util_Backtrace(0);
}

// Everything that is not ignored goes back to its default action; only SIGPROF stays blocked.
static void SigResetForExit(void)
{
    sigset_t oldMask;
    Sig_BlockAll(&oldMask);
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig <= SIG_MAX_SIGNAL; sig++) {
        struct sigaction current;
        if (sig == SIGKILL || sig == SIGSTOP || sigaction(sig, NULL, &current) != 0 ||
            current.sa_handler == SIG_IGN) {
            continue;
        }
        SigSetAction(sig, &dfl, NULL);
    }
    sigset_t profOnly;
    sigemptyset(&profOnly);
    sigaddset(&profOnly, SIGPROF);
    Sig_Restore(&profOnly);
}

// Signals a user sends to end or stop the process.
static Bool SigIsUserRequest(int sig)
{
    return sig == SIGHUP || sig == SIGINT || sig == SIGTERM || sig == SIGTSTP;
}

void SigCrash(int sig, siginfo_t *info, void *context)
{
    UNUSED_VARIABLE(info);
    // Another thread may hold the log's lock and never run again.
    Log_SetNoWaitForLock(TRUE);
    Bool wasRoot = geteuid() == 0;
    if (wasRoot) {
        Id_EndSuperUser(getuid());
    }

    SigRegisters regs;
    SigReadRegisters(context, &regs);
    int nesting = sigCrashNesting++;
    if (nesting == 1) {
        Panic("Loop on signal %d -- pid %d at 0x%08lx.\n", sig, (int)getpid(), regs.ip);
    } else if (nesting >= 2) {
        // Inside a signal handler that failed twice: exit's handlers and the thread list's
        // stop could wait on a lock the failed code holds.
        _exit(1);
    }
    if (context != NULL) {
        memcpy(sigCrashContextHead, context, sizeof sigCrashContextHead);
    }

    if (SigIsUserRequest(sig)) {
        Warning("Caught signal %d -- pid %d (eip 0x%08lx)\n", sig, (int)getpid(), regs.ip);
        Sig_ForceSig(sig);
        // Continued after a stop.
        if (wasRoot) {
            Id_BeginSuperUser();
        }
        sigCrashNesting = 0;
        Log_SetNoWaitForLock(FALSE);
        return;
    }

    SigLogCrashState(sig, &regs);
    SigResetForExit();
    if (sigState.coreDump) {
        SigCoreDump(sig);
    }
    if (!sigState.loop) {
        Panic("Exiting on unexpected signal.\n");
    }
    Warning("Looping...\n");
    for (;;) {
        pause();
    }
}

// The parent ends; the child (or this process when fork fails) dies of SIGABRT, writing a
// core file where the limit allows.
void SigCoreDump(int sig)
{
    UNUSED_VARIABLE(sig);
    pid_t pid = fork();
    if (pid < 0) {
        Log("SigCoreDump: fork failed %d\n", errno);
    } else if (pid > 0) {
        // The whole process, at once and with a failure: the other threads would go on without
        // this one, and may wait for a lock it holds; its exit's handlers may too.
        _exit(1);
    }
    // The core file belongs to the user.
    Id_EndSuperUser(getuid());

    const char *word = "Attempting to dump";
    struct rlimit limit;
    if (getrlimit(RLIMIT_CORE, &limit) != 0) {
        Warning("Unable to get core dump limit: %s.\n", Err_ErrString());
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
