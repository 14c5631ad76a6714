// The line protocol against bytes written by the test on the other end of a socket pair.

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cnx.h"
#include "cnxInt.h"
#include "ssl.h"

namespace {

// A connection whose daemon end is written by the test.
class ProtoTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Without this, a write to a closed socket would kill the test process. With it the write
        // fails with EPIPE, which WriteToClosedDaemonGivesCode10 depends on and which ends a Feed
        // thread that is still writing.
        signal(SIGPIPE, SIG_IGN);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        conn_ = Cnx_NewConnection();
        conn_->sock = fds[0];
        conn_->sslSock = SSL_New(fds[0], FALSE);
        peer_ = fds[1];
    }
    // The order matters. Freeing the connection first unblocks a writer stuck on a full socket
    // buffer, so the join can return, and the daemon end is closed last because the writer thread
    // uses that descriptor until it is joined.
    void TearDown() override
    {
        Cnx_FreeConnection(conn_);  // a writer still blocked fails now
        FinishFeeding();
        if (peer_ != -1) {
            close(peer_);
        }
        // This is a global shared by the tests in this process. The 100 ms set by
        // SilentDaemonTimesOutWithAnInjectedLimit would otherwise carry over into later tests.
        cnxReadTimeoutMs = -1;
    }

    // Call it once per test, or call FinishFeeding before a second call, since assigning to a
    // std::thread that is still joinable terminates the process. The descriptor and the data are
    // captured by value, so the argument may be a temporary.
    void Feed(const std::string &data)
    {
        // A writer thread keeps large inputs from filling the socket buffer.
        writer_ = std::thread([fd = peer_, data] {
            size_t done = 0;
            while (done < data.size()) {
                // write may take just part of the data, so the loop resumes at done. A failed
                // write ends the thread quietly, and the test then judges what the reader made of
                // the bytes.
                ssize_t n = write(fd, data.data() + done, data.size() - done);
                if (n <= 0) {
                    return;
                }
                done += n;
            }
        });
    }
    // Harmless when nothing was fed or the thread is already joined, so both CloseDaemonEnd and
    // TearDown can call it.
    void FinishFeeding()
    {
        if (writer_.joinable()) {
            writer_.join();
        }
    }

    // Once everything fed is written.
    void CloseDaemonEnd()
    {
        // The join comes before the close so that the reader gets every fed byte ahead of the end
        // of the stream. Nothing is reading yet at this point, so the input has to fit in the
        // socket buffer or the join would hang.
        FinishFeeding();
        close(peer_);
        // Tells TearDown that the descriptor is gone, because a second close could hit an
        // unrelated descriptor that reused the number.
        peer_ = -1;
    }

    // What the daemon end has received so far.
    std::string Received()
    {
        std::string data;
        char buf[2048];
        ssize_t n;
        // MSG_DONTWAIT makes recv fail once the buffer is empty instead of waiting, so an empty
        // result means that nothing was sent. The bytes are consumed, and the next call returns
        // just what was written since.
        while ((n = recv(peer_, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
            data.append(buf, n);
        }
        return data;
    }

    CnxConnection *conn_ = nullptr;
    int peer_ = -1;
    std::thread writer_;
};

TEST_F(ProtoTest, MultiLineReplyIsJoinedWithLineFeeds)
{
    // A dash after the code opens a multi-line reply, four spaces mark a continuation, and the
    // same code followed by a space ends it.
    Feed("200-first\r\n    second\r\n200 Connect done\r\n");
    char reply[CNX_LINE_SIZE];
    EXPECT_EQ(CnxAuthdProtoReadResponse2(conn_, reply, sizeof reply), 200);
    // Each CR LF between lines becomes a single line feed and the last line gets none. Codes and
    // indentation stay in the text; CnxAuthdStripReply is what removes them.
    EXPECT_STREQ(reply, "200-first\n    second\n200 Connect done");
    EXPECT_NE(conn_->sock, -1);
}

// One malformed or broken-off reply with the error it must produce. The name becomes part of the
// test's name, so it may hold just letters, digits and underscores.
struct BadReply {
    const char *name;
    std::string input;
    int code;
    const char *text;
};

class BadReplyTest : public ProtoTest, public testing::WithParamInterface<BadReply> {};

TEST_P(BadReplyTest, ClosesTheConnectionWithCodeAndText)
{
    const BadReply &c = GetParam();
    Feed(c.input);
    // The row that expects a lost connection needs an end of stream. In the other rows the daemon
    // end stays open, which proves that the error comes from the bytes themselves and not from a
    // closed socket.
    if (c.code == CNX_ERR_LOST) {
        CloseDaemonEnd();
    }
    char reply[CNX_LINE_SIZE];
    // Zero is the failure result, so a daemon's own code of 000 could not be told apart from a
    // failure. The ZeroCode row checks that such a line is refused as badly formed.
    EXPECT_EQ(CnxAuthdProtoReadResponse2(conn_, reply, sizeof reply), 0);
    EXPECT_EQ(conn_->errorCode, c.code);
    EXPECT_STREQ(Cnx_GetErrorText(conn_), c.text);
    EXPECT_EQ(conn_->sock, -1);
    EXPECT_EQ(conn_->sslSock, nullptr);
}

// The Overrun row is 4 + 1018 + 2 = 1024 bytes, one more than LongestLineThatFitsIsRead accepts.
// FirstLineIndented shows that a continuation line needs a coded line before it, and CodeMismatch
// that the closing line must repeat the opening code.
INSTANTIATE_TEST_SUITE_P(
    Replies, BadReplyTest,
    testing::Values(
        BadReply{"ShortLine", "200\r\n", 12, "Badly formed response from ombrix-authd: '200'"},
        BadReply{"NoDigits", "abc hello\r\n", 12,
                 "Badly formed response from ombrix-authd: 'abc hello'"},
        BadReply{"BadSeparator", "200xhello\r\n", 12,
                 "Badly formed response from ombrix-authd: '200xhello'"},
        BadReply{"ZeroCode", "000 zero\r\n", 12,
                 "Badly formed response from ombrix-authd: '000 zero'"},
        BadReply{"FirstLineIndented", "    text\r\n", 12,
                 "Badly formed response from ombrix-authd: '    text'"},
        BadReply{"CodeMismatch", "220-one\r\n221 two\r\n", 12,
                 "Error code mismatch in multi-line ombrix-authd response. First line error "
                 "code 220, next line 221."},
        BadReply{"LineFeedWithoutReturn", "200 ok\n", 12, "Malformed response from server"},
        BadReply{"Overrun", "200 " + std::string(1018, 'x') + "\r\n", 12,
                 "Buffer overrun while reading from network connection"},
        BadReply{"EndOfStream", "200-partial\r\n", 10, "Connection terminated by server"}),
    [](const testing::TestParamInfo<BadReply> &info) { return info.param.name; });

TEST_F(ProtoTest, LongestLineThatFitsIsRead)
{
    // The text is 4 + 1017 = 1021 bytes, and CR LF brings it to 1023. One more x gives the Overrun
    // row of BadReplyTest, so the two mark both sides of the limit.
    std::string line = "200 " + std::string(1017, 'x');  // 1023 bytes with CR LF
    Feed(line + "\r\n");
    char reply[CNX_LINE_SIZE];
    EXPECT_EQ(CnxAuthdProtoReadResponse2(conn_, reply, sizeof reply), 200);
    EXPECT_EQ(reply, line);
}

TEST_F(ProtoTest, LongReplyIsReadToItsEndKeepingTheFirstKilobyte)
{
    std::string input = "220-head\r\n";
    // The lines grow from 12 to 14 bytes with their number and add up to 8290 bytes, far more than
    // the part of the reply that is kept.
    for (int i = 0; i < 600; i++) {
        input += "    line " + std::to_string(i) + "\r\n";
    }
    input += "220 end\r\n331 next\r\n";
    Feed(input);
    char reply[CNX_LINE_SIZE];
    EXPECT_EQ(CnxAuthdProtoReadResponse2(conn_, reply, sizeof reply), 220);
    EXPECT_LT(strlen(reply), sizeof reply);
    // rfind with position 0 can match just at the start, which makes this a prefix test.
    EXPECT_EQ(std::string(reply).rfind("220-head\n    line 0\n", 0), 0u);
    // The word occurs in the last line alone. Its absence shows that the text was cut, while the
    // returned 220 and the next read show that the reader still went through to that line.
    EXPECT_EQ(std::string(reply).find("end"), std::string::npos);
    // The next reply starts where the long one ended.
    EXPECT_EQ(CnxAuthdProtoReadResponse2(conn_, reply, sizeof reply), 331);
    EXPECT_STREQ(reply, "331 next");
}

TEST_F(ProtoTest, SilentDaemonTimesOutWithAnInjectedLimit)
{
    // Nothing is fed and the daemon end stays open, so the time limit is the one thing that can
    // end this read.
    cnxReadTimeoutMs = 100;
    char reply[CNX_LINE_SIZE];
    EXPECT_EQ(CnxAuthdProtoReadResponse2(conn_, reply, sizeof reply), 0);
    EXPECT_EQ(conn_->errorCode, CNX_ERR_LOST);
    EXPECT_STREQ(Cnx_GetErrorText(conn_),
                 "Error reading from ombrix-authd socket. Reason: Connection timed out");
}

TEST_F(ProtoTest, NoSocketGivesCode5)
{
    // Drops the socket but keeps the connection object, which can still report errors and is freed
    // by TearDown.
    CnxDisconnect(conn_);
    char reply[CNX_LINE_SIZE];
    EXPECT_EQ(CnxAuthdProtoReadResponse2(conn_, reply, sizeof reply), 0);
    EXPECT_EQ(conn_->errorCode, CNX_ERR_NO_SOCKET);
    EXPECT_FALSE(CnxAuthdProtoWriteLine(conn_, "USER %s", "x"));
    EXPECT_EQ(conn_->errorCode, CNX_ERR_NO_SOCKET);
}

TEST_F(ProtoTest, WriteLineAppendsCrLfAndRefusesCutCommands)
{
    EXPECT_TRUE(CnxAuthdProtoWriteLine(conn_, "GLOBAL %s", "server-dudo"));
    EXPECT_EQ(Received(), "GLOBAL server-dudo\r\n");
    // The limit counts the command without its CR LF: exactly CNX_MAX_COMMAND bytes go through,
    // and the extra b in the next call makes it one too many.
    std::string longest(CNX_MAX_COMMAND, 'a');
    EXPECT_TRUE(CnxAuthdProtoWriteLine(conn_, "%s", longest.c_str()));
    EXPECT_EQ(Received(), longest + "\r\n");

    EXPECT_FALSE(CnxAuthdProtoWriteLine(conn_, "%sb", longest.c_str()));
    EXPECT_EQ(conn_->errorCode, CNX_ERR_CREDENTIALS);
    // The refusal happens before any byte is written, so the daemon never sees a shortened
    // command.
    EXPECT_EQ(Received(), "");
}

TEST_F(ProtoTest, WriteToClosedDaemonGivesCode10)
{
    // No Feed has run, so this just closes the socket. On a Unix socket pair the very first write
    // after that fails with EPIPE.
    CloseDaemonEnd();
    EXPECT_FALSE(CnxAuthdProtoWriteLine(conn_, "USER %s", "x"));
    EXPECT_EQ(conn_->errorCode, CNX_ERR_LOST);
    EXPECT_STREQ(Cnx_GetErrorText(conn_),
                 "Error writing to ombrix-authd socket. Reason: Broken pipe");
}

// In the third row "511 a" loses its code, but "ab" is shorter than four characters, so it and
// everything after it stay as they are, including the indentation of "    rest". "513 " shrinks to
// an empty string, not to null. The caller frees the result.
TEST(CnxStripReply, RemovesFourCharactersPerLineUntilAShortLine)
{
    struct {
        const char *reply;
        const char *stripped;
    } cases[] = {
        {"550 Permission denied", "Permission denied"},
        {"551-No such\n    virtual machine\n551 here", "No such\nvirtual machine\nhere"},
        {"511 a\nab\n    rest", "a\nab\n    rest"},
        {"513 ", ""},
    };
    for (const auto &c : cases) {
        char *text = CnxAuthdStripReply(c.reply);
        EXPECT_STREQ(text, c.stripped) << c.reply;
        free(text);
    }
}

// Major 1 with a minor up to 10 passes, compared as numbers: 1.5 is accepted and 1.11 is not. The
// daemon's name counts too, as "Other Daemon" fails with 1.2. Two rows would pass if the numbers
// wrapped at 32 bits: 4294967297 would become 1, and -4294967286 would become 10.
TEST(CnxGreeting, VersionCheck)
{
    struct {
        const char *greeting;
        Bool ok;
        const char *text;
    } cases[] = {
        {"220 Ombrix Authentication Daemon Version 1.10 SSL", TRUE, nullptr},
        {"220 Ombrix Authentication Daemon Version 1.0", TRUE, nullptr},
        {"220 Ombrix Authentication Daemon Version 1.11", FALSE,
         "ombrix-authd version (1.11) does not match that of client (1.10)"},
        {"220 Ombrix Authentication Daemon Version 2.0:", FALSE,
         "ombrix-authd version (2.0:) does not match that of client (1.10)"},
        {"220 Other Daemon Version 1.2", FALSE,
         "ombrix-authd version (1.2) does not match that of client (1.10)"},
        {"220 Ombrix Authentication Daemon", FALSE,
         "ombrix-authd version () does not match that of client (1.10)"},
        // Version numbers are digits and a dot, nothing else.
        {"220 Ombrix Authentication Daemon Version 1.10:SSL", TRUE, nullptr},
        {"220 Ombrix Authentication Daemon Version 1.5, SSL", TRUE, nullptr},
        {"220 Ombrix Authentication Daemon Version 1", FALSE,
         "ombrix-authd version (1) does not match that of client (1.10)"},
        {"220 Ombrix Authentication Daemon Version 1.", FALSE,
         "ombrix-authd version (1.) does not match that of client (1.10)"},
        {"220 Ombrix Authentication Daemon Version 1.x", FALSE,
         "ombrix-authd version (1.x) does not match that of client (1.10)"},
        {"220 Ombrix Authentication Daemon Version 1.5x", FALSE,
         "ombrix-authd version (1.5x) does not match that of client (1.10)"},
        {"220 Ombrix Authentication Daemon Version abc", FALSE,
         "ombrix-authd version (abc) does not match that of client (1.10)"},
        {"220 Ombrix Authentication Daemon Version 1.-4294967286", FALSE,
         "ombrix-authd version (1.-4294967286) does not match that of client (1.10)"},
        {"220 Ombrix Authentication Daemon Version 4294967297.5", FALSE,
         "ombrix-authd version (4294967297.5) does not match that of client (1.10)"},
        {"220 Ombrix Authentication Daemon Version +1.5", FALSE,
         "ombrix-authd version (+1.5) does not match that of client (1.10)"},
    };
    for (const auto &c : cases) {
        CnxConnection *conn = Cnx_NewConnection();
        EXPECT_EQ(CnxAuthdCheckAuthdVersion(conn, c.greeting), c.ok) << c.greeting;
        EXPECT_EQ(conn->errorCode, c.ok ? 0 : CNX_ERR_VERSION) << c.greeting;
        // Accepted rows hold a null text, so the error text is compared for refused rows alone.
        if (!c.ok) {
            EXPECT_STREQ(Cnx_GetErrorText(conn), c.text);
        }
        Cnx_FreeConnection(conn);
    }
}

// The protocol value is 2 for VNC, 3 for IPC with VNC, and 1 when the list is absent or names
// neither. The last row shows that a name ahead of the MKSDisplayProtocol marker does not count.
TEST(CnxGreeting, Capabilities)
{
    struct {
        const char *greeting;
        Bool ssl, args, soap;
        int mks;
    } cases[] = {
        {"220 Ombrix Authentication Daemon Version 1.10", FALSE, FALSE, FALSE, 1},
        {"220 x Version 1.10: ServerDaemonProtocol:SOAP , MKSDisplayProtocol:VNC , RUXARGS "
         "supported, SSL Required",
         TRUE, TRUE, TRUE, 2},
        {"220 x MKSDisplayProtocol:IPC VNC ", FALSE, FALSE, FALSE, 3},
        {"220 x MKSDisplayProtocol: none", FALSE, FALSE, FALSE, 1},
        {"220 x VNC before MKSDisplayProtocol:", FALSE, FALSE, FALSE, 1},
    };
    for (const auto &c : cases) {
        CnxConnection *conn = Cnx_NewConnection();
        CnxAuthdParseCapabilities(conn, c.greeting);
        EXPECT_EQ(Cnx_UsesSSL(conn), c.ssl) << c.greeting;
        // No login has run here, yet this flag is expected to follow the SSL offer in the
        // greeting.
        EXPECT_EQ(Cnx_IsAuthenticated(conn), c.ssl) << c.greeting;
        EXPECT_EQ(conn->argsSupported, c.args) << c.greeting;
        EXPECT_EQ(conn->serverdSOAP, c.soap) << c.greeting;
        EXPECT_EQ(Cnx_GetMKSDisplayProtocols(conn), c.mks) << c.greeting;
        Cnx_FreeConnection(conn);
    }
}

TEST(CnxPassword, ScrambleRoundTripsAndHidesThePassword)
{
    // Lengths 0 to 3 cover every remainder of a division by three, which decides whether a
    // four-character group would need '=' at its end. The last password has bytes above 127.
    for (const char *password : {"", "a", "ab", "abc", "secret password", "p\xc3\xa4ss"}) {
        char *scrambled = CnxAuthdScramblePassword(password);
        ASSERT_NE(scrambled, nullptr);
        EXPECT_EQ(strlen(scrambled) % 4, 0u);
        EXPECT_EQ(strchr(scrambled, '='), nullptr);  // the padding makes whole groups
        // strstr finds an empty string in any text, so the empty password has to skip this check.
        if (password[0] != '\0') {
            EXPECT_EQ(strstr(scrambled, password), nullptr);
        }
        char *back = CnxAuthdDescramblePassword(scrambled);
        ASSERT_NE(back, nullptr);
        EXPECT_STREQ(back, password);
        free(scrambled);
        free(back);
    }
}

TEST(CnxPassword, DescrambleRefusesMalformedText)
{
    // "abc" and "abcde" are not whole groups of four. "ab!d" has the right length but holds a
    // character that is not accepted.
    for (const char *text : {"abc", "ab!d", "abcde"}) {
        EXPECT_EQ(CnxAuthdDescramblePassword(text), nullptr) << text;
    }
}

TEST(CnxEscape, SpacesLineEndsAndPercentAreEscaped)
{
    // A raw space would split the argument, and a raw CR LF would end the command line early. The
    // percent sign is escaped as well, so "100%" becomes "100%25" and cannot be read as the start
    // of an escape.
    char *text = CnxAuthdEscapeArg("/vm dir/100%\r\n.cfg");
    EXPECT_STREQ(text, "/vm%20dir/100%25%0D%0A.cfg");
    free(text);
}

// A status of 0 marks a row that must fail, and its last field is then the error text. "20" ends
// before the third digit, while "2000" has a digit where the code should have ended. A trailing CR
// is not part of the reason.
TEST(CnxHttpStatus, ParserTable)
{
    struct {
        const char *line;
        int status;
        const char *reason;  // or the error text
    } cases[] = {
        {"HTTP/1.1 200 Connection established", 200, "Connection established"},
        {"HTTP/1.0 403 Forbidden\r", 403, "Forbidden"},
        {"HTTP/1.1 204 ", 204, ""},
        {"SSH-2.0-x", 0, "Response status line did not begin with 'HTTP/'."},
        {"HTTP/1.1", 0, "Premature end of status line while getting version number."},
        {"HTTP/1.1 20", 0, "Premature end of status line while getting status code."},
        {"HTTP/1.1 2x0 OK", 0, "Invalid data read while getting status code."},
        {"HTTP/1.1 2000 OK", 0, "Invalid data read while getting status code."},
    };
    for (const auto &c : cases) {
        int status = 0;
        // Starts as null because a failed parse may leave it unset, and the free at the end of the
        // loop runs for both outcomes. The error text is not freed.
        char *reason = nullptr;
        const char *error = nullptr;
        Bool ok = CnxParseHttpStatus(c.line, &status, &reason, &error);
        EXPECT_EQ(ok, c.status != 0) << c.line;
        if (ok) {
            EXPECT_EQ(status, c.status);
            EXPECT_STREQ(reason, c.reason);
        } else {
            EXPECT_STREQ(error, c.reason);
        }
        free(reason);
    }
}

TEST(CnxNoProxy, EntriesMatchAsCaseInsensitiveSuffixes)
{
    // The blanks around the entries must be ignored. "lab.example.com" and "example.org.evil"
    // contain an entry but do not end with it, and "ab" is shorter than "lab", so these still use
    // the proxy.
    const char *list = " example.org , lab ";
    struct {
        const char *host;
        Bool useProxy;
    } cases[] = {
        {"build.LAB", FALSE},
        {"lab.example.com", TRUE},
        {"www.Example.ORG", FALSE},
        {"lab", FALSE},
        {"ab", TRUE},
        {"example.org.evil", TRUE},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CnxUseProxyForHost(c.host, list), c.useProxy) << c.host;
    }
    EXPECT_TRUE(CnxUseProxyForHost("any", NULL));
    // An empty entry is a suffix of every host name, so counting it would switch the proxy off for
    // all hosts.
    EXPECT_TRUE(CnxUseProxyForHost("any", " , "));
}

}  // namespace
