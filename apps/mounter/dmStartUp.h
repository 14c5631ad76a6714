// The disk mounter program's start: its bundle identity, the thread identity, the
// application object with the mounter as its delegate and the inbox through which other
// programs hand it files.
#pragma once

extern const char DiskMounterBundleIdentifier[];

// What an installation registers with Launch Services: the mounter's bundle, and the mounter
// as the application of ".vmdk" descriptors and ".ombrixvm" bundles.
void DiskMounter_RegisterWithLaunchServices(const char *bundlePath);

// The program after Unicode_Init: the application's event loop; 1 when the mounter cannot
// start.
int DiskMounterMain(int argc, char **argv);
