// A subscriber in this process asks a server peer in another for its VMs: it mounts the
// server's "/db/info/" and writes a query command there, which the server's command module
// answers through the mount.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "dudoMount.h"

#include "peerTestSupport.h"
#include "testSupport.h"

namespace {

// Reads value until it is no longer empty, for at most a few seconds.
std::string WaitForValue(Subscriber &sub, const std::string &path)
{
    // 500 tries 10 ms apart give about 5 seconds. An "<error ...>" text from Get counts as a value
    // and is returned, so it shows up in the failed assertion.
    for (int i = 0; i < 500; i++) {
        std::string value = sub.Get(path);
        if (value != "" && value != "<unset>") {
            return value;
        }
        usleep(10000);
    }
    return "<timed out>";
}

// The server peer on one end of a socket pair. The destructor waits for the process to end, so the
// other end must be closed by then.
struct ServerPeer {
    ServerPeer()
    {
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        // Clearing close-on-exec lets the peer inherit its end through execv. The test's end keeps
        // the flag, so the peer does not hold its own client's side open.
        fcntl(fds[1], F_SETFD, 0);
        pid = StartPeer({"--role", "server", "--vms", "3", "--fd", std::to_string(fds[1])});
        close(fds[1]);
    }
    ~ServerPeer() { WaitPeer(pid); }
    int fds[2];
    pid_t pid;
};

class DudoPeerQueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(sub.Connect(server.fds[0]), DUDO_S_OK);
        char rel[DUDO_PATH_BUF_SIZE];
        // The new element's path comes back in rel and is made absolute, because info and the
        // mount are built from it as text.
        ASSERT_EQ(Dudo_NewArrayIndex(sub.ctx, "/rmtDb/#", rel), DUDO_S_OK);
        ASSERT_EQ(Dudo_GetAbsPath(sub.ctx, rel, rmtDb), DUDO_S_OK);
        info = std::string(rmtDb) + "info/";
        ASSERT_EQ(DudoMnt_Mount(sub.ctx, sub.path, "/db/info/", info.c_str(), 5000), DUDO_S_OK);
    }

    // Writes a query command below the mounted "info/" and returns its element path.
    std::string Query(const std::string &searchPath, const std::string &filter,
                      const std::vector<std::string> &tuplePaths)
    {
        char rel[DUDO_PATH_BUF_SIZE];
        char cmd[DUDO_PATH_BUF_SIZE];
        // One transaction holds the whole command, so that it is published complete. The checks
        // are EXPECT_ because ASSERT_ cannot be used in a function that returns a value.
        EXPECT_EQ(Dudo_BeginTransaction(sub.ctx), DUDO_S_OK);
        EXPECT_EQ(Dudo_NewArrayIndex(sub.ctx, (info + "cmd/##").c_str(), rel), DUDO_S_OK);
        EXPECT_EQ(Dudo_GetAbsPath(sub.ctx, rel, cmd), DUDO_S_OK);
        std::string q = cmd;
        EXPECT_EQ(Dudo_Set(sub.ctx, (q + "op").c_str(), "query"), DUDO_S_OK);
        EXPECT_EQ(Dudo_Set(sub.ctx, (q + "op/query/in/searchPath").c_str(), searchPath.c_str()),
                  DUDO_S_OK);
        // An empty filter leaves the node unset instead of writing an empty string.
        if (!filter.empty()) {
            EXPECT_EQ(Dudo_Set(sub.ctx, (q + "op/query/in/filter").c_str(), filter.c_str()),
                      DUDO_S_OK);
        }
        for (size_t i = 0; i < tuplePaths.size(); i++) {
            // Elements count from 1: tuplePaths[0] goes to "#1", and its result is read from
            // "tupleValue/#1".
            std::string node = q + "op/query/in/tuplePath/#" + std::to_string(i + 1);
            EXPECT_EQ(Dudo_Set(sub.ctx, node.c_str(), tuplePaths[i].c_str()), DUDO_S_OK);
        }
        EXPECT_EQ(Dudo_EndTransaction(sub.ctx, TRUE), DUDO_S_OK);
        return q;
    }

    // The order matters: members are destroyed in reverse, so sub hangs up first and the server's
    // destructor then finds a peer that can leave.
    ServerPeer server;
    Subscriber sub;
    char rmtDb[DUDO_PATH_BUF_SIZE] = "";
    std::string info;
};

TEST_F(DudoPeerQueryTest, TheServerAnswersAQueryThroughTheMountedInfo)
{
    EXPECT_EQ(sub.Get(info + "cmdEnabled"), "1");
    // Of the three VMs just the second has this path. The two values come back in the order asked
    // for, and the unset "match/#2" shows that there was no other match.
    std::string q = Query("/vm/#", "$cfgPath = \"/vms/vm2/vm2.cfg\"", {"cfgPath", "host"});
    ASSERT_EQ(WaitForValue(sub, q + "status"), "done");
    EXPECT_EQ(sub.Get(q + "op/query/out/match/#1/path"), "/vm/#2/");
    EXPECT_EQ(sub.Get(q + "op/query/out/match/#1/tupleValue/#1"), "/vms/vm2/vm2.cfg");
    EXPECT_EQ(sub.Get(q + "op/query/out/match/#1/tupleValue/#2"), "/host2/#1/");
    EXPECT_EQ(sub.Get(q + "op/query/out/match/#2/path"), "<unset>");
}

TEST_F(DudoPeerQueryTest, AQueryTheServerCannotParseComesBackAsAnError)
{
    // The doubled "=" has no operand between its signs, so the filter cannot be parsed. The
    // command must still be answered, with a status of "error" instead of a timeout.
    std::string q = Query("/vm/#", "$cfgPath = = ", {});
    ASSERT_EQ(WaitForValue(sub, q + "status"), "error");
    EXPECT_NE(sub.Get(q + "status/error/errCode"), "0");
}

}  // namespace
