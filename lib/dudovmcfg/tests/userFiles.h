// Files as users have them in the field: each loads, and writing one back after an unrelated
// edit changes only the edited key.
#pragma once

namespace vmcfgtest {

// A network adapter of a type outside the four the tree knows, and a network serial port
// that names its end point.
inline const char kForeignDevicesConfig[] = R"(.encoding = "UTF-8"
config.version = "8"
virtualHW.version = "7"
displayName = "Field machine"
memsize = "512"
ethernet0.present = "TRUE"
ethernet0.connectionType = "nat"
ethernet0.virtualDev = "e1000e"
ethernet0.addressType = "generated"
ethernet0.generatedAddress = "00:0c:29:11:22:33"
serial0.present = "TRUE"
serial0.fileType = "network"
serial0.fileName = "telnet://server.example:7000"
serial0.network.endPoint = "named"
)";

// A file without a hardware version (its configuration version gives one) and a floppy
// image drive that does not say whether it is the client's.
inline const char kNoHardwareVersionConfig[] = R"(.encoding = "UTF-8"
config.version = "8"
displayName = "Field machine"
memsize = "512"
floppy0.present = "TRUE"
floppy0.fileType = "file"
floppy0.fileName = "boot.flp"
)";

// Power operations left to the default, beside one chosen.
inline const char kDefaultPowerConfig[] = R"(.encoding = "UTF-8"
config.version = "8"
virtualHW.version = "7"
displayName = "Field machine"
memsize = "512"
powerType.powerOff = "default"
powerType.powerOn = "default"
powerType.suspend = "soft"
powerType.reset = "default"
)";

// Host settings whose tools upgrade policy defers to the global one.
inline const char kGlobalUpgradeSettings[] = R"(.encoding = "UTF-8"
prefrux.minVmMemPct = "60"
prefrux.useRecommendedLockedMemSize = "TRUE"
tools.upgrade.policy = "useGlobal"
)";

// Preferences after the full-screen renaming, with the choice that was renamed.
inline const char kRenamedFullScreenPrefs[] = R"(.encoding = "UTF-8"
pref.autoFitFullScreen = "stretchGuestToHost"
pref.fullscreen.v5 = "TRUE"
pref.kvmMenuDelay = "300"
)";

// Preferences from before the renaming: the old name of what is now "fitHostToGuest".
inline const char kOldFullScreenPrefs[] = R"(.encoding = "UTF-8"
pref.autoFitFullScreen = "stretchGuestToHost"
pref.kvmMenuDelay = "300"
)";

}  // namespace vmcfgtest
