// The protocol layer over socket pairs: message texts, parsing, and reading with bytes kept
// between messages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "base64.h"
#include "brtalk.h"
#include "config.h"
#include "preference.h"
#include "testSupport.h"
#include "logCapture.h"

namespace {

// The bridge daemon's owner as the run-time setting.
inline void SetBridgeOwner(long uid)
{
    // uid 1000 becomes the setting's name followed by "=1000". Cases go through OwnerIs, which
    // sets 0 again afterwards.
    std::string line = std::string(BRTALK_SOCKET_OWNER_SETTING) + "=" + std::to_string(uid);
    Preference_SetFromString(line.c_str(), TRUE);
}

// One end is read through the library, or raw with Received; the other plays the peer. Bytes taken
// by Received are gone for Read, so a case uses one or the other.
class Pair {
public:
    Pair()
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        // Without this, a Read with no whole message waiting would block the test instead of
        // returning BRTALK_READ_NO_DATA.
        fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    }
    ~Pair()
    {
        // The library keeps read-ahead bytes per descriptor, and a later Pair can get the same
        // number, so this end is closed through the library and not with plain close.
        BRTalk_CloseSocket(&fds_[0]);
        if (fds_[1] >= 0) {
            close(fds_[1]);
        }
    }
    int reader() const { return fds_[0]; }
    int writer() const { return fds_[1]; }
    void Send(const std::string &bytes)
    {
        // Writer and reader share one thread, so the bytes must fit in the socket's buffer;
        // otherwise this write would block with nobody reading.
        ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }
    void CloseWriter()
    {
        close(fds_[1]);
        // -1 tells the destructor that this end is closed, so it does not close a number that may
        // have been reused.
        fds_[1] = -1;
    }
    // The raw bytes that came to the reader side.
    std::string Received()
    {
        // Takes what one recv returns, up to 8192 bytes, without waiting; nothing there, a closed
        // peer and an error all give "".
        char buf[8192];
        ssize_t n = recv(fds_[0], buf, sizeof buf, MSG_DONTWAIT);
        return n > 0 ? std::string(buf, (size_t)n) : "";
    }
    BRTalkReadResult Read(std::string *summary = nullptr)
    {
        // A message can come with a result other than BRTALK_READ_OK, as when the peer closes
        // behind it, so the summary and the release depend on the pointer and not on the result.
        BRTalkMessage *msg = NULL;
        BRTalkReadResult result = BRTalk_ReadMessage(fds_[0], &msg);
        if (summary != nullptr) {
            *summary = Summary(msg);
        }
        BRTalkMessage_Free(msg);
        return result;
    }
    // Gives name, status, id and attributes, such as "CREA_RESP 200 id=3 [-|YWJj]". Status is 0
    // for requests, "-" stands for an attribute without a key, and values stay encoded as they
    // were sent.
    static std::string Summary(const BRTalkMessage *msg)
    {
        if (msg == NULL) {
            return "<none>";
        }
        std::string s = std::string(BRTalk_FindType(msg->type)->name) + " " +
                        std::to_string(msg->status) + " id=" + std::to_string(msg->id);
        for (uint8 i = 0; i < msg->attrCount; i++) {
            s += std::string(" [") + (msg->attrs[i].key ? msg->attrs[i].key : "-") + "|" +
                 msg->attrs[i].value + "]";
        }
        return s;
    }

private:
    int fds_[2] = {-1, -1};
};

std::string B64(const std::string &text)
{
    // The encoder allocates the text; it is copied and freed here. The length comes from the
    // string, so NUL bytes in it are encoded too.
    char *encoded = NULL;
    Base64_EasyEncode((const uint8 *)text.data(), text.size(), &encoded);
    std::string result = encoded;
    free(encoded);
    return result;
}

TEST(BRTalkParse, MessagesAndTheirFaults)
{
    // In the cases below an attribute splits at its first colon, so "x:y:z" is key "x" with value
    // "y:z", while "key:" with nothing behind it stays a bare value. Ids go up to 4294967295; one
    // more is a bad number.
    struct Case {
        const char *what;
        std::string text;
        BRTalkReadResult result;
        const char *summary;
    } cases[] = {
        {"response with content", "CREA_RESP 200\nid: 3\n" + B64("abc") + "\n\n", BRTALK_READ_OK,
         "CREA_RESP 200 id=3 [-|YWJj]"},
        {"request without id line", "BYE\n\n", BRTALK_READ_OK, "BYE 0 id=0"},
        {"keyed and bare attributes", "CREA\nid: 7\nAuthToken:abc\nabc\nkey:\nx:y:z\n\n",
         BRTALK_READ_OK, "CREA 0 id=7 [AuthToken|abc] [-|abc] [-|key:] [x|y:z]"},
        {"every accepted status", "LOOK_RESP 101\n\n", BRTALK_READ_OK, "LOOK_RESP 101 id=0"},
        {"status 404", "LOOK_RESP 404\nid: 4294967295\n\n", BRTALK_READ_OK,
         "LOOK_RESP 404 id=4294967295"},
        {"unknown name", "CREATE\nid: 1\n\n", BRTALK_READ_BAD_TYPE, "<none>"},
        {"name in lower case", "crea\n\n", BRTALK_READ_BAD_TYPE, "<none>"},
        {"response name without status", "CREA_RESP\nid: 3\n\n", BRTALK_READ_BAD_TYPE, "<none>"},
        {"request name with a space", "CREA 200\n\n", BRTALK_READ_BAD_TYPE, "<none>"},
        {"status 500", "CREA_RESP 500\nid: 1\n\n", BRTALK_READ_BAD_NUMBER, "<none>"},
        {"status not a number", "CREA_RESP 2x0\n\n", BRTALK_READ_BAD_NUMBER, "<none>"},
        {"empty status", "CREA_RESP \n\n", BRTALK_READ_BAD_NUMBER, "<none>"},
        {"id not a number", "CREA\nid: one\n\n", BRTALK_READ_BAD_NUMBER, "<none>"},
        {"id beyond 32 bits", "CREA\nid: 4294967296\n\n", BRTALK_READ_BAD_NUMBER, "<none>"},
        {"attribute with a NUL byte", std::string("CREA\nid: 1\na\0b\n\n", 17),
         BRTALK_READ_BAD_ATTR, "<none>"},
    };
    for (const Case &c : cases) {
        BRTalkMessage *msg = NULL;
        EXPECT_EQ(BRTalk_ParseMessage(c.text.data(), c.text.size(), &msg), c.result) << c.what;
        EXPECT_EQ(Pair::Summary(msg), c.summary) << c.what;
        BRTalkMessage_Free(msg);
    }
}

TEST(BRTalkParse, AttributeCountStopsAt255)
{
    // Loops over attributes, such as the one in Summary, use a uint8 index. It can count 255 of
    // them, but would wrap to 0 and never end if a message held 256.
    for (int count : {255, 256}) {
        std::string text = "CREA\nid: 1\n";
        for (int i = 0; i < count; i++) {
            text += "k:v\n";
        }
        BRTalkMessage *msg = NULL;
        EXPECT_EQ(BRTalk_ParseMessage(text.data(), text.size(), &msg),
                  count == 255 ? BRTALK_READ_OK : BRTALK_READ_BAD_ATTR)
            << count;
        if (msg != NULL) {
            EXPECT_EQ(msg->attrCount, 255);
        }
        BRTalkMessage_Free(msg);
    }
}

// The socket's peer runs as the bridge daemon's owner while the case runs.
struct OwnerIs {
    // Made after the Pair and kept until the case ends. The destructor sets 0, the default owner
    // root, and not the earlier value, so two of these must not be nested.
    explicit OwnerIs(uid_t uid)
    {
        static bool settings =
            (Preference_IDontWantPoll(), Preference_DisableUserPreferences(), Preference_Init());
        EXPECT_TRUE(settings);
        SetBridgeOwner((int32)uid);
    }
    ~OwnerIs() { SetBridgeOwner(0); }
};

TEST(BRTalkWrite, MessageTexts)
{
    Pair pair;
    OwnerIs owner(getuid());
    // The NUL in the middle shows that the token is taken by its length and not as a C string.
    const uint8 token[] = {'s', 0, 'k'};
    ASSERT_EQ(BRTalk_SendHello(pair.writer(), 0), 0);
    EXPECT_EQ(pair.Received(), "HELLO\nid: 0\n" + B64("Ombrix Halvar zavez-204229") + "\n\n");
    ASSERT_EQ(BRTalk_SendCreate(pair.writer(), 5, "eth0", NULL, 0), 0);
    EXPECT_EQ(pair.Received(), "CREA\nid: 5\n" + B64("eth0") + "\n\n");
    ASSERT_EQ(BRTalk_SendCreate(pair.writer(), 6, "eth0", token, 3), 0);
    EXPECT_EQ(pair.Received(), "CREA\nid: 6\n" + B64("eth0") +
                                   "\nAuthToken:" + B64(std::string("s\0k", 3)) + "\n\n");
    // When both names are given only the adapter is sent; the other name goes out only if the
    // adapter is null, as in the next look-up.
    ASSERT_EQ(BRTalk_SendLookup(pair.writer(), 7, "en1", "zz"), 0);
    EXPECT_EQ(pair.Received(), "LOOK\nid: 7\nadapter:" + B64("en1") + "\n\n");
    ASSERT_EQ(BRTalk_SendLookup(pair.writer(), 8, NULL, "zz"), 0);
    EXPECT_EQ(pair.Received(), "LOOK\nid: 8\nziriz:" + B64("zz") + "\n\n");
    ASSERT_EQ(BRTalk_SendBye(pair.writer(), 9), 0);
    EXPECT_EQ(pair.Received(), "BYE\nid: 9\n\n");
    // BRTalk_WriteMessage puts the value on the line as it stands, "x" here; the Base64 seen above
    // is applied by the send functions.
    BRTalkAttribute attr = {NULL, (char *)"x"};
    BRTalkMessage response = {BRTALK_MSG_LOOK_RESP, 2, 404, 1, &attr};
    ASSERT_EQ(BRTalk_WriteMessage(pair.writer(), &response), 0);
    EXPECT_EQ(pair.Received(), "LOOK_RESP 404\nid: 2\nx\n\n");
}

// A token goes only to a peer that runs as the configured owner; without a token the owner
// does not matter.
TEST(BRTalkWrite, TheTokenGoesOnlyToTheOwnersSocket)
{
    const uint8 token[] = {'k', 'e', 'y'};
    struct Case {
        const char *name;
        uid_t owner;
        bool withToken;
        bool sent;
    } cases[] = {
        {"owner, token", getuid(), true, true},
        {"another owner, token", getuid() + 1, true, false},
        {"another owner, no token", getuid() + 1, false, true},
        {"default owner (root), token", 0, true, getuid() == 0},
    };
    for (const Case &c : cases) {
        Pair pair;
        // Both ends of the pair belong to this process, so the peer's user is the test's own. The
        // last case therefore expects the token to be sent only if the test runs as root.
        OwnerIs owner(c.owner);
        ombrix::test::LogCapture log;
        int result = BRTalk_SendCreate(pair.writer(), 3, "eth0", c.withToken ? token : NULL,
                                       c.withToken ? 3 : 0);
        EXPECT_EQ(c.sent ? 0 : -1, result) << c.name;
        // This message follows on the same socket, so the comparison below shows both that a
        // refused create left no partial bytes and that the connection still works.
        ASSERT_EQ(BRTalk_SendBye(pair.writer(), 4), 0);
        std::string expected = c.sent ? "CREA\nid: 3\n" + B64("eth0") + "\n" +
                                            (c.withToken ? "AuthToken:" + B64("key") + "\n" : "") +
                                            "\n"
                                      : "";
        EXPECT_EQ(expected + "BYE\nid: 4\n\n", pair.Received()) << c.name;
        EXPECT_EQ(!c.sent, log.contains("the authentication token is not sent")) << c.name;
    }
}

TEST(BRTalkWrite, RefusesWhatCannotBeWritten)
{
    Pair pair;
    BRTalkMessage unknown = {0x1239, 1, 0, 0, NULL};
    EXPECT_EQ(BRTalk_WriteMessage(pair.writer(), &unknown), -1);
    // The text around the value takes 13 bytes: 11 for the name and id lines and 2 for the line
    // ends. 2030 makes 2043, within the doubled buffer of 2048; 2100 makes 2113, which is refused.
    std::string fits(2030, 'v');  // one doubling of the 1024-byte buffer holds it
    std::string tooLong(2100, 'v');
    BRTalkAttribute attr = {NULL, (char *)fits.c_str()};
    BRTalkMessage msg = {BRTALK_MSG_CREA, 1, 0, 1, &attr};
    EXPECT_EQ(BRTalk_WriteMessage(pair.writer(), &msg), 0);
    // msg points to attr, so changing the value here changes the message that is written next.
    attr.value = (char *)tooLong.c_str();
    EXPECT_EQ(BRTalk_WriteMessage(pair.writer(), &msg), -1);
    // A create needs a name and a look-up needs at least one of its two names; without them the
    // call fails.
    EXPECT_EQ(BRTalk_SendCreate(pair.writer(), 1, NULL, NULL, 0), -1);
    EXPECT_EQ(BRTalk_SendLookup(pair.writer(), 1, NULL, NULL), -1);
    pair.CloseWriter();
    EXPECT_EQ(BRTalk_SendBye(pair.reader(), 1), -1);  // peer gone: a failure, no SIGPIPE
}

TEST(BRTalkRead, KeepsBytesBetweenMessages)
{
    Pair pair;
    std::string s;
    EXPECT_EQ(pair.Read(&s), BRTALK_READ_NO_DATA);
    // One write brings two whole messages and the start of a third, so the first read has to keep
    // the rest for later calls.
    pair.Send("CREA_RESP 200\nid: 1\nYQ==\n\nLOOK_RESP 404\nid: 2\n\nBYE");
    EXPECT_EQ(pair.Read(&s), BRTALK_READ_OK);
    EXPECT_EQ(s, "CREA_RESP 200 id=1 [-|YQ==]");
    EXPECT_TRUE(BRTalk_HasReadAhead(pair.reader()));
    EXPECT_EQ(pair.Read(&s), BRTALK_READ_OK);
    EXPECT_EQ(s, "LOOK_RESP 404 id=2");
    // "BYE" is still kept at this point, so the call tells whether a whole message is waiting, not
    // whether any bytes are.
    EXPECT_FALSE(BRTalk_HasReadAhead(pair.reader()));
    EXPECT_EQ(pair.Read(&s), BRTALK_READ_NO_DATA);  // "BYE" waits for the rest
    pair.Send("_RESP 200\nid: 3\n");
    // The name has become "BYE_RESP", but without the empty line the message is not complete, so
    // nothing is returned yet.
    EXPECT_EQ(pair.Read(&s), BRTALK_READ_NO_DATA);
    pair.Send("\n");
    EXPECT_EQ(pair.Read(&s), BRTALK_READ_OK);
    EXPECT_EQ(s, "BYE_RESP 200 id=3");
}

TEST(BRTalkRead, MalformedMessageLeavesTheNextOne)
{
    Pair pair;
    std::string s;
    pair.Send("CREA_RESP 500\nid: 1\n\nCREA_RESP 200\nid: 2\n\n");
    // The bad message is used up to its empty line, so the next read starts cleanly at the second
    // one.
    EXPECT_EQ(pair.Read(&s), BRTALK_READ_BAD_NUMBER);
    EXPECT_EQ(pair.Read(&s), BRTALK_READ_OK);
    EXPECT_EQ(s, "CREA_RESP 200 id=2");
}

TEST(BRTalkRead, PeerCloseEndsWithTheLastMessage)
{
    // When the peer has closed, the last message arrives together with BRTALK_READ_CLOSED, even if
    // its empty line is missing, so a caller must look at the message before acting on the close.
    // A rest that does not parse gives its own fault instead.
    struct Case {
        const char *what;
        std::string bytes;
        BRTalkReadResult first;
        const char *summary;
        BRTalkReadResult second;
    } cases[] = {
        {"close without data", "", BRTALK_READ_CLOSED, "<none>", BRTALK_READ_CLOSED},
        {"whole message then close", "BYE_RESP 200\nid: 1\n\n", BRTALK_READ_CLOSED,
         "BYE_RESP 200 id=1", BRTALK_READ_CLOSED},
        {"message without closing line", "BYE_RESP 200\nid: 1\n", BRTALK_READ_CLOSED,
         "BYE_RESP 200 id=1", BRTALK_READ_CLOSED},
        {"two messages then close", "BYE\n\nBYE\nid: 2\n\n", BRTALK_READ_OK, "BYE 0 id=0",
         BRTALK_READ_CLOSED},
        {"malformed rest", "BYE\n\nNOPE\n", BRTALK_READ_OK, "BYE 0 id=0", BRTALK_READ_BAD_TYPE},
    };
    for (const Case &c : cases) {
        Pair pair;
        std::string s;
        pair.Send(c.bytes);
        pair.CloseWriter();
        EXPECT_EQ(pair.Read(&s), c.first) << c.what;
        EXPECT_EQ(s, c.summary) << c.what;
        EXPECT_EQ(pair.Read(&s), c.second) << c.what;
    }
}

// 4094 bytes with the closing empty line are read; a longer message is refused with 4, and
// reading goes on after its end.
TEST(BRTalkRead, MessageSizeLimit)
{
    for (size_t total : {4094u, 4095u, 6000u}) {
        Pair pair;
        std::string head = "CREA\nid: 1\n";
        // The head has 11 bytes and the end 2, so a total of 4094 needs 4081 times "a".
        std::string msg = head + std::string(total - head.size() - 2, 'a') + "\n\n";
        ASSERT_EQ(msg.size(), total);
        pair.Send(msg + "BYE\nid: 2\n\n");
        std::string s;
        BRTalkReadResult first = pair.Read(&s);
        if (total == 4094) {
            EXPECT_EQ(first, BRTALK_READ_OK);
        } else {
            EXPECT_EQ(first, BRTALK_READ_BAD_NUMBER) << total;
        }
        // Even at 6000 bytes the rest of the refused message must be skipped and not read as a new
        // one.
        EXPECT_EQ(pair.Read(&s), BRTALK_READ_OK) << total;
        EXPECT_EQ(s, "BYE 0 id=2") << total;
    }
}

TEST(BRTalkRead, ReadErrorIsLogged)
{
    ombrix::test::LogCapture log;
    // Reading a descriptor opened only for writing fails at once, which gives a read error without
    // a broken connection.
    int fd = open("/dev/null", O_WRONLY);
    BRTalkMessage *msg = NULL;
    EXPECT_EQ(BRTalk_ReadMessage(fd, &msg), BRTALK_READ_ERROR);
    EXPECT_EQ(msg, nullptr);
    EXPECT_TRUE(log.contains("Read error, sockfd: " + std::to_string(fd) + ", error: "));
    BRTalk_CloseSocket(&fd);
    EXPECT_EQ(fd, -1);
}

// The daemon's socket goes in the run folder: one that others can change, or that another
// user made, is refused rather than listened in.
TEST(BRTalkServer, ARunFolderOthersCanChangeIsRefused)
{
    // A folder open to all passes only with the sticky bit, here owned by root, since others then
    // cannot remove or rename the socket in it. An owner other than the test's user or root is
    // refused, even with mode 0755.
    struct Case {
        const char *name;
        mode_t mode;  // 0: no run folder yet
        uid_t owner;  // -1: the test's user
        bool listens;
    } cases[] = {
        {"missing", 0, (uid_t)-1, true},
        {"own", 0755, (uid_t)-1, true},
        {"sticky and open to all", 01777, 0, true},
        {"open to all", 0777, (uid_t)-1, false},
        {"another user's", 0755, 65534, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.owner != (uid_t)-1 && geteuid() != 0) {
            continue;  // only root can hand a folder to another user
        }
        ombrix::test::SandboxHome sandbox;
        std::string run = sandbox.dir().file("var/run/ombrix");
        ASSERT_EQ(0, mkdir(sandbox.dir().file("var").c_str(), 0755));
        ASSERT_EQ(0, mkdir(sandbox.dir().file("var/run").c_str(), 0755));
        if (c.mode != 0) {
            ASSERT_EQ(0, mkdir(run.c_str(), 0700));
            // chmod sets the mode exactly, whereas mkdir's mode is cut by the umask and 0777 could
            // turn into 0755. In chown, -1 leaves the owner or group as it is.
            ASSERT_EQ(0, chmod(run.c_str(), c.mode));
            ASSERT_EQ(0, chown(run.c_str(), c.owner, -1));
        }
        int sock = BRTalk_CreateSocket(TRUE);
        EXPECT_EQ(c.listens, sock >= 0);
        // A missing folder is created on the way, and a refusal must leave no socket file behind.
        EXPECT_EQ(c.listens, access((run + "/ziriz-bridge").c_str(), F_OK) == 0);
        if (sock >= 0) {
            close(sock);
        }
    }
}

}  // namespace
