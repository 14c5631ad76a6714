/*
 * Turns the command line into changes of the session login items and of one flag in the user's
 * defaults. HelperParseOptions ends the process when an option was given; otherwise it tries to
 * add the helper and goes on whatever came of it. Adding and removing both name the helper by
 * HelperBundlePath, so the text stored is the text looked for. The flag limits the automatic add
 * to one success: a user who takes the helper off the list by hand does not find it back after the
 * next start.
 */
#include "hxOptions.h"

#include <getopt.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "foundationFileManager.h"
#include "foundationUserDefaults.h"
#include "foundationValues.h"
#include "launchServicesLoginItems.h"
#include "log.h"

const char HelperHasSetLoginItemKey[] = "HasSetLoginItem";

namespace {

void SetHasSetLoginItem(bool value)
{
    NSUserDefaults *defaults = NSUserDefaults::standardUserDefaults();
    defaults->setBool(value, HelperHasSetLoginItemKey);
    // Written out at once, since with an option the process exits right after.
    defaults->synchronize();
}

}  // namespace

std::string HelperBundlePath(void)
{
    // A program in a bundle ("X.app/Contents/MacOS/program") stands for the bundle; one
    // outside a bundle, as a build tree holds it, for itself.
    char exe[PATH_MAX];
    // readlink adds no final NUL, so the string is built from the returned length; a failure gives
    // an empty program path.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    const std::string program = n > 0 ? std::string(exe, (size_t)n) : std::string();
    const std::string inBundle = "/Contents/MacOS/";
    const size_t slash = program.find_last_of('/');
    // The size test keeps the subtraction from wrapping. For "/A/X.app/Contents/MacOS/h" the last
    // slash is at 23, and the 16 characters from 24 - 16 = 8 are compared.
    if (slash != std::string::npos && slash + 1 >= inBundle.size() &&
        program.compare(slash + 1 - inBundle.size(), inBundle.size(), inBundle) == 0) {
        NSAutoreleasePool pool;
        NSString *path = NSBundle::mainBundle()->bundlePath();
        return path != nullptr ? path->UTF8String() : std::string();
    }
    return program;
}

std::string HelperFindLoginItem(const LSSharedFileList &list, const std::string &bundlePath)
{
    std::vector<std::string> items;
    // A list that cannot be read gives the same "" as a list without the helper; only the warning
    // tells them apart.
    if (!list.copySnapshot(&items)) {
        Warning("Failed to get login item list contents.\n");
        return "";
    }
    for (const std::string &item : items) {
        std::string resolved;
        // The flags keep the lookup from asking the user or mounting a volume; an item that does
        // not resolve is passed over.
        if (LSSharedFileList::resolveItem(
                item, kLSSharedFileListNoUserInteraction | kLSSharedFileListDoNotMountVolumes,
                &resolved) &&
            resolved == bundlePath) {
            // The item as stored, not its resolved path, because removeItem is given this text.
            return item;
        }
    }
    return "";
}

int HelperAddLoginItem(void)
{
    NSAutoreleasePool pool;
    if (NSUserDefaults::standardUserDefaults()->boolForKey(HelperHasSetLoginItemKey)) {
        return 0;
    }
    const std::string bundle = HelperBundlePath();
    std::unique_ptr<LSSharedFileList> list = LSSharedFileList::openSessionLoginItems();
    if (list == nullptr) {
        Warning("Failed to get login item list.\n");
        return 1;
    }
    // The flag stays false here, so a later start without options searches the list again.
    if (!HelperFindLoginItem(*list, bundle).empty()) {
        Log("Bundle %s is already in the Login Items\n", bundle.c_str());
        return 1;
    }
    if (!list->insertItemLast(bundle)) {
        Warning("Failed to add daemon to login items.\n");
        return 1;
    }
    // Set only after the insertion worked; a failed one is tried again at the next start.
    SetHasSetLoginItem(true);
    Log("Bundle %s has been added to Login Items.\n", bundle.c_str());
    return 0;
}

int HelperRemoveLoginItem(void)
{
    NSAutoreleasePool pool;
    const std::string bundle = HelperBundlePath();
    std::unique_ptr<LSSharedFileList> list = LSSharedFileList::openSessionLoginItems();
    int status = 0;
    if (list == nullptr) {
        Warning("Failed to get login item list.\n");
        status = 1;
    } else {
        std::string item = HelperFindLoginItem(*list, bundle);
        if (!item.empty()) {
            list->removeItem(item);
        }
        Log("Bundle %s has been removed from Login Items.\n", bundle.c_str());
    }
    // Cleared even when the list did not open, so the next start without options tries to add the
    // helper again.
    SetHasSetLoginItem(false);
    return status;
}

void HelperPrintUsage(void)
{
    // Logged before the log opens: the user sees it on stderr.
    static const char usage[] =
        "Usage:\n   -a       Add to login items.   -r       Remove from login items.\n";
    Log("%s", usage);
    fputs(usage, stderr);
    exit(1);
}

HelperOptionsResult HelperRunOptions(int argc, char **argv)
{
    NSAutoreleasePool pool;
    // getopt may reorder what it is given: it works on a copy.
    std::vector<char *> args(argv, argv + (argc > 0 ? argc : 0));
    args.push_back(nullptr);
    HelperOptionsResult result;
    bool sawAdd = false;
    bool sawRemove = false;
    opterr = 0;  // unknown letters are skipped without a word
    // For glibc 0, unlike 1, also resets getopt's inner state, which matters when several command
    // lines are read in one process.
    optind = 0;  // a fresh scan
    int option;
    // "+": the scan stops at the first operand.
    while (argc > 0 && (option = getopt(argc, args.data(), "+ar")) != -1) {
        if (option == 'a') {
            if (sawRemove) {
                return {true, 1, true};
            }
            result.status = HelperAddLoginItem();
            sawAdd = true;
        } else if (option == 'r') {
            // With "-a -r" the add has been carried out by now and is not undone; the second
            // letter only brings status 1 and the usage text.
            if (sawAdd) {
                return {true, 1, true};
            }
            result.status = HelperRemoveLoginItem();
            sawRemove = true;
        }
    }
    // An unknown letter alone, such as "-x", does not count as an option, so the helper starts
    // normally.
    result.optionGiven = sawAdd || sawRemove;
    return result;
}

void HelperParseOptions(int argc, char **argv)
{
    HelperOptionsResult result = HelperRunOptions(argc, argv);
    if (result.usage) {
        HelperPrintUsage();
    }
    if (result.optionGiven) {
        exit(result.status);
    }
    // The status is dropped: the helper starts even if it could not be added.
    HelperAddLoginItem();
}

void HelperDropPrivileges(void)
{
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (geteuid() == uid && getegid() == gid) {
        return;
    }
    // The saved ids are set too; with the old ones left in place the process could switch back.
    if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) {
        Warning("Unable to drop to the real user (uid %u, gid %u).\n", (unsigned)uid,
                (unsigned)gid);
        // Ending is preferred to running on with rights that are not the real user's.
        exit(1);
    }
}
