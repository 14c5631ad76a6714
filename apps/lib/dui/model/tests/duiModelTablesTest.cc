/*
 * Checks the constant tables of the model: the key lists of its classes, the shortcut action names
 * and the two default shortcut tables. Expected lists are written as one string of words parted by
 * spaces, and Joined turns a table into the same form, so a single comparison covers content,
 * order and count. Where a table must hold the shared constants themselves, pointers are compared
 * instead of text. A global object also copies some tables before main runs, and the last test
 * compares those copies with the same expected strings.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "duiModelKeyLists.h"
#include "duiModelShortcuts.h"

namespace {

// Puts one space between keys and none at the ends, so "a" and "b" give "a b" and an empty list
// gives an empty string.
std::string Joined(std::span<const char *const> keys)
{
    std::string text;
    for (const char *key : keys) {
        text += (text.empty() ? "" : " ") + std::string(key);
    }
    return text;
}

// Another module's load-time initialiser, which may run before the tables' own module:
// it must find them complete.
struct CopiedAtLoad {
    // The members are filled while the program loads, so each holds what its table contained at
    // that moment and not what a test would see later.
    std::string vmKeys = Joined(dui::DUIVMKeys::list);
    std::string actions = Joined(dui::shortcutActionNames);
    size_t macShortcuts = dui::macDefaultShortcuts.size();
    // The guard keeps a table that is still empty from being indexed; the null pointer then fails
    // the comparison in the last test instead.
    const char *firstMacAction =
        dui::macDefaultShortcuts.empty() ? nullptr : dui::macDefaultShortcuts[0].action;
};
// Being at namespace scope with a constructor that does work at run time, this is built before
// main and so before any test starts.
const CopiedAtLoad kCopiedAtLoad;

// Adjacent literals are joined as they stand, so each line but the last must end with a space or
// two keys would run together. The order is part of what is checked.
const char kVMKeys[] =
    "canGrab canGuestRunSeamwork canGuestShowTaskbarInSeamworkMode "
    "guestShowsTaskbarInSeamworkMode canSendCtrlAltDel canToggleToolsInstall "
    "canGuestSetHandler canGuestDoShellAction canGuestUseShellActionVerbBrowse "
    "canGuestUseShellActionVerbRun canReset destroyed fullScreenOnAllHostDisplays "
    "wasGuestSeamworkCapable inTeam guestOSName name notes mks mksScreenMgr powerState "
    "pendingPowerState isPowerStateTransitioning action powerOption toolsVersionStatus "
    "toolsLastInstallStatus toolsUpgradePolicy toolsRunningStatus toolsDaemonRunning "
    "keyboardAndMouseProfile paused";

const char kActions[] =
    "Grab Ungrab Fullscreen Seamwork SingleWindow CycleWindow CycleWindowReverse "
    "HideApplication HideOtherApplications Quit Settings";

TEST(DuiModelTablesTest, VMListsItsThirtyTwoKeysInOrder)
{
    // The count is checked by itself so that a key added or dropped shows as a plain number beside
    // the long string difference.
    EXPECT_EQ(32u, dui::DUIVMKeys::list.size());
    EXPECT_EQ(kVMKeys, Joined(dui::DUIVMKeys::list));
    // The list holds the class's own constants, not copies of their text.
    EXPECT_EQ(dui::DUIVMKeys::canGrab, dui::DUIVMKeys::list.front());
    // Both sides are character pointers, so EXPECT_EQ compares addresses here, not text.
    EXPECT_EQ(dui::DUIVMKeys::paused, dui::DUIVMKeys::list.back());
}

TEST(DuiModelTablesTest, EveryClassListsItsKeysOnceInOrder)
{
    struct Case {
        const char *className;
        // A view of the list under test; its order must match the string beside it word for word.
        dui::KeyList list;
        const char *keys;
    };
    const Case cases[] = {
        {"DUIGuestAppMgr", dui::DUIGuestAppMgrKeys::list,
         "isHostToGuestEnabled isGuestToHostEnabled"},
        {"DUIMKS", dui::DUIMKSKeys::list,
         "cooperating grabState present virtualScreenSize guestTopology guestHintFullScreen"},
        {"DUIPrefs", dui::DUIPrefsKeys::list,
         "confirmQuit mksKeySequence quitAction shouldCheckWebForUpdates debuggingEnabled "
         "gamingMouseMode"},
        {"DUIVM", dui::DUIVMKeys::list, kVMKeys},
        {"DUIVMBootOrder", dui::DUIVMBootOrderKeys::list, "startupDevice"},
        {"DUIVMDeviceBackendHelper", dui::DUIVMDeviceBackendHelperKeys::list,
         "backend physicalBackend fileBackend pipeBackend usesPhysicalBackend usesFileBackend "
         "usesPipeBackend usesThinPrintBackend physicalBackendDevices"},
        {"DUIVMDeviceCDROMProxy", dui::DUIVMDeviceCDROMProxyKeys::list,
         "autoDetect raw clientDevice"},
        {"DUIVMDeviceCPUProxy", dui::DUIVMDeviceCPUProxyKeys::list,
         "count coresPerSocket supportedCountsAndCoresPerSocket"},
        {"DUIVMDeviceDisplayProxy", dui::DUIVMDeviceDisplayProxyKeys::list, "accel3D"},
        {"DUIVMDeviceFloppyProxy", dui::DUIVMDeviceFloppyProxyKeys::list, "autoDetect readOnly"},
        {"DUIVMDeviceHardDiskProxy", dui::DUIVMDeviceHardDiskProxyKeys::list,
         "busType mode hardwareVersion preallocated size diskType splitIntoMultipleFiles "
         "writeCaching"},
        {"DUIVMDeviceMemoryProxy", dui::DUIVMDeviceMemoryProxyKeys::list, "size"},
        {"DUIVMDeviceNICProxy", dui::DUIVMDeviceNICProxyKeys::list, "hostIF custom staticAddress"},
        {"DUIVMDeviceParallelProxy", dui::DUIVMDeviceParallelProxyKeys::list, "autoDetect"},
        {"DUIVMDevicePrintersProxy", dui::DUIVMDevicePrintersProxyKeys::list,
         "enabled matchDefault"},
        {"DUIVMDeviceProxy", dui::DUIVMDeviceProxyKeys::list,
         "warnings dirty key name connected disconnectable removable startConnected"},
        {"DUIVMDeviceSerialProxy", dui::DUIVMDeviceSerialProxyKeys::list, "autoDetect"},
        {"DUIVMDeviceSoundProxy", dui::DUIVMDeviceSoundProxyKeys::list,
         "autoDetect emulatedDevice"},
        {"DUIVMDeviceUSBControllerProxy", dui::DUIVMDeviceUSBControllerProxyKeys::list,
         "UHCIEnabled EHCIEnabled autoconnectDevices"},
        {"DUIVMEditableProxy", dui::DUIVMEditableProxyKeys::list,
         "virtualBatteryEnabled vncPort vncEnabled hardDiskBufferState "
         "hardDiskPageAlignmentState"},
        {"DUIVMSharedFolderProxy", dui::DUIVMSharedFolderProxyKeys::list,
         "key name connected path readable writable willExpire"},
        {"DUIVMUSBDeviceProxy", dui::DUIVMUSBDeviceProxyKeys::list,
         "key name connected disconnectable removable startConnected"},
    };
    for (const Case &c : cases) {
        // Names the class in each failure, since all rows share the same expectations.
        SCOPED_TRACE(c.className);
        EXPECT_EQ(c.keys, Joined(c.list));
        // The set holds strings and so compares text: a key listed twice is found even if its two
        // entries are different pointers. Two equal keys give a list of 2 but a set of 1.
        std::set<std::string> unique(c.list.begin(), c.list.end());
        EXPECT_EQ(c.list.size(), unique.size());
    }
}

TEST(DuiModelTablesTest, ElevenActionNamesInMatchingOrder)
{
    EXPECT_EQ(11u, dui::shortcutActionNames.size());
    EXPECT_EQ(kActions, Joined(dui::shortcutActionNames));
    // The ends are compared by address, so the names must be the shared constants that other code
    // can refer to.
    EXPECT_EQ(dui::shortcutAction::grab, dui::shortcutActionNames.front());
    EXPECT_EQ(dui::shortcutAction::settings, dui::shortcutActionNames.back());
}

TEST(DuiModelTablesTest, DefaultShortcutsOfMacAndOtherProfiles)
{
    struct Row {
        const char *keyCombination;
        const char *action;
        // The two flags say whether the row is enabled in the Mac table and in the other one;
        // combination and action are the same in both.
        bool mac;
        bool other;
    };
    const Row rows[] = {
        {"GUI CONTROL", "Ungrab", true, true},
        {"GUI CONTROL 0x01c", "Fullscreen", true, true},
        {"GUI CONTROL U", "Seamwork", true, true},
        {"GUI CONTROL S", "SingleWindow", true, true},
        {"GUI 0x029", "CycleWindow", false, true},
        {"GUI SHIFT 0x029", "CycleWindowReverse", false, true},
        {"GUI H", "HideApplication", false, true},
        {"GUI ALT H", "HideOtherApplications", false, true},
        {"GUI Q", "Quit", false, true},
        {"GUI E", "Settings", false, false},
    };
    // These stop the test instead of only recording a failure, because the loop below indexes both
    // tables by the row number.
    ASSERT_EQ(std::size(rows), dui::macDefaultShortcuts.size());
    ASSERT_EQ(std::size(rows), dui::defaultShortcuts.size());
    // A set of pointers, not of strings: it finds an action only by the address of its constant.
    std::set<const char *> actionConstants(dui::shortcutActionNames.begin(),
                                           dui::shortcutActionNames.end());
    int macDisabled = 0;
    int otherDisabled = 0;
    for (size_t i = 0; i < std::size(rows); i++) {
        SCOPED_TRACE(rows[i].keyCombination);
        // Runs the same checks on both tables, each paired with the flag expected of it. The
        // braced list needs one element type, so the two tables must have the same type.
        for (const auto &[table, enabled] : {std::pair(dui::macDefaultShortcuts, rows[i].mac),
                                             std::pair(dui::defaultShortcuts, rows[i].other)}) {
            EXPECT_STREQ(rows[i].keyCombination, table[i].keyCombination);
            EXPECT_STREQ(rows[i].action, table[i].action);
            // An action with the right text but its own copy of it passes the line above and fails
            // here.
            EXPECT_EQ(1u, actionConstants.count(table[i].action));
            EXPECT_EQ(enabled, table[i].enabled);
        }
        macDisabled += dui::macDefaultShortcuts[i].enabled ? 0 : 1;
        otherDisabled += dui::defaultShortcuts[i].enabled ? 0 : 1;
    }
    // Six rows are off for the Mac: the two window cycling ones, the two hiding ones, Quit and
    // Settings. In the other table only Settings is off.
    EXPECT_EQ(6, macDisabled);
    EXPECT_EQ(1, otherDisabled);
}

TEST(DuiModelTablesTest, CompleteForInitialisersOfOtherModules)
{
    // Compares text copied at load time, so a table filled too late would show up as a shorter or
    // empty string even though it is complete by now.
    EXPECT_EQ(kVMKeys, kCopiedAtLoad.vmKeys);
    EXPECT_EQ(kActions, kCopiedAtLoad.actions);
    EXPECT_EQ(10u, kCopiedAtLoad.macShortcuts);
    // An address comparison again: the first Mac row must already have pointed at the shared
    // constant during loading.
    EXPECT_EQ(dui::shortcutAction::ungrab, kCopiedAtLoad.firstMacAction);
}

}  // namespace
