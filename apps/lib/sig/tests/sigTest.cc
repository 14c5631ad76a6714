/*
 * Checks that a forced signal takes its default action whatever the handler or mask, and that both
 * are back afterwards.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include "sig.h"

namespace {

int handlerCalls;

void CountingHandler(int)
{
    handlerCalls++;
}

}  // namespace

TEST(SigDeathTest, ForceSigUsesTheDefaultActionDespiteHandlerAndMask)
{
    // The statement runs in a child process, so the fatal signal ends that child and not the test
    // run.
    EXPECT_EXIT(
        {
            signal(SIGUSR1, SIG_IGN);
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGUSR1);
            pthread_sigmask(SIG_BLOCK, &set, NULL);
            Sig_ForceSig(SIGUSR1);
        },
        testing::KilledBySignal(SIGUSR1), "");
}

TEST(SigTest, ForceSigRestoresHandlerAndMask)
{
    handlerCalls = 0;
    struct sigaction action = {};
    struct sigaction old;
    action.sa_handler = CountingHandler;
    sigaction(SIGWINCH, &action, &old);
    sigset_t set, before, after;
    sigemptyset(&set);
    sigaddset(&set, SIGWINCH);
    pthread_sigmask(SIG_BLOCK, &set, &before);

    Sig_ForceSig(SIGWINCH);  // default action of SIGWINCH: ignored

    // With a NULL set the call only reads the mask.
    pthread_sigmask(SIG_SETMASK, NULL, &after);
    EXPECT_TRUE(sigismember(&after, SIGWINCH));
    EXPECT_EQ(handlerCalls, 0);
    // The signal stays pending while blocked; restoring the earlier mask delivers it, which makes
    // the count 1.
    raise(SIGWINCH);
    pthread_sigmask(SIG_SETMASK, &before, NULL);
    EXPECT_EQ(handlerCalls, 1) << "the handler is back";
    sigaction(SIGWINCH, &old, NULL);
}
