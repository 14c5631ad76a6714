// A selection as the file browser hands it to the plug-in, read from its flat form, with the
// command the user picks: the first four bytes are the command id (big-endian), the rest the
// descriptor (a list, an alias or anything else). The selection is examined, its menu's
// command ids checked against the disks offered, and the command run; no application is
// registered, so opening a disk goes no further than the lookup.
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "foundationUserDefaults.h"
#include "fuzzSupport.h"
#include "hdDiskPlugIn.h"
#include "launchServices.h"

namespace {

// The bundles the seeds' aliases name.
const char kRoot[] = "/tmp/ombrix-fuzz-finderplugin";

void Touch(const std::string &path)
{
    FILE *file = fopen(path.c_str(), "a");
    if (file != NULL) {
        fclose(file);
    }
}

void MakeBundles()
{
    const std::string root = kRoot;
    mkdir(root.c_str(), 0755);
    mkdir((root + "/a.ombrixvm").c_str(), 0755);
    mkdir((root + "/b.ombrixvm").c_str(), 0755);
    for (const char *f : {"a.ombrixvm/disk.vmdk", "a.ombrixvm/disk-s001.vmdk", "a.ombrixvm/a.rux",
                          "b.ombrixvm/b.vmdk", "loose.vmdk"}) {
        Touch(root + "/" + f);
    }
    for (int i = 0; i < 12; i++) {
        Touch(root + "/b.ombrixvm/d" + std::to_string(i) + ".vmdk");
    }
}

long CountOffered(const std::vector<FinderMenuItem> &items)
{
    long n = 0;
    for (const FinderMenuItem &item : items) {
        n += item.commandID >= kHalvarDiskOpenOne && item.commandID < kHalvarDiskOpenAll;
        n += CountOffered(item.submenu);
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool prepared = (MakeBundles(), LaunchServices_ForgetApplications(),
                            NSBundle_SetMainBundleIdentifier(kHalvarDiskHostIdentifier), true);
    (void)prepared;
    if (size < 4) {
        return 0;
    }
    const int32 command =
        (int32)((uint32)data[0] << 24 | (uint32)data[1] << 16 | (uint32)data[2] << 8 | data[3]);
    AEDesc selection;
    if (AppleEvents_Unflatten(data + 4, size - 4, &selection) != noErr) {
        return 0;
    }
    CFUUIDRef type = CFUUIDCreateFromString(NULL, kContextualMenuTypeIDString);
    void *instance = HalvarDiskPlugIn_Factory(NULL, type);
    CFRelease(type);
    auto *plugIn = (HalvarDiskPlugInType *)instance;
    AEDescList commands;
    AECreateList(NULL, 0, false, &commands);
    if (PlugInExamineContext(instance, &selection, &commands) != noErr) {
        abort();
    }
    std::vector<FinderMenuItem> items;
    if (!Finder_ReadCommandList(&commands, &items) || items.size() > 1 ||
        CountOffered(items) != CFArrayGetCount(plugIn->diskURLs)) {
        abort();
    }
    PlugInHandleSelection(instance, &selection, command);
    PlugInPostMenuCleanup(instance);
    if (CFArrayGetCount(plugIn->diskURLs) != 0 || PlugInRelease(instance) != 0) {
        abort();
    }
    AEDisposeDesc(&commands);
    AEDisposeDesc(&selection);
    return 0;
}
