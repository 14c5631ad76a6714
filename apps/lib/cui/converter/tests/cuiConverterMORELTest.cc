// The converter client against the server stand-in: the login crosses TLS to qor-server at
// "/converter", and the converter service's objects are played in the test through the
// managed-object stand-in's hooks.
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
const char kUnknownError[] = "The migration has ended unexpectedly.";

class AcceptingCheck : public cui::CertificateCheck {
protected:
    void AskUser(const std::vector<utf::string> &, const unsigned char *, size_t,
                 const AcceptSlot &accept, const sigc::slot<void> &) override
    {
        accept(false);
    }
    void ReportError(const utf::string &, const sigc::slot<void> &done) override { done(); }
    utf::string GetStoredThumbprint(const utf::string &) override { return ""; }
    void StoreThumbprint(const utf::string &, const utf::string &) override {}
};

GObject *New(GType type)
{
    return (GObject *)g_object_new(type, nullptr);
}

// Sets an object property and drops the caller's reference to value.
void SetTaking(GObject *object, const char *name, GObject *value)
{
    g_object_set(object, name, value, nullptr);
    g_object_unref(value);
}

void SetArrayTaking(GObject *object, const char *name, std::vector<GObject *> values)
{
    GPtrArray *array = g_ptr_array_new_with_free_func(g_object_unref);
    for (GObject *value : values) {
        g_ptr_array_add(array, value);
    }
    g_object_set(object, name, array, nullptr);
    g_ptr_array_unref(array);
}

// Every later call of that kind on target answers object (taken over; null: no result).
void AnswerWith(GObject *target, const char *call, GObject *object)
{
    if (object == nullptr) {
        gmorel_test_answer(target, call, nullptr);
        return;
    }
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_OBJECT);
    g_value_take_object(&value, object);
    gmorel_test_answer(target, call, &value);
    g_value_unset(&value);
}

GObject *OsInfo(const char *guestOsId)
{
    GObject *info = New(tessel_converter_info_os_info_get_type());
    if (guestOsId != nullptr) {
        SetTaking(info, "osVersion",
                  (GObject *)g_object_new(tessel_converter_info_os_version_get_type(), "guestOsId",
                                          guestOsId, nullptr));
    }
    return info;
}

GObject *ComputerInfo(std::vector<const char *> disks, std::vector<gint64> used)
{
    GObject *storage = New(tessel_converter_info_storage_info_get_type());
    std::vector<GObject *> diskObjects, volumeObjects;
    for (const char *disk : disks) {
        diskObjects.push_back((GObject *)g_object_new(tessel_converter_info_disk_info_get_type(),
                                                      "diskId", disk, nullptr));
    }
    for (gint64 bytes : used) {
        volumeObjects.push_back((GObject *)g_object_new(
            tessel_converter_info_volume_info_get_type(), "spaceUsedInBytes", bytes, nullptr));
    }
    SetArrayTaking(storage, "disk", diskObjects);
    SetArrayTaking(storage, "volume", volumeObjects);
    GObject *info = New(tessel_converter_info_computer_info_get_type());
    SetTaking(info, "storage", storage);
    return info;
}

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
    return (GObject *)g_object_new(type, "message", message, nullptr);
}

// What the client reported, in order.
struct Outcome {
    std::vector<std::string> events;
    bool cancelled = false;
    std::string error;
    cui::Converter::MachineInfo info;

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
            events.push_back(std::to_string(code) + " '" + text.c_str() + "' " +
                             std::to_string(seconds));
        };
    }
    bool Ended() const
    {
        for (const std::string &e : events) {
            if (e == "done" || e == "abort") {
                return true;
            }
        }
        return false;
    }
};

class ConverterMORELTest : public testing::Test {
protected:
    void SetUp() override
    {
        Unicode_Init(0, NULL, NULL);
        loop = std::make_unique<ombrix::test::OwnPollLoop>();
        gmorel::Init();
        cui::SetCertificateCheck(&check);
        content = New(tessel_converter_service_instance_content_get_type());
        queries = New(tessel_converter_query_manager_get_type());
        tasks = New(tessel_converter_task_task_manager_get_type());
        g_object_set(content, "queryManager", queries, "taskManager", tasks, nullptr);
        gmorel_test_serve_content("/converter", content);
        server = std::make_unique<QorServer>(QOR_SERVER_PEER, cert);
        converter =
            std::make_unique<cui::ConverterMOREL>(server->Address().c_str(), "admin", "srv-pw");
    }
    void TearDown() override
    {
        converter.reset();
        Outcome all;
        cui::GetCnxMgr()->ReleaseAll(all.Abort(), all.Done());
        EXPECT_TRUE(RunUntil([&] { return all.Ended() && !cui::GetCnxMgr()->IsConnecting(); }));
        RunDueTimers();
        gmorel_test_serve_content("/converter", nullptr);
        for (GObject *object : {content, queries, tasks}) {
            g_object_unref(object);
        }
        cui::SetCertificateCheck(nullptr);
        server.reset();
        loop.reset();
    }

    bool RunUntil(const std::function<bool()> &done, int ms = 10000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            Poll_LoopTimeout(FALSE, nullptr, POLL_CLASS_MAIN, 10000);
        }
        return true;
    }
    // Every timer due now has run once a timer posted now fires.
    void RunDueTimers()
    {
        bool fired = false;
        Poll_CB_RTime([](void *data) { *(bool *)data = true; }, &fired, 0, FALSE, nullptr);
        EXPECT_TRUE(RunUntil([&] { return fired; }));
    }

    void Query(Outcome &outcome, const char *password = "src-pw")
    {
        converter->QueryPhysicalMachine("pc.example", "ann", password, outcome.Abort(),
                                        outcome.Queried());
        ASSERT_TRUE(RunUntil([&] { return outcome.Ended(); }));
        RunDueTimers();  // nothing more arrives
    }
    void Convert(Outcome &outcome)
    {
        converter->ConvertPhysicalMachine("pc.example", "ann", "src-pw", "\\\\mac\\share", "PC",
                                          "macuser", "net-pw", "rux-7", outcome.Abort(),
                                          outcome.Done(), outcome.Progress());
    }
    // Starts a conversion whose task the service creates, and runs until it is watched.
    GObject *ConvertWithTask(Outcome &outcome)
    {
        GObject *task = New(tessel_converter_task_task_get_type());
        GObject *created = New(tessel_converter_task_create_result_get_type());
        g_object_set(created, "task", task, nullptr);
        g_object_unref(task);  // the answer holds it
        AnswerWith(tasks, "createTask", created);
        Convert(outcome);
        EXPECT_TRUE(RunUntil([&] { return gmorel_managed_object_is_loaded(task); }));
        RunDueTimers();  // the load has reported
        return task;
    }
    // The task spec of the last task creation, followed along a path of object properties.
    GObject *Spec(std::vector<const char *> path)
    {
        GObject *object = gmorel_test_get_argument(tasks, "createTask");
        for (const char *name : path) {
            if (object == nullptr) {
                return nullptr;
            }
            GObject *next = nullptr;
            g_object_get(object, name, &next, nullptr);
            if (next != nullptr) {
                g_object_unref(next);  // the spec holds it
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
    GObject *content = nullptr, *queries = nullptr, *tasks = nullptr;
};

TEST_F(ConverterMORELTest, QueryProbesConnectsAndReadsTheMachine)
{
    AnswerWith(queries, "queryOsInfo", OsInfo("windows7"));
    AnswerWith(queries, "queryComputerInfo", ComputerInfo({"disk-0", "disk-1"}, {100, 250}));
    EXPECT_EQ(converter->GetClientAddress(), "");
    LogCapture log;
    Outcome outcome;
    Query(outcome);
    EXPECT_EQ(outcome.events, std::vector<std::string>{"done"});
    EXPECT_EQ(outcome.info.guestOS, "windows7");
    EXPECT_EQ(outcome.info.spaceUsed, 350u);
    EXPECT_EQ(converter->GetClientAddress(), "127.0.0.1");
    EXPECT_EQ(server->Requests(), "GET /converter\n");
    for (const char *call : {"queryOsInfo", "queryComputerInfo"}) {
        SCOPED_TRACE(call);
        EXPECT_EQ(gmorel_test_count_calls(queries, call), 1);
        GObject *location = nullptr;
        g_object_get(gmorel_test_get_argument(queries, call), "location", &location, nullptr);
        ASSERT_NE(location, nullptr);
        EXPECT_EQ(gmorel::GetStringProperty(location, "hostname"), "pc.example");
        EXPECT_EQ(gmorel::GetStringProperty(location, "username"), "ann");
        EXPECT_EQ(gmorel::GetStringProperty(location, "password"), "src-pw");
        g_object_unref(location);
    }
    EXPECT_EQ(log.count("src-pw"), 0u);
    EXPECT_EQ(log.count("srv-pw"), 0u);

    // Connected: no probe, no second login, the lists afresh.
    AnswerWith(queries, "queryComputerInfo", ComputerInfo({"disk-9"}, {7}));
    Outcome again;
    Query(again);
    EXPECT_EQ(again.events, std::vector<std::string>{"done"});
    EXPECT_EQ(again.info.spaceUsed, 7u);
    EXPECT_EQ(server->Requests(), "GET /converter\n");
    Outcome conversion;
    ConvertWithTask(conversion);
    GObject *disks = Spec({"conversionParams", "cloningParams", "storageParams"});
    ASSERT_NE(disks, nullptr);
    std::vector<std::string> ids;
    for (const auto &disk : gmorel::GetObjectsProperty(disks, "targetDiskParams")) {
        ids.push_back(gmorel::GetStringProperty(disk->gobj(), "sourceDiskId").c_str());
        EXPECT_EQ(gmorel::GetStringProperty(disk->gobj(), "diskType"), "twoGbSparse");
    }
    EXPECT_EQ(ids, std::vector<std::string>{"disk-9"});
}

TEST_F(ConverterMORELTest, SessionEndedByTheServerIsOpenedAgain)
{
    server->Control("end\n");
    AnswerWith(queries, "queryOsInfo", OsInfo("windows7"));
    AnswerWith(queries, "queryComputerInfo", ComputerInfo({"d"}, {1}));
    Outcome first;
    Query(first);
    EXPECT_EQ(first.events, std::vector<std::string>{"done"});
    ASSERT_TRUE(RunUntil([&] { return !cui::GetCnxMgr()->IsConnecting(); }));
    RunDueTimers();  // the ended session's connection is gone
    Outcome second;
    Query(second);
    EXPECT_EQ(second.events, std::vector<std::string>{"done"});
    EXPECT_EQ(server->Requests(), "GET /converter\nGET /converter\n");
}

TEST_F(ConverterMORELTest, QueryAnswersWithoutParts)
{
    struct {
        const char *name;
        GObject *(*os)();
        GObject *(*computer)();
        const char *guestOS;
        uint64 spaceUsed;
    } cases[] = {
        {"no OS result", [] { return (GObject *)nullptr; }, [] { return ComputerInfo({"d"}, {5}); },
         "other", 5},
        {"no OS version", [] { return OsInfo(nullptr); },
         [] {
             return ComputerInfo({}, {3, 4});
         },
         "other", 7},
        {"no computer result", [] { return OsInfo("winXPHome"); },
         [] { return (GObject *)nullptr; }, "winXPHome", 0},
        {"no storage", [] { return OsInfo("winXPHome"); },
         [] { return New(tessel_converter_info_computer_info_get_type()); }, "winXPHome", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AnswerWith(queries, "queryOsInfo", c.os());
        AnswerWith(queries, "queryComputerInfo", c.computer());
        Outcome outcome;
        Query(outcome);
        EXPECT_EQ(outcome.events, std::vector<std::string>{"done"});
        EXPECT_EQ(outcome.info.guestOS, c.guestOS);
        EXPECT_EQ(outcome.info.spaceUsed, c.spaceUsed);
    }
}

TEST_F(ConverterMORELTest, QueryFailures)
{
    struct {
        const char *name;
        const char *control;  // for the login
        const char *failing;  // the call that faults
        bool cancelled;
        bool refusedPort;
        const char *error;
    } cases[] = {
        {"OS query fault", "", "queryOsInfo", false, false, "The PC refused."},
        {"computer query fault", "", "queryComputerInfo", false, false, "The PC refused."},
        {"query cancelled", "", "queryOsInfo", true, false, "The PC refused."},
        {"login refused", "status 404\n", nullptr, false, false, "HTTP error 404"},
        {"garbage login answer", "garbage\n", nullptr, false, false,
         "The server's answer is not HTTP."},
        {"cut login answer", "cut\n", nullptr, false, false,
         "The server closed the connection before answering."},
        {"no server", "", nullptr, false, true, kNoConnect},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto fresh = std::make_unique<QorServer>(QOR_SERVER_PEER, cert);
        fresh->Control(c.control);
        std::string address = fresh->Address();
        if (c.refusedPort) {
            ombrix::test::RefusingPort refused;
            address = "127.0.0.1:" + std::to_string(refused.port());
        }
        converter = std::make_unique<cui::ConverterMOREL>(address.c_str(), "admin", "srv-pw");
        AnswerWith(queries, "queryOsInfo", OsInfo("windows7"));
        AnswerWith(queries, "queryComputerInfo", ComputerInfo({}, {}));
        if (c.failing != nullptr) {
            gmorel_test_fail_next(queries, c.failing, "The PC refused.", c.cancelled);
        }
        Outcome outcome;
        Query(outcome);
        EXPECT_EQ(outcome.events, std::vector<std::string>{"abort"});
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.cancelled, c.cancelled);
        converter.reset();
        Outcome all;
        cui::GetCnxMgr()->ReleaseAll(all.Abort(), all.Done());
        ASSERT_TRUE(RunUntil([&] { return all.Ended() && !cui::GetCnxMgr()->IsConnecting(); }));
    }
}

TEST_F(ConverterMORELTest, SecondQueryWhileOneRunsIsRefused)
{
    AnswerWith(queries, "queryOsInfo", OsInfo("windows7"));
    AnswerWith(queries, "queryComputerInfo", ComputerInfo({"d"}, {1}));
    Outcome first, second;
    converter->QueryPhysicalMachine("pc.example", "ann", "pw", first.Abort(), first.Queried());
    converter->QueryPhysicalMachine("other.example", "bob", "pw2", second.Abort(),
                                    second.Queried());
    EXPECT_EQ(second.events, std::vector<std::string>{"abort"});
    EXPECT_FALSE(second.cancelled);
    EXPECT_EQ(second.error, "The remote PC is still being examined.");
    ASSERT_TRUE(RunUntil([&] { return first.Ended(); }));
    RunDueTimers();
    EXPECT_EQ(first.events, std::vector<std::string>{"done"});
    EXPECT_EQ(second.events, std::vector<std::string>{"abort"});
    GObject *location = nullptr;
    g_object_get(gmorel_test_get_argument(queries, "queryOsInfo"), "location", &location, nullptr);
    EXPECT_EQ(gmorel::GetStringProperty(location, "hostname"), "pc.example");
    g_object_unref(location);
}

TEST_F(ConverterMORELTest, ConversionOfAnUnqueriedClientSendsTheTableDefaults)
{
    Outcome outcome;
    ConvertWithTask(outcome);
    EXPECT_EQ(converter->GetClientAddress(), "");  // no probe
    EXPECT_EQ(server->Requests(), "GET /converter\n");
    GObject *spec = Spec({});
    ASSERT_NE(spec, nullptr);
    EXPECT_FALSE(gmorel::GetBoolProperty(spec, "installAgent"));
    EXPECT_FALSE(gmorel::GetBoolProperty(spec, "shutdownSource"));
    EXPECT_FALSE(gmorel::GetBoolProperty(spec, "uninstallAgent"));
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
    EXPECT_EQ(gmorel::GetIntProperty(hardware, "numCPUs"), 1);
    EXPECT_EQ(gmorel::GetInt64Property(hardware, "memoryMB"), 1024);
    GObject *storage = Spec({"conversionParams", "cloningParams", "storageParams"});
    EXPECT_TRUE(gmorel::GetObjectsProperty(storage, "targetDiskParams").empty());
    EXPECT_TRUE(gmorel::IsOptionalSet(storage, "targetDiskParams"));
    EXPECT_FALSE(gmorel::IsOptionalSet(storage, "diskControllerType"));
}

TEST_F(ConverterMORELTest, GuestDefaultsChooseControllerAndMemory)
{
    unsigned int minPages = 0, pages = 0, freePages = 0;
    bool known = Hostinfo_GetMemoryInfoInPages(&minPages, &pages, &freePages);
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
        ASSERT_TRUE(GuestOsInfo_Lookup(0, c.guest, hostMB, &expected));
        AnswerWith(queries, "queryOsInfo", OsInfo(c.guest));
        AnswerWith(queries, "queryComputerInfo", ComputerInfo({}, {}));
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
        converter =
            std::make_unique<cui::ConverterMOREL>(server->Address().c_str(), "admin", "srv-pw");
    }
}

TEST_F(ConverterMORELTest, TaskProgressPhasesAndSuccess)
{
    Outcome outcome;
    GObject *task = ConvertWithTask(outcome);
    EXPECT_TRUE(outcome.events.empty());  // no info yet
    SetTaking(task, "info", Info(10, 0, 1));
    EXPECT_EQ(outcome.events, std::vector<std::string>{"10 '' 0"});
    outcome.events.clear();

    GObject *info = nullptr;
    g_object_get(task, "info", &info, nullptr);
    g_object_set(info, "estimatedTimeRemaining", 1, nullptr);
    g_object_set(info, "estimatedTimeRemaining", 0, nullptr);
    g_object_set(info, "progress", 55, nullptr);
    g_object_set(info, "state", 4, nullptr);
    EXPECT_EQ(outcome.events, (std::vector<std::string>{"-2 '' 1", "55 '' 0"}));
    outcome.events.clear();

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
        expected.push_back(std::string("-1 '") + phase.text + "' 0");
    }
    EXPECT_EQ(outcome.events, expected);
    outcome.events.clear();

    g_object_set(info, "state", 2, nullptr);
    EXPECT_EQ(outcome.events, std::vector<std::string>{"done"});
    // The conversion has ended: later changes report nothing.
    g_object_set(info, "state", 3, nullptr);
    g_object_set(info, "progress", 99, nullptr);
    EXPECT_EQ(outcome.events, std::vector<std::string>{"done"});
    g_object_unref(info);
}

TEST_F(ConverterMORELTest, TaskFaults)
{
    struct {
        const char *name;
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
        GObject *task = ConvertWithTask(outcome);
        if (c.faultFirst) {
            SetTaking(task, "info", Info(5, 0, 1, Fault(c.type(), "The disk is full.")));
        }
        SetTaking(task, "info", Info(6, 0, 3, Fault(c.type(), "Another fault.")));
        EXPECT_TRUE(outcome.Ended());
        EXPECT_EQ(outcome.events.back(), "abort");
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_FALSE(outcome.cancelled);
        EXPECT_EQ(log.count("Received fault"), c.logged);
        EXPECT_EQ(log.count(g_type_name(c.type())), c.logged);
        EXPECT_EQ(log.count("net-pw"), 0u);
    }
}

TEST_F(ConverterMORELTest, TaskCreationFailures)
{
    struct {
        const char *name;
        bool fault;
        GObject *(*answer)();
        const char *error;
    } cases[] = {
        {"fault", true, [] { return (GObject *)nullptr; }, "The PC refused."},
        {"no result", false, [] { return (GObject *)nullptr; }, kUnknownError},
        {"result without a task", false,
         [] { return New(tessel_converter_task_create_result_get_type()); }, kUnknownError},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AnswerWith(tasks, "createTask", c.answer());
        if (c.fault) {
            gmorel_test_fail_next(tasks, "createTask", "The PC refused.", false);
        }
        Outcome outcome;
        Convert(outcome);
        ASSERT_TRUE(RunUntil([&] { return outcome.Ended(); }));
        RunDueTimers();
        EXPECT_EQ(outcome.events, std::vector<std::string>{"abort"});
        EXPECT_EQ(outcome.error, c.error);
    }
}

TEST_F(ConverterMORELTest, SecondConversionWhileOneRunsIsRefused)
{
    Outcome first;
    GObject *task = ConvertWithTask(first);
    Outcome second;
    Convert(second);
    EXPECT_EQ(second.events, std::vector<std::string>{"abort"});
    EXPECT_EQ(second.error, "A migration is already running.");
    SetTaking(task, "info", Info(100, 0, 2));
    EXPECT_EQ(first.events, (std::vector<std::string>{"100 '' 0", "done"}));
    EXPECT_EQ(gmorel_test_count_calls(tasks, "createTask"), 1);

    // Once the first has ended, a new one follows its own task.
    g_object_ref(task);  // the client lets it go
    Outcome third;
    GObject *next = ConvertWithTask(third);
    EXPECT_NE(next, task);
    SetTaking(task, "info", Info(1, 0, 3));
    SetTaking(next, "info", Info(100, 0, 2));
    EXPECT_EQ(third.events, (std::vector<std::string>{"100 '' 0", "done"}));
    EXPECT_EQ(first.events, (std::vector<std::string>{"100 '' 0", "done"}));
    g_object_unref(task);
}

TEST_F(ConverterMORELTest, Cancel)
{
    Outcome early;
    converter->CancelConversion(early.Abort(), early.Done());
    EXPECT_EQ(early.events, std::vector<std::string>{"done"});  // no task: at once

    Outcome conversion;
    GObject *task = ConvertWithTask(conversion);
    Outcome cancel;
    converter->CancelConversion(cancel.Abort(), cancel.Done());
    ASSERT_TRUE(RunUntil([&] { return cancel.Ended(); }));
    EXPECT_EQ(cancel.events, std::vector<std::string>{"done"});
    EXPECT_EQ(gmorel_test_count_calls(task, "cancel"), 1);
    // The task's end still reaches the conversion.
    SetTaking(task, "info", Info(40, 0, 3));
    EXPECT_EQ(conversion.events.back(), "abort");

    gmorel_test_fail_next(task, "cancel", "Too late.", false);
    Outcome refused;
    converter->CancelConversion(refused.Abort(), refused.Done());
    ASSERT_TRUE(RunUntil([&] { return refused.Ended(); }));
    EXPECT_EQ(refused.events, std::vector<std::string>{"abort"});
    EXPECT_EQ(refused.error, "Too late.");
}

TEST_F(ConverterMORELTest, ClientDestroyedInsideItsAbortSlot)
{
    GObject *task = New(tessel_converter_task_task_get_type());
    GObject *created = New(tessel_converter_task_create_result_get_type());
    g_object_set(created, "task", task, nullptr);
    g_object_unref(task);  // the answer holds it
    AnswerWith(tasks, "createTask", created);
    int aborts = 0;
    converter->ConvertPhysicalMachine(
        "pc.example", "ann", "pw", "dir", "PC", "u", "p", "rux-7",
        [&](bool, const cui::Error &) {
            aborts++;
            converter.reset();
        },
        [] {}, [](int32, const utf::string &, uint32) {});
    ASSERT_TRUE(RunUntil([&] { return gmorel_managed_object_is_loaded(task); }));
    RunDueTimers();
    LogCapture log;
    SetTaking(task, "info", Info(1, 0, 3, Fault(gmorel_fault_get_type(), "x")));
    EXPECT_EQ(aborts, 1);
    EXPECT_EQ(converter, nullptr);
    EXPECT_EQ(log.count("Received fault"), 0u);  // gone before the error was read
    SetTaking(task, "info", Info(2, 0, 3));      // nobody watches any more
    EXPECT_EQ(aborts, 1);
}

}  // namespace
