// ombrix-demo-home DIR: makes, where it is missing, the demo home below DIR: "home" (the
// user's home), "root" (the host root, whose installed VM executable is the VM process
// stand-in) and "tmp"; and in the home's default VM folder the bundle "Demo.ombrixvm". A home
// that exists is used as it is: nothing in it is changed or removed (only the installed VM
// executable and the resources beside it follow the build). Prints the bundle's path. Two runs
// at once on one DIR wait for each other: the home is made under a lock.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "diskLib.h"
#include "file.h"
#include "fileLock.h"
#include "locations.h"
#include "util.h"
#include "utilMacos.h"
#include "vmBundleMaker.h"

namespace {

const char kBundleName[] = "Demo";
// The VM process stand-in shows one guest screen of this size, and saves a picture of it with
// the suspended state, where the library finds it.
const char kBundleOptions[] =
    "memsize = \"256\"\nguestOS = \"other\"\n"
    "ombrix.test.screen0 = \"0:0:640:480:primary\"\n";
const char kLibDir[] = "/Library/Application Support/Ombrix Halvar";
const char kRuxName[] = "ombrix-rux";
// Found beside the VM executable. The template bundle is copied: publishing follows no link.
const char kProxyInfoPlistName[] = "proxyApp-template-info.plist";
const char kProxyTemplateName[] = "proxyApp-template-app";

const char kUsage[] =
    "Usage: ombrix-demo-home DIR\n"
    "Makes, where it is missing, the demo home of Ombrix Halvar below DIR: the user's home\n"
    "DIR/home with a library of one VM, \"Demo.ombrixvm\", the host root DIR/root (whose VM\n"
    "executable is this build's stand-in) and DIR/tmp. What exists is used as it is. Prints the\n"
    "VM bundle's path. scripts/run-main runs the main program on it.\n"
    "\n"
    "  --help  prints this text.\n";

int Fail(const std::string &text)
{
    fprintf(stderr, "ombrix-demo-home: %s\n", text.c_str());
    return 1;
}

int UsageError(const std::string &text)
{
    fprintf(stderr, "ombrix-demo-home: %s\nTry --help\n", text.c_str());
    return 2;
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

// The installed entry is a link to the file as this build made it; an older link is replaced
// in one rename.
bool InstallLink(const std::string &libdir, const std::string &name, const std::string &built,
                 std::string *error)
{
    std::string target = libdir + "/" + name;
    char current[PATH_MAX];
    ssize_t n = readlink(target.c_str(), current, sizeof current - 1);
    if (n > 0 && std::string(current, (size_t)n) == built) {
        return true;
    }
    std::string next = target + ".new";
    unlink(next.c_str());
    if (symlink(built.c_str(), next.c_str()) != 0 || rename(next.c_str(), target.c_str()) != 0) {
        *error = "cannot install \"" + target + "\": " + strerror(errno);
        unlink(next.c_str());
        return false;
    }
    return true;
}

// Whether the folder copy holds the same files, byte for byte, as the folder built.
bool SameFiles(const std::string &built, const std::string &copy)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    size_t files = 0;
    for (fs::recursive_directory_iterator it(built, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file()) {
            continue;
        }
        files++;
        const std::string other = copy + "/" + fs::relative(it->path(), built).string();
        if (File_GetSize(it->path().c_str()) != File_GetSize(other.c_str())) {
            return false;
        }
        std::ifstream a(it->path(), std::ios::binary), b(other, std::ios::binary);
        if (!std::equal(std::istreambuf_iterator<char>(a), std::istreambuf_iterator<char>(),
                        std::istreambuf_iterator<char>(b))) {
            return false;
        }
    }
    size_t copied = 0;
    for (fs::recursive_directory_iterator it(copy, ec), end; !ec && it != end; it.increment(ec)) {
        copied += it->is_regular_file() ? 1 : 0;
    }
    return !ec && files == copied;
}

// The installed folder is a copy of the one this build made, made aside and then put in place;
// a copy that holds the same files stays, so that a program using it meets no change.
bool InstallCopy(const std::string &libdir, const std::string &name, const std::string &built,
                 std::string *error)
{
    namespace fs = std::filesystem;
    const std::string target = libdir + "/" + name, next = target + ".new", old = target + ".old";
    if (SameFiles(built, target)) {
        return true;
    }
    std::error_code ec;
    fs::remove_all(next, ec);
    fs::remove_all(old, ec);
    ec.clear();
    fs::copy(built, next, fs::copy_options::recursive, ec);
    if (!ec && fs::symlink_status(target).type() != fs::file_type::not_found) {
        fs::rename(target, old, ec);
    }
    if (!ec) {
        fs::rename(next, target, ec);
    }
    if (ec) {
        *error = "cannot install \"" + target + "\": " + ec.message();
        fs::remove_all(next, ec);
        return false;
    }
    fs::remove_all(old, ec);
    return true;
}

// The VM executable is the stand-in this build made (found from this program's own folder);
// its resources lie beside it.
bool InstallVMExecutable(std::string *error)
{
    std::string libdir = Taken(Location_HostPath(kLibDir));
    if (!MakeFolder(libdir, error)) {
        return false;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        *error = "cannot find this program's folder: " + ec.message();
        return false;
    }
    const std::string built = (self.parent_path() / OMBRIX_DEMO_RUX).lexically_normal().string();
    const std::string builtDir = built.substr(0, built.find_last_of('/'));
    return InstallLink(libdir, kRuxName, built, error) &&
           InstallLink(libdir, kProxyInfoPlistName, builtDir + "/" + kProxyInfoPlistName, error) &&
           InstallCopy(libdir, kProxyTemplateName, builtDir + "/" + kProxyTemplateName, error);
}

// Makes what is missing of the home below demo; prints the bundle's path.
int MakeHome(const std::string &demo)
{
    std::string error;
    const std::string home = demo + "/home", root = demo + "/root", tmp = demo + "/tmp";
    for (const std::string &folder :
         {home + "/Library/Preferences", home + "/Documents", root, tmp}) {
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
        if (!DiskLib_Init() ||
            !VMBundle_Make(library, kBundleName, kBundleOptions, &made, &error)) {
            return Fail(error.empty() ? "the disk library did not start" : error);
        }
        DiskLib_Exit();
    }
    printf("%s\n", bundle.c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && argv[1][0] == '-') {
        return UsageError(std::string("unknown option ") + argv[1]);
    }
    if (argc != 2 || argv[1][0] == '\0') {
        return UsageError("one folder, DIR, is wanted");
    }
    const std::string demo = argv[1];
    std::string error;
    if (!MakeFolder(demo, &error)) {
        return Fail(error);
    }
    // The lock of "DIR/home" lies in DIR and goes with the lock.
    const std::string lockPath = demo + "/home";
    int err = 0;
    void *lock = FileLock_Lock(lockPath.c_str(), FALSE, FILELOCK_WAIT_FOREVER, &err);
    if (lock == nullptr) {
        return Fail("cannot lock \"" + lockPath + "\": " + strerror(err));
    }
    const int status = MakeHome(demo);
    FileLock_Unlock(lockPath.c_str(), lock);
    return status;
}
