// The authentication-daemon stand-in hands the VM client's services to the DUDO peer.
#include <gtest/gtest.h>
#include <poll.h>

#include "cnxPeer.h"
#include "peerTestSupport.h"
#include "ssl.h"

using namespace ombrix::test;

namespace {

const char *const kCfg = "/vm/a.cfg";

class AuthdHandoverTest : public ::testing::Test {
protected:
    // Each word meant for the DUDO peer needs a "--peer-arg" of its own, so "--log" and its file
    // name take two. The log lies in the test's own directory, where the tests look for what the
    // peer did.
    void SetUp() override
    {
        std::string options = "--user alice:secret --dudo-peer '" DUDO_PEER
                              "' --peer-arg --log "
                              "--peer-arg '" +
                              dir.file("peerlog") + "' --peer-arg --send-close";
        CnxResetAuthdPath();
        Cnx_SetAuthdPath(WriteLocalDaemon(dir, options).c_str());
    }
    // conn is NULL here when a test has freed it already or, as in the TLS test, has not called
    // Connect.
    void TearDown() override
    {
        if (conn != NULL) {
            Cnx_FreeConnection(conn);
        }
        CnxUtil_FreeAuthParams(params);
    }

    // The connected descriptor of a local connection to service (with the VM's path or not).
    int Connect(const char *cfg, const char *service)
    {
        // Overwrites params and conn, so a test that connects twice must free both and set them to
        // NULL in between.
        params = CnxUtil_NewAuthParams(NULL, 0, "alice", "secret", cfg, service);
        conn = Cnx_NewConnection();
        if (!Cnx_Connect(params, conn)) {
            ADD_FAILURE() << Cnx_GetErrorText(conn);
            return -1;
        }
        // The tests close this descriptor or give it to a Subscriber, and conn is still freed
        // separately.
        return Cnx_GetConnectionFd(conn, TRUE);
    }

    // Reads one byte at a time so that nothing after the newline is taken from the stream. The 5
    // seconds apply to each byte; at a timeout or the end of the stream the text so far is
    // returned.
    std::string ReadLine(int fd)
    {
        std::string line;
        struct pollfd pfd = {fd, POLLIN, 0};
        char c;
        while (poll(&pfd, 1, 5000) == 1 && read(fd, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }

    TempDir dir;
    CnxAuthParams *params = NULL;
    CnxConnection *conn = NULL;
};

TEST_F(AuthdHandoverTest, TheDudoServicesReachAPublisher)
{
    for (const char *cfg : {kCfg, (const char *)NULL}) {  // rux-dudo, then server-dudo
        int fd = Connect(cfg, NULL);
        ASSERT_GE(fd, 0);
        Subscriber sub;
        ASSERT_EQ(sub.Connect(fd), DUDO_S_OK);
        EXPECT_EQ(sub.Get(std::string(sub.path) + "lastError"), "0");
        // The connection object goes while sub is still subscribed over fd. Clearing the pointers
        // keeps TearDown from freeing them a second time.
        Cnx_FreeConnection(conn);
        conn = NULL;
        CnxUtil_FreeAuthParams(params);
        params = NULL;
    }
    // The server service is asked for last, so its line is the one to wait for; the text returned
    // is then searched for the rux line too.
    std::string log = WaitForText(dir.file("peerlog"), "SERVING server");
    EXPECT_NE(log.find("SERVING rux"), std::string::npos) << log;
    EXPECT_NE(log.find("SERVING server"), std::string::npos) << log;
}

TEST_F(AuthdHandoverTest, TheConsoleServiceGreetsWithTheConfiguration)
{
    int fd = Connect(kCfg, "mks");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ReadLine(fd), "MKS /vm/a.cfg");
    close(fd);
}

TEST_F(AuthdHandoverTest, TheRemoteDeviceServiceTakesOneSocket)
{
    int fd = Connect(kCfg, "remoteDevice");
    ASSERT_GE(fd, 0);
    const unsigned char hello[] = {0x0d, 0xf0, 0xed, 0xfe, 1, 0, 0, 0, 0,   0,   0, 0,
                                   0,    0,    0,    0,    3, 0, 0, 0, 'c', 'd', 0};
    ASSERT_EQ(write(fd, hello, sizeof hello), (ssize_t)sizeof hello);
    unsigned char reply[20] = {};
    struct pollfd pfd = {fd, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 5000), 1);
    // One read has to deliver the whole 20-byte reply, since a partial one fails the test.
    ASSERT_EQ(read(fd, reply, sizeof reply), 20);
    EXPECT_EQ(reply[8], 1);  // close
    close(fd);
    // The log shows the text from the end of the hello without its closing zero byte.
    EXPECT_NE(WaitForText(dir.file("peerlog"), "HELLO cd").find("HELLO cd"), std::string::npos);
}

TEST_F(AuthdHandoverTest, OtherServicesAreStillEchoed)
{
    int fd = Connect(kCfg, "other");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(EchoThrough(fd, "echo me"), "echo me");
    close(fd);
}

TEST_F(AuthdHandoverTest, OverSSLTheServiceRunsInsideItsOwnTLSSession)
{
    SSL_Init(NULL, NULL, NULL);
    PeerProcess authd({"--listen", "--ssl", "--cert", PeerFile("testcert.pem"), "--key",
                       PeerFile("testkey.pem"), "--user", "alice:secret", "--dudo-peer",
                       DUDO_PEER});
    ASSERT_GT(authd.port(), 0);
    // The expected thumbprint is computed from the same certificate file that the daemon is
    // started with, so the two match without a fixed value in the test.
    SSLVerifyParam verify = {};
    snprintf(verify.thumbprintString, sizeof verify.thumbprintString, "%s",
             OpensslThumbprint(PeerFile("testcert.pem")).c_str());
    SSLSock sock = NULL;
    ASSERT_EQ(Cnx_ConnectSSL("127.0.0.1", authd.port(), &verify, "alice", "secret", NULL,
                             "server-dudo", &sock),
              0);
    // Subscriber::Connect takes a plain descriptor, so the test builds the pipe on the TLS socket
    // itself and adds it to the subscriber's database.
    IDudoPipe *pipe = DudoPipe_AllocOnStreams((intptr_t)sock, TRUE);
    ASSERT_NE(pipe, nullptr);
    {
        // The inner scope removes the connection and stops the event loop before SSL_Exit runs.
        Subscriber sub;
        pipe->AddRef(pipe);
        ASSERT_EQ(Dudo_AddPipeCnx(sub.db, DUDO_CNX_SUB, pipe, sub.poll(), sub.path), DUDO_S_OK);
        pipe->Release(pipe);
        EXPECT_EQ(sub.Get(std::string(sub.path) + "lastError"), "0");
    }
    SSL_Exit();
}

}  // namespace
