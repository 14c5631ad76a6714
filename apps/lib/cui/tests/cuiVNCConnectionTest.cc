// The socket to a VM's console service, through the local daemon stand-in, which hands "mks"
// to the DUDO peer in its console role (it greets with "MKS <cfg>" and logs what it reads).
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cnx.h"
#include "cnxPeer.h"
#include "cuiTestDb.h"
#include "cuiVNCConnection.h"
#include "logCapture.h"
#include "ssl.h"
#include "testSupport.h"

namespace {

using ombrix::test::ReadFile;
using ombrix::test::WaitForText;

int OpenDescriptors()
{
    int n = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (dir != nullptr && readdir(dir) != nullptr) {
        n++;
    }
    closedir(dir);
    return n;
}

struct Received {
    std::string bytes;
    int calls = 0;
};

void OnReceived(void *buf, int len, AsyncSocket *, void *clientData)
{
    auto *r = static_cast<Received *>(clientData);
    r->bytes.assign(static_cast<char *>(buf), len);
    r->calls++;
}

class CuiVNCConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        SSL_Init(NULL, NULL, NULL);
        cfgPath = dir.write("vms/vm1/vm1.rux", "config.version = \"8\"\n");
        greeting = "MKS " + cfgPath + "\n";
    }
    void TearDown() override { CnxResetAuthdPath(); }
    void UseDaemon(const std::string &options)
    {
        CnxResetAuthdPath();
        Cnx_SetAuthdPath(ombrix::test::WriteLocalDaemon(dir, options, "authdlog").c_str());
    }
    std::string PeerOptions()
    {
        return "--dudo-peer '" DUDO_PEER "' --peer-arg --log --peer-arg '" + dir.file("peerlog") +
               "' --peer-arg --log-pid";
    }
    std::string SSLOptions()
    {
        return "--ssl --cert '" + ombrix::test::PeerFile("testcert.pem") + "' --key '" +
               ombrix::test::PeerFile("testkey.pem") + "' ";
    }
    bool Create()
    {
        return cui::CreateConnection(cnx, cfgPath.c_str(), [this] { errors++; });
    }
    // The peer's greeting, read through the connection.
    std::string ReadGreeting()
    {
        Received r;
        std::string buf(greeting.size(), '\0');
        EXPECT_EQ(0, cui::RecvOnConnection(cnx, buf.data(), (int)buf.size(), OnReceived, &r));
        db.RunUntil([&] { return r.calls > 0 || errors > 0; });
        return r.bytes;
    }
    // Turns the loop until the peer has logged text.
    bool PeerLogged(const std::string &text)
    {
        return db.RunUntil(
            [&] { return ReadFile(dir.file("peerlog")).find(text) != std::string::npos; });
    }
    void Send(const std::string &text)
    {
        void *buf = malloc(text.size());
        memcpy(buf, text.data(), text.size());
        cui::SendOnConnection(cnx, buf, (int)text.size());
    }

    ombrix::test::CuiTestDb db;
    ombrix::test::TempDir dir;
    std::string cfgPath, greeting;
    cui::VNCConnection cnx;
    int errors = 0;
};

// Bytes both ways with and without TLS; the close leaves no descriptor behind.
TEST_F(CuiVNCConnectionTest, BytesReachThePeerAndBackAndTheCloseReleasesTheSocket)
{
    for (bool ssl : {false, true}) {
        SCOPED_TRACE(ssl ? "SSL" : "plain");
        UseDaemon((ssl ? SSLOptions() : "") + PeerOptions());
        int before = OpenDescriptors();
        ASSERT_TRUE(Create()) << ReadFile(dir.file("authdlog"));
        EXPECT_TRUE(cui::IsConnectionOpen(cnx));
        EXPECT_EQ(greeting, ReadGreeting());
        Send("hello");
        EXPECT_TRUE(PeerLogged("MKS DATA hello")) << ReadFile(dir.file("peerlog"));
        cui::CloseConnection(cnx);
        EXPECT_FALSE(cui::IsConnectionOpen(cnx));
        EXPECT_EQ(before, OpenDescriptors());
        EXPECT_EQ(0, errors);
        unlink(dir.file("peerlog").c_str());
    }
}

// The peer's end is one error signal; the connection stays open until it is closed.
TEST_F(CuiVNCConnectionTest, AKilledPeerRaisesOneError)
{
    UseDaemon(PeerOptions());
    ASSERT_TRUE(Create());
    EXPECT_EQ(greeting, ReadGreeting());
    std::string log = WaitForText(dir.file("peerlog"), "PID ");
    size_t at = log.find("PID ");
    ASSERT_NE(std::string::npos, at) << log;
    pid_t pid = atoi(log.c_str() + at + 4);
    ASSERT_GT(pid, 0);
    char byte;
    Received r;
    ASSERT_EQ(0, cui::RecvOnConnection(cnx, &byte, 1, OnReceived, &r));
    ASSERT_EQ(0, kill(pid, SIGKILL));
    ASSERT_TRUE(db.RunUntil([&] { return errors > 0; }));
    EXPECT_EQ(0, r.calls);
    EXPECT_EQ(1, errors);
    EXPECT_TRUE(cui::IsConnectionOpen(cnx));
    cui::CloseConnection(cnx);
}

// A second create on an open connection neither reconnects nor adds its slot; after a close
// the next connection's errors reach only its own slot.
TEST_F(CuiVNCConnectionTest, ErrorSlotsBelongToTheirOwnConnection)
{
    UseDaemon(PeerOptions());
    int second = 0;
    ASSERT_TRUE(Create());
    AsyncSocket *first = cnx.mAsock;
    EXPECT_TRUE(cui::CreateConnection(cnx, cfgPath.c_str(), [&] { second++; }));
    EXPECT_EQ(first, cnx.mAsock);
    cui::CloseConnection(cnx);
    ASSERT_TRUE(cui::CreateConnection(cnx, cfgPath.c_str(), [&] { second++; }));
    cnx.asockErrorSignal.emit();
    EXPECT_EQ(0, errors);
    EXPECT_EQ(1, second);
    cui::CloseConnection(cnx);
}

// Daemons that hang up or refuse: false, a closed connection, no descriptor left.
TEST_F(CuiVNCConnectionTest, AFailedConnectLeavesNothingOpen)
{
    const struct {
        const char *name;
        std::string options;
        const char *logged;
    } cases[] = {
        {"hang-up after offering TLS", "--greeting-fault ssl-close",
         "CreateConnection: Cnx_Connect failed unexpectedly"},
        {"hang-up before the greeting", "--greeting-fault close",
         "CreateConnection: Cnx_Connect failed unexpectedly"},
        {"service refused", "--reply CONNECT=\"500 No such service\"",
         "CreateConnection: Cnx_Connect failed unexpectedly"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UseDaemon(c.options);
        int before = OpenDescriptors();
        ombrix::test::LogCapture log;
        EXPECT_FALSE(Create());
        EXPECT_FALSE(cui::IsConnectionOpen(cnx));
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        EXPECT_EQ(before, OpenDescriptors());
    }
    EXPECT_EQ(0, errors);
}

// Closed: nothing is sent or registered, the buffer is freed (the leak check sees it), the
// close logs nothing.
TEST_F(CuiVNCConnectionTest, AClosedConnectionDoesNothing)
{
    ombrix::test::LogCapture log;
    Send("lost");
    char byte;
    Received r;
    EXPECT_EQ(0, cui::RecvOnConnection(cnx, &byte, 1, OnReceived, &r));
    cui::CloseConnection(cnx);
    EXPECT_EQ("", log.text());
    EXPECT_EQ(0, r.calls);
}

// An owner that forgets to close: the object's end closes the socket.
TEST_F(CuiVNCConnectionTest, TheDestructorClosesAnOpenConnection)
{
    UseDaemon(PeerOptions());
    int before = OpenDescriptors();
    {
        cui::VNCConnection forgotten;
        ASSERT_TRUE(cui::CreateConnection(forgotten, cfgPath.c_str(), [] {}));
        EXPECT_GT(OpenDescriptors(), before);
    }
    EXPECT_EQ(before, OpenDescriptors());
}

}  // namespace
