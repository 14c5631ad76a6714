// The client's states and callbacks against the stand-in daemon (peers/bridged) and against
// bytes pushed by socat, on the default event loop of the test thread.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "brtalk.h"
#include "brtalkClientApi.h"
#include "config.h"
#include "preference.h"
#include "logCapture.h"
#include "pollRegistry.h"
#include "testSupport.h"

using ombrix::test::LogCapture;
using ombrix::test::ReadFile;
using ombrix::test::SandboxHome;
using namespace std::string_literals;

namespace {

// The bridge daemon's owner as the run-time setting.
inline void SetBridgeOwner(long uid)
{
    // The setting goes in as one "name=value" text, so uid 1000 becomes the setting's name
    // followed by "=1000". TearDown puts 0 back, so one test's owner does not carry over to the
    // next.
    std::string line = std::string(BRTALK_SOCKET_OWNER_SETTING) + "=" + std::to_string(uid);
    Preference_SetFromString(line.c_str(), TRUE);
}

// What the callbacks reported, in order.
struct Events {
    // One text per callback, compared literally by the tests, so a change of format in a callback
    // below means changing the expected strings as well.
    std::vector<std::string> list;
    // When set, Disconnect destroys this client from inside its own callback. The test must then
    // clear the fixture's client_, or TearDown would destroy it a second time.
    BRTalkClient *destroyOnDisconnect = nullptr;
    std::function<void()> onConnected;

    bool Has(const std::string &event) const
    {
        for (const std::string &e : list) {
            if (e == event) {
                return true;
            }
        }
        return false;
    }
    // Each entry is followed by "; ", the last one too, so expected texts end with "; " and no
    // events at all give "".
    std::string All() const
    {
        std::string all;
        for (const std::string &e : list) {
            all += e + "; ";
        }
        return all;
    }

    static void State(void *data, uint32 code)
    {
        Events *events = (Events *)data;
        events->list.push_back("state " + std::to_string(code));
        // The event is recorded before the hook runs, so whatever the hook's requests report comes
        // later in the list than "state 1".
        if (code == BRTALK_CLIENT_CB_CONNECTED && events->onConnected) {
            events->onConnected();
        }
    }
    static void Disconnect(void *data)
    {
        Events *events = (Events *)data;
        events->list.push_back("disconnect");
        if (events->destroyOnDisconnect != nullptr) {
            BRTalkClient_Destroy(events->destroyOnDisconnect);
            events->destroyOnDisconnect = nullptr;
        }
    }
    // The text is name, result, content and, only with a token, its length: "crea eth1 1
    // br-eth1+s3cret token6". Null content is written as "(null)" because a std::string cannot be
    // built from a null pointer.
    static void CreateDone(void *data, uint32 result, const char *name, const uint8 *token,
                           size_t tokenLength, const char *content)
    {
        ((Events *)data)
            ->list.push_back("crea " + std::string(name) + " " + std::to_string(result) + " " +
                             (content ? content : "(null)") +
                             (token ? " token" + std::to_string(tokenLength) : ""));
    }
    static void LookupDone(void *data, uint32 result, const char *name, const char *content)
    {
        ((Events *)data)
            ->list.push_back("look " + std::string(name) + " " + std::to_string(result) + " " +
                             (content ? content : "(null)"));
    }
    // Reached by requests that end without a matching response: those cancelled while pending and
    // those still pending when the client is destroyed.
    static void Abort(void *data, const char *name)
    {
        ((Events *)data)->list.push_back("abort " + std::string(name));
    }
};

// Each test gets its own sandbox, peer process, client and event list. The usual order is
// StartDaemon or StartSocat, then Connect or BRTalkClient_Start, then requests, then WaitForEvent;
// starting the client first finds nobody listening.
class BRTalkClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The stand-in daemon runs as the test's user.
        static bool settings =
            (Preference_IDontWantPoll(), Preference_DisableUserPreferences(), Preference_Init());
        // The comma expression runs the three preference calls once per process and keeps the
        // result of the last; later tests only check that value again.
        ASSERT_TRUE(settings);
        SetBridgeOwner((int32)getuid());
        // Only the parents are made here, one level at a time since mkdir does not create missing
        // parents. The "ombrix" folder below them is left to the peer's side; StartSocat makes it
        // itself.
        ASSERT_EQ(mkdir(sandbox_.dir().file("var").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(sandbox_.dir().file("var/run").c_str(), 0755), 0);
        Poll_InitDefault();
    }
    void TearDown() override
    {
        // The client goes first: destroying it can still call Abort, which writes to events_, and
        // it is registered with the event loop that Poll_Exit ends. A test that destroyed its
        // client must have set client_ to null.
        if (client_ != nullptr) {
            BRTalkClient_Destroy(client_);
        }
        StopPeer();
        Poll_Exit();
        SetBridgeOwner(0);
    }

    std::string SocketPath() const { return sandbox_.dir().file("var/run/ombrix/ziriz-bridge"); }
    std::string RecordPath() const { return sandbox_.dir().file("record.txt"); }

    // Starts the stand-in daemon with the rules and waits for its "ready".
    void StartDaemon(std::vector<std::string> rules)
    {
        // Rules for one message name are used up in order, one per message: with "CREA=reply:404",
        // "CREA=reply:403" the first create gets 404 and the second 403. A create without a rule
        // is answered with "br-" and its name.
        std::vector<std::string> args = {BRIDGED_PEER, "--once", "--record", RecordPath()};
        args.insert(args.end(), rules.begin(), rules.end());
        StartPeer(args, true);
    }
    // socat stands for the daemon: after the greeting's first line it sends bytes and closes.
    void StartSocat(const std::string &bytes)
    {
        // The bytes travel in a file because a command-line argument cannot hold a NUL byte, which
        // one of the pushed messages contains.
        std::string data = sandbox_.dir().write("push.bin", bytes);
        mkdir(sandbox_.dir().file("var/run/ombrix").c_str(), 0755);
        StartPeer({"/usr/bin/socat", "UNIX-LISTEN:" + SocketPath() + ",unlink-early",
                   "SYSTEM:read line; cat " + data},
                  false);
        // socat binds the path before it listens: wait for the listening socket itself.
        WaitFor([&] { return IsListening(SocketPath()); }, false);
    }
    // Whether a listening Unix socket is bound to path (flag 00010000 in /proc/net/unix).
    static bool IsListening(const std::string &path)
    {
        std::string table = ombrix::test::ReadFile("/proc/net/unix");
        size_t pos = 0;
        // The path is the last column, so the leading space and the newline make this a match of
        // the whole path. Several sockets can carry the same path, so the search goes on past
        // entries that are not listening.
        while ((pos = table.find(" " + path + "\n", pos)) != std::string::npos) {
            // pos is at the space before the path, so this finds the newline that ends the
            // previous row; npos means the match is in the first row.
            size_t lineStart = table.rfind('\n', pos);
            std::string line =
                table.substr(lineStart == std::string::npos ? 0 : lineStart + 1,
                             pos - (lineStart == std::string::npos ? 0 : lineStart + 1));
            if (line.find(" 00010000 ") != std::string::npos) {
                return true;
            }
            pos += path.size();
        }
        return false;
    }
    // Runs args[0] as a child with its standard output on a pipe. The pipe is read for the "ready"
    // line at most and then closed, so a peer must not count on its output being read later.
    void StartPeer(const std::vector<std::string> &args, bool waitReady)
    {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            // The pointers refer to the strings in args, which stay alive until execv replaces the
            // process; execv also needs the null entry at the end.
            std::vector<char *> argv;
            for (const std::string &a : args) {
                argv.push_back((char *)a.c_str());
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only if execv fails. _exit skips the exit handlers and stream flushing that
            // the child inherited from the test process.
            _exit(127);
        }
        // With the parent's copy of the write end closed, a child that dies early makes the read
        // return 0 instead of blocking for ever.
        close(out[1]);
        if (waitReady) {
            // The array starts zeroed and the read leaves out its last byte, so the line is always
            // terminated for the comparison.
            char line[16] = "";
            ssize_t n = read(out[0], line, sizeof line - 1);
            ASSERT_GT(n, 0) << "the daemon did not start";
            ASSERT_STREQ(line, "ready\n");
        }
        close(out[0]);
    }
    void StopPeer()
    {
        // The check matters: kill with pid -1 would signal every process the user may signal.
        // waitpid then reaps the child, and -1 makes a second call do nothing.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    // Turns the event loop until done() holds; fails after a generous limit.
    void WaitFor(const std::function<bool()> &done, bool turnLoop = true)
    {
        time_t limit = time(nullptr) + 30;
        // done() is tested before each turn, so a condition that already holds returns at once.
        // Without turnLoop it only sleeps between tests, for conditions that depend on the peer
        // alone.
        while (!done()) {
            ASSERT_LT(time(nullptr), limit) << "events so far: " << events_.All();
            if (turnLoop) {
                Bool exit = FALSE;
                Poll_LoopTimeout(FALSE, &exit, POLL_CLASS_MAIN, 20000);
            } else {
                usleep(2000);
            }
        }
    }
    void WaitForEvent(const std::string &event)
    {
        // An event that is already in the list satisfies this at once, so it cannot be used to
        // wait for a second event with the same text.
        WaitFor([&] { return events_.Has(event); });
    }

    // A client through its greeting.
    void Connect()
    {
        client_ = BRTalkClient_New();
        ASSERT_NE(client_, nullptr);
        // A new client is in the connecting state even before BRTalkClient_Start. "state 1" below
        // is the connected code, and only after it are requests accepted.
        EXPECT_EQ(client_->state, BRTALK_CLIENT_CONNECTING);
        ASSERT_TRUE(BRTalkClient_Start(client_, Events::State, Events::Disconnect, &events_));
        WaitForEvent("state 1");
        EXPECT_EQ(client_->state, BRTALK_CLIENT_CONNECTED);
    }
    BRTalkRequest *Create(const char *name, const char *token = nullptr)
    {
        // The token's length leaves out the terminating NUL, so "s3cret" is sent as 6 bytes; no
        // token means a null pointer with length 0. The result is null when the request could not
        // be sent.
        return BRTalkClient_CreateBridge(client_, Events::CreateDone, &events_, name,
                                         (const uint8 *)token, token ? strlen(token) : 0,
                                         Events::Abort);
    }
    BRTalkRequest *Lookup(const char *name)
    {
        return BRTalkClient_LookupBridge(client_, Events::LookupDone, &events_, name,
                                         Events::Abort);
    }
    std::string Record() { return ReadFile(RecordPath()); }

    SandboxHome sandbox_;
    pid_t pid_ = -1;
    BRTalkClient *client_ = nullptr;
    // The client holds a pointer to this for its callbacks, so it has to outlive the client;
    // TearDown destroys the client before the members go.
    Events events_;
};

TEST_F(BRTalkClientTest, GreetsThenCreatesAndLooksUp)
{
    StartDaemon({});
    Connect();
    ASSERT_NE(Create("eth0"), nullptr);
    ASSERT_NE(Create("eth1", "s3cret"), nullptr);
    ASSERT_NE(Lookup("en0"), nullptr);
    // Waiting for the last request is enough, as the daemon answers in order. The greeting has id
    // 0 and the requests count up from 1.
    WaitForEvent("look en0 1 look-en0");
    EXPECT_EQ(events_.All(),
              "state 1; crea eth0 1 br-eth0; crea eth1 1 br-eth1+s3cret token6; "
              "look en0 1 look-en0; ");
    EXPECT_EQ(Record(),
              "HELLO id=0 =Ombrix Halvar zavez-204229\n"
              "CREA id=1 =eth0\n"
              "CREA id=2 =eth1 AuthToken=s3cret\n"
              "LOOK id=3 adapter=en0\n");
    EXPECT_EQ(client_->pending, nullptr);
}

// A daemon of another user never hears the token: that create fails at once, the others go.
TEST_F(BRTalkClientTest, ATokenIsWithheldFromAnotherUsersDaemon)
{
    StartDaemon({});
    Connect();
    // The owner changes only after the greeting, so the check has to happen when the create is
    // sent, not just when the connection is made.
    SetBridgeOwner((int32)getuid() + 1);
    EXPECT_EQ(Create("eth1", "s3cret"), nullptr);
    ASSERT_NE(Create("eth0"), nullptr);
    WaitForEvent("crea eth0 1 br-eth0");
    // The refused create still used up id 1, which is why the next one arrives with id 2.
    EXPECT_EQ(Record(), "HELLO id=0 =Ombrix Halvar zavez-204229\nCREA id=2 =eth0\n");
}

TEST_F(BRTalkClientTest, StatusesBecomeResults)
{
    // Expected results: 404 gives 6, 403 gives 7, 301 gives 8, and 101 and 102 give 2. Status 200
    // gives 1 even if its content is empty or does not decode; the content is then null and a line
    // is logged. Content sent with 102 is not passed on.
    StartDaemon({"CREA=reply:404", "CREA=reply:403", "CREA=reply:301", "CREA=reply:101",
                 "CREA=reply:200:", "CREA=badcontent:200", "LOOK=reply:102:ignored"});
    Connect();
    LogCapture log;
    for (const char *name : {"a", "b", "c", "d", "e", "f"}) {
        ASSERT_NE(Create(name), nullptr);
    }
    ASSERT_NE(Lookup("g"), nullptr);
    WaitForEvent("look g 2 (null)");
    EXPECT_EQ(events_.All(),
              "state 1; crea a 6 (null); crea b 7 (null); crea c 8 (null); crea d 2 (null); "
              "crea e 1 (null); crea f 1 (null); look g 2 (null); ");
    EXPECT_TRUE(
        log.contains("BRTALKCLIENT: Valid response status has invalid content, id: 5, "
                     "type: 4918, fd: "));
    EXPECT_TRUE(log.contains("BRTALKCLIENT: Base64 decoding failed, fd: "));
}

// Responses are matched by id and by type; one that matches nothing is logged and dropped, and
// its request stays pending until the client is destroyed.
TEST_F(BRTalkClientTest, UnmatchedResponsesAreDropped)
{
    StartDaemon({"CREA=wrongid:200", "CREA=wrongtype:200", "CREA=reply:200:fine"});
    Connect();
    LogCapture log;
    ASSERT_NE(Create("a"), nullptr);
    ASSERT_NE(Create("b"), nullptr);
    ASSERT_NE(Create("c"), nullptr);
    WaitForEvent("crea c 1 fine");
    // The log shows request id 0 and type 0 when no pending request has the response's id. For "b"
    // the id 2 is found but the type differs, so that request's own values are shown.
    EXPECT_TRUE(
        log.contains("BRTALKCLIENT:  Request not found or mismatch: Request - id: 0, "
                     "type: 0\n, Response - id: 1001, type: 4918\n"));
    EXPECT_TRUE(
        log.contains("BRTALKCLIENT:  Request not found or mismatch: Request - id: 2, "
                     "type: 4662\n, Response - id: 2, type: 4919\n"));
    EXPECT_EQ(events_.All(), "state 1; crea c 1 fine; ");
    BRTalkClient_Destroy(client_);
    client_ = nullptr;
    // Destroying aborts what is still pending, the newest request first.
    EXPECT_EQ(events_.All(), "state 1; crea c 1 fine; abort b; abort a; ");
}

TEST_F(BRTalkClientTest, MergedResponsesAreAllDelivered)
{
    // With answers held back, one read can bring several messages. The client has to go on while
    // whole messages are kept, because the socket does not become readable again for bytes already
    // taken from it.
    StartDaemon({"CREA=hold", "CREA=hold", "LOOK=reply:200:last"});
    Connect();
    ASSERT_NE(Create("a"), nullptr);
    ASSERT_NE(Create("b"), nullptr);
    ASSERT_NE(Lookup("c"), nullptr);
    WaitForEvent("look c 1 last");
    EXPECT_EQ(events_.All(), "state 1; crea a 1 br-a; crea b 1 br-b; look c 1 last; ");
}

TEST_F(BRTalkClientTest, CancelAbortsOnlyPendingRequests)
{
    StartDaemon({"CREA=silent", "CREA=reply:200:x"});
    Connect();
    BRTalkRequest *silent = Create("quiet");
    BRTalkRequest *answered = Create("loud");
    ASSERT_NE(silent, nullptr);
    WaitForEvent("crea loud 1 x");
    // Cancelling succeeds whether or not the request is still pending, but the abort callback
    // comes only for a pending one, and only once.
    EXPECT_TRUE(BRTalkClient_CancelRequest(answered));  // its response came: nothing happens
    EXPECT_TRUE(BRTalkClient_CancelRequest(silent));
    EXPECT_TRUE(BRTalkClient_CancelRequest(silent));  // already gone
    EXPECT_EQ(events_.All(), "state 1; crea loud 1 x; abort quiet; ");
    EXPECT_EQ(client_->pending, nullptr);
}

TEST_F(BRTalkClientTest, DaemonClosingBeforeTheGreetingReply)
{
    StartDaemon({"HELLO=close"});
    client_ = BRTalkClient_New();
    ASSERT_TRUE(BRTalkClient_Start(client_, Events::State, Events::Disconnect, &events_));
    // Set before WaitForEvent first turns the loop, so it is in place when the disconnect is
    // reported.
    events_.destroyOnDisconnect = client_;  // the owner destroys the client from the callback
    WaitForEvent("disconnect");
    client_ = nullptr;
    EXPECT_EQ(events_.All(), "disconnect; ");
}

TEST_F(BRTalkClientTest, DaemonClosingWithRequestsPending)
{
    StartDaemon({"CREA=close"});
    Connect();
    ASSERT_NE(Create("a"), nullptr);
    WaitForEvent("disconnect");
    EXPECT_EQ(client_->sock, -1);
    EXPECT_EQ(Create("b"), nullptr);  // state unchanged, but the socket is gone
    BRTalkClient_Destroy(client_);
    client_ = nullptr;
    // The disconnect by itself does not abort "a"; the request stays pending until the client is
    // destroyed, so its abort comes last.
    EXPECT_EQ(events_.All(), "state 1; disconnect; abort a; ");
}

TEST_F(BRTalkClientTest, MalformedGreetingReply)
{
    // 500 is not an accepted status, so the reply fails to parse. That is reported as "state 5"
    // while the client stays in the greeting state, where creates are refused.
    StartDaemon({"HELLO=raw:HELLO_RESP 500\\nid: 0\\n\\n"});
    client_ = BRTalkClient_New();
    ASSERT_TRUE(BRTalkClient_Start(client_, Events::State, Events::Disconnect, &events_));
    WaitForEvent("state 5");
    EXPECT_EQ(client_->state, BRTALK_CLIENT_GREETING);
    EXPECT_EQ(Create("a"), nullptr);
}

TEST_F(BRTalkClientTest, NoDaemon)
{
    client_ = BRTalkClient_New();
    ASSERT_NE(client_, nullptr);
    EXPECT_FALSE(BRTalkClient_Start(client_, Events::State, Events::Disconnect, &events_));
    EXPECT_EQ(Create("a"), nullptr);  // not connected
}

TEST_F(BRTalkClientTest, DestroyWhileConnecting)
{
    StartDaemon({});
    client_ = BRTalkClient_New();
    ASSERT_TRUE(BRTalkClient_Start(client_, Events::State, Events::Disconnect, &events_));
    BRTalkClient_Destroy(client_);
    client_ = nullptr;
    // The loop turns on: the client's registration went with it.
    for (int i = 0; i < 3; i++) {
        // A registration left behind would make one of these turns call into the freed client. The
        // empty list also shows that destroying reports no disconnect.
        Bool exit = FALSE;
        Poll_LoopTimeout(FALSE, &exit, POLL_CLASS_MAIN, 1000);
    }
    EXPECT_EQ(events_.All(), "");
}

// Malformed messages in the connected state are dropped, the connection stays, and the valid
// response behind them still reaches its request; then the daemon's close is reported.
TEST_F(BRTalkClientTest, MalformedBytesFromSocat)
{
    // After the greeting's reply come five bad messages: an unknown name, a missing status, status
    // 500, an id that is no number and a NUL in an attribute. The s suffix covers the whole joined
    // literal and keeps the bytes behind the NUL. "YWJj" decodes to "abc".
    StartSocat(
        "HELLO_RESP 200\nid: 0\n\n"
        "CREATE\nid: 1\n\n"
        "CREA_RESP\nid: 1\n\n"
        "CREA_RESP 500\nid: 1\n\n"
        "CREA_RESP 200\nid: x\n\n"
        "CREA_RESP 200\nid: 1\na\0b\n\n"s
        "CREA_RESP 200\nid: 1\nYWJj\n\n");
    client_ = BRTalkClient_New();
    // Sent from the state callback, before the messages queued behind the greeting's reply
    // are read; it takes id 1, their id.
    BRTalkRequest *request = nullptr;
    // The peer's script reads a single line, so it never sees this create; the prepared response
    // with id 1 completes it. The hook must be set before the loop turns.
    events_.onConnected = [&] { request = Create("a"); };
    ASSERT_TRUE(BRTalkClient_Start(client_, Events::State, Events::Disconnect, &events_));
    WaitForEvent("disconnect");
    EXPECT_NE(request, nullptr);
    EXPECT_EQ(events_.All(), "state 1; crea a 1 abc; disconnect; ");
}

}  // namespace
