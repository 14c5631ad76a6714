/*
 * Reads the command line and takes one of two ways. With --mount or --unmount, RunCommandLine
 * makes a mounter, handles each path in turn and returns a status without an event loop. Otherwise
 * DiskMounterMain registers the application, makes the mounter its delegate and enters the event
 * loop. Both ways set the bundle identifier and install the thread identity before they make the
 * mounter, and both return 1 when its init gives null.
 */
#include "dmStartUp.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "appKitApplication.h"
#include "carbonProcesses.h"
#include "dmDiskMounter.h"
#include "dmThreadIdentity.h"
#include "foundationFileManager.h"
#include "foundationUserDefaults.h"
#include "launchServices.h"

const char DiskMounterBundleIdentifier[] = "com.ombrix.halvar.DiskMounter";

void DiskMounter_RegisterWithLaunchServices(const char *bundlePath)
{
    // The extensions below are registered under this identifier, so the two calls must go on using
    // the same one.
    LaunchServices_RegisterApplication(DiskMounterBundleIdentifier, bundlePath);
    for (const char *extension : {"vmdk", "ombrixvm"}) {
        LaunchServices_RegisterDocumentExtension(extension, DiskMounterBundleIdentifier);
    }
}

namespace {

// The statuses promised here are the ones RunCommandLine returns, so text and code change
// together; a wrong command line gives 2 instead.
const char kUsage[] =
    "Usage: DiskMounter [--mount] FILE...\n"
    "       DiskMounter --unmount PATH...\n"
    "\n"
    "Mounts the partitions of virtual disks: a \".vmdk\" disk descriptor, or every disk of a\n"
    "\".ombrixvm\" VM bundle. Each partition becomes a volume in the user's own folder of\n"
    "the volumes folder (/Volumes/USER), which no other user may enter. It prints where it\n"
    "mounted each partition and, on standard error, why a disk could not be mounted. A disk\n"
    "that is mounted already is reported where it is and left as it is.\n"
    "\n"
    "With --mount it exits once the disks are mounted: status 0 when every disk mounted, 1\n"
    "otherwise. The volumes stay mounted until --unmount takes them down. Without it (as when\n"
    "opened from the desktop) it stays as the application that holds the disks: disks it\n"
    "cannot mount are listed in a window, a volume unmounted (umount) or ejected is taken\n"
    "down with its disk, and it quits once its last disk went.\n"
    "\n"
    "  --mount            mount the files, say how it went and exit\n"
    "  --unmount PATH...  unmount the disk mounted at PATH (one of its volumes), or the\n"
    "                     disk file PATH: its volumes, its device and its flat file\n"
    "  --help             show this text\n";

// In /home/u, "a.vmdk" becomes "/home/u/a.vmdk"; "." and ".." stay as written. An empty path, or a
// relative one when getcwd fails, comes back unchanged. The mount helper refuses paths that do not
// start with a slash.
std::string Absolute(const std::string &path)
{
    if (path.empty() || path[0] == '/') {
        return path;
    }
    char *cwd = getcwd(NULL, 0);
    std::string out = cwd != NULL ? std::string(cwd) + "/" + path : path;
    free(cwd);
    return out;
}

// The program run from a command line: mounts or unmounts the paths, says how each went and
// exits; no window, no event loop.
int RunCommandLine(bool unmount, const std::vector<std::string> &paths)
{
    NSAutoreleasePool pool;
    NSBundle_SetMainBundleIdentifier(DiskMounterBundleIdentifier);
    VThreadBase_Install();
    // The holder takes over the reference that new gave, so the mounter lasts no longer than this
    // call.
    NSHolder<DiskMounter> mounter = NSAdopt((new DiskMounter)->init());
    if (mounter == nullptr) {
        return 1;
    }
    bool all = true;
    for (const std::string &given : paths) {
        const std::string path = Absolute(given);
        if (!unmount) {
            // mountFile stands before the && so that an earlier failure cannot skip it: when the
            // first of two files fails, the second is still tried and the status is 1.
            all = mounter->mountFile(path) && all;
            continue;
        }
        // An empty reason means success; any text is the failure to show.
        std::string reason = mounter->unmountPath(path);
        if (reason.empty()) {
            printf("%s: %s\n", path.c_str(), DiskMounterLocalized("unmounted").c_str());
        } else {
            fprintf(stderr, "%s: %s\n", path.c_str(), reason.c_str());
            all = false;
        }
    }
    fflush(stdout);
    return all ? 0 : 1;
}

}  // namespace

int DiskMounterMain(int argc, char **argv)
{
    bool unmount = false, mount = false;
    std::vector<std::string> paths;
    // Arguments are judged left to right, so the first --help or unknown option settles the
    // outcome, whatever follows it.
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--unmount") {
            unmount = true;
        } else if (arg == "--mount") {
            mount = true;
        } else if (arg == "--") {
            // Takes the rest as paths even when they begin with a dash: "--mount -- -x.vmdk"
            // mounts the file "-x.vmdk".
            paths.insert(paths.end(), argv + i + 1, argv + argc);
            // A lone "-" is too short for the option test that follows and counts as a path.
            break;
        } else if (arg.size() > 1 && arg[0] == '-') {
            fprintf(stderr, "DiskMounter: unknown option '%s'\nTry 'DiskMounter --help'.\n",
                    arg.c_str());
            return 2;
        } else {
            paths.push_back(arg);
        }
    }
    // Tested before the clash of the two options, so giving both without a path reports the
    // missing path for --unmount.
    if ((unmount || mount) && paths.empty()) {
        fprintf(stderr, "DiskMounter: %s needs %s\nTry 'DiskMounter --help'.\n",
                unmount ? "--unmount" : "--mount", unmount ? "a volume or a disk file" : "a file");
        return 2;
    }
    if (unmount && mount) {
        fputs("DiskMounter: --mount and --unmount go one at a time\nTry 'DiskMounter --help'.\n",
              stderr);
        return 2;
    }
    // Plain files stay the application's: Launch Services hands its files that way.
    if (unmount || mount) {
        return RunCommandLine(unmount, paths);
    }
    {
        // The inner block drains this pool before the event loop starts; otherwise the start-up's
        // autoreleased objects would stay until the program ends.
        NSAutoreleasePool pool;
        NSBundle_SetMainBundleIdentifier(DiskMounterBundleIdentifier);
        VThreadBase_Install();
        NSString *bundle = NSBundle::mainBundle()->bundlePath();
        // Without a bundle path, both registrations below get an empty string.
        const std::string bundlePath = bundle != nullptr ? bundle->UTF8String() : "";
        Carbon_RegisterApplication(0, DiskMounterBundleIdentifier, bundlePath.c_str(), false,
                                   false);
        DiskMounter_RegisterWithLaunchServices(bundlePath.c_str());
        // Called for its effect: it creates the object behind NSApp, which setDelegate needs
        // below.
        NSApplication::sharedApplication();
        DiskMounter *mounter = (new DiskMounter)->init();
        if (mounter == nullptr) {
            return 1;
        }
        NSApp->setDelegate(mounter);  // never released: it lives as long as the process
    }
    // argv goes on whole, file names included; the paths gathered above served only the
    // command-line way.
    return NSApplicationMain(argc, const_cast<const char **>(argv));
}
