// The converter client against the server stand-in: the login and the service's calls cross TLS
// to qor-server at "/converter", which answers from the test's fixture; a task's progress is
// played in the test through the managed-object stand-in's hooks.
#include "cuiConverterMOREL.h"

#include "cuiCertificateCheck.h"
#include "cuiCnx.h"
#include "gmorelObject.h"
#include "gmorelProperty.h"
#include "guestOsInfo.h"
#include "hostinfo.h"
#include "libgmorel.h"
#include "logCapture.h"
#include "netTestSupport.h"
#include "pollRegistry.h"
#include "pollTestLoop.h"
#include "qorServerPeer.h"
#include "unicode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using ombrix::test::LogCapture;
using ombrix::test::QorServer;
using ombrix::test::TestCert;

const char kNoConnect[] = "Unable to connect to remote PC";
// Expected both when a task fails before a fault was recorded and when the service's answer brings
// no task.
const char kUnknownError[] = "The migration has ended unexpectedly.";

// Answers the certificate questions inside the call itself, so no login in these tests waits for a
// user. It stores nothing, so no thumbprint carries over from one login to the next.
class AcceptingCheck : public cui::CertificateCheck {
protected:
    void AskUser(const std::vector<utf::string> &, const unsigned char *, size_t,
                 const AcceptSlot &accept, const sigc::slot<void> &) override
    {
        accept(false);
    }
    // Goes on at once; a slot left uncalled would leave whoever asked waiting.
    void ReportError(const utf::string &, const sigc::slot<void> &done) override { done(); }
    utf::string GetStoredThumbprint(const utf::string &) override { return ""; }
    void StoreThumbprint(const utf::string &, const utf::string &) override {}
};

// Returns a new reference, which the caller has to drop.
GObject *New(GType type)
{
    return (GObject *)g_object_new(type, nullptr);
}

// Sets an object property and drops the caller's reference to value.
void SetTaking(GObject *object, const char *name, GObject *value)
{
    // The property holds a reference of its own once it is set, so value lives on through object
    // after the unref.
    g_object_set(object, name, value, nullptr);
    g_object_unref(value);
}

// The lines of an answer: "result" and the properties below it.
std::string OsInfo(const char *guestOsId)
{
    // With a null id the whole osVersion object is left out, not just its id, which gives the
    // answer without an OS version.
    std::string lines = "result=TesselConverterInfoOsInfo\n";
    if (guestOsId != nullptr) {
        lines +=
            "result.osVersion=TesselConverterInfoOsVersion\n"
            "result.osVersion.guestOsId=" +
            std::string(guestOsId) + "\n";
    }
    return lines;
}

// Builds the answer with a list of disks and an independent list of volumes. The client adds up
// the volumes, so {100, 250} is reported as 350 bytes used, while the disk ids come back in the
// spec of a later conversion.
std::string ComputerInfo(std::vector<const char *> disks, std::vector<gint64> used)
{
    std::string lines =
        "result=TesselConverterInfoComputerInfo\n"
        "result.storage=TesselConverterInfoStorageInfo\n";
    for (size_t i = 0; i < disks.size(); i++) {
        std::string key = "result.storage.disk." + std::to_string(i);
        // An element is announced by its type and then given its properties, so disk 1 becomes
        // "result.storage.disk.1=..." followed by "result.storage.disk.1.diskId=...".
        lines += key + "=TesselConverterInfoDiskInfo\n" + key + ".diskId=" + disks[i] + "\n";
    }
    for (size_t i = 0; i < used.size(); i++) {
        std::string key = "result.storage.volume." + std::to_string(i);
        lines += key + "=TesselConverterInfoVolumeInfo\n" + key +
                 ".spaceUsedInBytes=" + std::to_string(used[i]) + "\n";
    }
    return lines;
}

std::string CreatedTask(const std::string &id)
{
    // The "@id" is the name under which the tests later find the client's task object with
    // gmorel_test_find_object.
    return "result=TesselConverterTaskCreateResult\n"
           "result.task=TesselConverterTaskTask\n"
           "result.task.@id=" +
           id + "\n";
}

// Builds a task info and takes over the caller's reference to error. In these tests state 2 ends a
// conversion with done and state 3 with abort, while 1 and 4 report nothing.
GObject *Info(int progress, int remaining, int state, GObject *error = nullptr)
{
    GObject *info =
        (GObject *)g_object_new(tessel_converter_task_task_info_get_type(), "progress", progress,
                                "estimatedTimeRemaining", remaining, "state", state, nullptr);
    if (error != nullptr) {
        SetTaking(info, "error", error);
    }
    return info;
}

GObject *Fault(GType type, const char *message)
{
    // The new reference is meant to be handed to Info, which drops it.
    return (GObject *)g_object_new(type, "message", message, nullptr);
}

// What the client reported, in order.
struct Outcome {
    // All slots append to this one list, so a single comparison checks the order of the reports
    // and that there are no extra ones.
    std::vector<std::string> events;
    bool cancelled = false;
    std::string error;
    cui::Converter::MachineInfo info;

    // The slots made here and below hold this, so an Outcome must stay where it is until the last
    // of them can have been called.
    cui::AbortSlot Abort()
    {
        return [this](bool c, const cui::Error &e) {
            cancelled = c;
            error = e.what();
            events.push_back("abort");
        };
    }
    cui::DoneSlot Done()
    {
        return [this] { events.push_back("done"); };
    }
    cui::Converter::QueryDoneSlot Queried()
    {
        return [this](const cui::Converter::MachineInfo &i) {
            info = i;
            events.push_back("done");
        };
    }
    cui::Converter::ProgressSlot Progress()
    {
        return [this](int32 code, const utf::string &text, uint32 seconds) {
            // A report is written as code, quoted text and seconds, so 55 percent with no text is
            // "55 '' 0".
            events.push_back(std::to_string(code) + " '" + text.c_str() + "' " +
                             std::to_string(seconds));
        };
    }
    bool Ended() const
    {
        // Progress reports may come before the end, so the whole list is searched and entries
        // other than done and abort are passed over.
        for (const std::string &e : events) {
            if (e == "done" || e == "abort") {
                return true;
            }
        }
        return false;
    }
};

// Gives each test its own poll loop, server and client. The strings os, computer, created and
// updates describe what the server answers; a test changes them, calls Answer to send them, and
// then drives the client through Query or ConvertWithTask.
class ConverterMORELTest : public testing::Test {
protected:
    void SetUp() override
    {
        Unicode_Init(0, NULL, NULL);
        // The loop comes first because the server, the client and their timers run on it.
        loop = std::make_unique<ombrix::test::OwnPollLoop>();
        gmorel::Init();
        // Registers a pointer to a member of this fixture, which is why TearDown has to withdraw
        // it.
        cui::SetCertificateCheck(&check);
        server = std::make_unique<QorServer>(QOR_SERVER_PEER, cert);
        server->Login("admin", "srv-pw");
        // The fixture has to be in place before a client logs in, since it also describes the
        // service's content.
        Answer();
        converter =
            std::make_unique<cui::ConverterMOREL>(server->Address().c_str(), "admin", "srv-pw");
    }
    void TearDown() override
    {
        // The client goes before the connections it uses are released.
        converter.reset();
        Outcome all;
        // Releasing the connections finishes later through a slot, so the loop runs until the
        // result has come and no connection is being made. Otherwise a session could carry over
        // into the next test.
        cui::GetCnxMgr()->ReleaseAll(all.Abort(), all.Done());
        EXPECT_TRUE(RunUntil([&] { return all.Ended() && !cui::GetCnxMgr()->IsConnecting(); }));
        // Timers that are already due still run while the fixture's objects and the loop exist.
        RunDueTimers();
        // Drops the references that ConvertWithTask and the tests took to keep tasks beyond the
        // client's end.
        for (GObject *task : tasks) {
            g_object_unref(task);
        }
        cui::SetCertificateCheck(nullptr);
        server.reset();
        loop.reset();
    }

    // Runs the main loop until done() holds and returns false after ms milliseconds. The condition
    // is tested first, so nothing is dispatched if it already holds.
    bool RunUntil(const std::function<bool()> &done, int ms = 10000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            // The bounded wait lets the condition and the deadline be looked at again even if no
            // event comes.
            Poll_LoopTimeout(FALSE, nullptr, POLL_CLASS_MAIN, 10000);
        }
        return true;
    }
    // Every timer due now has run once a timer posted now fires.
    void RunDueTimers()
    {
        bool fired = false;
        // The callback is a plain function pointer, so the lambda may not capture and gets the
        // flag through its data argument.
        Poll_CB_RTime([](void *data) { *(bool *)data = true; }, &fired, 0, FALSE, nullptr);
        EXPECT_TRUE(RunUntil([&] { return fired; }));
    }

    // The service's content and its answers, for the logins and calls that follow.
    std::string FixtureFor() const
    {
        // A name in brackets opens the answer to that method; the lines after it are the answer.
        // The ids "queries" and "tasks" are those that Queries and TaskManager look up. updates
        // comes last, because it may open sections of its own, such as "[update task-0]".
        return "about.productLineId=serverline\nabout.version=2.5\n"
               "content=TesselConverterServiceInstanceContent\n"
               "content.queryManager=TesselConverterQueryManager\n"
               "content.queryManager.@id=queries\n"
               "content.taskManager=TesselConverterTaskTaskManager\n"
               "content.taskManager.@id=tasks\n"
               "[queryOsInfo]\n" +
               os + "[queryComputerInfo]\n" + computer + "[createTask]\n" + created +
               "[cancel]\n[load]\n[update]\n" + updates;
    }
    // The server keeps the text of the last call, so changing os, computer, created or updates has
    // no effect until this runs again. Without an argument the fixture's own server is meant.
    void Answer(const QorServer *to = nullptr) { (to ? to : server.get())->Fixture(FixtureFor()); }
    static GObject *Queries() { return gmorel_test_find_object("queries"); }
    static GObject *TaskManager() { return gmorel_test_find_object("tasks"); }

    // Runs one query to its end. The ASSERT leaves just this helper on a timeout, so callers still
    // have to check the events.
    void Query(Outcome &outcome, const char *password = "src-pw")
    {
        converter->QueryPhysicalMachine("pc.example", "ann", password, outcome.Abort(),
                                        outcome.Queried());
        ASSERT_TRUE(RunUntil([&] { return outcome.Ended(); }));
        RunDueTimers();  // nothing more arrives
    }
    // Returns without running the loop. Callers wait themselves, which lets them also look at what
    // is reported during the call.
    void Convert(Outcome &outcome)
    {
        converter->ConvertPhysicalMachine("pc.example", "ann", "src-pw", "\\\\mac\\share", "PC",
                                          "macuser", "net-pw", "rux-7", outcome.Abort(),
                                          outcome.Done(), outcome.Progress());
    }
    // Starts a conversion whose task the service creates, and runs until it is watched.
    GObject *ConvertWithTask(Outcome &outcome)
    {
        // The number of tasks kept so far makes the id unique within a test: "task-0", then
        // "task-1". A lookup therefore cannot return the task of an earlier conversion.
        std::string id = "task-" + std::to_string(tasks.size());
        created = CreatedTask(id);
        Answer();
        Convert(outcome);
        // The object may exist before it has been loaded, so both are waited for.
        EXPECT_TRUE(RunUntil([&] {
            GObject *task = gmorel_test_find_object(id.c_str());
            return task != nullptr && gmorel_managed_object_is_loaded(task);
        }));
        RunDueTimers();  // the load has reported
        GObject *task = gmorel_test_find_object(id.c_str());
        if (task != nullptr) {
            tasks.push_back((GObject *)g_object_ref(task));  // beyond the client's end
        }
        return task;
    }
    // The task spec of the last task creation, followed along a path of object properties.
    GObject *Spec(std::vector<const char *> path)
    {
        // Starts at the spec argument of createTask; an empty path returns the spec itself, and
        // {"source", "location"} reads its source and then that object's location. A null on the
        // way ends the walk with null.
        GObject *object = gmorel_test_get_argument(TaskManager(), "createTask");
        for (const char *name : path) {
            if (object == nullptr) {
                return nullptr;
            }
            GObject *next = nullptr;
            g_object_get(object, name, &next, nullptr);
            // g_object_get hands out a new reference. It is dropped at once because the parent
            // keeps the object, so the result is borrowed and callers must not unref it.
            if (next != nullptr) {
                g_object_unref(next);  // the computer description holds it
            }
            object = next;
        }
        return object;
    }

    TestCert cert{"127.0.0.1"};
    AcceptingCheck check;
    std::unique_ptr<ombrix::test::OwnPollLoop> loop;
    std::unique_ptr<QorServer> server;
    std::unique_ptr<cui::ConverterMOREL> converter;
    // The answers until a test changes them: a known guest, no disks or volumes, and a task that
    // is created without trouble.
    std::string os = OsInfo("windows7"), computer = ComputerInfo({}, {}),
                created = CreatedTask("task");
    std::string updates;  // sections for "update" calls on single objects
    std::vector<GObject *> tasks;
};

// Follows a first query through probe, login and both calls, then a second one on the open
// session, and finally a conversion that shows which disks were remembered.
TEST_F(ConverterMORELTest, QueryProbesConnectsAndReadsTheMachine)
{
    computer = ComputerInfo({"disk-0", "disk-1"}, {100, 250});
    Answer();
    // The address becomes known through the first query's probe, so it is still empty here.
    EXPECT_EQ(converter->GetClientAddress(), "");
    LogCapture log;
    Outcome outcome;
    Query(outcome);
    EXPECT_EQ(outcome.events, std::vector<std::string>{"done"});
    EXPECT_EQ(outcome.info.guestOS, "windows7");
    // The sum of both volumes, 100 + 250.
    EXPECT_EQ(outcome.info.spaceUsed, 350u);
    EXPECT_EQ(converter->GetClientAddress(), "127.0.0.1");
    // One GET for the login, then the two calls in this order. The exact comparison also rules out
    // further requests.
    const std::string queried =
        "GET /converter\nPOST /converter queryOsInfo\nPOST /converter queryComputerInfo\n";
    EXPECT_EQ(server->Requests(), queried);
    // Both calls have to name the same source PC with the same credentials.
    for (const char *call : {"queryOsInfo", "queryComputerInfo"}) {
        SCOPED_TRACE(call);
        EXPECT_EQ(gmorel_test_count_calls(Queries(), call), 1);
        GObject *location = nullptr;
        // Reading the property gives a reference, which is dropped at the end of the loop body.
        g_object_get(gmorel_test_get_argument(Queries(), call), "location", &location, nullptr);
        ASSERT_NE(location, nullptr);
        EXPECT_EQ(gmorel::GetStringProperty(location, "hostname"), "pc.example");
        EXPECT_EQ(gmorel::GetStringProperty(location, "username"), "ann");
        EXPECT_EQ(gmorel::GetStringProperty(location, "password"), "src-pw");
        g_object_unref(location);
    }
    // Neither the source PC's password nor the server's may turn up in the log.
    EXPECT_EQ(log.count("src-pw"), 0u);
    EXPECT_EQ(log.count("srv-pw"), 0u);

    // Connected: no probe, no second login, the lists afresh.
    computer = ComputerInfo({"disk-9"}, {7});
    // From here on the same client answers a query with new data.
    Answer();
    Outcome again;
    Query(again);
    EXPECT_EQ(again.events, std::vector<std::string>{"done"});
    // 7 and not 357: the sum starts afresh with each query.
    EXPECT_EQ(again.info.spaceUsed, 7u);
    // Only the two calls are added, so the session was used again without another GET.
    EXPECT_EQ(server->Requests(),
              queried + "POST /converter queryOsInfo\nPOST /converter queryComputerInfo\n");
    Outcome conversion;
    // The disk list is not part of MachineInfo, so it takes a conversion to see it.
    ConvertWithTask(conversion);
    GObject *disks = Spec({"conversionParams", "cloningParams", "storageParams"});
    ASSERT_NE(disks, nullptr);
    std::vector<std::string> ids;
    for (const auto &disk : gmorel::GetObjectsProperty(disks, "targetDiskParams")) {
        ids.push_back(gmorel::GetStringProperty(disk->gobj(), "sourceDiskId").c_str());
        EXPECT_EQ(gmorel::GetStringProperty(disk->gobj(), "diskType"), "twoGbSparse");
    }
    // The disks of the first query, disk-0 and disk-1, must not be left in the list.
    EXPECT_EQ(ids, std::vector<std::string>{"disk-9"});
}

TEST_F(ConverterMORELTest, SessionEndedByTheServerIsOpenedAgain)
{
    // The server ends the session with the computer query, which itself is still answered.
    server->Control("on queryComputerInfo end\n");
    Outcome first;
    Query(first);
    EXPECT_EQ(first.events, std::vector<std::string>{"done"});
    // The next query must find the old connection closed, or it might still try to use it.
    ASSERT_TRUE(RunUntil([&] { return !cui::GetCnxMgr()->IsConnecting(); }));
    RunDueTimers();  // the ended session's connection is gone
    Outcome second;
    Query(second);
    EXPECT_EQ(second.events, std::vector<std::string>{"done"});
    // The second GET shows that the client logged in again instead of failing on the ended
    // session.
    EXPECT_EQ(
        server->Requests(),
        std::string(
            "GET /converter\nPOST /converter queryOsInfo\nPOST /converter queryComputerInfo\n") +
            "GET /converter\nPOST /converter queryOsInfo\nPOST /converter queryComputerInfo\n");
}

// Missing parts of an answer are not failures: the query still reports done, with "other" for an
// unknown guest and 0 for storage that was not described. What did arrive is kept, such as 3 + 4 =
// 7 in the second row.
TEST_F(ConverterMORELTest, QueryAnswersWithoutParts)
{
    struct {
        const char *name;
        std::string os, computer;
        const char *guestOS;
        uint64 spaceUsed;
    } cases[] = {
        {"no OS result", "", ComputerInfo({"d"}, {5}), "other", 5},
        {"no OS version", OsInfo(nullptr), ComputerInfo({}, {3, 4}), "other", 7},
        {"no computer result", OsInfo("winXPHome"), "", "winXPHome", 0},
        {"no storage", OsInfo("winXPHome"), "result=TesselConverterInfoComputerInfo\n", "winXPHome",
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        os = c.os;
        computer = c.computer;
        Answer();
        Outcome outcome;
        Query(outcome);
        EXPECT_EQ(outcome.events, std::vector<std::string>{"done"});
        EXPECT_EQ(outcome.info.guestOS, c.guestOS);
        EXPECT_EQ(outcome.info.spaceUsed, c.spaceUsed);
    }
}

// Each row breaks one step of a query, from the connection and login to either call or the reading
// of its answer. All must end in a single abort with the row's text.
TEST_F(ConverterMORELTest, QueryFailures)
{
    struct {
        const char *name;
        const char *control;
        bool cancelled;
        bool refusedPort;
        const char *error;
        // The last two members have defaults, so a row states them only when the OS answer or the
        // login is what goes wrong.
        std::string os = OsInfo("windows7");
        const char *login = "srv-pw";  // the password the server lets in
    } cases[] = {
        {"OS query fault", "on queryOsInfo fault method The PC refused.\n", false, false,
         "The PC refused."},
        {"computer query fault", "on queryComputerInfo fault method The PC refused.\n", false,
         false, "The PC refused."},
        {"query cancelled", "on queryOsInfo fault canceled The PC refused.\n", true, false,
         "The PC refused."},
        {"OS query refused", "on queryOsInfo status 404\n", false, false, "HTTP error 404"},
        {"garbage OS answer", "on queryOsInfo garbage\n", false, false,
         "The server's answer is not HTTP."},
        {"cut computer answer", "on queryComputerInfo cut\n", false, false,
         "The server closed the connection before answering."},
        {"OS answer of an unknown type", "", false, false, "The server's answer is not understood.",
         "result=NoSuchInfo\n"},
        {"OS answer with a bad number", "", false, false, "The server's answer is not understood.",
         "result=TesselConverterInfoComputerInfo\nresult.storage=TesselConverterInfoStorageInfo\n"
         "result.storage.volume.0=TesselConverterInfoVolumeInfo\n"
         "result.storage.volume.0.spaceUsedInBytes=12x\n"},
        {"login refused", "status 404\n", false, false, "HTTP error 404"},
        {"garbage login answer", "garbage\n", false, false, "The server's answer is not HTTP."},
        {"cut login answer", "cut\n", false, false,
         "The server closed the connection before answering."},
        {"no server", "", false, true, kNoConnect},
        {"wrong password for the service", "", false, false,
         "Cannot complete login due to an incorrect user name or password.", OsInfo("windows7"),
         "other-pw"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A server of its own keeps the row's control line and password from affecting the next
        // row.
        auto fresh = std::make_unique<QorServer>(QOR_SERVER_PEER, cert);
        fresh->Control(c.control);
        // In the last row this differs from the "srv-pw" that the client sends, so the service
        // turns the login down.
        fresh->Login("admin", c.login);
        os = c.os;
        Answer(fresh.get());
        std::string address = fresh->Address();
        // Here the client is pointed at a port that refuses connections, and the row's server is
        // not contacted.
        if (c.refusedPort) {
            ombrix::test::RefusingPort refused;
            address = "127.0.0.1:" + std::to_string(refused.port());
        }
        // The server address is given to the constructor, so each row needs a new client.
        converter = std::make_unique<cui::ConverterMOREL>(address.c_str(), "admin", "srv-pw");
        Outcome outcome;
        Query(outcome);
        EXPECT_EQ(outcome.events, std::vector<std::string>{"abort"});
        EXPECT_EQ(outcome.error, c.error);
        // True just for the row whose fault is of the cancelled kind; the text of that fault is
        // passed on all the same.
        EXPECT_EQ(outcome.cancelled, c.cancelled);
        // The client and its connection go before fresh is destroyed at the end of the row, so the
        // next login starts without a leftover session.
        converter.reset();
        Outcome all;
        cui::GetCnxMgr()->ReleaseAll(all.Abort(), all.Done());
        ASSERT_TRUE(RunUntil([&] { return all.Ended() && !cui::GetCnxMgr()->IsConnecting(); }));
    }
}

// An answer that arrives slowly or late has to give the same result as a prompt one.
TEST_F(ConverterMORELTest, SlowAndLateAnswersComplete)
{
    server->Control("on queryOsInfo slow\non queryComputerInfo delay 300\n");
    computer = ComputerInfo({"d"}, {9});
    Answer();
    Outcome outcome;
    Query(outcome);
    EXPECT_EQ(outcome.events, std::vector<std::string>{"done"});
    EXPECT_EQ(outcome.info.guestOS, "windows7");
    EXPECT_EQ(outcome.info.spaceUsed, 9u);
}

// Starts a second query before the loop has run at all, so the first is certain to be under way.
TEST_F(ConverterMORELTest, SecondQueryWhileOneRunsIsRefused)
{
    Outcome first, second;
    converter->QueryPhysicalMachine("pc.example", "ann", "pw", first.Abort(), first.Queried());
    // Another host and user than the first, so that the argument checked below tells which query
    // was sent.
    converter->QueryPhysicalMachine("other.example", "bob", "pw2", second.Abort(),
                                    second.Queried());
    // The refusal arrives inside the call; the loop has not turned yet.
    EXPECT_EQ(second.events, std::vector<std::string>{"abort"});
    EXPECT_FALSE(second.cancelled);
    EXPECT_EQ(second.error, "The remote PC is still being examined.");
    ASSERT_TRUE(RunUntil([&] { return first.Ended(); }));
    RunDueTimers();
    // The refused call must leave the slots and the arguments of the running query alone.
    EXPECT_EQ(first.events, std::vector<std::string>{"done"});
    EXPECT_EQ(second.events, std::vector<std::string>{"abort"});
    GObject *location = nullptr;
    g_object_get(gmorel_test_get_argument(Queries(), "queryOsInfo"), "location", &location,
                 nullptr);
    EXPECT_EQ(gmorel::GetStringProperty(location, "hostname"), "pc.example");
    g_object_unref(location);
}

// Converts without a query before it, so neither guest nor disks are known, and checks the spec
// that is sent with fallback values.
TEST_F(ConverterMORELTest, ConversionOfAnUnqueriedClientSendsTheTableDefaults)
{
    Outcome outcome;
    ConvertWithTask(outcome);
    EXPECT_EQ(converter->GetClientAddress(), "");  // no probe
    // Compared as a prefix, since update requests for the task may already follow the load.
    EXPECT_EQ(server->Requests().rfind("GET /converter\nPOST /converter createTask\n"
                                       "POST /converter load\n",
                                       0),
              0u);
    GObject *spec = Spec({});
    ASSERT_NE(spec, nullptr);
    EXPECT_FALSE(gmorel::GetBoolProperty(spec, "installAgent"));
    EXPECT_FALSE(gmorel::GetBoolProperty(spec, "shutdownSource"));
    EXPECT_FALSE(gmorel::GetBoolProperty(spec, "uninstallAgent"));
    // The property counts as set, which differs from leaving an optional one out.
    EXPECT_TRUE(gmorel::IsOptionalSet(spec, "startDelay"));
    GObject *source = Spec({"source", "location"});
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(gmorel::GetStringProperty(source, "hostname"), "pc.example");
    EXPECT_EQ(gmorel::GetStringProperty(source, "password"), "src-pw");
    GObject *conversion = Spec({"conversionParams"});
    EXPECT_EQ(gmorel::GetIntProperty(conversion, "doClone"), 1);
    EXPECT_FALSE(gmorel::GetBoolProperty(conversion, "doCustomize"));
    EXPECT_TRUE(gmorel::GetBoolProperty(conversion, "doInstallTools"));
    EXPECT_TRUE(gmorel::GetBoolProperty(conversion, "doReconfig"));
    GObject *target = Spec({"conversionParams", "cloningParams", "target"});
    EXPECT_EQ(gmorel::GetStringProperty(target, "name"), "PC");
    EXPECT_EQ(gmorel::GetStringProperty(target, "productVersion"), "rux-7");
    GObject *location = Spec({"conversionParams", "cloningParams", "target", "location"});
    EXPECT_EQ(gmorel::GetStringProperty(location, "directory"), "\\\\mac\\share");
    EXPECT_EQ(gmorel::GetStringProperty(location, "networkUsername"), "macuser");
    EXPECT_EQ(gmorel::GetStringProperty(location, "networkPassword"), "net-pw");
    GObject *hardware = Spec({"conversionParams", "cloningParams", "basicHardwareParams"});
    // With no guest known the hardware falls back to one CPU and 1024 MB.
    EXPECT_EQ(gmorel::GetIntProperty(hardware, "numCPUs"), 1);
    EXPECT_EQ(gmorel::GetInt64Property(hardware, "memoryMB"), 1024);
    GObject *storage = Spec({"conversionParams", "cloningParams", "storageParams"});
    EXPECT_TRUE(gmorel::GetObjectsProperty(storage, "targetDiskParams").empty());
    // The empty disk list is sent as a set property, while the controller type is left unset.
    EXPECT_TRUE(gmorel::IsOptionalSet(storage, "targetDiskParams"));
    EXPECT_FALSE(gmorel::IsOptionalSet(storage, "diskControllerType"));
}

// After a query the guest it reported decides the disk controller and the memory in the
// conversion's spec.
TEST_F(ConverterMORELTest, GuestDefaultsChooseControllerAndMemory)
{
    unsigned int minPages = 0, pages = 0, freePages = 0;
    bool known = Hostinfo_GetMemoryInfoInPages(&minPages, &pages, &freePages);
    // The recommended memory depends on the host, so the test takes the host's memory as input and
    // passes null if it cannot be read.
    uint64 hostMB = cui::ConverterHostMemoryMB(known ? &pages : nullptr);
    struct {
        const char *guest;
        const char *controller;
    } cases[] = {
        {"windows7", "scsiLsiLogicSAS"},
        {"WINXPHOME", "scsiBusLogic"},  // names match without regard to case
        {"winNetStandard", "scsiLsiLogic"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.guest);
        GuestOsInfo expected;
        // The expected memory is looked up here because a fixed number would hold on some hosts
        // and not on others.
        ASSERT_TRUE(GuestOsInfo_Lookup(0, c.guest, hostMB, &expected));
        os = OsInfo(c.guest);
        Answer();
        Outcome queried;
        Query(queried);
        ASSERT_EQ(queried.events, std::vector<std::string>{"done"});
        Outcome outcome;
        ConvertWithTask(outcome);
        GObject *storage = Spec({"conversionParams", "cloningParams", "storageParams"});
        EXPECT_EQ(gmorel::GetStringProperty(storage, "diskControllerType"), c.controller);
        GObject *hardware = Spec({"conversionParams", "cloningParams", "basicHardwareParams"});
        EXPECT_EQ(gmorel::GetInt64Property(hardware, "memoryMB"),
                  gint64(expected.recommendedMemoryMB));
        // The row's conversion has not ended, and a client refuses a second one while the first
        // runs. A new client lets the next row start.
        converter =
            std::make_unique<cui::ConverterMOREL>(server->Address().c_str(), "admin", "srv-pw");
    }
}

// Changes the task's objects directly and expects each report within the setter call, so the loop
// is not run in between.
TEST_F(ConverterMORELTest, TaskProgressPhasesAndSuccess)
{
    Outcome outcome;
    GObject *task = ConvertWithTask(outcome);
    EXPECT_TRUE(outcome.events.empty());  // no info yet
    SetTaking(task, "info", Info(10, 0, 1));
    // The first info object reports its progress; a remaining time of 0 and state 1 add nothing.
    EXPECT_EQ(outcome.events, std::vector<std::string>{"10 '' 0"});
    outcome.events.clear();

    GObject *info = nullptr;
    // Keeps a reference of the test's own, because the object is still changed after the client
    // has let it go.
    g_object_get(task, "info", &info, nullptr);
    g_object_set(info, "estimatedTimeRemaining", 1, nullptr);
    g_object_set(info, "estimatedTimeRemaining", 0, nullptr);
    g_object_set(info, "progress", 55, nullptr);
    g_object_set(info, "state", 4, nullptr);
    // Four changes make two reports: a remaining time of 1 comes with code -2 and 55 percent as
    // itself, while going back to 0 and state 4 are silent.
    EXPECT_EQ(outcome.events, (std::vector<std::string>{"-2 '' 1", "55 '' 0"}));
    outcome.events.clear();

    // The type functions are stored instead of their values, because a GType is registered at run
    // time.
    struct {
        GType (*type)();
        const char *text;
    } phases[] = {
        {tessel_converter_event_vm_created_event_get_type, "Preparing migration..."},
        {tessel_converter_event_updating_boot_sectors_event_get_type, "Copying disks..."},
        {tessel_converter_event_reconfiguration_applying_reconfigurations_get_type,
         "Preparing your virtual machine..."},
        {tessel_converter_event_customization_connecting_to_target_vm_event_get_type,
         "Preparing your virtual machine..."},
        {tessel_converter_event_customization_completed_event_get_type,
         "Finishing up migration..."},
        {tessel_converter_event_task_failed_event_get_type, ""},
        {tessel_converter_event_event_get_type, ""},
    };
    std::vector<std::string> expected;
    for (const auto &phase : phases) {
        GObject *event = New(phase.type());
        gmorel_test_task_add_event(task, event);
        g_object_unref(event);
        // A task event is reported with code -1 and the text of its phase. Types without a phase,
        // like the last two rows, give an empty text.
        expected.push_back(std::string("-1 '") + phase.text + "' 0");
    }
    EXPECT_EQ(outcome.events, expected);
    outcome.events.clear();

    // State 2 ends the conversion with one done and no further progress report.
    g_object_set(info, "state", 2, nullptr);
    EXPECT_EQ(outcome.events, std::vector<std::string>{"done"});
    // The conversion has ended: later changes report nothing.
    g_object_set(info, "state", 3, nullptr);
    // Both changes go to the object the client was watching, so a handler left connected would
    // show up in the list.
    g_object_set(info, "progress", 99, nullptr);
    EXPECT_EQ(outcome.events, std::vector<std::string>{"done"});
    g_object_unref(info);
}

// Plays the same kind of progress through the server's answers to update, so the parsing and the
// order of reports within one update are covered as well.
TEST_F(ConverterMORELTest, TaskProgressFromTheServer)
{
    Outcome outcome;
    ASSERT_NE(ConvertWithTask(outcome), nullptr);
    // Addressed to task-0, the first task of this test. The lines of a step are appended, so the
    // last step's state=2 comes after the state=1 given here and takes its place.
    const std::string task =
        "[update task-0]\nresult=TesselConverterTaskTask\n"
        "result.info=TesselConverterTaskTaskInfo\nresult.info.state=1\n";
    struct {
        // A step holds the whole task and not a difference. The second step repeats progress 10,
        // and only the new remaining time is reported.
        const char *lines;  // the task as the server has it now
        std::vector<std::string> reported;
    } steps[] = {
        {"result.info.progress=10\n", {"10 '' 0"}},
        {"result.info.progress=10\nresult.info.estimatedTimeRemaining=1\n", {"-2 '' 1"}},
        {"result.info.progress=30\nresult.info.estimatedTimeRemaining=0\n"
         "result.event.0=TesselConverterEventVmCreatedEvent\n"
         "result.event.1=TesselConverterEventUpdatingBootSectorsEvent\n",
         {"30 '' 0", "-1 'Preparing migration...' 0", "-1 'Copying disks...' 0"}},
        {"result.info.progress=100\nresult.info.state=2\n", {"100 '' 0", "done"}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.lines);
        outcome.events.clear();
        updates = task + step.lines;
        Answer();
        // Waits for as many reports as expected; the timers run afterwards give a surplus one the
        // chance to show.
        ASSERT_TRUE(RunUntil([&] { return outcome.events.size() >= step.reported.size(); }));
        RunDueTimers();
        EXPECT_EQ(outcome.events, step.reported);
    }
    EXPECT_NE(server->Requests().find("POST /converter update\n"), std::string::npos);
}

// Checks which message a failed task ends with. The state is handled before the error of the same
// info object, so a fault that arrives together with state 3 is too late, and the text comes from
// a fault recorded earlier or is the general one.
TEST_F(ConverterMORELTest, TaskFaults)
{
    struct {
        const char *name;
        // When set, an update with state 1 brings a fault first, and the failing update follows
        // with another message.
        bool faultFirst;  // a fault on an earlier info object
        GType (*type)();
        const char *error;
        size_t logged;
    } cases[] = {
        {"state before error", false, gmorel_fault_get_type, kUnknownError, 1},
        {"recorded fault", true, gmorel_fault_get_type, "The disk is full.", 1},
        {"clone preparation", true,
         tessel_converter_agent_internal_fault_clone_preparation_fault_get_type,
         "An error occurred while creating the virtual machine. If you have enabled System "
         "Preferences -> Security -> Firewall, disable the firewall while migrating your PC.",
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        converter =
            std::make_unique<cui::ConverterMOREL>(server->Address().c_str(), "admin", "srv-pw");
        LogCapture log;
        Outcome outcome;
        ASSERT_NE(ConvertWithTask(outcome), nullptr);
        // The server's task info, with a fault of the row's type.
        auto info = [&](int progress, int state, const char *fault) {
            // ConvertWithTask has just added the row's task, so its id ends in size() - 1.
            return "[update task-" + std::to_string(tasks.size() - 1) +
                   "]\nresult=TesselConverterTaskTask\nresult.info=TesselConverterTaskTaskInfo\n"
                   "result.info.progress=" +
                   std::to_string(progress) + "\nresult.info.state=" + std::to_string(state) +
                   "\nresult.info.error=" + g_type_name(c.type()) +
                   "\nresult.info.error.message=" + fault + "\n";
        };
        if (c.faultFirst) {
            updates = info(5, 1, "The disk is full.");
            Answer();
            // The progress of the first update shows that the client has taken it in; without this
            // wait the second answer could replace it unseen.
            ASSERT_TRUE(RunUntil([&] { return !outcome.events.empty(); }));
        }
        // "Another fault." must not appear in any row, since the failing state ends the conversion
        // before this error is read.
        updates = info(6, 3, "Another fault.");
        Answer();
        ASSERT_TRUE(RunUntil([&] { return outcome.Ended(); }));
        RunDueTimers();
        // Takes this task's section out of the fixture before the next row creates its own task.
        updates.clear();
        Answer();
        EXPECT_EQ(outcome.events.back(), "abort");
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_FALSE(outcome.cancelled);
        // One fault in the log per row, even where the task brought two.
        EXPECT_EQ(log.count("Received fault"), c.logged);
        EXPECT_EQ(log.count(g_type_name(c.type())), c.logged);
        EXPECT_EQ(log.count("net-pw"), 0u);
    }
}

// No usable task comes out of these rows, so the test uses Convert and waits for the abort. One
// client serves all rows, which also shows that a failed creation leaves it ready for another
// conversion.
TEST_F(ConverterMORELTest, TaskCreationFailures)
{
    struct {
        const char *name;
        const char *control;
        std::string answer;
        const char *error;
    } cases[] = {
        {"fault", "on createTask fault method The PC refused.\n", "", "The PC refused."},
        {"no result", "", "", kUnknownError},
        {"result without a task", "", "result=TesselConverterTaskCreateResult\n", kUnknownError},
        {"garbage answer", "on createTask garbage\n", "", "The server's answer is not HTTP."},
        {"cut answer", "on createTask cut\n", "",
         "The server closed the connection before answering."},
        {"task of a wrong type", "",
         "result=TesselConverterTaskCreateResult\nresult.task=TesselConverterInfoDiskInfo\n",
         "The object is not a managed object."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server->Control(c.control);
        created = c.answer;
        Answer();
        Outcome outcome;
        Convert(outcome);
        ASSERT_TRUE(RunUntil([&] { return outcome.Ended(); }));
        RunDueTimers();
        EXPECT_EQ(outcome.events, std::vector<std::string>{"abort"});
        EXPECT_EQ(outcome.error, c.error);
    }
}

// Refuses a second conversion while one runs, then checks that a later one is tied to its own
// task.
TEST_F(ConverterMORELTest, SecondConversionWhileOneRunsIsRefused)
{
    Outcome first;
    GObject *task = ConvertWithTask(first);
    Outcome second;
    // Refused inside the call, before the loop runs, and so without a request to the server.
    Convert(second);
    EXPECT_EQ(second.events, std::vector<std::string>{"abort"});
    EXPECT_EQ(second.error, "A migration is already running.");
    // A single info object brings both the last progress and the end.
    SetTaking(task, "info", Info(100, 0, 2));
    EXPECT_EQ(first.events, (std::vector<std::string>{"100 '' 0", "done"}));
    // The refused conversion never asked for a task.
    EXPECT_EQ(gmorel_test_count_calls(TaskManager(), "createTask"), 1);

    // Once the first has ended, a new one follows its own task.
    g_object_ref(task);  // the client lets it go
    Outcome third;
    GObject *next = ConvertWithTask(third);
    EXPECT_NE(next, task);
    // The old task now fails, which must reach neither the ended conversion nor the new one; the
    // two lists below would show an abort.
    SetTaking(task, "info", Info(1, 0, 3));
    SetTaking(next, "info", Info(100, 0, 2));
    EXPECT_EQ(third.events, (std::vector<std::string>{"100 '' 0", "done"}));
    EXPECT_EQ(first.events, (std::vector<std::string>{"100 '' 0", "done"}));
    g_object_unref(task);
}

// Covers a cancellation before there is a task, one of a running task, and one the server turns
// down.
TEST_F(ConverterMORELTest, Cancel)
{
    Outcome early;
    converter->CancelConversion(early.Abort(), early.Done());
    EXPECT_EQ(early.events, std::vector<std::string>{"done"});  // no task: at once

    Outcome conversion;
    GObject *task = ConvertWithTask(conversion);
    Outcome cancel;
    converter->CancelConversion(cancel.Abort(), cancel.Done());
    // Unlike the first case this one needs the server's answer, so the loop has to run.
    ASSERT_TRUE(RunUntil([&] { return cancel.Ended(); }));
    EXPECT_EQ(cancel.events, std::vector<std::string>{"done"});
    EXPECT_EQ(gmorel_test_count_calls(task, "cancel"), 1);
    EXPECT_NE(server->Requests().find("POST /converter cancel\n"), std::string::npos);
    // The task's end still reaches the conversion.
    SetTaking(task, "info", Info(40, 0, 3));
    // The accepted cancel call does not end the conversion by itself; that happens when the task
    // reaches state 3.
    EXPECT_EQ(conversion.events.back(), "abort");

    server->Control("on cancel fault method Too late.\n");
    Outcome refused;
    // The conversion has ended, yet its task is still there to cancel, so the request goes out and
    // the server's fault comes back through the abort slot.
    converter->CancelConversion(refused.Abort(), refused.Done());
    ASSERT_TRUE(RunUntil([&] { return refused.Ended(); }));
    EXPECT_EQ(refused.events, std::vector<std::string>{"abort"});
    EXPECT_EQ(refused.error, "Too late.");
}

// The caller may destroy the client from within its abort slot. The client must then touch none of
// its members on the way back, nor go on handling the same change.
TEST_F(ConverterMORELTest, ClientDestroyedInsideItsAbortSlot)
{
    created = CreatedTask("doomed");
    Answer();
    int aborts = 0;
    // The slots are written out here because the abort slot has to reset the converter, which
    // those of Outcome do not do.
    converter->ConvertPhysicalMachine(
        "pc.example", "ann", "pw", "dir", "PC", "u", "p", "rux-7",
        [&](bool, const cui::Error &) {
            aborts++;
            converter.reset();
        },
        [] {}, [](int32, const utf::string &, uint32) {});
    GObject *task = nullptr;
    ASSERT_TRUE(RunUntil([&] {
        // Assigned inside the condition, so the pointer is at hand once the wait is over.
        task = gmorel_test_find_object("doomed");
        return task != nullptr && gmorel_managed_object_is_loaded(task);
    }));
    RunDueTimers();
    // The client is about to go, and the task is still used after that.
    tasks.push_back((GObject *)g_object_ref(task));
    LogCapture log;
    // State 3 calls the abort slot, which destroys the client in the middle of handling this info
    // object, with its error still unread.
    SetTaking(task, "info", Info(1, 0, 3, Fault(gmorel_fault_get_type(), "x")));
    EXPECT_EQ(aborts, 1);
    EXPECT_EQ(converter, nullptr);
    EXPECT_EQ(log.count("Received fault"), 0u);  // gone before the error was read
    SetTaking(task, "info", Info(2, 0, 3));      // nobody watches any more
    EXPECT_EQ(aborts, 1);
}

}  // namespace
