// The MKS interface on a database declared with the VM tree, driven by the default poll loop,
// with a responder context that plays the VM process: it takes grab and window-state
// requests, sets the status of commands and resolution jobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "dudoDb.h"
#include "dudoSchema.h"
#include "dudoSchemaDecl.h"
#include "dudoTestSupport.h"
#include "mksInterface.h"
#include "onPoll.h"
#include "pollRegistry.h"

namespace {

const char kVM[] = "/vm/#1/";
const std::string kMks = std::string(kVM) + "mks/";

// What the callbacks reported, one line each.
std::vector<std::string> events;
MKSInterfaceMsg *answerWith = NULL;  // copied into each message the interface hands out

std::string Str(const char *s)
{
    return s == NULL ? "(null)" : s;
}

MKSInterfaceCallbacks RecordingCallbacks()
{
    MKSInterfaceCallbacks cb = {};
    cb.presentChanged = [](MKSInterface *, uint32 d, int8 v) {
        events.push_back("present " + std::to_string(d) + " " + std::to_string(v));
    };
    cb.grabStateChanged = [](MKSInterface *, uint32, MKSInterfaceGrabState s) {
        events.push_back("grab " + std::to_string(s));
    };
    cb.releaseEvent = [](MKSInterface *, uint32, Bool v) {
        events.push_back("release " + std::to_string(v));
    };
    cb.virtualScreenChanged = [](MKSInterface *, uint32) { events.push_back("virtualScreen"); };
    cb.windowStateChanged = [](MKSInterface *, uint32, MKSInterfaceWindowState s) {
        events.push_back("window " + std::to_string(s));
    };
    cb.hookedKeyPressed = [](MKSInterface *, uint32, const char *v) {
        events.push_back("hooked " + Str(v));
    };
    cb.msgEvent = [](MKSInterface *, uint32, MKSInterfaceMsg *m) {
        std::string line = "msg " + Str(m->type) + " [" + Str(m->text) + "] " +
                           Str(m->choiceType) + " " + std::to_string(m->defaultChoice) + " " +
                           std::to_string(m->cancelChoice);
        for (int32 i = 0; i < m->numCustomChoices; i++) {
            line += " " + std::to_string(m->customChoices[i].id) + ":" +
                    Str(m->customChoices[i].text);
        }
        events.push_back(line);
        if (answerWith != NULL) {
            m->choice = answerWith->choice;
            m->suppress = answerWith->suppress;
        }
    };
    cb.resolutionSetDone = [](MKSInterface *, uint32, int32 id, Bool ok) {
        events.push_back("resolution " + std::to_string(id) + " " + std::to_string(ok));
    };
    cb.resolutionSetCapChanged = [](MKSInterface *, uint32, Bool v) {
        events.push_back("resolutionCap " + std::to_string(v));
    };
    cb.remoteConnectedChanged = [](MKSInterface *, uint32, Bool v) {
        events.push_back("connected " + std::to_string(v));
    };
    cb.remoteCanReconnectChanged = [](MKSInterface *, uint32, Bool v) {
        events.push_back("canReconnect " + std::to_string(v));
    };
    cb.localConsolesChanged = [](MKSInterface *, uint32) { events.push_back("consoles"); };
    cb.displayTopologyChanged = [](MKSInterface *, uint32, const Rect *r, int32 n) {
        std::string line = "topology " + std::to_string(n);
        for (int32 i = 0; i < n; i++) {
            line += " {" + std::to_string(r[i].left) + "," + std::to_string(r[i].top) + "," +
                    std::to_string(r[i].right) + "," + std::to_string(r[i].bottom) + "}";
        }
        events.push_back(line);
    };
    return cb;
}

// The VM process's side: a context of its own on the same database and loop.
class Responder {
public:
    Responder(DudoDbH db, IDudoPoll *poll)
    {
        EXPECT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
        Dudo_SetCtxParam(ctx, DUDO_P_CALLBACK_FN, (uintptr_t)Dispatch);
        Dudo_SetCtxParam(ctx, DUDO_P_CALLBACK_CTX, (uintptr_t)this);
        EXPECT_EQ(DUDO_S_OK, Dudo_PollRegister(ctx, poll));
    }
    ~Responder() { Dudo_FreeCtx(ctx); }

    // Takes each request of the state node: copies its value into val, unsets new.
    void TakeRequests(const std::string &state)
    {
        Watch(kMks + state + "/new", 2, [this, state](DudoUpdateInfo *u) {
            if (u->action != DUDO_ACTION_SET || !takeRequests) {
                return;
            }
            // new holds the request element relative to itself.
            char element[DUDO_PATH_BUF_SIZE], value[256] = "";
            Dudo_JoinPath(u->path, u->value, element);
            Dudo_Get(ctx, (std::string(element) + "val").c_str(), value, sizeof value);
            taken.push_back(state + " " + value);
            Dudo_Set(ctx, (kMks + state + "/val").c_str(), value);
            Dudo_Unset(ctx, u->path);
        });
    }
    // Answers each new command under array (".../cmd") with status.
    void AnswerCommands(const std::string &array, const char *status)
    {
        Watch(array, 1 | 2, [this, status](DudoUpdateInfo *u) {
            for (; u != NULL; u = u->next) {
                std::string path = u->path;
                if (u->action == DUDO_ACTION_SET && path.size() > 4 &&
                    path.compare(path.size() - 4, 4, "/op/") == 0) {
                    commands.push_back(path.substr(0, path.size() - 3));
                    Dudo_Set(ctx, (commands.back() + "status").c_str(), status);
                }
            }
        });
    }
    // Answers each resolution job that is run with status.
    void AnswerJobs(const char *status)
    {
        Watch(std::string(kVM) + "guest/resolutionSetJob", 1 | 2, [this, status](DudoUpdateInfo *u) {
            for (; u != NULL; u = u->next) {
                std::string path = u->path;
                if (u->action == DUDO_ACTION_SET && path.find("/run") != std::string::npos) {
                    std::string job = path.substr(0, path.find("/run") + 1);
                    jobs.push_back(job);
                    Dudo_Set(ctx, (job + "status").c_str(), status);
                }
            }
        });
    }

    DudoCtxH ctx = NULL;
    bool takeRequests = true;
    std::vector<std::string> taken;
    std::vector<std::string> commands;
    std::vector<std::string> jobs;

private:
    using Handler = std::function<void(DudoUpdateInfo *)>;
    void Watch(const std::string &path, uint32 flags, Handler h)
    {
        handlers_.push_back(new Handler(std::move(h)));
        // The handler's address is the registration's function: unique per watch.
        EXPECT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, path.c_str(), flags, handlers_.back()));
    }
    static void Dispatch(void *, void *fn, DudoUpdateInfo *updates)
    {
        (*static_cast<Handler *>(fn))(updates);
    }
    struct Owned : std::vector<Handler *> {
        ~Owned()
        {
            for (Handler *h : *this) {
                delete h;
            }
        }
    } handlers_;
};

class MKSInterfaceTest : public DudoTest {
protected:
    void SetUp() override
    {
        DudoTest::SetUp();
        DudoSchemaDeclState state;
        DudoSchemaStep_Init(&state, db);
        DudoSchema_DeclareVM(&state);
        ASSERT_GE(state.ret, 0);

        Poll_InitDefault();
        poll = DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_MAIN));
        ASSERT_NE(nullptr, poll);
        MKSInterface_Init(db, poll);
        responder = new Responder(db, poll);
        Set("rux/execState/val", "poweredOn");
        events.clear();
        answerWith = NULL;
    }
    void TearDown() override
    {
        MKSInterface_Destroy(iface);
        delete responder;
        MKSInterface_Exit();
        poll->Release(poll);
        Poll_Exit();
        DudoTest::TearDown();
    }

    void Create()
    {
        MKSInterfaceCallbacks cb = RecordingCallbacks();
        iface = MKSInterface_Create(kVM, &cb, 42);
        ASSERT_NE(nullptr, iface);
    }
    // Sets a node below the VM as the VM process.
    void Set(const std::string &rel, const std::string &value)
    {
        ASSERT_GE(Dudo_Set(responder->ctx, (kVM + rel).c_str(), value.c_str()), 0) << rel;
    }
    std::string Get(const std::string &rel)
    {
        char value[256] = "";
        DudoRet ret = Dudo_Get(responder->ctx, (kVM + rel).c_str(), value, sizeof value);
        return ret == DUDO_S_OK ? value : ret == DUDO_S_FALSE ? "(unset)" : "(error)";
    }
    // Runs the loop until done() holds or nothing more happens for a while.
    void RunUntil(const std::function<bool()> &done)
    {
        for (int idle = 0; !done() && idle < 200; idle++) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10);
        }
    }
    void RunUntilEvents(size_t n)
    {
        RunUntil([n] { return events.size() >= n; });
    }
    // Runs the loop until every queued delivery has run.
    void Settle()
    {
        for (int i = 0; i < 20; i++) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 1);
        }
    }

    IDudoPoll *poll = NULL;
    Responder *responder = NULL;
    MKSInterface *iface = NULL;
};

TEST_F(MKSInterfaceTest, WatchedNodesReachTheirCallbacks)
{
    Create();
    const struct {
        const char *node;
        const char *value;
        const char *event;
    } rows[] = {
        {"mks/present", "1", "present 42 1"},
        {"mks/virtualScreen/width", "1600", "virtualScreen"},
        {"mks/grabState/val", "grabbed", "grab 2"},
        {"mks/releaseEvent", "1", "release 1"},
        {"mks/windowState/val", "fullScreen", "window 2"},
        {"mks/uiHookedKeys/pressed", "ctrl-alt-f1", "hooked ctrl-alt-f1"},
        {"mks/remote/connected", "1", "connected 1"},
        {"mks/remote/canReconnect", "1", "canReconnect 1"},
        {"mks/consoles/local/#3/uiWindow", "7", "consoles"},
        {"guest/caps/resolutionSet", "1", "resolutionCap 1"},
    };
    for (const auto &r : rows) {
        events.clear();
        Set(r.node, r.value);
        RunUntilEvents(1);
        ASSERT_EQ(1u, events.size()) << r.node;
        EXPECT_EQ(r.event, events[0]) << r.node;
    }
}

TEST_F(MKSInterfaceTest, SettersAndGetters)
{
    Create();
    EXPECT_FALSE(MKSInterface_IsPresent(iface));
    Set("mks/present", "1");
    EXPECT_TRUE(MKSInterface_IsPresent(iface));
    Set("mks/virtualScreen/width", "1600");
    EXPECT_EQ(1600, MKSInterface_GetVirtualScreenWidth(iface));

    EXPECT_TRUE(MKSInterface_SendFocusEvent(iface));
    EXPECT_EQ("1", Get("mks/focusEvent"));
    EXPECT_TRUE(MKSInterface_SendCtrlAltDel(iface));
    EXPECT_EQ("3", Get("mks/keyEvent/modifiers"));
    EXPECT_EQ("339", Get("mks/keyEvent/scancode"));
    EXPECT_TRUE(MKSInterface_SetViewClip(iface, 1, 2, 300, 400));
    EXPECT_EQ("400", Get("mks/view/clip/height"));
    EXPECT_TRUE(MKSInterface_SetView(iface, 5));
    EXPECT_EQ("5", Get("mks/view/val"));
    EXPECT_TRUE(MKSInterface_SetHookedKeys(iface, "f1 f2"));
    EXPECT_EQ("f1 f2", Get("mks/uiHookedKeys/keylist"));
    EXPECT_TRUE(MKSInterface_SetFullscreenDesktop(iface, 2));
    EXPECT_EQ("2", Get("mks/fullscreenDesktop"));
    EXPECT_TRUE(MKSInterface_SetAttemptReconnect(iface, TRUE));
    EXPECT_EQ("1", Get("mks/remote/attemptReconnect"));

    const struct {
        Bool (*set)(MKSInterface *, Bool);
        Bool (*get)(MKSInterface *);
        const char *node;
    } prefs[] = {
        {MKSInterface_SetGrabOnKeyPress, MKSInterface_GetGrabOnKeyPress, "grabOnKeyPress"},
        {MKSInterface_SetGrabOnMouseClick, MKSInterface_GetGrabOnMouseClick, "grabOnMouseClick"},
        {MKSInterface_SetGrabOnMouseEnter, MKSInterface_GetGrabOnMouseEnter, "motionGrab"},
        {MKSInterface_SetUngrabOnMouseLeave, MKSInterface_GetUngrabOnMouseLeave, "motionUngrab"},
        {MKSInterface_SetHideCursorOnUngrab, MKSInterface_GetHideCursorOnUngrab,
         "hideCursorOnUngrab"},
    };
    for (const auto &p : prefs) {
        for (Bool value : {TRUE, FALSE}) {
            EXPECT_TRUE(p.set(iface, value)) << p.node;
            EXPECT_EQ(value, p.get(iface)) << p.node;
            EXPECT_EQ(value ? "1" : "0", Get(std::string("mks/prefs/") + p.node));
        }
    }
}

TEST_F(MKSInterfaceTest, GrabAndWindowStateFromText)
{
    Create();
    LogCapture log;
    EXPECT_EQ(MKSIF_GRAB_INVALID, MKSInterface_GetGrabState(iface));
    EXPECT_EQ(MKSIF_WINDOW_UNKNOWN, MKSInterface_GetWindowState(iface));
    Set("mks/grabState/val", "ungrabbedSoft");
    EXPECT_EQ(MKSIF_GRAB_UNGRABBED_SOFT, MKSInterface_GetGrabState(iface));
    Set("mks/grabState/val", "grabbedMotion");  // declared, but not one of the three
    EXPECT_EQ(MKSIF_GRAB_INVALID, MKSInterface_GetGrabState(iface));
    EXPECT_TRUE(log.contains("Bad value for grabState: grabbedMotion"));
    Set("mks/windowState/val", "windowed");
    EXPECT_EQ(MKSIF_WINDOW_WINDOWED, MKSInterface_GetWindowState(iface));
    EXPECT_FALSE(MKSInterface_IsFullScreen(iface));
}

TEST_F(MKSInterfaceTest, GrabRequestsByReason)
{
    Create();
    responder->takeRequests = false;  // requests stay pending
    responder->TakeRequests("grabState");
    Set("mks/grabState/val", "ungrabbedHard");
    EXPECT_FALSE(MKSInterface_RequestGrab(iface, 0));
    EXPECT_FALSE(MKSInterface_RequestGrab(iface, 4));
    EXPECT_EQ("(unset)", Get("mks/grabState/new"));

    EXPECT_TRUE(MKSInterface_RequestGrab(iface, 2));
    std::string pending = Get("mks/grabState/new");
    EXPECT_NE("(unset)", pending);
    EXPECT_FALSE(MKSInterface_RequestGrab(iface, 2)) << "one request at a time";
    EXPECT_EQ(pending, Get("mks/grabState/new"));
    char count[16];
    int32 n = 0;
    Dudo_GetArrayCount(responder->ctx, (kMks + "grabState/req/#/").c_str(), &n);
    snprintf(count, sizeof count, "%d", n);
    EXPECT_STREQ("1", count);

    Set("mks/grabState/val", "grabbed");
    EXPECT_TRUE(MKSInterface_RequestGrab(iface, 0)) << "already grabbed";
}

TEST_F(MKSInterfaceTest, TakenRequestsAreRemoved)
{
    Create();
    responder->TakeRequests("grabState");
    responder->TakeRequests("windowState");
    Set("mks/grabState/val", "ungrabbedSoft");
    ASSERT_TRUE(MKSInterface_RequestGrab(iface, 0));
    ASSERT_TRUE(MKSInterface_RequestWindowState(iface, TRUE));
    RunUntil([&] {
        int32 grabs = -1, windows = -1;
        Dudo_GetArrayCount(responder->ctx, (kMks + "grabState/req/#/").c_str(), &grabs);
        Dudo_GetArrayCount(responder->ctx, (kMks + "windowState/req/#/").c_str(), &windows);
        return grabs == 0 && windows == 0;
    });
    std::sort(responder->taken.begin(), responder->taken.end());
    EXPECT_EQ((std::vector<std::string>{"grabState grabbed", "windowState fullScreen"}),
              responder->taken);
    EXPECT_TRUE(MKSInterface_IsGrabbed(iface));
    EXPECT_TRUE(MKSInterface_IsFullScreen(iface));
    int32 left = -1;
    Dudo_GetArrayCount(responder->ctx, (kMks + "grabState/req/#/").c_str(), &left);
    EXPECT_EQ(0, left);
    // The request watch is gone with the request: a new one can be made and taken.
    ASSERT_TRUE(MKSInterface_RequestWindowState(iface, FALSE));
    RunUntil([&] { return responder->taken.size() == 3; });
    EXPECT_EQ("windowState windowed", responder->taken.back());
}

TEST_F(MKSInterfaceTest, CommandsArePostedAndCleanedUp)
{
    Create();
    responder->AnswerCommands(kMks + "cmd", "done");
    responder->AnswerCommands(kMks + "remote/cmd", "error");
    const Rect rects[] = {{0, 0, 1024, 768}, {1024, 0, 1824, 600}};
    ASSERT_TRUE(MKSInterface_SetDisplayTopology(iface, rects, 2));
    ASSERT_TRUE(MKSInterface_SetDisplayTopology(iface, NULL, 0));
    ASSERT_TRUE(MKSInterface_RemoteReconnect(iface, TRUE, "server.example", "AB:CD"));
    char current[DUDO_PATH_BUF_SIZE];
    Dudo_GetCurrentPath(iface->ctx, current);
    EXPECT_EQ(kMks, current);

    // Before the VM process answers: the inputs as written.
    DudoCtxH c = responder->ctx;
    char first[DUDO_PATH_BUF_SIZE], second[DUDO_PATH_BUF_SIZE], ext[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, Dudo_GetNextSibling(c, (kMks + "cmd/##/").c_str(), first));
    std::string extents = std::string(first) + "op/setDisplayTopology/in/extents/#/";
    ASSERT_EQ(DUDO_S_OK, Dudo_GetNextSibling(c, extents.c_str(), ext));
    ASSERT_EQ(DUDO_S_OK, Dudo_GetNextSibling(c, ext, ext));
    char value[64];
    Dudo_Get(c, (std::string(ext) + "width").c_str(), value, sizeof value);
    EXPECT_STREQ("800", value);
    Dudo_Get(c, (std::string(ext) + "x").c_str(), value, sizeof value);
    EXPECT_STREQ("1024", value);
    ASSERT_EQ(DUDO_S_OK, Dudo_GetNextSibling(c, first, second));
    int32 none = -1;
    Dudo_GetArrayCount(c, (std::string(second) + "op/setDisplayTopology/in/extents/#/").c_str(),
                       &none);
    EXPECT_EQ(0, none) << "count 0 posts only op";
    char remote[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, Dudo_GetNextSibling(c, (kMks + "remote/cmd/##/").c_str(), remote));
    Dudo_Get(c, (std::string(remote) + "op/reconnect/in/sslHostname").c_str(), value,
             sizeof value);
    EXPECT_STREQ("server.example", value);

    auto commandsLeft = [&] {
        int32 a = -1, b = -1;
        Dudo_GetArrayCount(c, (kMks + "cmd/##/").c_str(), &a);
        Dudo_GetArrayCount(c, (kMks + "remote/cmd/##/").c_str(), &b);
        return a + b;
    };
    RunUntil([&] { return responder->commands.size() == 3 && commandsLeft() == 0; });
    EXPECT_EQ(3u, responder->commands.size());
    EXPECT_EQ(0, commandsLeft());
}

TEST_F(MKSInterfaceTest, ResolutionJobs)
{
    Create();
    EXPECT_EQ(0, MKSInterface_SetResolution(iface, 800, 600)) << "guest cannot resize";
    Set("guest/caps/resolutionSet", "1");
    Set("rux/execState/val", "poweredOff");
    LogCapture log;
    EXPECT_EQ(-1, MKSInterface_SetResolution(iface, 800, 600));
    EXPECT_FALSE(log.contains("Resolution change"));
    Set("rux/execState/val", "poweredOn");

    for (const char *status : {"done", "error"}) {
        Responder vm(db, poll);
        vm.AnswerJobs(status);
        events.clear();
        int32 id = MKSInterface_SetResolution(iface, 1280, 720);
        ASSERT_GT(id, 0) << status;
        const std::string want =
            "resolution " + std::to_string(id) + " " + (status[0] == 'd' ? "1" : "0");
        auto reported = [&] { return std::count(events.begin(), events.end(), want) == 1; };
        RunUntil(reported);
        EXPECT_TRUE(reported()) << want;
        int32 jobs = -1;
        Dudo_GetArrayCount(vm.ctx, (std::string(kVM) + "guest/resolutionSetJob/#/").c_str(),
                           &jobs);
        EXPECT_EQ(0, jobs) << "the job element goes";
    }
    EXPECT_TRUE(log.contains("Resolution set job failed"));
}

TEST_F(MKSInterfaceTest, MessageEventsAreAnswered)
{
    Create();
    MKSInterfaceMsg answer = {};
    answer.choice = 2;
    answer.suppress = 1;
    answerWith = &answer;
    const std::string ev = "mks/msg/event/#5/";
    Set(ev + "type", "question");
    Set(ev + "text", "Continue?");
    Set(ev + "choiceType", "custom");
    Set(ev + "defaultChoice", "1");
    Set(ev + "cancelChoice", "3");
    const char *texts[] = {"Yes", "No", "Later"};
    for (int i = 0; i < 3; i++) {
        std::string choice = ev + "choiceType/custom/choice/#" + std::to_string(i + 1) + "/";
        Set(choice + "id", std::to_string(10 + i));
        Set(choice + "text", texts[i]);
    }
    Set(ev + "id", "msg.continue");
    RunUntil([&] { return Get(ev + "input/suppress") == "1"; });
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("msg question [Continue?] custom 1 3 10:Yes 11:No 12:Later", events[0]);
    EXPECT_EQ("2", Get(ev + "input/choice"));
    EXPECT_EQ("1", Get(ev + "input/suppress"));
}

TEST_F(MKSInterfaceTest, DisplayTopologyOfScreens)
{
    Create();
    // The VM process chooses the numbers: a screen whose edges leave 32 bits or whose size
    // is negative is dropped, never wrapped or inverted.
    const struct {
        int x, y, w, h;
    } screens[] = {{0, 0, 1024, 768},   {2147483000, 0, 1000, 600},
                   {1024, 0, 800, 600}, {0, 2147483000, 800, 1000},
                   {-800, 0, 800, 600}, {10, 0, -20, 600},
                   {0, 10, 600, -20},   {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}};
    ASSERT_GE(Dudo_BeginTransaction(responder->ctx), 0);
    for (int i = 0; i < (int)(sizeof screens / sizeof screens[0]); i++) {
        std::string s = "mks/screen/#" + std::to_string(i + 1) + "/";
        Set(s + "root/x", std::to_string(screens[i].x));
        Set(s + "root/y", std::to_string(screens[i].y));
        Set(s + "size/width", std::to_string(screens[i].w));
        Set(s + "size/height", std::to_string(screens[i].h));
    }
    ASSERT_GE(Dudo_EndTransaction(responder->ctx, TRUE), 0);
    RunUntilEvents(1);
    Settle();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(
        "topology 4 {0,0,1024,768} {1024,0,1824,600} {-800,0,0,600} "
        "{-2147483648,-2147483648,-1,-1}",
        events.back());
}

TEST_F(MKSInterfaceTest, ConsoleWindows)
{
    Create();
    EXPECT_EQ(0, MKSInterface_GetMKSWindow(iface, 0)) << "no console";
    Set("mks/consoles/local/#1/uiWindow", "11");
    Set("mks/consoles/local/#1/mksWindow", "101");
    Set("mks/consoles/local/#2/uiWindow", "12");
    Set("mks/consoles/local/#2/mksWindow", "102");
    EXPECT_EQ(101, MKSInterface_GetMKSWindow(iface, 0));
    EXPECT_EQ(102, MKSInterface_GetMKSWindow(iface, 12));
    EXPECT_EQ(0, MKSInterface_GetMKSWindow(iface, 13));
}

TEST_F(MKSInterfaceTest, CreationChecksAndModuleLife)
{
    MKSInterfaceCallbacks cb = {};
    LogCapture log;
    EXPECT_EQ(nullptr, MKSInterface_CreateFromCtx(NULL, kVM, &cb, 0));
    EXPECT_EQ(nullptr, MKSInterface_CreateFromCtx(ctx, NULL, &cb, 0));
    EXPECT_TRUE(log.contains("MKSInterface_CreateFromCtx: Invalid argument(s)."));
    MKSInterface_Destroy(NULL);

    // Creating an interface needs the module's poll interface.
    MKSInterface_Exit();
    EXPECT_DEATH(MKSInterface_Create(kVM, &cb, 0), "NOT_IMPLEMENTED");

    // A second Exit, and an Exit before any Init, do nothing.
    EXPECT_TRUE(MKSInterface_Exit());
    EXPECT_TRUE(MKSInterface_Exit());
    EXPECT_TRUE(MKSInterface_Init(db, NULL));
    EXPECT_TRUE(MKSInterface_Exit());
    EXPECT_TRUE(MKSInterface_Init(db, poll));  // for TearDown
}


// A poll object that records its start (AddRef) and stop (Release) with the database's
// reference count at that moment.
struct RecordingPoll {
    IDudoPoll iface;
    DudoDbH db;
    std::vector<std::string> calls;
};

int32 RecordStart(IDudoPoll *poll)
{
    RecordingPoll *r = (RecordingPoll *)poll;
    r->calls.push_back("start " + std::to_string(r->db->_db->refCount));
    return 1;
}

int32 RecordStop(IDudoPoll *poll)
{
    RecordingPoll *r = (RecordingPoll *)poll;
    r->calls.push_back("stop " + std::to_string(r->db->_db->refCount));
    return 0;
}

TEST_F(MKSInterfaceTest, SetUpHoldsOneDatabaseReferenceAndStopsThePollFirst)
{
    MKSInterface_Exit();
    int32 base = db->_db->refCount;
    RecordingPoll first = {{RecordStart, RecordStop, NULL, NULL, NULL, NULL}, db, {}};
    RecordingPoll second = {{RecordStart, RecordStop, NULL, NULL, NULL, NULL}, db, {}};
    const std::string held = std::to_string(base + 1);

    EXPECT_TRUE(MKSInterface_Init(db, &first.iface));
    EXPECT_EQ(db->_db->refCount, base + 1);
    // A second set-up stops and releases what the first one stored.
    EXPECT_TRUE(MKSInterface_Init(db, &second.iface));
    EXPECT_EQ(db->_db->refCount, base + 1);
    EXPECT_TRUE(MKSInterface_Exit());
    EXPECT_EQ(db->_db->refCount, base);
    EXPECT_EQ(first.calls, (std::vector<std::string>{"start " + held, "stop " + held}));
    EXPECT_EQ(second.calls, (std::vector<std::string>{"start " + held, "stop " + held}));

    EXPECT_TRUE(MKSInterface_Init(db, poll));  // for TearDown
}

}  // namespace
