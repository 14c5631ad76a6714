// The VM list of a remote server: a container view that follows the server on a live session,
// one retrieval per load otherwise.
#include <gtest/gtest.h>

#include "cuiRemoteVMFixture.h"
#include "cuiVMListQOR.h"
#include "logCapture.h"

namespace {

using namespace remotevm;
using ombrix::test::LogCapture;

// What the list reported, in order.
struct Events {
    std::vector<std::string> seen;
    std::string message;
    void Follow(cui::VMList &list)
    {
        list.changing.connect([this] { seen.push_back("changing"); });
        list.changed.connect([this] { seen.push_back("changed"); });
        list.aborted.connect([this](bool cancelled, const cui::Error &e) {
            seen.push_back(cancelled ? "cancelled" : "aborted");
            message = e.what();
        });
    }
    bool Ended() const
    {
        return !seen.empty() && (seen.back() == "changed" || seen.back() == "aborted");
    }
};

class CuiVMListQORTest : public RemoteVMTest {
public:  // the cases' preparations reach in
    void SetUp() override
    {
        RemoteVMTest::SetUp();
        session = gmorel_session_new();
        content = New(tessel_qor_service_instance_content_get_type());
        root = New(tessel_qor_folder_get_type());
        datacenter = New(tessel_qor_datacenter_get_type());
        vmFolder = New(tessel_qor_folder_get_type());
        manager = New(tessel_qor_view_view_manager_get_type());
        g_object_set(content, "rootFolder", root, "viewManager", manager, nullptr);
        g_object_set(datacenter, "vmFolder", vmFolder, nullptr);
        SetObjectsTaking(root, "childEntity", {g_object_ref(datacenter)});
        g_object_set(session, "serviceInstanceContent", content, nullptr);
        gmorel_test_session_set_state(session, GMOREL_STATE_CONNECTED);
    }
    void TearDown() override
    {
        list.reset();
        for (GObject *object : {manager, vmFolder, datacenter, root, content}) {
            g_object_unref(object);
        }
        gmorel_test_session_set_state(session, GMOREL_STATE_DISCONNECTED);
        g_object_unref(session);
        RemoteVMTest::TearDown();
    }
    // Loads a new list and waits for its first report.
    void Load()
    {
        list = std::make_unique<cui::VMListQOR>(session);
        events.Follow(*list);
        list->Load();
        ASSERT_TRUE(RunUntil([&] { return events.Ended(); }));
    }
    // The VMs of the server's folder, taking the references.
    void SetVMs(std::vector<GObject *> vms) { SetObjectsTaking(vmFolder, "childEntity", vms); }
    std::vector<std::string> LastPaths()
    {
        std::vector<std::string> paths;
        GPtrArray *filters = gmorel_test_session_get_last_filter(session);
        if (filters == nullptr || filters->len == 0) {
            return paths;
        }
        GmorelPropertySpec *spec =
            gmorel_filter_spec_get_property_spec((GmorelFilterSpec *)g_ptr_array_index(filters, 0));
        EXPECT_EQ(tessel_qor_virtual_machine_get_type(),
                  gmorel_property_spec_get_object_type(spec));
        for (guint i = 0; gmorel_property_spec_get_path(spec, i) != nullptr; i++) {
            paths.push_back(gmorel_property_spec_get_path(spec, i));
        }
        return paths;
    }

    GmorelSession *session;
    GObject *content, *root, *datacenter, *vmFolder, *manager;
    std::unique_ptr<cui::VMListQOR> list;
    Events events;
};

// A VM as the list sees it: "config" (with its path) only when given, "runtime" only for a
// state of 0 or more.
GObject *NewListedVM(const char *id, const char *name, const char *path, int powerState)
{
    GObject *vm =
        (GObject *)g_object_new(tessel_qor_virtual_machine_get_type(), "name", name, nullptr);
    gmorel_test_managed_object_set_id(vm, id);
    if (path != nullptr) {
        GObject *files = (GObject *)g_object_new(tessel_qor_virtual_machine_file_info_get_type(),
                                                 "vmPathName", path, nullptr);
        GObject *config = New(tessel_qor_virtual_machine_config_info_get_type());
        SetTaking(config, "files", files);
        SetTaking(vm, "config", config);
    }
    if (powerState >= 0) {
        SetTaking(vm, "runtime",
                  (GObject *)g_object_new(tessel_qor_virtual_machine_runtime_info_get_type(),
                                          "powerState", powerState, nullptr));
    }
    return vm;
}

TEST_F(CuiVMListQORTest, AnEmptyServerGivesAnEmptyListWithoutRetrieval)
{
    Load();
    EXPECT_TRUE(list->HasLiveUpdates());
    EXPECT_EQ((std::vector<std::string>{"changing", "changed"}), events.seen);
    EXPECT_EQ(0, list->GetCount());
    EXPECT_EQ(nullptr, gmorel_test_session_get_last_filter(session));
}

TEST_F(CuiVMListQORTest, TheLiveListReadsEachVMsIdentityPathAndState)
{
    SetVMs({NewListedVM("vm-1", "On", "[a] on/on.rux", 1),
            NewListedVM("vm-2", "Inaccessible", nullptr, 2),
            NewListedVM("vm-3", "No runtime", "[a] off/off.rux", -1),
            NewListedVM("vm-4", "Odd", "[a] odd/odd.rux", 9)});
    LogCapture log;
    Load();
    ASSERT_EQ(4, list->GetCount());
    struct Row {
        const char *id, *name, *path;
        int state;
    } rows[] = {
        {"vm-1", "On", "[a] on/on.rux", 1},
        {"vm-2", "Inaccessible", "", 3},
        {"vm-3", "No runtime", "[a] off/off.rux", 2},
        {"vm-4", "Odd", "[a] odd/odd.rux", 2},
    };
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(rows[i].id, list->GetId(i));
        EXPECT_EQ(rows[i].name, list->GetName(i));
        EXPECT_EQ(rows[i].path, list->GetConfigPath(i));
        EXPECT_EQ(rows[i].state, list->GetPowerState(i));
    }
    EXPECT_TRUE(log.contains("power state 9 of vm-4")) << log.text();
    EXPECT_EQ((std::vector<std::string>{"config.files.vmPathName", "name", "runtime.powerState"}),
              LastPaths());
    // Outside the list: nothing.
    EXPECT_EQ("", list->GetName(4));
    EXPECT_EQ("", list->GetId(-1));
    EXPECT_EQ(2, list->GetPowerState(17));
}

TEST_F(CuiVMListQORTest, TheLiveListFollowsTheViewUntilAnAbort)
{
    GObject *view = New(tessel_qor_view_container_view_get_type());
    GValue answer = G_VALUE_INIT;
    g_value_init(&answer, G_TYPE_OBJECT);
    g_value_set_object(&answer, view);
    gmorel_test_answer(manager, "createContainerView", &answer);
    g_value_unset(&answer);
    Load();
    EXPECT_TRUE(gmorel_managed_object_is_loaded(view));
    events.seen.clear();

    SetObjectsTaking(view, "view", {NewListedVM("vm-9", "New", "[a] new/new.rux", 0)});
    ASSERT_TRUE(RunUntil([&] { return events.Ended(); }));
    EXPECT_EQ((std::vector<std::string>{"changing", "changed"}), events.seen);
    ASSERT_EQ(1, list->GetCount());
    EXPECT_EQ("vm-9", list->GetId(0));

    // A failed retrieval stops the watch; the entries stay.
    events.seen.clear();
    gmorel_test_fail_next(session, "retrieve", "The view is gone.", TRUE);
    SetObjectsTaking(view, "view", {NewListedVM("vm-10", "Other", nullptr, 0)});
    ASSERT_TRUE(RunUntil([&] { return events.Ended(); }));
    EXPECT_EQ((std::vector<std::string>{"changing", "aborted"}), events.seen);
    EXPECT_EQ("The view is gone.", events.message);
    events.seen.clear();
    SetObjectsTaking(view, "view", {});
    EXPECT_TRUE(events.seen.empty());
    EXPECT_EQ(1, list->GetCount());

    // The view goes with the list.
    list.reset();
    EXPECT_EQ(1, gmorel_test_count_calls(view, "destroyView"));
    EXPECT_FALSE(gmorel_managed_object_is_loaded(view));
    g_object_unref(view);
}

TEST_F(CuiVMListQORTest, FailedOrEmptyRequestsAbortWithoutCancellation)
{
    struct Case {
        const char *name;
        std::function<void(CuiVMListQORTest &)> prepare;
        const char *message;
    } cases[] = {
        {"view refused",
         [](CuiVMListQORTest &t) {
             gmorel_test_fail_next(t.manager, "createContainerView", "Not allowed.", TRUE);
         },
         "Not allowed."},
        {"view without result",
         [](CuiVMListQORTest &t) {
             GValue number = G_VALUE_INIT;
             g_value_init(&number, G_TYPE_INT);
             gmorel_test_answer(t.manager, "createContainerView", &number);
         },
         "The virtual machine list could not be retrieved"},
        {"old server, retrieval refused",
         [](CuiVMListQORTest &t) {
             gmorel_test_session_set_state(t.session, GMOREL_STATE_NEW);
             gmorel_test_fail_next(t.session, "retrieve", "Busy.", FALSE);
         },
         "Busy."},
        {"old server, retrieval without result",
         [](CuiVMListQORTest &t) {
             gmorel_test_session_set_state(t.session, GMOREL_STATE_NEW);
             gmorel_test_session_answer_next_retrieve(t.session, nullptr);
         },
         "The virtual machine list could not be retrieved"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gmorel_test_session_set_state(session, GMOREL_STATE_CONNECTED);
        gmorel_test_answer(manager, "createContainerView", nullptr);
        c.prepare(*this);
        events = Events();
        Load();
        EXPECT_EQ((std::vector<std::string>{"aborted"}), events.seen);
        EXPECT_EQ(c.message, events.message);
    }
}

TEST_F(CuiVMListQORTest, AnOlderServerIsReadOncePerLoad)
{
    gmorel_test_session_set_state(session, GMOREL_STATE_NEW);
    SetVMs({NewListedVM("vm-1", "First", "[a] 1/1.rux", 2)});
    Load();
    EXPECT_FALSE(list->HasLiveUpdates());
    EXPECT_EQ((std::vector<std::string>{"changed"}), events.seen);
    ASSERT_EQ(1, list->GetCount());
    EXPECT_EQ(3, list->GetPowerState(0));
    EXPECT_EQ((std::vector<std::string>{"name", "config", "runtime.powerState"}), LastPaths());

    SetVMs({NewListedVM("vm-1", "First", "[a] 1/1.rux", 2), NewListedVM("vm-2", "Second", "", 1)});
    EXPECT_EQ(1, list->GetCount());
    events.seen.clear();
    list->Load();
    ASSERT_TRUE(RunUntil([&] { return events.Ended(); }));
    EXPECT_EQ(2, list->GetCount());
}

TEST_F(CuiVMListQORTest, RegisteringAVMAsksTheRootFolder)
{
    Load();
    bool done = false;
    list->RegisterVM("[a] new/new.rux", {}, [&] { done = true; });
    ASSERT_TRUE(RunUntil([&] { return done; }));
    EXPECT_STREQ("[a] new/new.rux", gmorel_test_get_text_argument(root, "registerVM"));

    std::string message;
    gmorel_test_fail_next(root, "registerVM", "A VM of this path exists.", FALSE);
    list->RegisterVM("[a] new/new.rux", [&](bool, const cui::Error &e) { message = e.what(); }, {});
    ASSERT_TRUE(RunUntil([&] { return !message.empty(); }));
    EXPECT_EQ("A VM of this path exists.", message);
    EXPECT_EQ(0, list->GetCount());
}

}  // namespace
