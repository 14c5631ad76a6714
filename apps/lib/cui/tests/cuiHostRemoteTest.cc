// Hosts of remote connections over the managed-object stand-in's inventory.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cuiFilePath.h"
#include "cuiHostInfoQOR.h"
#include "cuiHostSettings.h"
#include "cuiRemoteHostFixture.h"
#include "gmorelProperty.h"
#include "logCapture.h"

namespace {

TEST_F(CuiRemoteHostTest, OneHostIsLoadedThroughItsResourceBrowserAndConfigOption)
{
    // The host retrieval's filter, before the host's own loads retrieve more.
    GPtrArray *filters = nullptr;
    // The array is kept by a reference of its own, because the session's last filter changes with
    // the next retrieval. The reference is released at the end of the test.
    hosts.onMade = [&] {
        filters = g_ptr_array_ref(gmorel_test_session_get_last_filter(Session()));
    };
    Opening opening = Open();
    ASSERT_NE(nullptr, opening.host) << opening.message;
    cui::Host *host = opening.host;
    EXPECT_EQ(host, hosts.GetHost(cnx));
    EXPECT_EQ(cnx, host->GetCnx());
    // The loads follow a chain: the host's parent is the compute resource, that resource names the
    // environment browser, and the browser is asked for the configuration option.
    EXPECT_TRUE(gmorel_managed_object_is_loaded(inventory->resources[0]));
    EXPECT_TRUE(gmorel_managed_object_is_loaded(inventory->browser));
    ASSERT_TRUE(host->GetServiceObject());
    // The same object and not a copy: the host keeps the option that the browser returned.
    EXPECT_EQ(inventory->option, host->GetServiceObject()->gobj());

    // The retrieval asked for host systems and the properties the host model reads.
    ASSERT_NE(nullptr, filters);
    ASSERT_EQ(1u, filters->len);
    GmorelPropertySpec *properties =
        gmorel_filter_spec_get_property_spec((GmorelFilterSpec *)g_ptr_array_index(filters, 0));
    EXPECT_EQ(tessel_qor_host_system_get_type(), gmorel_property_spec_get_object_type(properties));
    EXPECT_FALSE(gmorel_property_spec_get_all(properties));
    std::vector<std::string> paths;
    // The path getter returns null past the last index, which ends the loop.
    for (guint i = 0; gmorel_property_spec_get_path(properties, i) != nullptr; i++) {
        paths.push_back(gmorel_property_spec_get_path(properties, i));
    }
    // Vectors compare in order, so this fixes the sequence of the properties as well as the set. A
    // property that is newly read by the host model has to be added here too.
    EXPECT_EQ((std::vector<std::string>{"name", "config", "datastore", "datastoreBrowser",
                                        "hardware", "parent"}),
              paths);

    // The remote aspects and the path syntax of a Windows server.
    cui::HostInfo *info = host->GetHostInfo();
    ASSERT_NE(nullptr, dynamic_cast<cui::HostInfoQOR *>(info));
    EXPECT_NE(nullptr, dynamic_cast<cui::FilePathWin32 *>(host->GetFilePath()));
    EXPECT_EQ("", host->GetDUDOPath());
    EXPECT_FALSE(info->IsDUDOHost());
    EXPECT_EQ(6u, info->GetUIVersion());
    EXPECT_EQ(2, info->GetDiskType("/dev/sda"));
    EXPECT_EQ(2, host->GetHostSettings()->GetToolsUpgradePolicy());
    // Asked twice to show that the host hands out one progress manager and does not create one for
    // each call.
    EXPECT_EQ(host->GetProgressMgr(), host->GetProgressMgr());
    g_ptr_array_unref(filters);
}

TEST_F(CuiRemoteHostTest, DeviceMaximaComeFromTheHardwareOptions)
{
    Opening opening = Open();
    ASSERT_NE(nullptr, opening.host) << opening.message;
    cui::HostInfo *info = opening.host->GetHostInfo();
    const struct {
        int type;
        int max;
    } cases[] = {
        {cui::HostInfo::DEV_IDE, 2},      {cui::HostInfo::DEV_SCSI, 15},
        {cui::HostInfo::DEV_FLOPPY, 2},   {cui::HostInfo::DEV_NIC, 10},
        {cui::HostInfo::DEV_SERIAL, 4},   {cui::HostInfo::DEV_PARALLEL, 3},
        {cui::HostInfo::DEV_USB_CTLR, 1}, {cui::HostInfo::DEV_AUDIO, 1},
        {cui::HostInfo::DEV_SVGA, 1},     {cui::HostInfo::DEV_USB, 20},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.max, info->GetMaxDevices(c.type)) << "type " << c.type;
    }
    // These two types have no maximum in the hardware options. The answer is then 255 together
    // with a log line that names the type.
    for (int type : {cui::HostInfo::DEV_VMCI, cui::HostInfo::DEV_CDROM}) {
        // A new capture for each type, so the message of the first cannot satisfy the check for
        // the second.
        ombrix::test::LogCapture log;
        EXPECT_EQ(255, info->GetMaxDevices(type));
        EXPECT_NE(std::string::npos,
                  log.text().find("Unknown maximum for device type " + std::to_string(type)));
    }
}

TEST_F(CuiRemoteHostTest, TheOperatingSystemComesFromTheProductsOSType)
{
    // Two systems give 0, "win32" gives 1 and everything else 2. "Linux-x86" is among the others
    // because the comparison minds upper and lower case; an empty type also ends there.
    const struct {
        const char *osType;
        int expected;
    } cases[] = {
        {"linux-x86", 0}, {"linux-x64", 0}, {"tavrix-x86", 0}, {"tavrix-x64", 0}, {"win32-x86", 1},
        {"win32-x64", 1}, {"Linux-x86", 2}, {"solaris", 2},    {"", 2},
    };
    for (const auto &c : cases) {
        GObject *system = inventory->AddHost("server.example", c.osType);
        // Built directly on the added host system, without opening a connection's host, so each
        // row reads its own osType and not that of the first host in the inventory.
        cui::HostInfoQOR info(nullptr, gmorel::Wrap(system));
        EXPECT_EQ(c.expected, info.GetOSType()) << c.osType;
    }
}

TEST_F(CuiRemoteHostTest, OfSeveralHostsTheFirstIsTakenAndLogged)
{
    // This host comes second and reports Linux, while the first is a Windows one. The Windows path
    // syntax checked below therefore shows that the first was taken.
    inventory->AddHost("second.server.example", "linux-x64");
    ombrix::test::LogCapture log;
    Opening opening = Open();
    ASSERT_NE(nullptr, opening.host) << opening.message;
    EXPECT_NE(std::string::npos,
              log.text().find(
                  "Multiple hosts found on this connection. Retrieving only the first match.\n"));
    EXPECT_NE(nullptr, dynamic_cast<cui::FilePathWin32 *>(opening.host->GetFilePath()));
    EXPECT_EQ(1, hosts.made);
}

TEST_F(CuiRemoteHostTest, DestroyingTheConnectionDeletesItsHostAndEntry)
{
    Opening opening = Open();
    ASSERT_NE(nullptr, opening.host) << opening.message;
    // Remembered so that the end of the test can show that only the entry of the destroyed
    // connection is gone and the local host's is untouched.
    cui::Host *local = hosts.GetLocalHost();
    // After the delete this pointer serves only as a key for the lookup and is not dereferenced.
    const cui::Cnx *gone = cnx;
    delete cnx;
    cnx = nullptr;
    EXPECT_EQ(1, hosts.ended);
    EXPECT_EQ(nullptr, hosts.GetHost(gone));
    EXPECT_EQ(local, hosts.GetHost(cui::GetLocalCnx()));
    NewConnection();
}

// The caller is told once, with cancelled true, after the half-made host is gone; the
// library's late reports reach no one.
TEST_F(CuiRemoteHostTest, DestroyingTheConnectionWhileOpeningCancelsTheOpeningOnce)
{
    const struct {
        const char *name;
        bool duringLoad;  // else during the retrieval
        int made;
    } cases[] = {{"during the retrieval", false, 0}, {"during the load", true, 1}};
    // Without a finished retrieval no host has been made, so nothing has to be deleted; during the
    // load there is one, which has to be deleted.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        hosts.made = hosts.ended = 0;
        // -1 stands for no abort heard yet, which differs from both expected values, 0 and 1.
        int answers = 0, endedAtAbort = -1;
        bool cancelled = false, loadingAtDestruction = false;
        std::string message;
        const cui::Cnx *gone = cnx;
        auto destroy = [&] {
            // Read before the connection goes. It proves that the destruction struck at the
            // intended point: the compute resource is not loaded yet in the first case and already
            // loaded in the second.
            loadingAtDestruction = gmorel_managed_object_is_loaded(inventory->resources[0]);
            delete cnx;
            cnx = nullptr;
        };
        // The destruction is put off until the pending calls have run, so it does not happen
        // inside the making of the host but in the middle of its loads. In the first case no host
        // is made and this is never called.
        hosts.onMade = [&] { AfterPendingCalls(destroy); };
        hosts.OpenHosts(
            cnx,
            [&](bool wasCancelled, const cui::Error &error) {
                answers++;
                cancelled = wasCancelled;
                message = error.what();
                // Taken at the moment of the abort, so the check below can tell that the host was
                // deleted before the caller heard of it and not some time later.
                endedAtAbort = hosts.ended;
            },
            [&](cui::Host *) { answers++; });
        // Right after the call, before the main loop has run again, so the retrieval is still
        // unanswered.
        if (!c.duringLoad) {
            destroy();
        }
        ASSERT_TRUE(RunUntil([&] { return answers > 0; }));
        // Gives late reports the chance to arrive; without it, a second answer would be missed by
        // the count below.
        RunPastPendingCalls();
        EXPECT_EQ(1, answers);
        EXPECT_TRUE(cancelled);
        EXPECT_EQ("Operation cancelled", message);
        EXPECT_EQ(c.duringLoad, loadingAtDestruction);
        EXPECT_EQ(c.made, hosts.made);
        EXPECT_EQ(c.made, endedAtAbort);
        EXPECT_EQ(nullptr, hosts.GetHost(gone));

        // The callback refers to variables of this round of the loop, so it must not outlive it.
        hosts.onMade = nullptr;
        // The objects of the old inventory may already be loaded, which would spoil the loaded
        // check of the next case.
        inventory = std::make_unique<Inventory>();
        NewConnection();
    }
}

TEST_F(CuiRemoteHostTest, AHostThatCannotBeOpenedIsDeletedAndNeverEntered)
{
    const char *noHosts = "Unable to retrieve any hosts on this connection";
    const char *noOption = "Unable to load the default config options from the server";
    // A string where the retrieval's caller expects a list of objects.
    GValue text = G_VALUE_INIT;
    g_value_init(&text, G_TYPE_STRING);
    g_value_set_string(&text, "hosts");
    // Empty until its case hands it an array with g_value_take_boxed. The value then owns that
    // array, and the g_value_unset at the end frees it.
    GValue folders = G_VALUE_INIT;
    g_value_init(&folders, G_TYPE_PTR_ARRAY);
    // The made column splits the cases: with 0 the opening fails before a host exists, with 1 a
    // host was made and one of its loads failed, so it has to be deleted again.
    const struct {
        const char *name;
        std::function<void(CuiRemoteHostTest *)> prepare;
        int made;
        bool cancelled;
        const char *message;
    } cases[] = {
        {"no host systems",
         [](CuiRemoteHostTest *t) { SetArray(t->inventory->hostFolder, "childEntity", {}); }, 0,
         false, noHosts},
        {"no root folder",
         [](CuiRemoteHostTest *t) {
             g_object_set(t->inventory->content, "rootFolder", nullptr, nullptr);
         },
         0, false, noHosts},
        {"no service content",
         [](CuiRemoteHostTest *t) {
             g_object_set(t->Session(), "serviceInstanceContent", nullptr, nullptr);
         },
         0, false, noHosts},
        {"an answer that is no list",
         [&](CuiRemoteHostTest *t) {
             gmorel_test_session_answer_next_retrieve(t->Session(), &text);
         },
         0, false, noHosts},
        {"an answer of folders only",
         [&](CuiRemoteHostTest *t) {
             g_value_take_boxed(&folders, Objects({t->inventory->root, t->inventory->hostFolder}));
             gmorel_test_session_answer_next_retrieve(t->Session(), &folders);
         },
         0, false, noHosts},
        {"no answer at all",
         [](CuiRemoteHostTest *t) {
             gmorel_test_session_answer_next_retrieve(t->Session(), nullptr);
         },
         0, false, noHosts},
        {"the retrieval fails",
         [](CuiRemoteHostTest *t) {
             gmorel_test_fail_next(t->Session(), "retrieve",
                                   "Permission to perform this operation was denied.", FALSE);
         },
         0, false, "Permission to perform this operation was denied."},
        {"no configuration option",
         [](CuiRemoteHostTest *t) {
             gmorel_test_environment_browser_set_config_option(t->inventory->browser, nullptr);
         },
         1, false, noOption},
        {"the compute resource does not load",
         [](CuiRemoteHostTest *t) {
             gmorel_test_fail_next(t->inventory->resources[0], "load",
                                   "The object has already been deleted.", FALSE);
         },
         1, false, "The object has already been deleted."},
        {"the browser load is cancelled",
         [](CuiRemoteHostTest *t) {
             // The last argument marks the failure as a cancellation. This is the one case that
             // passes TRUE, and the one whose opening must report cancelled.
             gmorel_test_fail_next(t->inventory->browser, "load", "The request was cancelled.",
                                   TRUE);
         },
         1, true, "The request was cancelled."},
        {"the query fails",
         [](CuiRemoteHostTest *t) {
             gmorel_test_fail_next(t->inventory->browser, "query",
                                   "A general system error occurred.", FALSE);
         },
         1, false, "A general system error occurred."},
        {"a host without a parent",
         [](CuiRemoteHostTest *t) {
             // The chain of loads breaks at its first link here and at the second in the next
             // case. Both have to end in an error message, although there is no object to load.
             g_object_set(t->inventory->hostSystems[0], "parent", nullptr, nullptr);
         },
         1, false, "The object is not a managed object."},
        {"a resource without a browser",
         [](CuiRemoteHostTest *t) {
             g_object_set(t->inventory->resources[0], "environmentBrowser", nullptr, nullptr);
         },
         1, false, "The object is not a managed object."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on a fresh connection and inventory.
        delete cnx;
        // Replaced only after the old connection is gone, and before NewConnection sets up the
        // next one.
        inventory = std::make_unique<Inventory>();
        NewConnection();
        hosts.made = hosts.ended = 0;

        // Runs after the new connection is in place, because the preparations change its session
        // and inventory, and before Open, which uses up the failures they arrange.
        c.prepare(this);
        Opening opening = Open();
        EXPECT_EQ(nullptr, opening.host);
        EXPECT_TRUE(opening.aborted);
        EXPECT_EQ(c.cancelled, opening.cancelled);
        EXPECT_EQ(c.message, opening.message);
        EXPECT_EQ(c.made, hosts.made);
        // Each host that was made has also been deleted, so a failed opening leaves none behind.
        EXPECT_EQ(hosts.made, hosts.ended);
        EXPECT_EQ(nullptr, hosts.GetHost(cnx));
    }
    g_value_unset(&text);
    g_value_unset(&folders);
}

}  // namespace
