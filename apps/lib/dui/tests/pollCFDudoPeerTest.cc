// Two DUDO databases in two processes over a socket pair: this process subscribes with its
// connection driven by Poll on the run loop; a child publishes "/vm/" and answers a change of
// "name" by setting "echo".
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "pollTestLoop.h"
#include "cfRunLoop.h"
#include "cnxPairFixture.h"
#include "dudoMount.h"
#include "pollCF.h"

namespace {

// The child's exit codes.
enum { PEER_ECHOED = 0, PEER_SETUP_FAILED = 2, PEER_NEVER_ECHOED = 3 };

int32 Connections(DudoCtxH ctx)
{
    int32 count = -1;
    Dudo_GetArrayCount(ctx, "/db/connection/#/", &count);
    return count;
}

// The publisher: serves fd on the default loop until its subscriber hangs up (or about a
// minute passes, so an orphan never lingers).
int PublishUntilHangUp(int fd)
{
    Poll_InitDefault();
    DudoDbH db = NULL;
    DudoCtxH ctx = NULL;
    if (Dudo_AllocDb(&db) != DUDO_S_OK || Dudo_AllocCtx(db, &ctx) != DUDO_S_OK ||
        Declare(db, "/vm/") != DUDO_S_OK ||
        Declare(db, "/vm/name/", DUDO_TYPE_STR, NULL, 7) != DUDO_S_OK ||
        Declare(db, "/vm/echo/", DUDO_TYPE_STR, NULL, 1) != DUDO_S_OK ||
        Dudo_Set(ctx, "/vm/name", "alpha") != DUDO_S_OK) {
        return PEER_SETUP_FAILED;
    }
    IDudoPipe *pipe = PipeOn(fd);
    IDudoPoll *poll = DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_MAIN));
    char path[DUDO_PATH_BUF_SIZE];
    if (pipe == NULL || poll == NULL ||
        Dudo_AddPipeCnx(db, DUDO_CNX_PUB, pipe, poll, path) != DUDO_S_OK) {
        return PEER_SETUP_FAILED;
    }
    bool echoed = false;
    for (int turn = 0; turn < 6000 && Connections(ctx) > 0; turn++) {
        Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
        if (!echoed && Dudo_TestEqual(ctx, "/vm/name", "beta") == 0) {
            echoed = Dudo_Set(ctx, "/vm/echo", "seen beta") == DUDO_S_OK;
        }
    }
    return echoed ? PEER_ECHOED : PEER_NEVER_ECHOED;
}

class PollCFDudoPeer : public DudoTest {
protected:
    // The program's shared loop goes down while the run loop's is installed.
    ombrix::test::OwnPollLoop noDefaultLoop_{false};
    // A DUDO wait turns the run loop once: nothing else serves the connection.
    static void TurnRunLoop(uintptr_t *waitArg)
    {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.005, TRUE);
        (*waitArg)--;
    }

    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // Fork before this process makes a database, a loop or a thread.
        peer_ = fork();
        ASSERT_GE(peer_, 0);
        if (peer_ == 0) {
            close(fds[0]);
            _exit(PublishUntilHangUp(fds[1]));
        }
        close(fds[1]);
        DudoTest::SetUp();
        PollCF_Install();
        ASSERT_EQ(Dudo_SetCtxParam(ctx, DUDO_P_WAIT_CB_FN, (uintptr_t)TurnRunLoop), DUDO_S_OK);
        pipe_ = PipeOn(fds[0]);
        poll_ = DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_MAIN));
        ASSERT_NE(pipe_, nullptr);
        ASSERT_NE(poll_, nullptr);
    }
    void TearDown() override
    {
        if (path_[0] != '\0') {
            EXPECT_EQ(DudoCnx_RemoveConnection(db, path_), DUDO_S_OK);
        }
        if (pipe_ != NULL) {
            pipe_->Release(pipe_);  // the last reference: the child sees the hang-up
        }
        if (poll_ != NULL) {
            poll_->Release(poll_);
        }
        Poll_Exit();
        DudoTest::TearDown();
        if (peer_ > 0) {
            int status = -1;
            ASSERT_EQ(waitpid(peer_, &status, 0), peer_);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), expectedPeerExit_);
        }
    }

    // Turns the run loop until done() holds; false when it never does within a minute (the
    // peer is another process, which a loaded machine may start late).
    static bool RunLoopUntil(const std::function<bool()> &done)
    {
        const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + 60;
        while (!done() && CFAbsoluteTimeGetCurrent() < deadline) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.005, TRUE);
        }
        return done();
    }

    pid_t peer_ = -1;
    int expectedPeerExit_ = PEER_ECHOED;
    IDudoPipe *pipe_ = NULL;
    IDudoPoll *poll_ = NULL;
    char path_[DUDO_PATH_BUF_SIZE] = "";
};

TEST_F(PollCFDudoPeer, ValuesSyncBothWaysWhileOnlyTheRunLoopTurns)
{
    ASSERT_EQ(Dudo_AddPipeCnx(db, DUDO_CNX_SUB, pipe_, poll_, path_), DUDO_S_OK);
    ASSERT_EQ(DudoMnt_Mount(ctx, path_, "/vm/", "/m/", 2000), DUDO_S_OK);
    EXPECT_EQ(Get("/m/name"), "alpha");
    EXPECT_EQ(Get("/m/echo"), "<unset>");

    // Our change goes to the publisher; its answer comes back as its own change.
    ASSERT_EQ(Dudo_BeginTransaction(ctx), DUDO_S_OK);
    ASSERT_EQ(Dudo_Set(ctx, "/m/name", "beta"), DUDO_S_OK);
    ASSERT_EQ(Dudo_EndTransactionAsync(ctx, TRUE, NULL), DUDO_S_OK);
    EXPECT_TRUE(RunLoopUntil([&] { return Get("/m/echo") == "seen beta"; })) << Get("/m/echo");
    EXPECT_EQ(Get("/m/name"), "beta");
    EXPECT_EQ(Get((std::string(path_) + "lastError").c_str()), "0");
}

}  // namespace
