// Sessions made through the authentication daemon's stand-in: the service asked for, TLS,
// the role and session-id prelude between a connecting and an accepting side, and the list
// of stored sessions.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "cnx.h"
#include "cnxPeer.h"
#include "logCapture.h"
#include "netTestSupport.h"
#include "nfc.h"
#include "nfcInt.h"
#include "pollDefault.h"
#include "ssl.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

// A Unix socket the stand-in relays a service to; Accept hands back the next connection.
class RelaySocket {
public:
    // Binds and listens at once, so connections can queue before Accept is called. Tests create
    // this before the daemon that relays to the path. The path has to fit sun_path, or it is cut
    // short.
    explicit RelaySocket(const std::string &path) : path_(path)
    {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        EXPECT_EQ(bind(fd_, (struct sockaddr *)&addr, sizeof addr), 0);
        EXPECT_EQ(listen(fd_, 4), 0);
    }
    ~RelaySocket() { close(fd_); }
    // Waits up to 20 seconds and returns -1 on a timeout or error, so a connection that never
    // arrives fails the test instead of hanging it. The caller owns the descriptor.
    int Accept()
    {
        struct pollfd pfd = {fd_, POLLIN, 0};
        return poll(&pfd, 1, 20000) == 1 ? accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
    int fd_;
};

CnxConnection *ConnectionOn(int fd)
{
    CnxConnection *connection = Cnx_NewConnection();
    connection->fd = fd;
    return connection;
}

// Removes every stored session so that tests start with an empty list.
void ClearList(const std::vector<std::string> &ids)
{
    // The results are ignored: an id that is already gone, such as one the clean-up dropped, is
    // simply passed over.
    for (const std::string &id : ids) {
        Bool removed = FALSE;
        int32 most = 0;
        NfcSessionList_RemoveSession(id.c_str(), TRUE, &removed, &most);
    }
}

// Sets up the library, polling and TLS for each test and takes them down in reverse order. The
// daemon's log lives in the test's own directory, and verify starts out matching the certificate
// the daemon is given.
class NfcAuthdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These tests shut down and close sockets at one end; without this, a late write to one
        // would kill the whole test process instead of returning an error.
        signal(SIGPIPE, SIG_IGN);
        Nfc_Init(3, -1, -1, -1, -1, -1, -1, NULL, FALSE);
        Poll_InitDefault();
        SSL_Init(NULL, NULL, NULL);
        // Computed from the same file that DaemonArgs passes as --cert, so verification succeeds
        // unless a test alters the string.
        snprintf(verify.thumbprintString, sizeof verify.thumbprintString, "%s",
                 OpensslThumbprint(PeerFile("testcert.pem")).c_str());
    }
    void TearDown() override
    {
        SSL_Exit();
        Poll_Exit();
        Nfc_Init(0, -1, -1, -1, -1, -1, -1, NULL, FALSE);
    }

    // The daemon talks TLS: the library sends no password over a plain connection.
    std::vector<std::string> DaemonArgs(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--listen", "--ssl",   "--cert",
                                         PeerFile("testcert.pem"),
                                         "--key",    PeerFile("testkey.pem"),
                                         "--log",    dir.file("authdlog"),
                                         "--user",   "alice:secret"};
        // Appended after the defaults; the relay tests add their --relay option this way.
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    // Reads the file again on each call, so it shows what has been logged up to that moment.
    std::string DaemonLog() { return ReadFile(dir.file("authdlog")); }

    TempDir dir;
    SSLVerifyParam verify = {};
};

TEST_F(NfcAuthdTest, TheServiceFollowsUserHostAgentAndSSL)
{
    PeerProcess daemon(DaemonArgs());
    // Covers both choices of login with both values of hostAgent. With a NULL user the secret is
    // sent as a session ticket, not as a password, and the service is asked for with PROXY. All
    // four cases pass FALSE for SSL; the next test covers the other service name.
    struct Case {
        const char *user;
        const char *secret;
        Bool hostAgent;
        const char *lines;
    } cases[] = {
        {"alice", "secret", TRUE, "LOGIN alice\nGLOBAL ha-nfc\n"},
        {"alice", "secret", FALSE, "LOGIN alice\nCONNECT_ZORVA zorva-nfc\n"},
        {NULL, "ticket-7", TRUE, "SESSION ticket-7\nPROXY nfc\n"},
        {NULL, "ticket-7", FALSE, "SESSION ticket-7\nPROXY zorva-nfc\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        // One daemon serves all the cases, so the log is removed first; otherwise a line from an
        // earlier case could satisfy the search below.
        unlink(dir.file("authdlog").c_str());
        NfcSession *session = NULL;
        CnxConnection *connection = NULL;
        char *error = NULL;
        ASSERT_TRUE(NfcNewAuthdConnectionEx("127.0.0.1", &verify, c.user, c.secret, c.hostAgent,
                                            NULL, daemon.port(), FALSE, &session, &connection,
                                            &error))
            << error;
        EXPECT_EQ(session->role, NFC_ROLE_CLIENT);
        EXPECT_TRUE(session->connected);
        // The daemon echoes unknown services: a message comes back as it was sent.
        NfcMessage ping, back;
        NfcMsg_Init(&ping, NFC_PING);
        ASSERT_EQ(NfcSendMessage(session, &ping), NFC_SUCCESS);
        ASSERT_EQ(NfcGetMessage(session, &back), NFC_SUCCESS);
        EXPECT_EQ(NfcMsg_Type(&back), NFC_PING);
        Nfc_FreeSessionAndConnection(session, connection);
        EXPECT_NE(DaemonLog().find(c.lines), std::string::npos) << DaemonLog();
    }
}

TEST_F(NfcAuthdTest, SSLSessionsCheckTheServerCertificate)
{
    PeerProcess daemon(DaemonArgs());
    NfcSession *session = NULL;
    CnxConnection *connection = NULL;
    char *error = NULL;
    // The TRUE after the port asks for an SSL session, which turns the service ha-nfc of the
    // previous test into ha-nfcssl.
    ASSERT_TRUE(NfcNewAuthdConnectionEx("127.0.0.1", &verify, "alice", "secret", TRUE, NULL,
                                        daemon.port(), TRUE, &session, &connection, &error))
        << error;
    NfcMessage ping, back;
    NfcMsg_Init(&ping, NFC_PING);
    ASSERT_EQ(NfcSendMessage(session, &ping), NFC_SUCCESS);
    ASSERT_EQ(NfcGetMessage(session, &back), NFC_SUCCESS);
    EXPECT_EQ(NfcMsg_Type(&back), NFC_PING);
    Nfc_FreeSessionAndConnection(session, connection);
    EXPECT_NE(DaemonLog().find("GLOBAL ha-nfcssl\n"), std::string::npos);

    // Another certificate than the one expected: no session, the reason returned.
    verify.thumbprintString[0] = verify.thumbprintString[0] == 'A' ? 'B' : 'A';
    // The swap above changes one character and keeps the length: A becomes B and anything else
    // becomes A, so the result differs whatever the certificate is. Capturing starts only now, so
    // the log check sees just the failing attempt.
    LogCapture log;
    EXPECT_FALSE(NfcNewAuthdConnectionEx("127.0.0.1", &verify, "alice", "secret", TRUE, NULL,
                                         daemon.port(), TRUE, &session, &connection, &error));
    // Must stop the test here, since strlen on a null pointer would crash.
    ASSERT_NE(error, nullptr);
    EXPECT_GT(strlen(error), 0u);
    EXPECT_EQ(connection, nullptr);
    EXPECT_TRUE(log.contains("NfcNewAuthdConnectionEx: Failed to connect to peer. Error: "));
    free(error);
}

TEST_F(NfcAuthdTest, AWrongPasswordGivesTheDaemonsText)
{
    PeerProcess daemon(DaemonArgs());
    NfcSession *session = NULL;
    CnxConnection *connection = NULL;
    char *error = NULL;
    EXPECT_FALSE(NfcNewAuthdConnectionEx("127.0.0.1", &verify, "alice", "wrong", TRUE, NULL,
                                         daemon.port(), FALSE, &session, &connection, &error));
    EXPECT_EQ(session, nullptr);
    ASSERT_NE(error, nullptr);
    // Only part of the text is compared, which leaves room for wording around the daemon's
    // message. The string belongs to the caller, who frees it.
    EXPECT_NE(std::string(error).find("Login (username/password) incorrect"), std::string::npos) << error;
    free(error);
}

TEST_F(NfcAuthdTest, TheConnectingSideGetsAStoredSessionWithTheRoleItGave)
{
    RelaySocket relay(dir.file("nfc.sock"));
    PeerProcess daemon(DaemonArgs({"--relay", "nfc=" + relay.path()}));
    for (Bool actAsServer : {TRUE, FALSE}) {
        SCOPED_TRACE(actAsServer);
        Bool stored = FALSE;
        // The two sides need separate threads: the connecting call doesn't return until it has
        // read the session-id line, which the accepting side sends.
        std::thread accepting([&]() {
            int fd = relay.Accept();
            // Inside the lambda a failed ASSERT leaves only the lambda. The flag then stays FALSE,
            // and the check after the join fails the test.
            ASSERT_NE(fd, -1);
            CnxConnection *connection = ConnectionOn(fd);
            stored = Nfc_CreateAndStoreSession(&connection);
            EXPECT_EQ(connection, nullptr);  // the list owns it now
        });
        NfcSession *session = NULL;
        CnxConnection *connection = NULL;
        char *id = NULL, *error = NULL;
        Bool ok = NfcNewAuthdConnectionWithRole("127.0.0.1", &verify, "alice", "secret", NULL,
                                                daemon.port(), FALSE, &session, actAsServer,
                                                &connection, &id, &error);
        // Joined before any ASSERT in this thread: a failed one returns from the test, and
        // destroying a thread that is still joinable terminates the process. The join also makes
        // the accepting side's result visible here.
        accepting.join();
        ASSERT_TRUE(ok) << error;
        ASSERT_TRUE(stored);
        EXPECT_TRUE(ombrix::test::FullMatch(id, "[0-9]+\\.[0-9]+")) << id;
        EXPECT_EQ(session->role, actAsServer ? NFC_ROLE_SERVER : NFC_ROLE_CLIENT);

        // Passing TRUE takes a reference on the session found, in addition to the one held since
        // it was stored. The stored side must have the opposite role to the one the connecting
        // side asked for.
        NfcSession *peer = NfcSessionList_FindSession(id, TRUE);
        ASSERT_NE(peer, nullptr);
        EXPECT_EQ(peer->role, actAsServer ? NFC_ROLE_CLIENT : NFC_ROLE_SERVER);
        NfcMessage ping, got;
        NfcMsg_Init(&ping, NFC_PING);
        ASSERT_EQ(NfcSendMessage(peer, &ping), NFC_SUCCESS);
        ASSERT_EQ(NfcGetMessage(session, &got), NFC_SUCCESS);
        EXPECT_EQ(NfcMsg_Type(&got), NFC_PING);

        // The unclaimed-session clean-up only drops the reference taken when it was stored.
        LogCapture log;
        NfcCleanUnconnectedSessionCB(id);
        // Looks without taking a reference, so the removal below still drops the last one.
        EXPECT_EQ(NfcSessionList_FindSession(id, FALSE), peer);
        Bool removed = FALSE;
        int32 most = 0;
        // Storing gave one reference and the lookup with TRUE a second; the clean-up dropped one
        // and this call drops the other. The session is therefore removed, and the highest count
        // reported is 2, although only one was left.
        EXPECT_TRUE(NfcSessionList_RemoveSession(id, FALSE, &removed, &most));
        EXPECT_TRUE(removed);
        EXPECT_EQ(most, 2);
        EXPECT_FALSE(log.contains("was not connected"));
        Nfc_FreeSessionAndConnection(session, connection);
        free(id);
    }
    EXPECT_NE(DaemonLog().find("GLOBAL nfc\n"), std::string::npos);
}

TEST_F(NfcAuthdTest, ABadSessionIdLineFailsTheConnectingSide)
{
    RelaySocket relay(dir.file("nfc.sock"));
    PeerProcess daemon(DaemonArgs({"--relay", "nfc=" + relay.path()}));
    // Frames a reply as the accepting side does: a 4-byte length, high byte first, then the text.
    // "SESSIONID 12.3\n" is 15 bytes, so its prefix is 0, 0, 0, 15.
    auto line = [](const std::string &text) {
        uint32 n = (uint32)text.size();
        return std::string{(char)(n >> 24), (char)(n >> 16), (char)(n >> 8), (char)n} + text;
    };
    // Each reply breaks one rule. The header and newline alone make 11 bytes, leaving no id; 10 +
    // 117 + 1 gives 128, just over the limit. The short reply keeps 9 bytes, the 4-byte prefix and
    // 5 of text, so 15 are announced and 5 arrive.
    struct Case {
        const char *name;
        std::string reply;
        const char *logLine;
    } cases[] = {
        {"eleven bytes", line("SESSIONID \n"), "Message is too short to have a session id"},
        {"128 bytes", line("SESSIONID " + std::string(117, '1') + "\n"),
         "The session id is longer than what is expected"},
        {"other header", line("SESSIONXX 12.3\n"), "Message header did not match"},
        {"no newline", line("SESSIONID 12.3 "), "is not terminated by a newline"},
        {"cut short", line("SESSIONID 12.3\n").substr(0, 9), "Expected to read 15 got"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string roleLine;
        std::thread accepting([&]() {
            int fd = relay.Accept();
            // The role line has a fixed length: "ISSERVER 0\n" is 8 + 1 + 1 + 1 = 11 bytes.
            char role[11];
            if (read(fd, role, sizeof role) == (ssize_t)sizeof role) {
                roleLine.assign(role, sizeof role);
            }
            EXPECT_EQ(write(fd, c.reply.data(), c.reply.size()), (ssize_t)c.reply.size());
            // Ends the stream after the reply; without it the reader in the short case would keep
            // waiting for the 10 missing bytes.
            shutdown(fd, SHUT_WR);
            char drain[256];
            // Reads until the other side closes, because closing with unread data could reset the
            // connection before the reply is read.
            while (read(fd, drain, sizeof drain) > 0) {
            }
            close(fd);
        });
        LogCapture log;
        NfcSession *session = NULL;
        CnxConnection *connection = NULL;
        char *id = NULL, *error = NULL;
        EXPECT_FALSE(NfcNewAuthdConnectionWithRole("127.0.0.1", &verify, "alice", "secret", NULL,
                                                   daemon.port(), FALSE, &session, TRUE,
                                                   &connection, &id, &error));
        accepting.join();
        // The line tells the accepting side its own role, so a connecting side that asks to be the
        // server sends 0.
        EXPECT_EQ(roleLine, "ISSERVER 0\n");
        EXPECT_EQ(session, nullptr);
        EXPECT_EQ(id, nullptr);
        // The caller gets the same text in all five cases; only the log tells the reasons apart.
        EXPECT_STREQ(error, "Error reading the session id");
        EXPECT_TRUE(log.contains(c.logLine)) << log.text();
        free(error);
    }
}

TEST_F(NfcAuthdTest, ABadRoleLineRemovesTheStoredSession)
{
    // The first two lines have the right length of 11 bytes, so they reach the content checks: one
    // has another word, the other a second 1 where the newline belongs. The third stops after 8
    // bytes.
    struct Case {
        const char *name;
        std::string role;
        const char *logLine;
    } cases[] = {
        {"other prelude", "ISCLIENT 1\n", "Read something other than the prelude"},
        {"no newline", "ISSERVER 11", "the message is not EOL terminated"},
        {"cut short", "ISSERVER", "Expected 11 bytes, Got 8 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        // No daemon or second thread is needed: the role line is written and the stream ended
        // before the call, so the library finds its input waiting at fds[0] while the test keeps
        // fds[1].
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ASSERT_EQ(write(fds[1], c.role.data(), c.role.size()), (ssize_t)c.role.size());
        shutdown(fds[1], SHUT_WR);
        LogCapture log;
        CnxConnection *connection = ConnectionOn(fds[0]);
        EXPECT_FALSE(Nfc_CreateAndStoreSession(&connection));
        EXPECT_TRUE(log.contains(c.logLine)) << log.text();
        EXPECT_TRUE(log.contains("Failed to get the session role for session "));
        // The session-id line went out first: 4-byte length, then the text.
        char prefix[4];
        ASSERT_EQ(read(fds[1], prefix, 4), 4);
        // The length comes high byte first, so its last byte is enough for a line this short.
        std::string text(prefix[3], '\0');
        ASSERT_EQ(read(fds[1], &text[0], text.size()), (ssize_t)text.size());
        ASSERT_EQ(text.compare(0, 10, "SESSIONID "), 0);
        // Drops the 10-character header and the newline: from the 15 bytes of "SESSIONID 12.3\n",
        // 4 characters starting at 10 leave "12.3".
        std::string id = text.substr(10, text.size() - 11);
        // The id was already sent to the peer when the role line failed, so the lookup shows that
        // the stored session was taken out again.
        EXPECT_EQ(NfcSessionList_FindSession(id.c_str(), FALSE), nullptr);
        close(fds[1]);
    }
}

TEST_F(NfcAuthdTest, TheListHoldsAHundredSessionsAndCountsReferences)
{
    std::vector<std::string> ids;
    // Fills the list to its limit; the string copies in ids outlive the returned ids, which are
    // freed at once.
    for (int i = 0; i < 100; i++) {
        NfcSession *session;
        NfcNewSession(&session);
        char *id = NfcSessionList_AddSession(session, NULL);
        ASSERT_NE(id, nullptr);
        ids.push_back(id);
        free(id);
    }
    LogCapture log;
    NfcSession *extra;
    NfcNewSession(&extra);
    // A refused session still belongs to the caller, and this same one is added again below once a
    // slot is free.
    EXPECT_EQ(NfcSessionList_AddSession(extra, NULL), nullptr);
    EXPECT_TRUE(log.contains("NfcSessionList_AddSession: No slot available to insert session id"));

    // The refused session still advanced the counter.
    Bool removed = FALSE;
    int32 most = 0;
    // Nothing has looked this session up with TRUE, so the reference from storing is the only one
    // and a single removal frees its slot.
    ASSERT_TRUE(NfcSessionList_RemoveSession(ids[0].c_str(), FALSE, &removed, &most));
    EXPECT_TRUE(removed);
    char *next = NfcSessionList_AddSession(extra, NULL);
    ASSERT_NE(next, nullptr);
    // The counter is the part after the dot. If the hundredth id ends in 100, the refused attempt
    // used 101 and this one gets 102.
    int last = atoi(strchr(ids[99].c_str(), '.') + 1), now = atoi(strchr(next, '.') + 1);
    EXPECT_EQ(now, last + 2);
    // Takes the place of the removed id, so that ClearList also removes this session at the end.
    ids[0] = next;
    free(next);

    // A session found once survives the clean-up; nobody-took-it-up is logged only otherwise.
    ASSERT_NE(NfcSessionList_FindSession(ids[1].c_str(), TRUE), nullptr);
    NfcCleanUnconnectedSessionCB(ids[1].c_str());
    EXPECT_NE(NfcSessionList_FindSession(ids[1].c_str(), FALSE), nullptr);
    // Checked before the next clean-up, which writes this very message into the same capture.
    EXPECT_FALSE(log.contains("was not connected"));
    NfcCleanUnconnectedSessionCB(ids[2].c_str());
    EXPECT_EQ(NfcSessionList_FindSession(ids[2].c_str(), FALSE), nullptr);
    EXPECT_TRUE(log.contains("NfcCleanUnconnectedSessionCB: The open session was not connected. "
                             "So it was closed.\n"));
    EXPECT_FALSE(NfcSessionList_RemoveSession("no-such-id", TRUE, &removed, &most));
    ClearList(ids);
}

}  // namespace
