// Whole connections against the stand-in daemon: the local daemon over a socket pair, TCP,
// and tunnels through a real HTTP proxy.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cnx.h"
#include "cnxInt.h"
#include "cnxPeer.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

const char *const kCfg = "/vm/a.cfg";

/*
 * The local daemon.
 */

TEST_F(CnxTest, LocalLoginWithScrambledPasswordConnectsToTheVM)
{
    UseLocalDaemon("--user alice:secret");
    ASSERT_TRUE(Connect(CnxUtil_NewAuthParams(NULL, 0, "alice", "secret", kCfg, NULL))) << Error();
    std::string log = PeerLog();
    EXPECT_NE(log.find("ARGS -p\nUSER alice\nXPAS "), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    EXPECT_NE(log.find("LOGIN alice\nCONNECT /vm/a.cfg rux-dudo\n"), std::string::npos) << log;
    EXPECT_FALSE(Cnx_UsesSSL(conn_));
    // On success the socket is handed over to fd and the other two handles are emptied, so the
    // connection has one owner to close it.
    EXPECT_EQ(conn_->sock, -1);
    EXPECT_EQ(conn_->sslSock, nullptr);
    EXPECT_EQ(EchoThrough(conn_->fd, "hello vm"), "hello vm");
}

TEST_F(CnxTest, DaemonStartArguments)
{
    // The option -n goes out only when there is neither a user name nor a proxy connectee.
    struct {
        const char *user;
        bool proxy;
        const char *args;
    } cases[] = {
        {NULL, false, "ARGS -n -p\n"},
        {"alice", false, "ARGS -p\n"},
        {NULL, true, "ARGS -p\n"},
    };
    for (const auto &c : cases) {
        UseLocalDaemon("--no-password");
        CnxAuthParams *params = CnxUtil_NewAuthParams(NULL, 0, c.user, "pw", NULL, NULL);
        if (c.proxy) {
            CnxUtil_SetConnecteeProxy(params, "svc", NULL);
        }
        // The fixture's Connect() keeps one pair of parameters and connection, and TearDown()
        // frees just the last, so a loop makes and frees its own pair in each round.
        CnxConnection *conn = Cnx_NewConnection();
        EXPECT_TRUE(Cnx_Connect(params, conn)) << conn->errorText;
        EXPECT_EQ(PeerLog().rfind(c.args, 0), 0u) << PeerLog();
        Cnx_FreeConnection(conn);
        CnxUtil_FreeAuthParams(params);
    }
}

TEST_F(CnxTest, LoginOutcomes)
{
    // In the second row the daemon asks for no password, so the next command, GLOBAL, follows USER
    // directly. XPAS does not contain PASS as a substring, so one search can tell the two commands
    // apart.
    struct {
        const char *options;
        const char *password;
        Bool scramble;
        Bool ok;
        int code;
        const char *text;
        const char *sent;     // in the daemon's log
        const char *notSent;  // never in the daemon's log
    } cases[] = {
        {"--user alice:secret", "wrong", TRUE, FALSE, 4, "Login (username/password) incorrect",
         "XPAS ", "PASS"},
        {"--no-password", "secret", TRUE, TRUE, 0, "", "USER alice\nGLOBAL", "PASS"},
        {"--user alice:secret", "secret", FALSE, TRUE, 0, "", "PASS secret\n", "XPAS"},
        {"--reply 'USER=500 not today'", "secret", TRUE, FALSE, 11, "500 not today", "USER",
         "PASS"},
    };
    for (const auto &c : cases) {
        UseLocalDaemon(c.options);
        CnxAuthParams *params = CnxUtil_NewAuthParams(NULL, 0, "alice", c.password, NULL, NULL);
        params->scramblePassword = c.scramble;
        CnxConnection *conn = Cnx_NewConnection();
        EXPECT_EQ(Cnx_Connect(params, conn), c.ok) << c.options;
        EXPECT_EQ(conn->errorCode, c.code) << c.options;
        EXPECT_STREQ(conn->errorText != NULL ? conn->errorText : "", c.text) << c.options;
        std::string log = PeerLog();
        EXPECT_NE(log.find(c.sent), std::string::npos) << log;
        EXPECT_EQ(log.find(c.notSent), std::string::npos) << log;
        Cnx_FreeConnection(conn);
        CnxUtil_FreeAuthParams(params);
    }
}

TEST_F(CnxTest, VMConnectForms)
{
    // With --ruxargs a VM that is to be started goes out in the argument form; CONNECT_NOSTART
    // stays plain and leaves out the -x. In the argument form a blank becomes %20 and a percent
    // sign %25, since blanks separate the fields: /vm dir/100%.cfg is sent as
    // /vm%20dir/100%25.cfg. The ARGV line of the log shows the pieces decoded again.
    struct {
        const char *options;
        const char *cfgPath;
        Bool startVM, debug;
        // Zero means no id. A nonzero one is added as in rux-dudo,id:3, but in the plain forms
        // only: the 9 of the fourth row does not appear in its command.
        unsigned id;
        std::vector<const char *> args;
        const char *sent;
    } cases[] = {
        {"", kCfg, TRUE, FALSE, 0, {}, "CONNECT /vm/a.cfg rux-dudo\n"},
        {"", "/vm dir/b.cfg", TRUE, FALSE, 3, {}, "CONNECT /vm dir/b.cfg rux-dudo,id:3\n"},
        {"--ruxargs", kCfg, FALSE, FALSE, 5, {"-x"}, "CONNECT_NOSTART /vm/a.cfg rux-dudo,id:5\n"},
        {"--ruxargs",
         "/vm dir/100%.cfg",
         TRUE,
         FALSE,
         9,
         {"-s", "a b"},
         "CONNECT_ARGV -s a%20b /vm%20dir/100%25.cfg rux-dudo \nARGV -s|a b|/vm dir/100%.cfg|"
         "rux-dudo\n"},
        {"--ruxargs", kCfg, TRUE, TRUE, 0, {}, "CONNECT_DEBUG_ARGV /vm/a.cfg rux-dudo \n"},
    };
    for (const auto &c : cases) {
        UseLocalDaemon(c.options);
        CnxAuthParams *params = CnxUtil_NewAuthParams(NULL, 0, NULL, NULL, NULL, NULL);
        CnxUtil_SetConnecteeVM(params, c.cfgPath, NULL, c.startVM, c.debug, c.id);
        // The row is const and its list has no end mark, so a copy gets the closing NULL. An empty
        // list becomes an array of NULL alone.
        std::vector<const char *> args = c.args;
        args.push_back(NULL);
        CnxUtil_SetVMArgs(params, args.data());
        CnxConnection *conn = Cnx_NewConnection();
        EXPECT_TRUE(Cnx_Connect(params, conn)) << conn->errorText;
        EXPECT_NE(PeerLog().find(c.sent), std::string::npos) << PeerLog();
        EXPECT_EQ(EchoThrough(conn->fd, "x"), "x");
        Cnx_FreeConnection(conn);
        CnxUtil_FreeAuthParams(params);
    }
}

TEST_F(CnxTest, ArgumentFormOverTheLimitIsRefusedBeforeSending)
{
    UseLocalDaemon("--ruxargs");
    CnxAuthParams *params = CnxUtil_NewAuthParams(NULL, 0, NULL, NULL, kCfg, NULL);
    // Has to exceed CNX_MAX_COMMAND together with the rest of the command; if that limit is
    // raised, this string must grow with it.
    std::string big(1000, 'a');
    const char *args[] = {big.c_str(), NULL};
    CnxUtil_SetVMArgs(params, args);
    ASSERT_FALSE(Connect(params));
    ExpectFailure(CNX_ERR_CREDENTIALS, "");
    // The plain, argument and debug forms all start with CONNECT, so one search covers them.
    EXPECT_EQ(PeerLog().find("CONNECT"), std::string::npos);

    // The longest line that fits goes out whole.
    UseLocalDaemon("--ruxargs");
    CnxAuthParams *fits = CnxUtil_NewAuthParams(NULL, 0, NULL, NULL, kCfg, NULL);
    // The literal is the command with its argument left out, hence the two blanks in a row: 33
    // characters. The argument fills the rest, so the line is exactly CNX_MAX_COMMAND long without
    // its line end. The letter b needs no escaping and so counts as one character on the wire.
    std::string arg(CNX_MAX_COMMAND - strlen("CONNECT_ARGV  /vm/a.cfg rux-dudo "), 'b');
    const char *fitArgs[] = {arg.c_str(), NULL};
    CnxUtil_SetVMArgs(fits, fitArgs);
    // The fixture still owns the refused pair, and a second Connect() would overwrite its pointers
    // before TearDown() frees them.
    CnxConnection *conn = Cnx_NewConnection();
    EXPECT_TRUE(Cnx_Connect(fits, conn)) << conn->errorText;
    EXPECT_NE(PeerLog().find(arg + " /vm/a.cfg rux-dudo \n"), std::string::npos);
    Cnx_FreeConnection(conn);
    CnxUtil_FreeAuthParams(fits);
}

struct ReplyCase {
    // Becomes the end of the test's name, so googletest needs it to be unique within its suite and
    // made of letters, digits and underscores.
    const char *name;
    const char *reply;
    int code;
    const char *text;
};

class CnxVMReplyTest : public CnxTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(CnxVMReplyTest, FailsWithCodeAndText)
{
    const ReplyCase &c = GetParam();
    UseLocalDaemon(std::string("--reply 'CONNECT=") + c.reply + "'");
    ASSERT_FALSE(Connect(CnxUtil_NewAuthParams(NULL, 0, NULL, NULL, kCfg, NULL)));
    ExpectFailure(c.code, c.text);
    EXPECT_FALSE(conn_->hasTicket);
}

// A 200 is not enough by itself: the text Connected fails with 11. The lines of a multi-line reply
// are joined with line feeds after the code or its four blanks are cut off, and a different code
// on a later line gives 12. For 552 and 553 the library's own wording replaces the daemon's, while
// an unusable 630 keeps its code in the text. The port 99999999999 does not fit a 32-bit int and
// makes the whole ticket invalid.
INSTANTIATE_TEST_SUITE_P(
    Replies, CnxVMReplyTest,
    testing::Values(
        ReplyCase{"NotConnect", "200 Connected", 11, "Connected"},
        ReplyCase{"MultiLine200", "200-x\\r\\n    y\\r\\n200 Connect done", 11,
                  "x\ny\nConnect done"},
        ReplyCase{"Busy", "511 busy", 11, "busy"},
        ReplyCase{"PassFailed", "513 cannot pass", 15, "cannot pass"},
        ReplyCase{"Denied", "550 denied", 4, "denied"}, ReplyCase{"NoVM", "551 no vm", 9, "no vm"},
        ReplyCase{"LocalConsole", "552 x", 13, "Check to see if it is running in a Local Console."},
        ReplyCase{"NoConfig", "553 x", 9, "Virtual machine config file does not exist."},
        ReplyCase{"Other630", "630 Later", 11, "630 Later"},
        ReplyCase{"TicketWithoutComma", "630 Ticket abc", 11, "630 Ticket abc"},
        ReplyCase{"TicketPortOverflow", "630 Ticket abc,h,99999999999", 11,
                  "630 Ticket abc,h,99999999999"},
        ReplyCase{"TicketPortNotANumber", "630 Ticket abc,h,port", 11, "630 Ticket abc,h,port"},
        ReplyCase{"Unknown", "999 what", 11, "what"},
        ReplyCase{"Mismatch", "200-a\\r\\n201 Connect b", 12,
                  "Error code mismatch in multi-line ombrix-authd response. First line error "
                  "code 200, next line 201."},
        ReplyCase{"LineFeedOnly", "200 Connect x\\n", 12, "Malformed response from server"},
        ReplyCase{"NoCode", "Connect", 12, "Badly formed response from ombrix-authd: 'Connect'"}),
    [](const testing::TestParamInfo<ReplyCase> &info) { return info.param.name; });

TEST_F(CnxTest, OtherConnecteeReplies)
{
    // Success depends on the command: 200 is refused for GLOBAL and 201 for PROXY, both with code
    // 11. A 500 to CONNECT_ZORVA gives 6, while the 500 to USER in LoginOutcomes gives 11.
    struct {
        const char *options;
        int type;
        Bool ok;
        int code;
        const char *text;
        const char *sent;
    } cases[] = {
        {"", CONNECTEE_TYPE_SERVERD, TRUE, 0, "", "GLOBAL server-dudo\n"},
        {"--reply 'GLOBAL=550 no'", CONNECTEE_TYPE_SERVERD, FALSE, 4, "550 no", "GLOBAL"},
        {"--reply 'GLOBAL=200 OK'", CONNECTEE_TYPE_SERVERD, FALSE, 11, "200 OK", "GLOBAL"},
        {"", CONNECTEE_TYPE_ZORVA, TRUE, 0, "", "CONNECT_ZORVA agent-arg\n"},
        {"--reply 'CONNECT_ZORVA=500 old'", CONNECTEE_TYPE_ZORVA, FALSE, 6, "500 old", "ZORVA"},
        {"--reply 'CONNECT_ZORVA=550 no'", CONNECTEE_TYPE_ZORVA, FALSE, 4, "550 no", "ZORVA"},
        {"", CONNECTEE_TYPE_PROXY, TRUE, 0, "", "SESSION s1\nPROXY svc\n"},
        {"--reply 'PROXY=201 maybe'", CONNECTEE_TYPE_PROXY, FALSE, 11, "201 maybe", "PROXY"},
    };
    for (const auto &c : cases) {
        UseLocalDaemon(c.options);
        CnxAuthParams *params = CnxUtil_NewAuthParams(NULL, 0, NULL, NULL, NULL, NULL);
        // CONNECTEE_TYPE_SERVERD has no branch because parameters made without a VM path already
        // lead to GLOBAL server-dudo.
        if (c.type == CONNECTEE_TYPE_ZORVA) {
            CnxUtil_SetConnecteeZorva(params, "agent-arg");
        } else if (c.type == CONNECTEE_TYPE_PROXY) {
            CnxUtil_SetConnecteeProxy(params, "svc", "s1");
        }
        CnxConnection *conn = Cnx_NewConnection();
        EXPECT_EQ(Cnx_Connect(params, conn), c.ok) << c.options;
        EXPECT_EQ(conn->errorCode, c.code) << c.options;
        EXPECT_STREQ(conn->errorText != NULL ? conn->errorText : "", c.text) << c.options;
        EXPECT_NE(PeerLog().find(c.sent), std::string::npos) << PeerLog();
        if (c.ok) {
            EXPECT_EQ(EchoThrough(conn->fd, "ping"), "ping");
        }
        Cnx_FreeConnection(conn);
        CnxUtil_FreeAuthParams(params);
    }
}

class CnxGreetingTest : public CnxTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(CnxGreetingTest, BadGreetingFails)
{
    const ReplyCase &c = GetParam();
    // Only the silent daemon needs a read limit; a short one for every case failed the others
    // when a loaded machine started the daemon late.
    cnxReadTimeoutMs = strstr(c.reply, "silence") != NULL ? 300 : -1;
    UseLocalDaemon(c.reply);
    ASSERT_FALSE(Connect(CnxUtil_NewAuthParams(NULL, 0, NULL, NULL, kCfg, NULL)));
    ExpectFailure(c.code, c.text);
    EXPECT_EQ(PeerLog().find("CONNECT"), std::string::npos);
}

// A higher minor version such as 1.11 is refused like 2.0, both with code 6. Broken lines give 12,
// and a peer that closes or stays silent gives 10. The test body finds the last row by the word
// silence in its options, so renaming that option would leave the read without its 300 ms limit.
INSTANTIATE_TEST_SUITE_P(
    Greetings, CnxGreetingTest,
    testing::Values(
        ReplyCase{"Version111", "--version 1.11", 6,
                  "ombrix-authd version (1.11:) does not match that of client (1.10)"},
        ReplyCase{"Version20", "--version 2.0", 6,
                  "ombrix-authd version (2.0:) does not match that of client (1.10)"},
        ReplyCase{"OverlongLine", "--greeting-fault overlong", 12,
                  "Buffer overrun while reading from network connection"},
        ReplyCase{"LineFeedWithoutReturn", "--greeting-fault lf", 12,
                  "Malformed response from server"},
        ReplyCase{"CodeMismatch", "--greeting-fault mismatch", 12,
                  "Error code mismatch in multi-line ombrix-authd response. First line error "
                  "code 220, next line 221."},
        ReplyCase{"Closed", "--greeting-fault close", 10, "Connection terminated by server"},
        ReplyCase{"Silent", "--greeting-fault silence", 10,
                  "Error reading from ombrix-authd socket. Reason: Connection timed out"}),
    [](const testing::TestParamInfo<ReplyCase> &info) { return info.param.name; });

TEST_F(CnxTest, LongLoginReplyIsReadAndTheConnectionGoesOn)
{
    UseLocalDaemon("--no-password --long-login");
    ASSERT_TRUE(Connect(CnxUtil_NewAuthParams(NULL, 0, "alice", "pw", kCfg, NULL))) << Error();
    // Any part of the long reply left unread would come back ahead of the echo, so equal text
    // shows that it was consumed to its end.
    EXPECT_EQ(EchoThrough(conn_->fd, "after"), "after");
}

TEST_F(CnxTest, CapabilitiesOfTheGreetingReachTheConnection)
{
    UseLocalDaemon("--soap --mks 'IPC VNC'");
    ASSERT_TRUE(Connect(CnxUtil_NewAuthParams(NULL, 0, NULL, NULL, NULL, NULL))) << Error();
    EXPECT_TRUE(conn_->serverdSOAP);
    EXPECT_EQ(Cnx_GetMKSDisplayProtocols(conn_), 3);
}

TEST_F(CnxTest, RawConnecteeIsHandedOverWithoutReadingAByte)
{
    UseLocalDaemon("");
    CnxAuthParams *params = CnxUtil_NewAuthParams(NULL, 0, NULL, NULL, NULL, NULL);
    CnxUtil_SetConnecteeRaw(params, "arg");
    ASSERT_TRUE(Connect(params)) << Error();
    // TRUE passes ownership to the caller: the connection forgets the descriptor, and the test has
    // to close it.
    int fd = Cnx_GetConnectionFd(conn_, TRUE);
    EXPECT_EQ(conn_->fd, -1);
    char buf[64] = {0};
    // Reads just the ten characters compared, so the zeroed buffer still ends the string. They are
    // waiting in the socket because the library took none of the greeting.
    EXPECT_GT(read(fd, buf, strlen("220 Ombrix")), 0);
    EXPECT_STREQ(buf, "220 Ombrix");
    close(fd);
}

TEST_F(CnxTest, AuthdConnecteeStopsAfterTheGreeting)
{
    UseLocalDaemon("");
    CnxAuthParams *params = CnxUtil_NewAuthParams(NULL, 0, "alice", "pw", NULL, NULL);
    CnxUtil_SetConnecteeAuthd(params);
    ASSERT_TRUE(Connect(params)) << Error();
    // The caller speaks to the daemon itself now.
    EXPECT_EQ(write(conn_->fd, "GLOBAL svc\r\n", 12), 12);
    // The write returns before the daemon has logged the command, and no reply is read here, so
    // the log has to be polled. GLOBAL right after ARGS shows that the given user name was not
    // used for a login.
    EXPECT_NE(WaitForText(dir_.file(logName_), "GLOBAL svc").find("ARGS -p\nGLOBAL svc"),
              std::string::npos);
}

TEST_F(CnxTest, StartVM)
{
    struct {
        const char *options;
        Bool debug, wait, ok;
        int code;
        const char *sent;
    } cases[] = {
        {"--user alice:pw", FALSE, TRUE, TRUE, 0, "START /vm/a.cfg\n"},
        {"--user alice:pw", TRUE, TRUE, TRUE, 0, "STARTDEBUG /vm/a.cfg\n"},
        {"--user alice:pw --reply 'START=553 gone'", FALSE, TRUE, FALSE, 9, "START"},
        {"--user alice:pw --reply 'START=200 Started'", FALSE, TRUE, FALSE, 11, "START"},
        {"--user alice:pw --reply 'START=550 no'", FALSE, FALSE, FALSE, 4, "START"},
        {"--user alice:pw", FALSE, FALSE, TRUE, 0, "START /vm/a.cfg\n"},
    };
    for (const auto &c : cases) {
        UseLocalDaemon(c.options);
        CnxAuthParams *params = CnxUtil_NewAuthParams(NULL, 0, "alice", "pw", kCfg, NULL);
        params->debug = c.debug;
        CnxConnection *conn = Cnx_NewConnection();
        Bool ok = Cnx_StartVM(params, c.wait, conn);
        // Without waiting, Cnx_StartVM returns TRUE even in the row where the daemon answers 550.
        // The refusal, code 4, surfaces when Cnx_CheckStartResponse reads the reply.
        if (!c.wait) {
            EXPECT_TRUE(ok);
            ok = Cnx_CheckStartResponse(conn, NULL);
        }
        EXPECT_EQ(ok, c.ok) << c.options;
        EXPECT_EQ(conn->errorCode, c.code) << c.options;
        EXPECT_NE(PeerLog().find(c.sent), std::string::npos) << PeerLog();
        Cnx_FreeConnection(conn);
        CnxUtil_FreeAuthParams(params);
    }

    // A host makes the start remote. The code is CNX_ERR_PERMISSION, not CNX_ERR_NETWORK, so the
    // refusal does not come from a failed connection to port 1.
    CnxAuthParams *remote = CnxUtil_NewAuthParams("127.0.0.1", 1, "alice", "pw", kCfg, NULL);
    CnxConnection *conn = Cnx_NewConnection();
    EXPECT_FALSE(Cnx_StartVM(remote, TRUE, conn));
    EXPECT_EQ(conn->errorCode, CNX_ERR_PERMISSION);
    EXPECT_STREQ(conn->errorText, "Starting a VM on remote machine is not supported");
    Cnx_FreeConnection(conn);
    CnxUtil_FreeAuthParams(remote);
}

TEST_F(CnxTest, MissingDaemonGivesCode8)
{
    std::string path = dir_.file("no-authd");
    CnxResetAuthdPath();
    Cnx_SetAuthdPath(path.c_str());
    EXPECT_FALSE(Cnx_CanConnectLocally());
    // The path is kept for the process once chosen; the default stands in for the missing one.
    CnxResetAuthdPath();
    Cnx_SetAuthdPath(path.c_str());
    // Needs a machine without a daemon at the library's default path, since that path is used when
    // the given one is missing.
    ASSERT_FALSE(Connect(CnxUtil_NewAuthParams(NULL, 0, NULL, NULL, NULL, NULL)));
    EXPECT_EQ(conn_->errorCode, CNX_ERR_LOCAL_DAEMON);
    EXPECT_NE(Error().find("(ombrix-authd) does not exist or is not executable"),
              std::string::npos);

    UseLocalDaemon("");
    EXPECT_TRUE(Cnx_CanConnectLocally());
}

/*
 * TCP.
 */

class CnxTcpTest : public CnxTest {
protected:
    std::string TcpLog() { return ReadFile(dir_.file("tcplog")); }
    std::vector<std::string> TcpArgs(const std::string &extra = "")
    {
        std::vector<std::string> args = {"--listen", "--log", dir_.file("tcplog"), "--user",
                                         "alice:secret"};
        if (!extra.empty()) {
            args.push_back(extra);
        }
        return args;
    }
};

TEST_F(CnxTcpTest, WithoutUserNameFailsBeforeAnySocket)
{
    PeerProcess peer(TcpArgs());
    ASSERT_GT(peer.port(), 0);
    ASSERT_FALSE(Connect(CnxUtil_NewAuthParams("127.0.0.1", peer.port(), NULL, NULL, kCfg, NULL)));
    ExpectFailure(CNX_ERR_CREDENTIALS, "Must specify username and password");
    // The peer accepts in order: once a marker connection made now is logged, an earlier
    // connection of the library would be logged before it.
    int marker = ConnectLoopback(peer.port());
    ASSERT_GE(marker, 0);
    std::string log = WaitForText(dir_.file("tcplog"), "ACCEPT");
    close(marker);
    // The same first and last position means that there is no second ACCEPT next to the marker's.
    EXPECT_EQ(log.find("ACCEPT"), log.rfind("ACCEPT")) << log;
}

TEST_F(CnxTcpTest, PasswordIsNeverSentWithoutSSL)
{
    PeerProcess peer(TcpArgs());
    ASSERT_FALSE(
        Connect(CnxUtil_NewAuthParams("127.0.0.1", peer.port(), "alice", "secret", kCfg, NULL)));
    ExpectFailure(CNX_ERR_NETWORK, "server does not offer SSL");
    std::string log = TcpLog();
    // Shows that the connection was made, so the missing USER and PASS mean that the library
    // itself stopped before the login.
    EXPECT_NE(log.find("ACCEPT"), std::string::npos);
    EXPECT_EQ(log.find("USER"), std::string::npos) << log;
    EXPECT_EQ(log.find("PASS"), std::string::npos) << log;
}

TEST_F(CnxTcpTest, SessionProxyAndAuthdConnecteesNeedNoLogin)
{
    PeerProcess peer(TcpArgs());
    ASSERT_TRUE(Connect(CnxUtil_NewProxyAuthParams("127.0.0.1", peer.port(), NULL, "svc")))
        << Error();
    EXPECT_STREQ(conn_->host, "127.0.0.1");
    EXPECT_EQ(EchoThrough(conn_->fd, "through"), "through");
    EXPECT_NE(TcpLog().find("PROXY svc\n"), std::string::npos);

    CnxAuthParams *params = CnxUtil_NewAuthParams("127.0.0.1", peer.port(), NULL, NULL, NULL, NULL);
    CnxUtil_SetConnecteeAuthd(params);
    CnxConnection *conn = Cnx_NewConnection();
    EXPECT_TRUE(Cnx_Connect(params, conn)) << conn->errorText;
    Cnx_FreeConnection(conn);
    CnxUtil_FreeAuthParams(params);
}

TEST_F(CnxTcpTest, NetworkFailures)
{
    // A port nobody listens on: bound and closed again.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The zeroed port lets the system choose a free one, and getsockname reads back which.
    ASSERT_EQ(bind(s, (struct sockaddr *)&addr, sizeof addr), 0);
    getsockname(s, (struct sockaddr *)&addr, &len);
    int port = ntohs(addr.sin_port);
    close(s);

    ASSERT_FALSE(Connect(CnxUtil_NewAuthParams("127.0.0.1", port, "alice", "pw", kCfg, NULL)));
    ExpectFailure(CNX_ERR_NETWORK, "Failed to connect to server 127.0.0.1:" + std::to_string(port));

    // The top-level domain invalid is reserved, so the lookup fails.
    CnxAuthParams *params =
        CnxUtil_NewAuthParams("no-such-host.invalid", 902, "a", "b", NULL, NULL);
    CnxConnection *conn = Cnx_NewConnection();
    EXPECT_FALSE(Cnx_Connect(params, conn));
    EXPECT_EQ(conn->errorCode, CNX_ERR_NETWORK);
    // The rest of the message is the resolver's wording, which differs between systems, so only
    // the beginning is compared.
    EXPECT_EQ(std::string(conn->errorText)
                  .rfind("Host address lookup for server "
                         "no-such-host.invalid failed: ",
                         0),
              0u);
    Cnx_FreeConnection(conn);
    CnxUtil_FreeAuthParams(params);
}

TEST_F(CnxTcpTest, LocalTicketReconnectsOverTCPToTheTicketsDaemon)
{
    PeerProcess peer(TcpArgs());
    UseLocalDaemon("--user alice:secret --ticket abc,127.0.0.1," + std::to_string(peer.port()));
    ASSERT_FALSE(Connect(CnxUtil_NewAuthParams(NULL, 0, "alice", "secret", kCfg, NULL)));
    // The ticket's daemon is reached by TCP, which carries no login without SSL.
    EXPECT_EQ(params_->transport, CNX_TRANSPORT_TCP);
    // The library writes the ticket's data into the caller's parameters: host and port replace the
    // empty local ones, and abc serves as both user name and password in place of alice and
    // secret.
    EXPECT_STREQ(params_->host, "127.0.0.1");
    EXPECT_EQ(params_->port, peer.port());
    EXPECT_STREQ(params_->userName, "abc");
    EXPECT_STREQ(params_->password, "abc");
    ExpectFailure(CNX_ERR_NETWORK, "server does not offer SSL");
    EXPECT_NE(TcpLog().find("ACCEPT"), std::string::npos);
}

/*
 * HTTP proxy tunnels.
 */

TEST_F(CnxTcpTest, TunnelThroughTinyproxyReachesTheDaemon)
{
    PeerProcess peer(TcpArgs());
    TinyProxy proxy(dir_, peer.port());
    // Zero covers a missing program as well as one that never began to listen in five attempts.
    if (proxy.port() == 0) {
        GTEST_SKIP() << "tinyproxy is not available";
    }
    CnxAuthParams *params = CnxUtil_NewProxyAuthParams("127.0.0.1", peer.port(), NULL, "svc");
    CnxUtil_SetProxy(params, "127.0.0.1", proxy.port(), NULL);
    ASSERT_TRUE(Connect(params)) << Error();
    EXPECT_EQ(EchoThrough(conn_->fd, "tunnelled"), "tunnelled");
    // The peer could be reached directly as well, so the echo is no proof of the tunnel; the
    // proxy's log is.
    EXPECT_NE(ReadFile(dir_.file("tinyproxy.log"))
                  .find("CONNECT 127.0.0.1:" + std::to_string(peer.port()) + " HTTP/1.1"),
              std::string::npos);
}

TEST_F(CnxTcpTest, ProxyRefusalGivesCode14WithTheStatus)
{
    PeerProcess peer(TcpArgs());
    // Allows a port other than the peer's, so the proxy answers the tunnel request with 403.
    TinyProxy proxy(dir_, peer.port() + 1);
    if (proxy.port() == 0) {
        GTEST_SKIP() << "tinyproxy is not available";
    }
    CnxAuthParams *params = CnxUtil_NewProxyAuthParams("127.0.0.1", peer.port(), NULL, "svc");
    CnxUtil_SetProxy(params, "127.0.0.1", proxy.port(), NULL);
    ASSERT_FALSE(Connect(params));
    ExpectFailure(CNX_ERR_PROXY,
                  "Failed to connect to proxy 127.0.0.1:" + std::to_string(proxy.port()) +
                      ".  Error 403: Access violation.");
}

// A one-connection fake proxy that answers the tunnel request with the given bytes.
class FakeProxy {
public:
    explicit FakeProxy(const std::string &answer)
    {
        // Listening starts here, before the thread runs, so a client can connect as soon as the
        // constructor returns.
        listener_ = ListenLoopback(&port_, 1);
        // The answer is captured by value: the reference may name a temporary that is gone once
        // the constructor ends, while the thread goes on.
        thread_ = std::thread([this, answer] {
            int client = accept(listener_, nullptr, nullptr);
            // Reached when the destructor shuts the listener down before a client came.
            if (client == -1) {
                return;
            }
            char buf[1024];
            std::string request;
            ssize_t n;
            // Reads up to the blank line that ends the request. Closing a TCP socket with unread
            // bytes can reset the connection, and the client could lose the answer.
            while (request.find("\r\n\r\n") == std::string::npos &&
                   (n = read(client, buf, sizeof buf)) > 0) {
                request.append(buf, n);
            }
            // Stored before the answer goes out, so that the request is complete by the time the
            // client can react to the answer or the close.
            request_ = request;
            if (write(client, answer.data(), answer.size()) < 0) {
            }
            close(client);
        });
    }
    ~FakeProxy()
    {
        // Wakes a thread that still waits in accept; closing the descriptor alone need not do so
        // on Linux, and the join would then wait for ever.
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    int port() const { return port_; }
    std::string request_;

private:
    int listener_;
    int port_;
    std::thread thread_;
};

TEST_F(CnxTcpTest, BadProxyAnswers)
{
    // The third answer carries a good status, 200, but its headers never reach the blank line, so
    // the close counts as a broken tunnel. The fourth closes without a byte, which has a text of
    // its own.
    struct {
        const char *answer;
        const char *text;
    } cases[] = {
        {"garbage\r\n", "Response status line did not begin with 'HTTP/'."},
        {"HTTP/1.1 2x0 OK\r\n", "Invalid data read while getting status code."},
        {"HTTP/1.1 200 OK\r\nVia: x\r\n", "Tunnel connection was closed unexpectedly."},
        {"", "Invalid response from proxy while requesting tunnel."},
    };
    for (const auto &c : cases) {
        FakeProxy proxy(c.answer);
        // The name goes to the proxy as text and is not looked up here, so no such host has to
        // exist.
        CnxAuthParams *params = CnxUtil_NewProxyAuthParams("daemon.example", 902, NULL, "svc");
        CnxUtil_SetProxy(params, "127.0.0.1", proxy.port(), NULL);
        CnxConnection *conn = Cnx_NewConnection();
        EXPECT_FALSE(Cnx_Connect(params, conn));
        EXPECT_EQ(conn->errorCode, CNX_ERR_PROXY) << c.answer;
        EXPECT_STREQ(conn->errorText, c.text);
        EXPECT_EQ(conn->sock, -1);
        Cnx_FreeConnection(conn);
        CnxUtil_FreeAuthParams(params);
        // The whole request is compared, so an added header breaks this test. The port stands in
        // the request line but not in Host.
        EXPECT_EQ(proxy.request_,
                  "CONNECT daemon.example:902 HTTP/1.1\r\nHost: daemon.example\r\n\r\n");
    }
}

TEST_F(CnxTcpTest, ProxySettingsAndTheNoProxyList)
{
    RefusingPort refusing;
    struct {
        const char *proxyHost;
        int proxyPort;
        const char *text;
    } cases[] = {
        {NULL, 8080, "Proxy host not specified."},
        {"127.0.0.1", 0, "Proxy port not specified."},
        {"127.0.0.1", refusing.port(), "Could not establish a connection to the proxy."},
    };
    for (const auto &c : cases) {
        CnxAuthParams *params = CnxUtil_NewProxyAuthParams("127.0.0.1", 902, NULL, "svc");
        CnxUtil_SetProxy(params, c.proxyHost, c.proxyPort, NULL);
        CnxConnection *conn = Cnx_NewConnection();
        EXPECT_FALSE(Cnx_Connect(params, conn));
        EXPECT_EQ(conn->errorCode, CNX_ERR_PROXY);
        EXPECT_STREQ(conn->errorText, c.text);
        Cnx_FreeConnection(conn);
        CnxUtil_FreeAuthParams(params);
    }

    // A host on the list goes direct, past a proxy that does not exist.
    PeerProcess peer(TcpArgs());
    CnxAuthParams *params = CnxUtil_NewProxyAuthParams("127.0.0.1", peer.port(), NULL, "svc");
    // Entries are separated by commas, the blanks around them do not count, and a match at the end
    // of the host is enough: 0.0.1 fits 127.0.0.1. The proxy port refuses connections, so success
    // proves the direct way.
    CnxUtil_SetProxy(params, "127.0.0.1", refusing.port(), " example.org , 0.0.1 ");
    ASSERT_TRUE(Connect(params)) << Error();
}

}  // namespace
