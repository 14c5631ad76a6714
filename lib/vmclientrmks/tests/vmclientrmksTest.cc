#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dudoCnx.h"
#include "logCapture.h"
#include "onPoll.h"
#include "pollDefault.h"
#include "productState.h"
#include "testSupport.h"
#include "vmclientrmks.h"

using namespace ombrix::test;

namespace {

class RMKSTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (pipe != NULL) {
            pipe->Release(pipe);  // the console sees the end of its pipe and leaves
        }
        if (control != -1) {
            close(control);
        }
    }

    // The console's argument vector as it wrote it (waits for the file).
    std::vector<std::string> ConsoleArgs()
    {
        for (int i = 0; i < 500 && access(argvLog.c_str(), F_OK) != 0; i++) {
            usleep(10000);
        }
        std::vector<std::string> args;
        std::string text = ReadFile(argvLog);
        for (size_t pos = 0, end; (end = text.find('\n', pos)) != std::string::npos;
             pos = end + 1) {
            args.push_back(text.substr(pos, end - pos));
        }
        return args;
    }

    DudoRet Exec(const char *vmId, const VMClientCnxInfo *info, Bool optionM, const char *extra)
    {
        return VMClientRMKS_Exec(DUDO_PEER, vmId, info, &pipe, NULL, NULL, &control, optionM, 0,
                                 extra, &errorText);
    }

    static std::string PipeText(const std::vector<std::string> &args)
    {
        return args.size() > 2 ? args[2] : "";
    }

    TempDir dir;
    std::string argvLog = dir.file("argv");
    ScopedEnv env{"DUDO_PEER_ARGV_LOG", argvLog.c_str()};
    IDudoPipe *pipe = NULL;
    int control = -1;
    char *errorText = NULL;
    std::string state = TakeString(ProductState_Serialize(15));
};

TEST_F(RMKSTest, WithoutAConnectionTheConsoleGetsThePipeProtocolsAndState)
{
    ASSERT_EQ(Exec("vmA", NULL, FALSE, NULL), DUDO_S_OK);
    ASSERT_NE(pipe, nullptr);
    EXPECT_NE(control, -1);
    std::vector<std::string> args = ConsoleArgs();
    ASSERT_EQ(args.size(), 7u);
    EXPECT_EQ(args[0], DUDO_PEER);
    EXPECT_EQ(args[1], "-@");
    EXPECT_TRUE(PipeText(args).starts_with("dudoPipeHandle="));
    EXPECT_TRUE(PipeText(args).ends_with("; vm=vmA; gui=true"));
    EXPECT_EQ(std::vector<std::string>(args.begin() + 3, args.end()),
              (std::vector<std::string>{"-P", "3", "-#", state}));
    EXPECT_EQ(state.find("capab"), std::string::npos);
}

struct ConnectionCase {
    Bool usesSSL;
    Bool optionM;
    int protocols;
    const char *extra;
    std::vector<std::string> expected;  // after the pipe text; "FD" and "STATE" stand in
};

TEST_F(RMKSTest, WithAConnectionTheOptionsFollowThePipe)
{
    const ConnectionCase cases[] = {
        {TRUE,
         TRUE,
         2,
         "  first   second ",
         {"-H", "FD", "-R", "-M", "-P", "2", "-#", "STATE", "first", "second"}},
        {FALSE, FALSE, 1, "", {"-H", "FD", "-R", "-I", "-P", "1", "-#", "STATE"}},
    };
    for (const ConnectionCase &c : cases) {
        SCOPED_TRACE(c.extra);
        unlink(argvLog.c_str());
        int mks[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, mks), 0);
        VMClientCnxInfo info = {mks[1], c.usesSSL, "", "", c.protocols};
        ASSERT_EQ(Exec("vmA", &info, c.optionM, c.extra), DUDO_S_OK);
        close(mks[1]);  // the console has its own now
        std::vector<std::string> args = ConsoleArgs();
        ASSERT_EQ(args.size(), 3 + c.expected.size());
        for (size_t i = 0; i < c.expected.size(); i++) {
            std::string expected = c.expected[i] == "STATE" ? state : c.expected[i];
            if (c.expected[i] == "FD") {
                EXPECT_GT(atoi(args[3 + i].c_str()), 2);
            } else {
                EXPECT_EQ(args[3 + i], expected) << i;
            }
        }
        // The console answers on the socket it was handed.
        ASSERT_EQ(write(mks[0], "hello\n", 6), 6);
        char buf[64] = "";
        struct pollfd pfd = {mks[0], POLLIN, 0};
        ASSERT_EQ(poll(&pfd, 1, 5000), 1);
        ASSERT_GT(read(mks[0], buf, sizeof buf - 1), 0);
        EXPECT_STREQ(buf, "remotemks vmA\n");
        close(mks[0]);
        pipe->Release(pipe);
        pipe = NULL;
        close(control);
        control = -1;
    }
}

TEST_F(RMKSTest, ExtraArgumentsStopAt255)
{
    std::string extra;
    for (int i = 0; i < 300; i++) {
        extra += "t" + std::to_string(i) + " ";
    }
    ASSERT_EQ(Exec("vmA", NULL, FALSE, extra.c_str()), DUDO_S_OK);
    std::vector<std::string> args = ConsoleArgs();
    ASSERT_EQ(args.size(), 255u);
    EXPECT_EQ(args[7], "t0");
    EXPECT_EQ(args[254], "t247");
}

TEST_F(RMKSTest, AFailedHandOverReturnsNoPipe)
{
    LogCapture log;
    VMClientCnxInfo info = {-1, TRUE, "", "", 1};
    EXPECT_EQ(Exec("vmA", &info, FALSE, NULL), DUDO_E_FAIL);
    EXPECT_EQ(pipe, nullptr);
    EXPECT_EQ(control, -1);
    EXPECT_TRUE(log.contains("Failed to send socket: 9 Bad file descriptor\n"));
    EXPECT_EQ(errorText, nullptr);
}

// A console started for a refused id would write its arguments to a file of its own; the
// console started after them for a sound id shows when they would have.
TEST_F(RMKSTest, AnUnsafeVMIdIsRefusedBeforeAnythingStarts)
{
    std::string refusedLog = dir.file("refused-argv");
    {
        ScopedEnv refusedEnv{"DUDO_PEER_ARGV_LOG", refusedLog.c_str()};
        const char *ids[] = {"vm;gui=false", "vm\nx", "vm\x7f", "", NULL};
        for (const char *id : ids) {
            errorText = strdup("old text");
            EXPECT_EQ(Exec(id, NULL, FALSE, NULL), DUDO_E_MESSAGE);
            EXPECT_EQ(pipe, nullptr);
            ASSERT_NE(errorText, nullptr);
            EXPECT_STREQ(errorText, "Invalid virtual machine id for the remote console");
            free(errorText);
            errorText = NULL;
        }
    }
    ASSERT_EQ(Exec("vmA", NULL, FALSE, NULL), DUDO_S_OK);
    std::vector<std::string> args = ConsoleArgs();
    EXPECT_TRUE(PipeText(args).ends_with("; vm=vmA; gui=true"));
    EXPECT_NE(access(refusedLog.c_str(), F_OK), 0);
}

TEST_F(RMKSTest, TheReturnedPipeReachesTheConsolesDatabase)
{
    ASSERT_EQ(Exec("vmA", NULL, FALSE, NULL), DUDO_S_OK);
    Poll_InitDefaultLocked();
    IDudoPoll *poll = DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_MAIN));
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        while (!stop.load()) {
            Bool exit = FALSE;
            Poll_LoopTimeout(FALSE, &exit, POLL_CLASS_MAIN, 10000);
        }
    });
    DudoDbH db;
    DudoCtxH ctx;
    ASSERT_EQ(Dudo_AllocDb(&db), DUDO_S_OK);
    ASSERT_EQ(Dudo_AllocCtx(db, &ctx), DUDO_S_OK);
    char path[DUDO_PATH_BUF_SIZE];
    EXPECT_EQ(Dudo_AddPipeCnx(db, DUDO_CNX_SUB, pipe, poll, path), DUDO_S_OK);
    int32 lastError = -1;
    EXPECT_EQ(Dudo_GetInt(ctx, (std::string(path) + "lastError").c_str(), &lastError) >= 0, true);
    EXPECT_EQ(lastError, 0);
    EXPECT_EQ(DudoCnx_RemoveConnection(db, path), DUDO_S_OK);
    stop = true;
    loop.join();
    Dudo_FreeCtx(ctx);
    Dudo_ReleaseDb(db);
    poll->Release(poll);
    Poll_Exit();
}

TEST(RMKSSendSocketTest, TheDescriptorArrivesAndWorks)
{
    int control[2], payload[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, control), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, payload), 0);
    VMClientCnxInfo info = {payload[1], FALSE, "", "", 1};
    ASSERT_TRUE(VMClientRMKS_SendSocket(&info, -1, control[0]));

    char byte;
    struct iovec iov = {&byte, 1};
    char buf[CMSG_SPACE(sizeof(int))];
    struct msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = buf;
    msg.msg_controllen = sizeof buf;
    ASSERT_EQ(recvmsg(control[1], &msg, 0), 1);
    struct cmsghdr *cmsg = CMSG_FIRSTHDR(&msg);
    ASSERT_NE(cmsg, nullptr);
    EXPECT_EQ(cmsg->cmsg_level, SOL_SOCKET);
    EXPECT_EQ(cmsg->cmsg_type, SCM_RIGHTS);
    int received;
    memcpy(&received, CMSG_DATA(cmsg), sizeof received);
    close(payload[1]);

    ASSERT_EQ(write(received, "x", 1), 1);
    char c = 0;
    ASSERT_EQ(read(payload[0], &c, 1), 1);
    EXPECT_EQ(c, 'x');
    for (int fd : {control[0], control[1], payload[0], received}) {
        close(fd);
    }
}

TEST(RMKSSendSocketTest, AFailureIsWarnedWithTheError)
{
    LogCapture log;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    close(sv[1]);
    VMClientCnxInfo info = {sv[0], FALSE, "", "", 1};
    signal(SIGPIPE, SIG_IGN);
    EXPECT_FALSE(VMClientRMKS_SendSocket(&info, -1, sv[0]));
    EXPECT_TRUE(log.contains("Failed to send socket: 32 Broken pipe\n"));
    close(sv[0]);
}

}  // namespace
