// The guest aspect of a VM on a remote server: what the VM's "capability", "guest" and
// "runtime" data objects say, the three server calls, and the fixed answers of the rest.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cuiRemoteVMFixture.h"
#include "cuiVMGuestQOR.h"
#include "gmorelError.h"
#include "logCapture.h"

namespace {

using namespace remotevm;
using cui::VMGuest;

// The remote layer's names of the guest interface and the members that carry them; a name
// whose member is missing does not compile.
struct NameRow {
    // The name under which the remote layer knows the operation or signal.
    const char *remoteName;
    // The VMGuest member's name, spelled by the macro from the same token it checks.
    const char *member;
};
// The address is taken inside sizeof, so nothing is evaluated and no object is needed. The
// comparison is true for every member that exists; it is there to make the compiler look the name
// up. Adding an overload of a listed method also stops the build, since its address would then be
// ambiguous.
#define GUEST_MEMBER(remote, member)                        \
    {                                                       \
        remote, sizeof(&VMGuest::member) > 0 ? #member : "" \
    }

// clang-format off
const NameRow kOperationNames[] = {
    GUEST_MEMBER("CanSetScreenResolution", GetCanSetResolution),
    GUEST_MEMBER("CanSetDisplayTopology", GetCanSetDisplayTopology),
    GUEST_MEMBER("CanSetDisplayGlobalOffset", GetCanSetDisplayGlobalOffset),
    GUEST_MEMBER("CanDnD", GetCanDnD),
    GUEST_MEMBER("CanCopyPaste", GetCanCopyPaste),
    GUEST_MEMBER("CanDoShellAction", GetCanShellAction),
    GUEST_MEMBER("CanRunSeamwork", GetCanSeamwork),
    GUEST_MEMBER("CanShowSeamworkTaskbar", GetCanSeamworkTaskbar),
    GUEST_MEMBER("CanSetSeamworkWorkArea", GetCanSeamworkWorkArea),
    GUEST_MEMBER("CanSetHandler", GetCanSetHandler),
    GUEST_MEMBER("CanSetOutlookTempFolder", GetCanSetOutlookTempFolder),
    GUEST_MEMBER("CanSetFocusedWindow", GetCanSetFocusedWindow),
    GUEST_MEMBER("CanUseTrashFolder", GetCanTrashFolder),
    GUEST_MEMBER("CanUseShellActionVerb", GetCanShellActionType),
    GUEST_MEMBER("CanUseShellLocation", GetCanShellLocation),
    GUEST_MEMBER("CanDoNotificationArea", GetCanTrayIcons),
    GUEST_MEMBER("CanGetExecInfoHash", GetCanGetExecInfoHash),
    GUEST_MEMBER("IsToolsInstallerMounted", GetToolsInstallInitiated),
    GUEST_MEMBER("GetToolsCustomPath", GetToolsCustomPath),
    GUEST_MEMBER("GetToolsLastInstallStatus", GetToolsLastInstallStatus),
    GUEST_MEMBER("GetToolsInstallError", GetToolsInstallError),
    GUEST_MEMBER("GetToolsInstallStatus", GetToolsInstallStatus),
    GUEST_MEMBER("GetToolsVersionStatus", GetToolsVersionStatus),
    GUEST_MEMBER("GetToolsRunningStatus", GetToolsRunningStatus),
    GUEST_MEMBER("IsToolsInstallerActive", GetToolsInstallerActive),
    GUEST_MEMBER("IsToolsDaemonRunning", GetToolsDaemonRunning),
    GUEST_MEMBER("IsToolsUserProcessRunning", GetToolsUserProcRunning),
    GUEST_MEMBER("IsToolsUpgraderRunning", GetToolsUpgraderRunning),
    GUEST_MEMBER("GetSupportDataStatus", GetSupportDataStatus),
    GUEST_MEMBER("GetIPAddress", GetGuestIP),
    GUEST_MEMBER("GetDnDGuestVersion", GetDnDVersion),
    GUEST_MEMBER("GetCopyPasteGuestVersion", GetCopyPasteVersion),
    GUEST_MEMBER("SetCopyPasteData", SetCopyPasteData),
    GUEST_MEMBER("GetCopyPasteData", GetCopyPasteData),
    GUEST_MEMBER("InstallTools", ToggleToolsInstall),
    GUEST_MEMBER("CollectSupportData", CollectSupportData),
    GUEST_MEMBER("SetScreenResolution", ResolutionSet),
    GUEST_MEMBER("SetDisplayTopology", SetDisplayTopology),
    GUEST_MEMBER("UnminimizeSeamworkWindow", UnminimizeSeamworkWindow),
    GUEST_MEMBER("GetGuestWindowExecutable", GetGuestWindowExecutable),
    GUEST_MEMBER("GetGuestFileInfo", GetGuestFileInfo),
    GUEST_MEMBER("GetGuestHandlers", GetGuestHandlers),
    GUEST_MEMBER("GetExecInfoHash", GetExecInfoHash),
    GUEST_MEMBER("GetGuestIconData", GetGuestIconData),
    GUEST_MEMBER("GetGuestLaunchMenu", GetGuestLaunchMenu),
    GUEST_MEMBER("PerformGuestShellAction", GuestShellAction),
    GUEST_MEMBER("OpenGuestFile", OpenGuestFile),
    GUEST_MEMBER("SetGuestFileHandler", SetGuestFileHandler),
    GUEST_MEMBER("RestoreDefaultGuestFileHandler", RestoreDefaultGuestFileHandler),
    GUEST_MEMBER("SetGuestURLHandler", SetGuestURLHandler),
    GUEST_MEMBER("RestoreDefaultGuestURLHandler", RestoreDefaultGuestURLHandler),
    GUEST_MEMBER("SetOutlookTempFolder", SetOutlookTempFolder),
    GUEST_MEMBER("RestoreOutlookTempFolder", RestoreOutlookTempFolder),
    GUEST_MEMBER("SetFocusedWindow", SetFocusedWindow),
    GUEST_MEMBER("OpenTrashFolder", OpenTrashFolder),
    GUEST_MEMBER("EmptyTrashFolder", EmptyTrashFolder),
    GUEST_MEMBER("GetTrashFolderIcon", GetTrashFolderIcon),
    GUEST_MEMBER("StartTrayIconUpdates", TrayIconStartUpdates),
    GUEST_MEMBER("StopTrayIconUpdates", TrayIconStopUpdates),
    GUEST_MEMBER("SendTrayIconEvent", TrayIconSendEvent),
    GUEST_MEMBER("GetTrayIconImage", GetTrayIconPNGData),
    GUEST_MEMBER("GetTrayIconTooltip", GetTrayIconTooltip),
    GUEST_MEMBER("GetTrayIconBlacklistKey", GetTrayIconBlacklistKey),
    GUEST_MEMBER("SetSeamworkTopWindowGroup", SetSeamworkTopWindowGroup),
    GUEST_MEMBER("EjectGuestCDROM", EjectCDROM),
    GUEST_MEMBER("MinimizeSeamworkWindow", MinimizeSeamworkWindow),
    GUEST_MEMBER("MaximizeSeamworkWindow", MaximizeSeamworkWindow),
    GUEST_MEMBER("UnmaximizeSeamworkWindow", UnmaximizeSeamworkWindow),
    GUEST_MEMBER("CloseSeamworkWindow", CloseSeamworkWindow),
    GUEST_MEMBER("MoveResizeSeamworkWindow", MoveResizeSeamworkWindow),
    GUEST_MEMBER("SetSeamworkDesktopWorkAreas", SetSeamworkDesktopWorkAreas),
    GUEST_MEMBER("SetSeamworkDesktopConfig", SetSeamworkDesktopConfig),
    GUEST_MEMBER("SetSeamworkActiveDesktop", SetSeamworkActiveDesktop),
    GUEST_MEMBER("SetSeamworkWindowDesktop", SetSeamworkWindowDesktop),
    GUEST_MEMBER("SetForceBIOSSetupOnce", SetForceSetupOnce),
    GUEST_MEMBER("GetForceBIOSSetupOnce", GetForceSetupOnce),
    GUEST_MEMBER("GetAllowWirelessDialog", GetAllowWirelessDialog),
    GUEST_MEMBER("IsTrashFolderEmpty", GetTrashFolderEmpty),
};
// Signals are data members, and the macro takes them as well, because a pointer to a data member
// has a size too. They share the uniqueness check with the operations below.
const NameRow kSignalNames[] = {
    GUEST_MEMBER("canSetScreenResolutionChanged", resolutionSetChanged),
    GUEST_MEMBER("canSetDisplayTopologyChanged", displayTopologySetChanged),
    GUEST_MEMBER("canSetDisplayGlobalOffsetChanged", displayGlobalOffsetChanged),
    GUEST_MEMBER("canDnDChanged", dndCapableChanged),
    GUEST_MEMBER("canDoShellActionChanged", shellActionCapableChanged),
    GUEST_MEMBER("canRunSeamworkChanged", seamworkCapableChanged),
    GUEST_MEMBER("canShowSeamworkTaskbarChanged", seamworkTaskbarCapableChanged),
    GUEST_MEMBER("canSetSeamworkWorkAreaChanged", seamworkWorkAreaCapableChanged),
    GUEST_MEMBER("canSetHandlerChanged", setHandlerCapableChanged),
    GUEST_MEMBER("canSetOutlookTempFolderChanged", setOutlookTempFolderCapableChanged),
    GUEST_MEMBER("canSetFocusedWindowChanged", setFocusedWindowCapableChanged),
    GUEST_MEMBER("canUseTrashFolderChanged", trashFolderCapableChanged),
    GUEST_MEMBER("canUseShellActionBrowseChanged", shellActionBrowseCapableChanged),
    GUEST_MEMBER("canUseShellActionRunChanged", shellActionRunCapableChanged),
    GUEST_MEMBER("canDoNotificationAreaChanged", trayIconsCapableChanged),
    GUEST_MEMBER("canGetExecInfoHashChanged", execInfoHashCapableChanged),
    GUEST_MEMBER("toolsInstallerMountedChanged", toolsInstallStateChanged),
    GUEST_MEMBER("toolsCustomPathChanged", toolsCustomPathChanged),
    GUEST_MEMBER("toolsLastInstallStatusChanged", toolsLastInstallStatusChanged),
    GUEST_MEMBER("toolsInstallErrorChanged", toolsInstallErrorChanged),
    GUEST_MEMBER("toolsInstallStatusChanged", toolsInstallStatusChanged),
    GUEST_MEMBER("toolsVersionStatusChanged", toolsVersionStatusChanged),
    GUEST_MEMBER("toolsRunningStatusChanged", toolsRunningStatusChanged),
    GUEST_MEMBER("toolsInstallerActiveChanged", toolsInstallerActiveChanged),
    GUEST_MEMBER("toolsDaemonRunningChanged", toolsDaemonRunningChanged),
    GUEST_MEMBER("toolsUserProcessRunningChanged", toolsUserProcRunningChanged),
    GUEST_MEMBER("toolsUpgraderRunningChanged", toolsUpgraderRunningChanged),
    GUEST_MEMBER("ipAddressChanged", guestIPChanged),
    GUEST_MEMBER("dndGuestVersionChanged", dndVersionChanged),
    GUEST_MEMBER("copyPasteGuestVersionChanged", copyPasteVersionChanged),
    GUEST_MEMBER("wirelessIconClicked", wirelessIconClicked),
    GUEST_MEMBER("hostShellAction", hostShellAction),
    GUEST_MEMBER("launchMenuChanged", launchMenuChanged),
    GUEST_MEMBER("trashFolderEmptyChanged", trashFolderChanged),
    GUEST_MEMBER("trayIconChanged", trayIconChanged),
};
// clang-format on
#undef GUEST_MEMBER

// The macro proves that each member exists; this test adds that no row was dropped or entered
// twice.
TEST(CuiVMGuestNamesTest, EveryRemoteNameHasOneMember)
{
    // Slots 2-79 and signals 1-35, each once.
    EXPECT_EQ(78u, std::size(kOperationNames));
    // The array sizes are checked before the sets, so a missing row is told apart from a repeated
    // one.
    EXPECT_EQ(35u, std::size(kSignalNames));
    // Both tables feed the same two sets, so a name used once as an operation and once as a signal
    // is found too.
    std::set<std::string> remote, members;
    for (const NameRow &row : kOperationNames) {
        remote.insert(row.remoteName);
        members.insert(row.member);
    }
    for (const NameRow &row : kSignalNames) {
        remote.insert(row.remoteName);
        members.insert(row.member);
    }
    // A set swallows duplicates: one repeated name among the 78 + 35 rows would leave 112 entries
    // instead of 113.
    EXPECT_EQ(78u + 35u, remote.size());
    EXPECT_EQ(78u + 35u, members.size());
}

// How one command ended, and whether it ended before it returned.
struct Outcome {
    // Counters rather than flags, so a slot called twice shows up as 2.
    int done = 0;
    int aborted = 0;
    // Tells a cancelled command from a failed one; it holds what the latest abort passed.
    bool cancelled = false;
    std::string message;
    cui::DoneSlot Done()
    {
        // The slot keeps a pointer to this object, so the Outcome must stay in place and outlive
        // the command. The tests keep it in the scope that waits for the answer.
        return [this] { done++; };
    }
    cui::AbortSlot Abort()
    {
        // The message is copied out because the error is lent just for the call. A second abort
        // would overwrite it, which is why the count is checked as well.
        return [this](bool c, const cui::Error &e) {
            aborted++;
            cancelled = c;
            message = e.what();
        };
    }
};

// Joins a server-side VM object to a session the test controls. Tests change properties on the
// server objects and then look at the answers and signals of the guest aspect, or issue a command
// and look at the calls recorded on the VM.
class CuiVMGuestQORTest : public RemoteVMTest {
protected:
    void SetUp() override
    {
        RemoteVMTest::SetUp();
        session = gmorel_session_new();
        // Connected is the starting point for every test, as the screen resolution is refused in
        // the other states tried here.
        gmorel_test_session_set_state(session, GMOREL_STATE_CONNECTED);
        // The session hangs on the VM object, and the guest aspect is given nothing but the VM.
        // This has to come before Guest() is first called.
        gmorel_test_managed_object_set_session(server.vm, session);
    }
    void TearDown() override
    {
        // The guest aspect watches the server objects, so it goes first, while the session and the
        // VM still exist.
        guest.reset();
        g_object_unref(session);
        RemoteVMTest::TearDown();
    }
    // Created at first use, so a test can arrange the server objects beforehand, as the one with
    // objects of another type does, or have the aspect watch them change, as the signal tests do.
    VMGuest &Guest()
    {
        if (!guest) {
            guest = std::make_unique<cui::VMGuestQOR>(server.Wrapped());
        }
        return *guest;
    }
    // The count runs over the life of the VM object; a test with several cases takes a base value
    // first and compares the difference.
    int Calls(const char *call) { return gmorel_test_count_calls(server.vm, call); }
    // A null text is turned into an empty one, since a std::string must not be built from a null
    // pointer.
    std::string Argument(const char *call)
    {
        const char *text = gmorel_test_get_text_argument(server.vm, call);
        return text != nullptr ? text : "";
    }
    // The caller owns the new object and either passes it on or releases it. The bool arguments
    // are promoted to int on the way through the variable argument list, which is what a GObject
    // boolean property reads, and the final nullptr ends the list.
    GObject *NewCapability(bool resolution, bool topology)
    {
        return (GObject *)g_object_new(tessel_qor_virtual_machine_capability_get_type(),
                                       "settingScreenResolutionSupported", resolution,
                                       "settingDisplayTopologySupported", topology, nullptr);
    }

    ServerVM server;
    GmorelSession *session = nullptr;
    // Declared after the server, so even without TearDown it would be destroyed before it.
    std::unique_ptr<cui::VMGuestQOR> guest;
};

// The rule the table spells out: the session must be connected, and then either the server is an
// older one or the capability object says yes. An older server is taken to support the call
// whatever the capability says.
TEST_F(CuiVMGuestQORTest, ScreenResolutionDependsOnTheSessionAndTheServerGeneration)
{
    struct Case {
        const char *name;
        int state;
        // With this set, a missing capability object and one that says no both leave the
        // resolution settable.
        bool older;
        // Whether the VM has a capability object at all; without one, the next field has no
        // effect.
        bool capability;
        // Goes into both capability properties, so resolution and topology start from the same
        // value and differ just by their rules.
        bool supported;
        bool canSetResolution;
    } cases[] = {
        {"recent server, no capability", GMOREL_STATE_CONNECTED, false, false, false, false},
        {"recent server, supported", GMOREL_STATE_CONNECTED, false, true, true, true},
        {"recent server, not supported", GMOREL_STATE_CONNECTED, false, true, false, false},
        {"older server, no capability", GMOREL_STATE_CONNECTED, true, false, false, true},
        {"older server, not supported", GMOREL_STATE_CONNECTED, true, true, false, true},
        {"not connected", GMOREL_STATE_DISCONNECTED, true, true, true, false},
        {"noticing", GMOREL_STATE_NOTICE, false, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // State and generation are set before the aspect is created, so each case is judged from
        // its start and not as a change.
        gmorel_test_session_set_state(session, c.state);
        gmorel_test_session_set_older_server(session, c.older);
        if (c.capability) {
            SetTaking(server.vm, "capability", NewCapability(c.supported, c.supported));
        } else {
            // The property is cleared explicitly, because the VM is shared and would otherwise
            // keep the object of the case before.
            g_object_set(server.vm, "capability", nullptr, nullptr);
        }
        // A new aspect for each case, so nothing remembered from an earlier one can answer.
        cui::VMGuestQOR fresh(server.Wrapped());
        EXPECT_EQ(c.canSetResolution, fresh.GetCanSetResolution());
        // The display topology follows the capability alone. "older server, not supported" allows
        // the resolution but not the topology, and "not connected" does the reverse.
        EXPECT_EQ(c.capability && c.supported, fresh.GetCanSetDisplayTopology());
    }
    // A VM whose session is gone.
    GObject *orphan = New(tessel_qor_virtual_machine_get_type());
    // This VM was never given a session, and the query has to cope with that instead of reading a
    // state from it.
    cui::VMGuestQOR lone(gmorel::Wrap(orphan));
    EXPECT_FALSE(lone.GetCanSetResolution());
    g_object_unref(orphan);
}

TEST_F(CuiVMGuestQORTest, CapabilitySignalsFollowTheServerObjects)
{
    // No capability object: nothing to announce.
    VMGuest &g = Guest();
    // The counter stays live after the connection, so it can be read again after each step and
    // gives a running total.
    int *resolution = Count(g.resolutionSetChanged);
    int *topology = Count(g.displayTopologySetChanged);
    EXPECT_FALSE(g.GetCanSetDisplayTopology());

    // A new object announces both at once, then each change of its own.
    GObject *capability = NewCapability(false, true);
    // The property takes a reference of its own, so the test still holds one and can change the
    // object later, even after the VM has let go of it.
    g_object_set(server.vm, "capability", capability, nullptr);
    // The resolution could not be set before and still cannot, yet it is announced. A new object
    // is announced as such, without comparing answers, so a listener has to ask for the value.
    EXPECT_EQ(1, *resolution);
    EXPECT_EQ(1, *topology);
    EXPECT_TRUE(g.GetCanSetDisplayTopology());
    g_object_set(capability, "settingScreenResolutionSupported", TRUE, nullptr);
    // A change of one property raises its own signal and leaves the other count at 1.
    EXPECT_EQ(2, *resolution);
    EXPECT_EQ(1, *topology);
    EXPECT_TRUE(g.GetCanSetResolution());

    // Taken away: the answers drop, the old object's watches stay while it lives.
    g_object_set(server.vm, "capability", nullptr, nullptr);
    // No is again the answer although the removed object last said yes: queries go by the VM's
    // present object.
    EXPECT_FALSE(g.GetCanSetResolution());
    EXPECT_FALSE(g.GetCanSetDisplayTopology());
    g_object_set(capability, "settingDisplayTopologySupported", FALSE, nullptr);
    // The removed object still raises the signal, while the answer remains no. A signal is
    // therefore a hint to ask again and carries no value.
    EXPECT_EQ(2, *topology);
    g_object_unref(capability);
}

// Known values give a version status and leave no trace in the log; an unknown one is answered as
// unknown and logged with its number.
TEST_F(CuiVMGuestQORTest, ToolsStatusMapsToTheVersionStatus)
{
    // Values 1 and 3 both map to OK, so the mapping cannot be turned round. The last two cases lie
    // on either side of the known range 0 to 3.
    struct Case {
        int toolsStatus;
        VMGuest::ToolsVersionStatus status;
    } cases[] = {
        {0, VMGuest::TOOLS_VERSION_NO_TOOLS},  {1, VMGuest::TOOLS_VERSION_OK},
        {2, VMGuest::TOOLS_VERSION_OLD_TOOLS}, {3, VMGuest::TOOLS_VERSION_OK},
        {4, VMGuest::TOOLS_VERSION_UNKNOWN},   {-1, VMGuest::TOOLS_VERSION_UNKNOWN},
    };
    VMGuest &g = Guest();
    // No guest object: unknown, no address.
    EXPECT_EQ(VMGuest::TOOLS_VERSION_UNKNOWN, g.GetToolsVersionStatus());
    EXPECT_EQ("", std::string(g.GetGuestIP().c_str()));
    // Connected before any guest object exists, so the arrival of the first one is counted.
    int *version = Count(g.toolsVersionStatusChanged);
    int *address = Count(g.guestIPChanged);

    // The tools status is not given here, so it keeps the property's default, which the loop below
    // takes to be 0.
    GObject *info = (GObject *)g_object_new(tessel_qor_guest_info_get_type(), "ipAddress",
                                            "192.0.2.7", nullptr);
    g_object_set(server.vm, "guest", info, nullptr);
    // The new object announces the version as well as the address, though the test filled in just
    // the address.
    EXPECT_EQ(1, *version);
    EXPECT_EQ(1, *address);
    EXPECT_EQ("192.0.2.7", std::string(g.GetGuestIP().c_str()));
    // Matches the status the object already has, so the first case, which sets 0 again, counts as
    // no change.
    int previous = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.toolsStatus);
        // A capture for each case: the line logged for 4 must not be found while -1 is checked,
        // nor an earlier one while a known value is.
        ombrix::test::LogCapture log;
        int before = *version;
        g_object_set(info, "toolsStatus", c.toolsStatus, nullptr);
        // Setting a property to the value it has may or may not notify, so that case is not
        // judged. The others need at least one more signal, not exactly one.
        if (c.toolsStatus != previous) {
            EXPECT_LT(before, *version);
        }
        previous = c.toolsStatus;
        EXPECT_EQ(c.status, g.GetToolsVersionStatus());
        // Checked both ways: the line must be there for 4 and -1 and must be missing for the other
        // values.
        EXPECT_EQ(c.status == VMGuest::TOOLS_VERSION_UNKNOWN,
                  log.contains("tools status " + std::to_string(c.toolsStatus)));
    }
    g_object_set(info, "ipAddress", "", nullptr);
    // One signal came with the object and one with this change, so the status changes in between
    // raised none for the address.
    EXPECT_EQ(2, *address);
    EXPECT_EQ("", std::string(g.GetGuestIP().c_str()));
    g_object_set(server.vm, "guest", nullptr, nullptr);
    // Once the object is gone the status is unknown again, as at the start, whatever it last said.
    EXPECT_EQ(VMGuest::TOOLS_VERSION_UNKNOWN, g.GetToolsVersionStatus());
    g_object_unref(info);
}

TEST_F(CuiVMGuestQORTest, DataObjectsOfAnotherTypeAreNotRead)
{
    // Each property holds an object whose fields would read as a real answer.
    GObject *runtime = (GObject *)g_object_new(tessel_qor_virtual_machine_runtime_info_get_type(),
                                               "toolsInstallerMounted", TRUE, nullptr);
    // Status 1 would read as TOOLS_VERSION_OK, so a wrong read could not pass for the expected
    // unknown.
    GObject *info =
        (GObject *)g_object_new(tessel_qor_guest_info_get_type(), "toolsStatus", 1, nullptr);
    // Each object sits in a property meant for another type. The properties accept them, so the
    // type has to be checked by whoever reads them.
    g_object_set(server.vm, "capability", info, "guest", runtime, "runtime", server.config,
                 nullptr);
    // The capture starts before the aspect is created, so a complaint made during construction is
    // caught like one made by a query.
    ombrix::test::LogCapture log;
    VMGuest &g = Guest();
    EXPECT_FALSE(g.GetCanSetDisplayTopology());
    EXPECT_EQ(VMGuest::TOOLS_VERSION_UNKNOWN, g.GetToolsVersionStatus());
    EXPECT_FALSE(g.GetToolsInstallInitiated());
    // One line for each property is expected, found by its quoted name, so a mix-up can be traced
    // to its place.
    for (const char *name : {"\"capability\"", "\"guest\"", "\"runtime\""}) {
        EXPECT_TRUE(log.contains(name)) << log.text();
    }
    // A guest information object put where it belongs is read.
    g_object_set(server.vm, "guest", info, nullptr);
    // The refusal was for the place and not for the object: the same one is read after it moves to
    // "guest", by the same aspect, with the other two properties still wrong.
    EXPECT_EQ(VMGuest::TOOLS_VERSION_OK, g.GetToolsVersionStatus());
    // Gives up the test's own reference; the VM still has the one it took.
    g_object_unref(info);
    g_object_unref(runtime);
}

TEST_F(CuiVMGuestQORTest, TheInstallerStateFollowsTheRunTime)
{
    VMGuest &g = Guest();
    int *mounted = Count(g.toolsInstallStateChanged);
    EXPECT_FALSE(g.GetToolsInstallInitiated());
    // The runtime object is in place from the start here, so the change is heard on it directly,
    // without a new object being set on the VM.
    g_object_set(server.runtime, "toolsInstallerMounted", TRUE, nullptr);
    EXPECT_TRUE(g.GetToolsInstallInitiated());
    EXPECT_EQ(1, *mounted);
    g_object_set(server.vm, "runtime", nullptr, nullptr);
    // The flag was TRUE on the object that was removed, and that answer must not outlive it.
    EXPECT_FALSE(g.GetToolsInstallInitiated());
}

TEST_F(CuiVMGuestQORTest, ToolsInstallationMountsOrUnmountsAndRefusesACustomPath)
{
    struct Case {
        // The caller's view of the installation decides the direction: true unmounts, false
        // mounts. The runtime's mounted flag is not set in this test, so the command goes by the
        // argument.
        bool initiated;
        const char *path;
        const char *call;  // nullptr: refused before any request
    } cases[] = {
        {false, "", "mountToolsInstaller"},
        {true, "", "unmountToolsInstaller"},
        {false, "/images/tools.iso", nullptr},
        {true, "/images/tools.iso", nullptr},
    };
    VMGuest &g = Guest();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Both counters are read for every case, since the VM keeps counting across them and a
        // refusal must leave both as they were.
        int mounts = Calls("mountToolsInstaller"), unmounts = Calls("unmountToolsInstaller");
        Outcome outcome;
        g.ToggleToolsInstall(c.initiated, true, c.path, outcome.Abort(), outcome.Done());
        if (c.call == nullptr) {
            // Checked straight after the call, without running the loop: a custom path is refused
            // before the command returns.
            EXPECT_EQ(1, outcome.aborted);
            EXPECT_FALSE(outcome.cancelled);
            EXPECT_EQ(gmorel::Error::NotSupported().what(), outcome.message);
            EXPECT_EQ(mounts, Calls("mountToolsInstaller"));
            EXPECT_EQ(unmounts, Calls("unmountToolsInstaller"));
        } else {
            EXPECT_EQ(0, outcome.aborted + outcome.done);  // answered from the loop
            // The request itself goes out during the call, and just its answer waits for the loop.
            // The base is the unmount count when an installation was initiated, else the mount
            // count.
            EXPECT_EQ(1, Calls(c.call) - (c.initiated ? unmounts : mounts));
            ASSERT_TRUE(RunUntil([&] { return outcome.done + outcome.aborted > 0; }));
            EXPECT_EQ(1, outcome.done);
        }
        // The comparison is a factor of 1 for a refused case, where done must be 0, and of 0 for a
        // sent one, where the branch above has checked it.
        EXPECT_EQ(0, outcome.done * (c.call == nullptr));
    }
}

TEST_F(CuiVMGuestQORTest, DisplayCommandsSendTheirGeometry)
{
    struct Case {
        const char *name;
        // Edges go in and sizes come out: {1024, -10, 2048, 758} gives a width of 2048 - 1024 =
        // 1024 and a height of 758 + 10 = 768, so "1024,-10,1024,768" is sent. Monitors are joined
        // by semicolons. A negative size becomes 0, as 10 - 50 does, and the width 2147483647 +
        // 2147483648 is held at 2147483647, which needs arithmetic wider than int.
        std::vector<cui::Rect> monitors;
        const char *sent;
    } cases[] = {
        {"none", {}, ""},
        {"two", {{0, 0, 1024, 768}, {1024, -10, 2048, 758}}, "0,0,1024,768;1024,-10,1024,768"},
        {"right on left", {{5, 6, 5, 106}}, "5,6,0,100"},
        {"right left of left", {{50, 0, 10, 20}}, "50,0,0,20"},
        {"wider than an int", {{-2147483647 - 1, 0, 2147483647, 1}}, "-2147483648,0,2147483647,1"},
    };
    VMGuest &g = Guest();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome;
        g.SetDisplayTopology(c.monitors, outcome.Abort(), outcome.Done());
        // Read before the loop runs, so the geometry must have been handed over during the call.
        EXPECT_EQ(c.sent, Argument("setDisplayTopology"));
        ASSERT_TRUE(RunUntil([&] { return outcome.done + outcome.aborted > 0; }));
        EXPECT_EQ(1, outcome.done);
    }

    // The capability is not asked; a server fault reaches the abort slot.
    Outcome resolution;
    // Arms the failure for the next call of this name, so it has to come before the command.
    gmorel_test_fail_next(server.vm, "setScreenResolution", "The guest is busy.", FALSE);
    g.ResolutionSet(1280, 800, resolution.Abort(), resolution.Done());
    EXPECT_EQ("1280x800", Argument("setScreenResolution"));
    ASSERT_TRUE(RunUntil([&] { return resolution.done + resolution.aborted > 0; }));
    // A fault ends the command once through the abort slot, and the done slot stays silent.
    EXPECT_EQ(1, resolution.aborted);
    EXPECT_EQ(0, resolution.done);
    // The server's text arrives unchanged, with nothing put in front of it.
    EXPECT_EQ("The guest is busy.", resolution.message);
}

TEST_F(CuiVMGuestQORTest, WhatTheServerCannotDoFailsAtOnce)
{
    using Command = std::function<void(VMGuest &, Outcome &)>;
    // Some commands below capture these two by reference, so they have to outlive the list.
    const cui::GuestApp::FileHandler fileHandler{};
    const cui::GuestApp::URLHandler urlHandler{};
    // clang-format off
    const std::vector<std::pair<const char *, Command>> commands = {
        {"SetCopyPasteData", [](VMGuest &g, Outcome &o) { g.SetCopyPasteData("x", 1, 1, o.Done(), o.Abort()); }},
        {"GetCopyPasteData", [](VMGuest &g, Outcome &o) { g.GetCopyPasteData([&o](int32, const std::vector<uint8> &) { o.done++; }, o.Abort()); }},
        {"CollectSupportData", [](VMGuest &g, Outcome &o) { g.CollectSupportData(o.Abort()); }},
        {"UnminimizeSeamworkWindow", [](VMGuest &g, Outcome &o) { g.UnminimizeSeamworkWindow(7, o.Abort(), o.Done()); }},
        {"GetGuestWindowExecutable", [](VMGuest &g, Outcome &o) { g.GetGuestWindowExecutable(7, [&o](const utf::string &, const utf::string &) { o.done++; }, o.Abort()); }},
        {"GetGuestFileInfo", [](VMGuest &g, Outcome &o) { g.GetGuestFileInfo("/a", [&o](const utf::string &, const cui::GuestApp::IconList &) { o.done++; }, o.Abort()); }},
        {"GetGuestHandlers", [](VMGuest &g, Outcome &o) { g.GetGuestHandlers("/a", [&o](const cui::GuestApp::FileHandlerList &, const cui::GuestApp::URLHandlerList &) { o.done++; }, o.Abort()); }},
        {"GetExecInfoHash", [](VMGuest &g, Outcome &o) { g.GetExecInfoHash("/a", [&o](const utf::string &) { o.done++; }, o.Abort()); }},
        {"GetGuestIconData", [](VMGuest &g, Outcome &o) { g.GetGuestIconData(7, 0, 32, [&o](const std::vector<uint8> &) { o.done++; }, o.Abort()); }},
        {"GetGuestLaunchMenu", [](VMGuest &g, Outcome &o) { g.GetGuestLaunchMenu("", 0, [&o](const std::list<cui::GuestAppMgr::LaunchMenuItemData> &) { o.done++; }, o.Abort()); }},
        {"GuestShellAction", [](VMGuest &g, Outcome &o) { g.GuestShellAction("run", "file:///a", {}, o.Done(), o.Abort()); }},
        {"OpenGuestFile", [](VMGuest &g, Outcome &o) { g.OpenGuestFile("/a", o.Done(), o.Abort()); }},
        {"SetGuestFileHandler", [&fileHandler](VMGuest &g, Outcome &o) { g.SetGuestFileHandler(fileHandler, o.Done(), o.Abort()); }},
        {"RestoreDefaultGuestFileHandler", [&fileHandler](VMGuest &g, Outcome &o) { g.RestoreDefaultGuestFileHandler(fileHandler, o.Done(), o.Abort()); }},
        {"SetGuestURLHandler", [&urlHandler](VMGuest &g, Outcome &o) { g.SetGuestURLHandler(urlHandler, o.Done(), o.Abort()); }},
        {"RestoreDefaultGuestURLHandler", [](VMGuest &g, Outcome &o) { g.RestoreDefaultGuestURLHandler("http", o.Done(), o.Abort()); }},
        {"SetOutlookTempFolder", [](VMGuest &g, Outcome &o) { g.SetOutlookTempFolder("/t", o.Abort(), o.Done()); }},
        {"RestoreOutlookTempFolder", [](VMGuest &g, Outcome &o) { g.RestoreOutlookTempFolder(o.Abort(), o.Done()); }},
        {"SetFocusedWindow", [](VMGuest &g, Outcome &o) { g.SetFocusedWindow(7, o.Abort(), o.Done()); }},
        {"OpenTrashFolder", [](VMGuest &g, Outcome &o) { g.OpenTrashFolder(o.Abort(), o.Done()); }},
        {"EmptyTrashFolder", [](VMGuest &g, Outcome &o) { g.EmptyTrashFolder(o.Abort(), o.Done()); }},
        {"GetTrashFolderIcon", [](VMGuest &g, Outcome &o) { g.GetTrashFolderIcon(o.Abort(), [&o](const std::vector<uint8> &) { o.done++; }); }},
        {"TrayIconStartUpdates", [](VMGuest &g, Outcome &o) { g.TrayIconStartUpdates(o.Abort(), o.Done()); }},
        {"TrayIconStopUpdates", [](VMGuest &g, Outcome &o) { g.TrayIconStopUpdates(o.Abort(), o.Done()); }},
        {"TrayIconSendEvent", [](VMGuest &g, Outcome &o) { g.TrayIconSendEvent("icon", VMGuest::TRAY_ICON_LEFT_CLICK, 1, 2, o.Abort(), o.Done()); }},
        {"SetSeamworkTopWindowGroup", [](VMGuest &g, Outcome &o) { g.SetSeamworkTopWindowGroup({1, 2}, o.Abort(), o.Done()); }},
        {"EjectCDROM", [](VMGuest &g, Outcome &o) { g.EjectCDROM(0, o.Abort(), o.Done()); }},
        {"MinimizeSeamworkWindow", [](VMGuest &g, Outcome &o) { g.MinimizeSeamworkWindow(7, o.Abort(), o.Done()); }},
        {"MaximizeSeamworkWindow", [](VMGuest &g, Outcome &o) { g.MaximizeSeamworkWindow(7, o.Abort(), o.Done()); }},
        {"UnmaximizeSeamworkWindow", [](VMGuest &g, Outcome &o) { g.UnmaximizeSeamworkWindow(7, o.Abort(), o.Done()); }},
        {"CloseSeamworkWindow", [](VMGuest &g, Outcome &o) { g.CloseSeamworkWindow(7, o.Abort(), o.Done()); }},
        {"MoveResizeSeamworkWindow", [](VMGuest &g, Outcome &o) { g.MoveResizeSeamworkWindow(7, 0, 0, 9, 9, o.Abort(), [&o](int, int, int, int) { o.done++; }); }},
        {"SetSeamworkDesktopWorkAreas", [](VMGuest &g, Outcome &o) { g.SetSeamworkDesktopWorkAreas({}, o.Abort(), o.Done()); }},
        {"SetSeamworkDesktopConfig", [](VMGuest &g, Outcome &o) { g.SetSeamworkDesktopConfig({}, 0, o.Abort(), o.Done()); }},
        {"SetSeamworkActiveDesktop", [](VMGuest &g, Outcome &o) { g.SetSeamworkActiveDesktop(0, o.Abort(), o.Done()); }},
        {"SetSeamworkWindowDesktop", [](VMGuest &g, Outcome &o) { g.SetSeamworkWindowDesktop(7, 0, o.Abort(), o.Done()); }},
        {"SetForceSetupOnce", [](VMGuest &g, Outcome &o) { g.SetForceSetupOnce(true, o.Abort(), o.Done()); }},
    };
    // clang-format on
    const std::string notSupported = gmorel::Error::NotSupported().what();
    // One aspect serves the whole list, so a refused command must not disturb the next. Some
    // methods take the abort slot before the done slot and others after it, which is why each call
    // is written out.
    VMGuest &g = Guest();
    for (const auto &[name, command] : commands) {
        SCOPED_TRACE(name);
        Outcome outcome;
        // Each command wires its result slot, where it has one, to the same done counter, so
        // commands that return data are held to the same rule as plain ones.
        command(g, outcome);
        // The loop is not run, so the refusal has to come before the command returns.
        EXPECT_EQ(1, outcome.aborted);
        EXPECT_FALSE(outcome.cancelled);
        // The message is taken from the library's own error rather than written out, so a change
        // of wording there does not break the test.
        EXPECT_EQ(notSupported, outcome.message);
        EXPECT_EQ(0, outcome.done);
        EXPECT_EQ(1, outcome.aborted);
    }
}

TEST_F(CuiVMGuestQORTest, TheOtherQueriesAnswerFixedValues)
{
    // The capability says yes to everything it can, so a no below is the fixed answer and not the
    // result of a missing object.
    SetTaking(server.vm, "capability", NewCapability(true, true));
    VMGuest &g = Guest();
    const std::vector<std::pair<const char *, std::function<bool(VMGuest &)>>> falseAnswers = {
        {"GetCanSetDisplayGlobalOffset",
         [](VMGuest &g) { return g.GetCanSetDisplayGlobalOffset(); }},
        {"GetCanDnD", [](VMGuest &g) { return g.GetCanDnD(); }},
        {"GetCanCopyPaste", [](VMGuest &g) { return g.GetCanCopyPaste(); }},
        {"GetCanShellAction", [](VMGuest &g) { return g.GetCanShellAction(); }},
        {"GetCanSeamwork", [](VMGuest &g) { return g.GetCanSeamwork(); }},
        {"GetCanSeamworkTaskbar", [](VMGuest &g) { return g.GetCanSeamworkTaskbar(); }},
        {"GetCanSeamworkWorkArea", [](VMGuest &g) { return g.GetCanSeamworkWorkArea(); }},
        {"GetCanSetHandler", [](VMGuest &g) { return g.GetCanSetHandler(); }},
        {"GetCanSetOutlookTempFolder", [](VMGuest &g) { return g.GetCanSetOutlookTempFolder(); }},
        {"GetCanSetFocusedWindow", [](VMGuest &g) { return g.GetCanSetFocusedWindow(); }},
        {"GetCanTrashFolder", [](VMGuest &g) { return g.GetCanTrashFolder(); }},
        {"GetCanShellActionType browse",
         [](VMGuest &g) { return g.GetCanShellActionType("browse"); }},
        {"GetCanShellLocation http", [](VMGuest &g) { return g.GetCanShellLocation("http"); }},
        {"GetCanTrayIcons", [](VMGuest &g) { return g.GetCanTrayIcons(); }},
        {"GetCanGetExecInfoHash", [](VMGuest &g) { return g.GetCanGetExecInfoHash(); }},
        {"GetToolsInstallerActive", [](VMGuest &g) { return g.GetToolsInstallerActive(); }},
        {"GetToolsDaemonRunning", [](VMGuest &g) { return g.GetToolsDaemonRunning(); }},
        {"GetToolsUserProcRunning", [](VMGuest &g) { return g.GetToolsUserProcRunning(); }},
        {"GetToolsUpgraderRunning", [](VMGuest &g) { return g.GetToolsUpgraderRunning(); }},
        {"GetForceSetupOnce", [](VMGuest &g) { return g.GetForceSetupOnce(); }},
        {"GetAllowWirelessDialog", [](VMGuest &g) { return g.GetAllowWirelessDialog(); }},
    };
    // The row's name is printed with a failure because the check is the same line for every query.
    for (const auto &[name, query] : falseAnswers) {
        EXPECT_FALSE(query(g)) << name;
    }
    // The one yes-or-no query here that answers true, so it stands apart from the table.
    EXPECT_TRUE(g.GetTrashFolderEmpty());
    EXPECT_EQ("", std::string(g.GetToolsCustomPath().c_str()));
    EXPECT_EQ(VMGuest::TOOLS_INSTALL_UNKNOWN, g.GetToolsLastInstallStatus());
    EXPECT_EQ(0, g.GetToolsInstallError());
    EXPECT_EQ(0, g.GetToolsInstallStatus());
    EXPECT_EQ(VMGuest::TOOLS_RUNNING_STATUS_UNKNOWN, g.GetToolsRunningStatus());
    // Fixed as well: no support data is being collected in this test, and the command for it is
    // refused.
    EXPECT_EQ(100, g.GetSupportDataStatus());
    EXPECT_EQ(0u, g.GetDnDVersion());
    EXPECT_EQ(0u, g.GetCopyPasteVersion());
    // An icon name gets empty data, as do the tooltip and the key below; these queries return
    // values and have no abort slot to report through.
    EXPECT_TRUE(g.GetTrayIconPNGData("icon").empty());
    EXPECT_EQ("", std::string(g.GetTrayIconTooltip("icon").c_str()));
    EXPECT_EQ("", std::string(g.GetTrayIconBlacklistKey("icon").c_str()));
}

}  // namespace
