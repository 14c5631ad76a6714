// ombrix-demo-home DIR: makes, where it is missing, the demo home below DIR: "home" (the
// user's home), "root" (the host root, whose installed VM executable is the VM process
// stand-in) and "tmp"; and in the home's default VM folder the bundle "Demo.ombrixvm". A home
// that exists is used as it is: nothing in it is changed or removed (only the link to the VM
// executable follows the build). Prints the bundle's path.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "diskLib.h"
#include "file.h"
#include "locations.h"
#include "util.h"
#include "utilMacos.h"
#include "vmBundleMaker.h"

namespace {

const char kBundleName[] = "Demo";
// The VM process stand-in shows one guest screen of this size.
const char kBundleOptions[] = "ombrix.test.screen0 = \"0:0:640:480:primary\"\n";
const char kLibDir[] = "/Library/Application Support/Ombrix Halvar";
const char kRuxName[] = "ombrix-rux";

int Fail(const std::string &text)
{
    fprintf(stderr, "ombrix-demo-home: %s\n", text.c_str());
    return 1;
}

bool MakeFolder(const std::string &path, std::string *error)
{
    if (File_CreateDirectoryHierarchy(path.c_str())) {
        return true;
    }
    *error = "cannot make \"" + path + "\": " + strerror(errno);
    return false;
}

std::string Taken(char *path)
{
    std::string s = path != nullptr ? path : "";
    free(path);
    return s;
}

// The installed VM executable is a link to the stand-in as this build made it; an older link
// is replaced in one rename.
bool InstallVMExecutable(std::string *error)
{
    std::string libdir = Taken(Location_HostPath(kLibDir));
    if (!MakeFolder(libdir, error)) {
        return false;
    }
    std::string target = libdir + "/" + kRuxName;
    char current[PATH_MAX];
    ssize_t n = readlink(target.c_str(), current, sizeof current - 1);
    if (n > 0 && std::string(current, (size_t)n) == OMBRIX_DEMO_RUX) {
        return true;
    }
    std::string next = target + ".new";
    unlink(next.c_str());
    if (symlink(OMBRIX_DEMO_RUX, next.c_str()) != 0 || rename(next.c_str(), target.c_str()) != 0) {
        *error = "cannot install \"" + target + "\": " + strerror(errno);
        unlink(next.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2 || argv[1][0] == '\0') {
        return Fail("usage: ombrix-demo-home DIR");
    }
    std::string demo = argv[1];
    std::string error;
    const std::string home = demo + "/home", root = demo + "/root", tmp = demo + "/tmp";
    for (const std::string &folder : {home + "/Library/Preferences", home + "/Documents", root, tmp}) {
        if (!MakeFolder(folder, &error)) {
            return Fail(error);
        }
    }
    setenv("HOME", home.c_str(), 1);
    setenv("OMBRIX_ROOT", root.c_str(), 1);
    setenv("TMPDIR", tmp.c_str(), 1);
    if (!InstallVMExecutable(&error)) {
        return Fail(error);
    }
    std::string library = Taken(Util_ExpandString(Taken(UtilMacos_GetDefaultVMFolder()).c_str()));
    std::string bundle = library + "/" + kBundleName + ".ombrixvm";
    struct stat st;
    if (lstat(bundle.c_str(), &st) != 0) {
        VMBundle made;
        if (!DiskLib_Init() || !VMBundle_Make(library, kBundleName, kBundleOptions, &made, &error)) {
            return Fail(error.empty() ? "the disk library did not start" : error);
        }
        DiskLib_Exit();
    }
    printf("%s\n", bundle.c_str());
    return 0;
}
