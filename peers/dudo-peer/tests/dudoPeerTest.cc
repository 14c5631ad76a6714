/*
 * Runs the DUDO peer as a separate process and checks how it starts, serves and ends. The tests
 * reach it over an inherited end of a socket pair or a Unix socket path, act as its client, then
 * hang up and check the exit status with WaitPeer. Hanging up has to come before the wait, because
 * a peer that is still running after about 5 seconds is killed and reported as -1.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "dudoMount.h"

#include "peerTestSupport.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

// The peer on one end of a socket pair; the test keeps the other.
struct PeerOnSocket {
    // The struct has no destructor, so the test itself closes its end and waits for pid.
    explicit PeerOnSocket(std::vector<std::string> args)
    {
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        fcntl(fds[1], F_SETFD, 0);  // only the peer's end is inherited
        args.insert(args.end(), {"--fd", std::to_string(fds[1])});
        pid = StartPeer(args);
        // With this copy closed, the peer's end lives in the peer alone and closes when that
        // process ends.
        close(fds[1]);
    }
    int fd() const { return fds[0]; }
    int fds[2];
    pid_t pid;
};

TEST(DudoPeerTest, EveryDudoRoleAcceptsASubscriberAndLeavesWhenItHangsUp)
{
    for (const char *role : {"server", "rux", "remotemks"}) {
        SCOPED_TRACE(role);
        PeerOnSocket peer({"--role", role, "--vm", "7"});
        {
            // The scope ends the subscription before WaitPeer; inside it, the wait would run into
            // its time limit.
            Subscriber sub;
            ASSERT_EQ(sub.Connect(peer.fd()), DUDO_S_OK);
            EXPECT_EQ(sub.Get(std::string(sub.path) + "type"), "sub");
            EXPECT_EQ(sub.Get(std::string(sub.path) + "lastError"), "0");
        }
        EXPECT_EQ(WaitPeer(peer.pid), 0);
    }
}

TEST(DudoPeerTest, ItServesOneClientOfAUnixSocketPath)
{
    TempDir dir;
    std::string path = dir.file("peer.sock");
    pid_t pid = StartPeer({"--role", "rux", "--unix", path});
    int fd = -1;
    // The peer may not be listening yet, so connecting is retried every 10 ms, up to 500 times,
    // with a new socket for each try.
    for (int i = 0; i < 500 && fd == -1; i++) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
            close(fd);
            fd = -1;
            usleep(10000);
        }
    }
    ASSERT_NE(fd, -1);
    {
        Subscriber sub;
        ASSERT_EQ(sub.Connect(fd), DUDO_S_OK);
    }
    // The peer leaves by itself after its one client, with no signal from the test.
    EXPECT_EQ(WaitPeer(pid), 0);
}

TEST(DudoPeerTest, BadArgumentsAreRefused)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--role", "rux"},                              // no connection
        {"--role", "rux", "--fd", "x"},                 // not a number
        {"--role", "rux", "--fd", "0", "--vm", "a/b"},  // not one path component
        {"-@", "vm=1; gui=true"},                       // no pipe handle
        {"--role", "rux", "--bogus"},
    };
    for (const auto &args : cases) {
        // Status 2 is the peer's own refusal. It differs from 127, which StartPeer's child returns
        // when the program cannot be run, and from -1 for a peer that had to be killed.
        EXPECT_EQ(WaitPeer(StartPeer(args)), 2) << args.back();
    }
}

TEST(DudoPeerTest, TheRemoteDevicePeerLogsTheHelloAndAnswersWithAClose)
{
    TempDir dir;
    std::string log = dir.file("log");
    PeerOnSocket peer({"--role", "remotedev", "--send-close", "--log", log});
    const unsigned char hello[] = {0x0d, 0xf0, 0xed, 0xfe, 1, 0, 0, 0, 0,   0,   0,   0,
                                   0,    0,    0,    0,    4, 0, 0, 0, 'c', 'd', '0', 0};
    ASSERT_EQ(write(peer.fd(), hello, sizeof hello), (ssize_t)sizeof hello);
    unsigned char reply[20];
    ASSERT_EQ(read(peer.fd(), reply, sizeof reply), 20);
    EXPECT_EQ(reply[8], 1);  // close
    // Closing the test's end is what lets the peer write "END" and exit. The log is read after the
    // exit, so both lines are in it.
    close(peer.fd());
    EXPECT_EQ(WaitPeer(peer.pid), 0);
    EXPECT_EQ(ReadFile(log), "HELLO cd0\nEND\n");
}

// Mounting needs the publisher's mount-request processing, which the DUDO library does not
// have yet.
TEST(DudoPeerTest, TheServerTreesCanBeMounted)
{
    // GTEST_SKIP returns from the test, so no peer is started.
    GTEST_SKIP() << "needs mount-request processing in the DUDO library";
    PeerOnSocket peer({"--role", "server", "--vms", "2"});
    Subscriber sub;
    ASSERT_EQ(sub.Connect(peer.fd()), DUDO_S_OK);
    ASSERT_EQ(DudoMnt_Mount(sub.ctx, sub.path, "/vm/#2/", "/vm/#2/", -1), DUDO_S_OK);
    EXPECT_EQ(sub.Get("/vm/#2/cfgPath"), "/vms/vm2/vm2.cfg");
    EXPECT_EQ(sub.Get("/vm/#2/rux/execState/val"), "poweredOff");
}

}  // namespace
