// The bytes a connection sends and takes, judged against messages this test writes itself,
// token by token from the section layout, with none of the connection's writers: the test
// plays the far end of a socket pair with raw bytes, for a subscribing and for a publishing
// database.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "dudoCnx.h"
#include "dudoMount.h"
#include "dudoTestSupport.h"
#include "loopSupport.h"

namespace {

// One token: its length in lower-case hexadecimal, a space, the bytes.
std::string Token(std::string_view bytes)
{
    char length[20];
    snprintf(length, sizeof length, "%zx ", bytes.size());
    return length + std::string(bytes);
}

const std::string kEndOfLine = Token("\n");

std::string Line(std::initializer_list<std::string_view> tokens)
{
    std::string line;
    for (std::string_view token : tokens) {
        line += Token(token);
    }
    return line + kEndOfLine;
}

// A header line with the name and, when not empty, the argument; the body; the end line.
std::string Section(std::string_view name, std::string_view arg,
                    std::initializer_list<std::string> body = {})
{
    std::string section = Token(name) + (arg.empty() ? "" : Token(arg)) + kEndOfLine;
    for (const std::string &line : body) {
        section += line;
    }
    return section + kEndOfLine;
}

// The sections of one flush and its terminating NUL.
std::string Message(std::initializer_list<std::string> sections)
{
    std::string message;
    for (const std::string &section : sections) {
        message += section;
    }
    return message + std::string(1, '\0');
}

const std::string kVersion = Section("VERSION", "", {Line({"1", "2"})});
std::string Status(DudoRet code)
{
    return Section("STATUS", std::to_string(code));
}

// The publisher's subtree "/r/" as a schema section: reserved token, compressed path (count
// and suffix against the previous line), flags, type, default, baseRoot, subRoot, xrefPath,
// tag count and tags.
const std::string kSchemaOfR =
    Section("SCHEMA", "/r/",
            {Line({"0", "0", "", "1", "0", "", "", "", "", "0"}),
             Line({"0", "0", "mode/", "7", "4", "off", "", "", "", "2", "off", "on"}),
             Line({"0", "0", "name/", "7", "1", "none", "", "", "", "0"}),
             Line({"0", "1", "ick/", "7", "1", "", "", "", "", "0"}),
             Line({"0", "0", "ro/", "1", "2", "0", "", "", "", "0"})});
// Its tuples: action, compressed path, version in hexadecimal, value.
const std::string kTuplesOfR =
    Section("TUPLES", "/r/",
            {Line({"1", "0", "name/", "1f", "alpha"}), Line({"1", "1", "ick/", "5", "al"}),
             Line({"1", "0", "ro/", "a", "12"})});

// A database of ours on one end of a socket pair, served by an event loop; the test holds the
// other end.
class WireGoldenTest : public DudoTest {
protected:
    void SetUp() override
    {
        DudoTest::SetUp();
        ASSERT_EQ(Dudo_SetCtxParam(ctx, DUDO_P_WAIT_CB_FN, (uintptr_t)SleepingWait), DUDO_S_OK);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        pipe = PipeOn(fds[0]);
        peer = fds[1];
        ASSERT_NE(pipe, nullptr);
        Poll_InitDefaultLocked();
        poll = DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_MAIN));
        ASSERT_NE(poll, nullptr);
    }
    void TearDown() override
    {
        loop.Stop();
        if (path[0] != '\0') {
            DudoCnx_RemoveConnection(db, path);
        }
        if (poll != NULL) {
            poll->Release(poll);
        }
        if (pipe != NULL) {
            pipe->Release(pipe);
        }
        Poll_Exit();
        close(peer);
        DudoTest::TearDown();
    }

    static void SleepingWait(uintptr_t *waitArg)
    {
        usleep(5000);
        (*waitArg)--;
    }

    void Send(const std::string &bytes)
    {
        ASSERT_EQ(write(peer, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }
    // The next whole message that came from our side (with its NUL), or what arrived of it
    // within five seconds.
    std::string Receive()
    {
        for (;;) {
            size_t end = received.find('\0');
            if (end != std::string::npos) {
                std::string message = received.substr(0, end + 1);
                received.erase(0, end + 1);
                return message;
            }
            struct pollfd p = {peer, POLLIN, 0};
            char chunk[4096];
            ssize_t n = ::poll(&p, 1, 5000) == 1 ? read(peer, chunk, sizeof chunk) : 0;
            if (n <= 0) {
                return std::exchange(received, "");
            }
            received.append(chunk, n);
        }
    }

    // Runs a call that waits for the peer's answer while the test answers.
    template <class Call>
    static std::future<DudoRet> Start(Call call)
    {
        return std::async(std::launch::async, call);
    }

    IDudoPipe *pipe = NULL;
    IDudoPoll *poll = NULL;
    int peer = -1;
    std::string received;
    LoopThread loop{POLL_CLASS_MAIN};
    char path[DUDO_PATH_BUF_SIZE] = "";
};

// The test's writer reproduces the byte-exact examples.
TEST(DudoWireGolden, TheTestWriterMatchesTheExampleBytes)
{
    auto hex = [](const std::string &bytes) {
        std::string text;
        for (unsigned char c : bytes) {
            char b[4];
            snprintf(b, sizeof b, "%s%02X", text.empty() ? "" : " ", c);
            text += b;
        }
        return text;
    };
    EXPECT_EQ(hex(Message({kVersion})),
              "37 20 56 45 52 53 49 4F 4E 31 20 0A 31 20 31 31 20 32 31 20 0A 31 20 0A 00");
    EXPECT_EQ(hex(Status(-28)), "36 20 53 54 41 54 55 53 33 20 2D 32 38 31 20 0A 31 20 0A");
    EXPECT_EQ(
        hex(Section("TUPLES", "/r/",
                    {Line({"1", "0", "x/a/", "1f", "on"}), Line({"2", "2", "b/", "20", ""})})),
        "36 20 54 55 50 4C 45 53 33 20 2F 72 2F 31 20 0A 31 20 31 31 20 30 34 20 78 2F 61 "
        "2F 32 20 31 66 32 20 6F 6E 31 20 0A 31 20 32 31 20 32 32 20 62 2F 32 20 32 30 30 "
        "20 31 20 0A 31 20 0A");
}

// The subscriber: the version exchange, a mount (SUBSCRIBE, then the publisher's schema, tuples
// and PUBLISH), commits and their verdicts, a refused mount and the END of an unmount.
TEST_F(WireGoldenTest, TheSubscriberSpeaksTheWireBytes)
{
    Send(Message({kVersion, Status(0)}));  // the publisher's answer, waiting in the socket
    ASSERT_EQ(Dudo_AddPipeCnx(db, DUDO_CNX_SUB, pipe, poll, path), DUDO_S_OK);
    EXPECT_EQ(Receive(), Message({kVersion}));
    loop.Start();

    auto mount = Start([&] { return DudoMnt_Mount(ctx, path, "/r/", "/m/", 2000); });
    EXPECT_EQ(Receive(), Message({Section("SUBSCRIBE", "", {Line({"/r/"})})}));
    Send(Message({kSchemaOfR, kTuplesOfR, Section("PUBLISH", "")}));
    ASSERT_EQ(mount.get(), DUDO_S_OK);
    EXPECT_EQ(Get("/m/name"), "alpha");
    EXPECT_EQ(Get("/m/nick"), "al");
    EXPECT_EQ(Get("/m/mode"), "off");  // the default the schema line carried
    EXPECT_EQ(Tuple("/m/name/")->version, 0x1fu);
    struct {
        const char *path;
        uint32 flags;
        DudoDataType type;
        const char *defaultValue;
        std::vector<std::string> tags;
    } nodes[] = {
        {"/m/mode/", 7, DUDO_TYPE_ENUM, "off", {"off", "on"}},
        {"/m/name/", 7, DUDO_TYPE_STR, "none", {}},
        {"/m/ro/", 1, DUDO_TYPE_INT, "0", {}},
    };
    for (const auto &node : nodes) {
        DudoSchemaInfo info = {};
        ASSERT_EQ(Dudo_GetSchemaInfo(db, node.path, &info), DUDO_S_OK) << node.path;
        EXPECT_EQ(info.flags, node.flags) << node.path;
        EXPECT_EQ(info.dataType, node.type) << node.path;
        EXPECT_STREQ(info.defaultValue, node.defaultValue) << node.path;
        std::vector<std::string> tags(info.enumTags, info.enumTags + info.enumTagsSize);
        EXPECT_EQ(tags, node.tags) << node.path;
        DudoSchemaInfoRelease(&db->mp, &info);
    }

    // A commit of two nodes: one TUPLES line each, over the stored versions, and applied here
    // only once the publisher's STATUS 0 arrives.
    auto commit = Start([&] {
        EXPECT_EQ(Dudo_BeginTransaction(ctx), DUDO_S_OK);
        EXPECT_EQ(Dudo_Set(ctx, "/m/name", "beta"), DUDO_S_OK);
        EXPECT_EQ(Dudo_Set(ctx, "/m/nick", "be"), DUDO_S_OK);
        return Dudo_EndTransaction(ctx, TRUE);
    });
    EXPECT_EQ(Receive(), Message({Section("TUPLES", "/r/",
                                          {Line({"1", "0", "name/", "20", "beta"}),
                                           Line({"1", "1", "ick/", "6", "be"})})}));
    Send(Message({Status(0)}));
    ASSERT_EQ(commit.get(), DUDO_S_OK);
    EXPECT_EQ(Get("/m/name"), "beta");
    EXPECT_EQ(Tuple("/m/name/")->version, 0x20u);

    // An error reply: the publisher's code is the committer's result, and nothing changes.
    commit = Start([&] { return Dudo_Set(ctx, "/m/name", "gamma"); });
    EXPECT_EQ(Receive(),
              Message({Section("TUPLES", "/r/", {Line({"1", "0", "name/", "21", "gamma"})})}));
    Send(Message({Status(DUDO_E_STALE_DATA)}));
    EXPECT_EQ(commit.get(), DUDO_E_STALE_DATA);
    EXPECT_EQ(Get("/m/name"), "beta");

    // An unset carries the value it removes: a receiver reads it (the host learns from a
    // vanished request which command it named).
    commit = Start([&] { return Dudo_Unset(ctx, "/m/nick"); });
    EXPECT_EQ(Receive(),
              Message({Section("TUPLES", "/r/", {Line({"2", "0", "nick/", "7", "be"})})}));
    Send(Message({Status(0)}));
    EXPECT_EQ(commit.get(), DUDO_S_OK);

    // A refused mount.
    mount = Start([&] { return DudoMnt_Mount(ctx, path, "/nope/", "/n/", 2000); });
    EXPECT_EQ(Receive(), Message({Section("SUBSCRIBE", "", {Line({"/nope/"})})}));
    Send(Message({Status(DUDO_E_NO_SCHEMA)}));
    EXPECT_EQ(mount.get(), DUDO_E_NO_SCHEMA);

    // Unmounting ends the subscription with the remote path.
    ASSERT_EQ(DudoMnt_Unmount(ctx, path, "/m/", TRUE), DUDO_S_OK);
    EXPECT_EQ(Receive(), Message({Section("END", "", {Line({"/r/"})})}));
    EXPECT_EQ(Get("/m/name"), "none");  // the copy is gone: the default shows
    EXPECT_EQ(Get((std::string(path) + "lastError").c_str()), "0");  // still open
}

// The publisher: it answers the version, serves a subscription with the golden schema and
// tuples, and answers commits with STATUS.
TEST_F(WireGoldenTest, ThePublisherSpeaksTheWireBytes)
{
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/", DUDO_TYPE_NONE, NULL, 1));
    ASSERT_EQ(DUDO_S_OK, DeclareEnum(db, "/r/mode/", {"off", "on"}, "off", 7));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/name/", DUDO_TYPE_STR, "none", 7));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/nick/", DUDO_TYPE_STR, NULL, 7));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/ro/", DUDO_TYPE_INT, "0", 1));
    DudoDbLock(db);  // the versions of the golden tuples
    for (auto [node, version, value] :
         {std::tuple{"/r/name/", 0x1f, "alpha"}, {"/r/nick/", 5, "al"}, {"/r/ro/", 0xa, "12"}}) {
        ASSERT_EQ(DudoDbSetTuple(db, DUDO_ACTION_SET, node, version, value), DUDO_S_OK);
    }
    DudoDbUnlock(db);
    ASSERT_EQ(Dudo_AddPipeCnxEx(db, DUDO_CNX_PUB, pipe, poll, NULL, path), DUDO_S_OK);
    loop.Start();

    Send(Message({kVersion}));
    EXPECT_EQ(Receive(), Message({kVersion, Status(0)}));
    Send(Message({Section("SUBSCRIBE", "", {Line({"/r/"})})}));
    EXPECT_EQ(Receive(), Message({kSchemaOfR, kTuplesOfR, Section("PUBLISH", "")}));

    // A commit from the peer is taken and answered with 0; the refusals with their codes.
    Send(Message({Section("TUPLES", "/r/", {Line({"1", "0", "name/", "20", "beta"})})}));
    EXPECT_EQ(Receive(), Message({Status(0)}));
    EXPECT_EQ(Get("/r/name"), "beta");
    Send(Message({Section("TUPLES", "/r/", {Line({"1", "0", "name/", "20", "late"})})}));
    EXPECT_EQ(Receive(), Message({Status(DUDO_E_STALE_DATA)}));
    Send(Message({Section("TUPLES", "/r/", {Line({"1", "0", "ro/", "b", "13"})})}));
    EXPECT_EQ(Receive(), Message({Status(DUDO_E_ACCESS_DENIED)}));
    EXPECT_EQ(Get("/r/name"), "beta");
    EXPECT_EQ(Get("/r/ro"), "12");

    // A subscription it refuses is answered with the code alone.
    Send(Message({Section("SUBSCRIBE", "", {Line({"/nope/"})})}));
    EXPECT_EQ(Receive(), Message({Status(DUDO_E_NO_SCHEMA)}));
}

// A publisher that meets another version answers with its own and the refusal before it
// closes the connection.
TEST_F(WireGoldenTest, ThePublisherAnswersAnotherVersionWithItsOwnAndARefusal)
{
    ASSERT_EQ(Dudo_AddPipeCnxEx(db, DUDO_CNX_PUB, pipe, poll, NULL, path), DUDO_S_OK);
    loop.Start();
    Send(Message({Section("VERSION", "", {Line({"1", "3"})})}));
    EXPECT_EQ(Receive(), Message({kVersion, Status(DUDO_E_PIPE_BAD_VERSION)}));
}

}  // namespace
