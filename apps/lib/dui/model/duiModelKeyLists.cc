/*
 * Gathers the key constants of each model class into one constant array and publishes it as that
 * class's list. The arrays are private to this file and hold only pointers to the header's
 * constants; each list is a span, a pointer and a length, over its array. Everything is built at
 * compile time, so no list depends on the order in which files are initialised. A key constant
 * takes part in a walk of its class's list only once it is entered in the array here.
 */
#include "duiModelKeyLists.h"

namespace dui {

namespace {

// These are the two keys that DUIGuestAppMgr announces by itself. They carry the "is" of its
// getters, while its setters are named without it.
constexpr const char *kDUIGuestAppMgr[] = {
    DUIGuestAppMgrKeys::isHostToGuestEnabled,
    DUIGuestAppMgrKeys::isGuestToHostEnabled,
};

// Where entries share a row, the order runs along the row and then down: cooperating, grabState,
// present, virtualScreenSize and so on. Realigning the columns must not change that sequence.
constexpr const char *kDUIMKS[] = {
    DUIMKSKeys::cooperating,       DUIMKSKeys::grabState,     DUIMKSKeys::present,
    DUIMKSKeys::virtualScreenSize, DUIMKSKeys::guestTopology, DUIMKSKeys::guestHintFullScreen,
};

constexpr const char *kDUIPrefs[] = {
    DUIPrefsKeys::confirmQuit,      DUIPrefsKeys::mksKeySequence,
    DUIPrefsKeys::quitAction,       DUIPrefsKeys::shouldCheckWebForUpdates,
    DUIPrefsKeys::debuggingEnabled, DUIPrefsKeys::gamingMouseMode,
};

// A walk reaches powerState before pendingPowerState and isPowerStateTransitioning, so whoever
// reacts to the first key has not yet been told of the other two. Keep this in mind when moving or
// inserting entries.
constexpr const char *kDUIVM[] = {
    DUIVMKeys::canGrab,
    DUIVMKeys::canGuestRunSeamwork,
    DUIVMKeys::canGuestShowTaskbarInSeamworkMode,
    DUIVMKeys::guestShowsTaskbarInSeamworkMode,
    DUIVMKeys::canSendCtrlAltDel,
    DUIVMKeys::canToggleToolsInstall,
    DUIVMKeys::canGuestSetHandler,
    DUIVMKeys::canGuestDoShellAction,
    DUIVMKeys::canGuestUseShellActionVerbBrowse,
    DUIVMKeys::canGuestUseShellActionVerbRun,
    DUIVMKeys::canReset,
    DUIVMKeys::destroyed,
    DUIVMKeys::fullScreenOnAllHostDisplays,
    DUIVMKeys::wasGuestSeamworkCapable,
    DUIVMKeys::inTeam,
    DUIVMKeys::guestOSName,
    DUIVMKeys::name,
    DUIVMKeys::notes,
    DUIVMKeys::mks,
    DUIVMKeys::mksScreenMgr,
    DUIVMKeys::powerState,
    DUIVMKeys::pendingPowerState,
    DUIVMKeys::isPowerStateTransitioning,
    DUIVMKeys::action,
    DUIVMKeys::powerOption,
    DUIVMKeys::toolsVersionStatus,
    DUIVMKeys::toolsLastInstallStatus,
    DUIVMKeys::toolsUpgradePolicy,
    DUIVMKeys::toolsRunningStatus,
    DUIVMKeys::toolsDaemonRunning,
    DUIVMKeys::keyboardAndMouseProfile,
    DUIVMKeys::paused,
};

// A single key still needs an array, since the span is made from one; its length comes out as 1.
// An array with no entries would not compile, so a class without keys would need an empty KeyList
// instead.
constexpr const char *kDUIVMBootOrder[] = {
    DUIVMBootOrderKeys::startupDevice,
};

// The backend keys stand before the "uses" flags, so a walk in order names the backends first and
// then which kind is in use.
constexpr const char *kDUIVMDeviceBackendHelper[] = {
    DUIVMDeviceBackendHelperKeys::backend,
    DUIVMDeviceBackendHelperKeys::physicalBackend,
    DUIVMDeviceBackendHelperKeys::fileBackend,
    DUIVMDeviceBackendHelperKeys::pipeBackend,
    DUIVMDeviceBackendHelperKeys::usesPhysicalBackend,
    DUIVMDeviceBackendHelperKeys::usesFileBackend,
    DUIVMDeviceBackendHelperKeys::usesPipeBackend,
    DUIVMDeviceBackendHelperKeys::usesThinPrintBackend,
    DUIVMDeviceBackendHelperKeys::physicalBackendDevices,
};

// Holds only what is particular to this proxy. Keys such as connected and startConnected are in
// kDUIVMDeviceProxy, and nothing here joins the two lists, so code that needs both sets must walk
// both.
constexpr const char *kDUIVMDeviceCDROMProxy[] = {
    DUIVMDeviceCDROMProxyKeys::autoDetect,
    DUIVMDeviceCDROMProxyKeys::raw,
    DUIVMDeviceCDROMProxyKeys::clientDevice,
};

constexpr const char *kDUIVMDeviceCPUProxy[] = {
    DUIVMDeviceCPUProxyKeys::count,
    DUIVMDeviceCPUProxyKeys::coresPerSocket,
    DUIVMDeviceCPUProxyKeys::supportedCountsAndCoresPerSocket,
};

constexpr const char *kDUIVMDeviceDisplayProxy[] = {
    DUIVMDeviceDisplayProxyKeys::accel3D,
};

constexpr const char *kDUIVMDeviceFloppyProxy[] = {
    DUIVMDeviceFloppyProxyKeys::autoDetect,
    DUIVMDeviceFloppyProxyKeys::readOnly,
};

// The size entry is this namespace's own constant, not the one in DUIVMDeviceMemoryProxyKeys,
// although both read "size".
constexpr const char *kDUIVMDeviceHardDiskProxy[] = {
    DUIVMDeviceHardDiskProxyKeys::busType,
    DUIVMDeviceHardDiskProxyKeys::mode,
    DUIVMDeviceHardDiskProxyKeys::hardwareVersion,
    DUIVMDeviceHardDiskProxyKeys::preallocated,
    DUIVMDeviceHardDiskProxyKeys::size,
    DUIVMDeviceHardDiskProxyKeys::diskType,
    DUIVMDeviceHardDiskProxyKeys::splitIntoMultipleFiles,
    DUIVMDeviceHardDiskProxyKeys::writeCaching,
};

constexpr const char *kDUIVMDeviceMemoryProxy[] = {
    DUIVMDeviceMemoryProxyKeys::size,
};

constexpr const char *kDUIVMDeviceNICProxy[] = {
    DUIVMDeviceNICProxyKeys::hostIF,
    DUIVMDeviceNICProxyKeys::custom,
    DUIVMDeviceNICProxyKeys::staticAddress,
};

constexpr const char *kDUIVMDeviceParallelProxy[] = {
    DUIVMDeviceParallelProxyKeys::autoDetect,
};

constexpr const char *kDUIVMDevicePrintersProxy[] = {
    DUIVMDevicePrintersProxyKeys::enabled,
    DUIVMDevicePrintersProxyKeys::matchDefault,
};

// The keys of a device in general, kept apart from the lists for single kinds of device. Adding a
// key here does not add it to any other array.
constexpr const char *kDUIVMDeviceProxy[] = {
    DUIVMDeviceProxyKeys::warnings,  DUIVMDeviceProxyKeys::dirty,
    DUIVMDeviceProxyKeys::key,       DUIVMDeviceProxyKeys::name,
    DUIVMDeviceProxyKeys::connected, DUIVMDeviceProxyKeys::disconnectable,
    DUIVMDeviceProxyKeys::removable, DUIVMDeviceProxyKeys::startConnected,
};

constexpr const char *kDUIVMDeviceSerialProxy[] = {
    DUIVMDeviceSerialProxyKeys::autoDetect,
};

constexpr const char *kDUIVMDeviceSoundProxy[] = {
    DUIVMDeviceSoundProxyKeys::autoDetect,
    DUIVMDeviceSoundProxyKeys::emulatedDevice,
};

constexpr const char *kDUIVMDeviceUSBControllerProxy[] = {
    DUIVMDeviceUSBControllerProxyKeys::UHCIEnabled,
    DUIVMDeviceUSBControllerProxyKeys::EHCIEnabled,
    DUIVMDeviceUSBControllerProxyKeys::autoconnectDevices,
};

// The port comes before the enabling flag, so a walk names vncPort ahead of vncEnabled.
constexpr const char *kDUIVMEditableProxy[] = {
    DUIVMEditableProxyKeys::virtualBatteryEnabled,
    DUIVMEditableProxyKeys::vncPort,
    DUIVMEditableProxyKeys::vncEnabled,
    DUIVMEditableProxyKeys::hardDiskBufferState,
    DUIVMEditableProxyKeys::hardDiskPageAlignmentState,
};

constexpr const char *kDUIVMSharedFolderProxy[] = {
    DUIVMSharedFolderProxyKeys::key,        DUIVMSharedFolderProxyKeys::name,
    DUIVMSharedFolderProxyKeys::connected,  DUIVMSharedFolderProxyKeys::path,
    DUIVMSharedFolderProxyKeys::readable,   DUIVMSharedFolderProxyKeys::writable,
    DUIVMSharedFolderProxyKeys::willExpire,
};

// The same six names, in the same order, as kDUIVMDeviceProxy has after warnings and dirty. They
// are separate constants, so a change to one array has to be repeated in the other if the two are
// to stay alike.
constexpr const char *kDUIVMUSBDeviceProxy[] = {
    DUIVMUSBDeviceProxyKeys::key,       DUIVMUSBDeviceProxyKeys::name,
    DUIVMUSBDeviceProxyKeys::connected, DUIVMUSBDeviceProxyKeys::disconnectable,
    DUIVMUSBDeviceProxyKeys::removable, DUIVMUSBDeviceProxyKeys::startConnected,
};

}  // namespace

// constinit makes the build fail if a list ever needed code at load time, which would let an early
// initialiser in another file read it while still empty. The header's extern declaration gives
// these const objects external linkage. The length is taken from the array, here 2, so adding an
// entry needs no change on this line.
constinit const KeyList DUIGuestAppMgrKeys::list = kDUIGuestAppMgr;
constinit const KeyList DUIMKSKeys::list = kDUIMKS;
constinit const KeyList DUIPrefsKeys::list = kDUIPrefs;
// Every list has the same type, so the compiler would accept the wrong array on any of these
// lines; the two names must be matched by eye.
constinit const KeyList DUIVMKeys::list = kDUIVM;
constinit const KeyList DUIVMBootOrderKeys::list = kDUIVMBootOrder;
constinit const KeyList DUIVMDeviceBackendHelperKeys::list = kDUIVMDeviceBackendHelper;
constinit const KeyList DUIVMDeviceCDROMProxyKeys::list = kDUIVMDeviceCDROMProxy;
constinit const KeyList DUIVMDeviceCPUProxyKeys::list = kDUIVMDeviceCPUProxy;
constinit const KeyList DUIVMDeviceDisplayProxyKeys::list = kDUIVMDeviceDisplayProxy;
constinit const KeyList DUIVMDeviceFloppyProxyKeys::list = kDUIVMDeviceFloppyProxy;
constinit const KeyList DUIVMDeviceHardDiskProxyKeys::list = kDUIVMDeviceHardDiskProxy;
// The span does not own its entries. It stays valid for the whole run because the array behind it
// has static storage.
constinit const KeyList DUIVMDeviceMemoryProxyKeys::list = kDUIVMDeviceMemoryProxy;
constinit const KeyList DUIVMDeviceNICProxyKeys::list = kDUIVMDeviceNICProxy;
constinit const KeyList DUIVMDeviceParallelProxyKeys::list = kDUIVMDeviceParallelProxy;
constinit const KeyList DUIVMDevicePrintersProxyKeys::list = kDUIVMDevicePrintersProxy;
constinit const KeyList DUIVMDeviceProxyKeys::list = kDUIVMDeviceProxy;
constinit const KeyList DUIVMDeviceSerialProxyKeys::list = kDUIVMDeviceSerialProxy;
constinit const KeyList DUIVMDeviceSoundProxyKeys::list = kDUIVMDeviceSoundProxy;
constinit const KeyList DUIVMDeviceUSBControllerProxyKeys::list = kDUIVMDeviceUSBControllerProxy;
constinit const KeyList DUIVMEditableProxyKeys::list = kDUIVMEditableProxy;
constinit const KeyList DUIVMSharedFolderProxyKeys::list = kDUIVMSharedFolderProxy;
// A new class needs three things: its namespace in the header with an extern list, an array above,
// and a definition here. Without the definition, code that uses the list fails to link.
constinit const KeyList DUIVMUSBDeviceProxyKeys::list = kDUIVMUSBDeviceProxy;

}  // namespace dui
