// The keys whose key-value change notifications the interface model classes post
// themselves, one namespace per class: the class's key constants and, in posting order,
// the list it answers and walks. Constant data, readable from any load-time initialiser.
#pragma once

#include <span>

namespace dui {

using KeyList = std::span<const char *const>;

namespace DUIGuestAppMgrKeys {
// Being inline, each constant is one object shared by all files that include this header. It is an
// array and not a pointer, so sizeof counts the terminator: 21 for these 20 letters.
inline constexpr char isHostToGuestEnabled[] = "isHostToGuestEnabled";
inline constexpr char isGuestToHostEnabled[] = "isGuestToHostEnabled";
// extern is needed because a const object at namespace scope is otherwise private to each file.
// Only the declaration is visible here, so the length can be read at run time but not used in a
// constant expression outside the defining file.
extern const KeyList list;
}  // namespace DUIGuestAppMgrKeys

namespace DUIMKSKeys {
// The identifier and the text are spelled alike throughout this header, but the compiler does not
// compare them. A slip in the text still builds and simply names a different key.
inline constexpr char cooperating[] = "cooperating";
inline constexpr char grabState[] = "grabState";
inline constexpr char present[] = "present";
inline constexpr char virtualScreenSize[] = "virtualScreenSize";
inline constexpr char guestTopology[] = "guestTopology";
inline constexpr char guestHintFullScreen[] = "guestHintFullScreen";
extern const KeyList list;
}  // namespace DUIMKSKeys

namespace DUIPrefsKeys {
// Use the constants rather than literals: a misspelt constant stops the build, a misspelt literal
// does not.
inline constexpr char confirmQuit[] = "confirmQuit";
inline constexpr char mksKeySequence[] = "mksKeySequence";
inline constexpr char quitAction[] = "quitAction";
inline constexpr char shouldCheckWebForUpdates[] = "shouldCheckWebForUpdates";
inline constexpr char debuggingEnabled[] = "debuggingEnabled";
inline constexpr char gamingMouseMode[] = "gamingMouseMode";
extern const KeyList list;
}  // namespace DUIPrefsKeys

namespace DUIVMKeys {
inline constexpr char canGrab[] = "canGrab";
inline constexpr char canGuestRunSeamwork[] = "canGuestRunSeamwork";
inline constexpr char canGuestShowTaskbarInSeamworkMode[] = "canGuestShowTaskbarInSeamworkMode";
// Easily confused with canGuestShowTaskbarInSeamworkMode above; the two are separate keys, and
// using one for the other compiles.
inline constexpr char guestShowsTaskbarInSeamworkMode[] = "guestShowsTaskbarInSeamworkMode";
inline constexpr char canSendCtrlAltDel[] = "canSendCtrlAltDel";
inline constexpr char canToggleToolsInstall[] = "canToggleToolsInstall";
inline constexpr char canGuestSetHandler[] = "canGuestSetHandler";
inline constexpr char canGuestDoShellAction[] = "canGuestDoShellAction";
inline constexpr char canGuestUseShellActionVerbBrowse[] = "canGuestUseShellActionVerbBrowse";
inline constexpr char canGuestUseShellActionVerbRun[] = "canGuestUseShellActionVerbRun";
inline constexpr char canReset[] = "canReset";
// An ordinary entry, twelfth in the list and not last, so a walk goes on to name, powerState and
// the rest after it.
inline constexpr char destroyed[] = "destroyed";
inline constexpr char fullScreenOnAllHostDisplays[] = "fullScreenOnAllHostDisplays";
inline constexpr char wasGuestSeamworkCapable[] = "wasGuestSeamworkCapable";
inline constexpr char inTeam[] = "inTeam";
inline constexpr char guestOSName[] = "guestOSName";
// The device, shared folder and USB device namespaces also have a key reading "name". An observer
// that watches objects of several classes must look at the object as well as the key.
inline constexpr char name[] = "name";
inline constexpr char notes[] = "notes";
inline constexpr char mks[] = "mks";
inline constexpr char mksScreenMgr[] = "mksScreenMgr";
// Three separate keys describe the power state. Observing this one brings no notice of
// pendingPowerState or isPowerStateTransitioning, which have to be observed by their own names.
inline constexpr char powerState[] = "powerState";
inline constexpr char pendingPowerState[] = "pendingPowerState";
inline constexpr char isPowerStateTransitioning[] = "isPowerStateTransitioning";
inline constexpr char action[] = "action";
inline constexpr char powerOption[] = "powerOption";
inline constexpr char toolsVersionStatus[] = "toolsVersionStatus";
inline constexpr char toolsLastInstallStatus[] = "toolsLastInstallStatus";
inline constexpr char toolsUpgradePolicy[] = "toolsUpgradePolicy";
inline constexpr char toolsRunningStatus[] = "toolsRunningStatus";
inline constexpr char toolsDaemonRunning[] = "toolsDaemonRunning";
inline constexpr char keyboardAndMouseProfile[] = "keyboardAndMouseProfile";
inline constexpr char paused[] = "paused";
// Holds all 32 keys above, in the order they are declared. Keeping both orders alike makes a
// forgotten entry easy to spot.
extern const KeyList list;
}  // namespace DUIVMKeys

namespace DUIVMBootOrderKeys {
inline constexpr char startupDevice[] = "startupDevice";
extern const KeyList list;
}  // namespace DUIVMBootOrderKeys

namespace DUIVMDeviceBackendHelperKeys {
// Observers of backend alone are not told of the more specific keys below, each of which is a key
// of its own.
inline constexpr char backend[] = "backend";
inline constexpr char physicalBackend[] = "physicalBackend";
inline constexpr char fileBackend[] = "fileBackend";
inline constexpr char pipeBackend[] = "pipeBackend";
inline constexpr char usesPhysicalBackend[] = "usesPhysicalBackend";
inline constexpr char usesFileBackend[] = "usesFileBackend";
inline constexpr char usesPipeBackend[] = "usesPipeBackend";
// Has no backend key to go with it, unlike the physical, file and pipe flags, so code that pairs
// each flag with a backend must treat this one apart.
inline constexpr char usesThinPrintBackend[] = "usesThinPrintBackend";
inline constexpr char physicalBackendDevices[] = "physicalBackendDevices";
extern const KeyList list;
}  // namespace DUIVMDeviceBackendHelperKeys

namespace DUIVMDeviceCDROMProxyKeys {
// Five namespaces here declare autoDetect. Write the namespace in front of it: with
// using-directives for two of them, the bare name is ambiguous and does not compile.
inline constexpr char autoDetect[] = "autoDetect";
inline constexpr char raw[] = "raw";
inline constexpr char clientDevice[] = "clientDevice";
extern const KeyList list;
}  // namespace DUIVMDeviceCDROMProxyKeys

namespace DUIVMDeviceCPUProxyKeys {
inline constexpr char count[] = "count";
inline constexpr char coresPerSocket[] = "coresPerSocket";
// The longest name among the CPU keys and distinct from count and coresPerSocket; a change posted
// for either of those does not cover it.
inline constexpr char supportedCountsAndCoresPerSocket[] = "supportedCountsAndCoresPerSocket";
extern const KeyList list;
}  // namespace DUIVMDeviceCPUProxyKeys

namespace DUIVMDeviceDisplayProxyKeys {
inline constexpr char accel3D[] = "accel3D";
extern const KeyList list;
}  // namespace DUIVMDeviceDisplayProxyKeys

namespace DUIVMDeviceFloppyProxyKeys {
inline constexpr char autoDetect[] = "autoDetect";
inline constexpr char readOnly[] = "readOnly";
extern const KeyList list;
}  // namespace DUIVMDeviceFloppyProxyKeys

namespace DUIVMDeviceHardDiskProxyKeys {
// These keys are listed apart from those in DUIVMDeviceProxyKeys, so the disk's list does not
// include connected, removable or the other general ones.
inline constexpr char busType[] = "busType";
inline constexpr char mode[] = "mode";
inline constexpr char hardwareVersion[] = "hardwareVersion";
inline constexpr char preallocated[] = "preallocated";
inline constexpr char size[] = "size";
inline constexpr char diskType[] = "diskType";
inline constexpr char splitIntoMultipleFiles[] = "splitIntoMultipleFiles";
inline constexpr char writeCaching[] = "writeCaching";
extern const KeyList list;
}  // namespace DUIVMDeviceHardDiskProxyKeys

namespace DUIVMDeviceMemoryProxyKeys {
// Reads the same as the hard disk's size but is another object, so the two addresses differ.
// Compare keys by their text, never by pointer.
inline constexpr char size[] = "size";
extern const KeyList list;
}  // namespace DUIVMDeviceMemoryProxyKeys

namespace DUIVMDeviceNICProxyKeys {
// Keys are case-sensitive. Key-value coding capitalises only the first letter when it looks for a
// setter, so this one leads to setHostIF.
inline constexpr char hostIF[] = "hostIF";
inline constexpr char custom[] = "custom";
inline constexpr char staticAddress[] = "staticAddress";
extern const KeyList list;
}  // namespace DUIVMDeviceNICProxyKeys

namespace DUIVMDeviceParallelProxyKeys {
inline constexpr char autoDetect[] = "autoDetect";
extern const KeyList list;
}  // namespace DUIVMDeviceParallelProxyKeys

namespace DUIVMDevicePrintersProxyKeys {
inline constexpr char enabled[] = "enabled";
inline constexpr char matchDefault[] = "matchDefault";
extern const KeyList list;
}  // namespace DUIVMDevicePrintersProxyKeys

namespace DUIVMDeviceProxyKeys {
// Together with dirty this comes first in the list, ahead of the keys for identity and connection.
inline constexpr char warnings[] = "warnings";
inline constexpr char dirty[] = "dirty";
inline constexpr char key[] = "key";
inline constexpr char name[] = "name";
inline constexpr char connected[] = "connected";
inline constexpr char disconnectable[] = "disconnectable";
inline constexpr char removable[] = "removable";
inline constexpr char startConnected[] = "startConnected";
extern const KeyList list;
}  // namespace DUIVMDeviceProxyKeys

namespace DUIVMDeviceSerialProxyKeys {
inline constexpr char autoDetect[] = "autoDetect";
extern const KeyList list;
}  // namespace DUIVMDeviceSerialProxyKeys

namespace DUIVMDeviceSoundProxyKeys {
// Only this key is shared by name with the serial and parallel namespaces; emulatedDevice occurs
// here alone.
inline constexpr char autoDetect[] = "autoDetect";
inline constexpr char emulatedDevice[] = "emulatedDevice";
extern const KeyList list;
}  // namespace DUIVMDeviceSoundProxyKeys

namespace DUIVMDeviceUSBControllerProxyKeys {
// Begins with a capital, unlike most keys here, and must be written so wherever the key is given
// as text: "uhciEnabled" would be a different key.
inline constexpr char UHCIEnabled[] = "UHCIEnabled";
inline constexpr char EHCIEnabled[] = "EHCIEnabled";
inline constexpr char autoconnectDevices[] = "autoconnectDevices";
extern const KeyList list;
}  // namespace DUIVMDeviceUSBControllerProxyKeys

namespace DUIVMEditableProxyKeys {
inline constexpr char virtualBatteryEnabled[] = "virtualBatteryEnabled";
// The port and the flag below are independent keys, and a change to both needs a notification for
// each.
inline constexpr char vncPort[] = "vncPort";
inline constexpr char vncEnabled[] = "vncEnabled";
inline constexpr char hardDiskBufferState[] = "hardDiskBufferState";
inline constexpr char hardDiskPageAlignmentState[] = "hardDiskPageAlignmentState";
extern const KeyList list;
}  // namespace DUIVMEditableProxyKeys

namespace DUIVMSharedFolderProxyKeys {
// The text of this constant is "key" itself: it names a property called key, not the set of keys
// in this namespace.
inline constexpr char key[] = "key";
inline constexpr char name[] = "name";
inline constexpr char connected[] = "connected";
inline constexpr char path[] = "path";
inline constexpr char readable[] = "readable";
inline constexpr char writable[] = "writable";
// The last entry of the folder's list, so a walk has already named path, readable and writable
// when it gets here.
inline constexpr char willExpire[] = "willExpire";
extern const KeyList list;
}  // namespace DUIVMSharedFolderProxyKeys

namespace DUIVMUSBDeviceProxyKeys {
// This namespace has no warnings or dirty constant, so code written against DUIVMDeviceProxyKeys
// cannot be switched to it by changing the namespace alone if it uses either.
inline constexpr char key[] = "key";
inline constexpr char name[] = "name";
inline constexpr char connected[] = "connected";
inline constexpr char disconnectable[] = "disconnectable";
inline constexpr char removable[] = "removable";
inline constexpr char startConnected[] = "startConnected";
extern const KeyList list;
}  // namespace DUIVMUSBDeviceProxyKeys

}  // namespace dui
