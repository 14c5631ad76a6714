// ombrix-demo-home DIR: makes, where it is missing, the demo home below DIR: "home" (the
// user's home), "root" (the host root, whose installed VM executable is the VM process
// stand-in) and "tmp"; and in the home's default VM folder the bundle "Demo.ombrixvm". A home
// that exists is used as it is: nothing in it is changed or removed (only the installed VM
// executable and the resources beside it follow the build). Prints the bundle's path.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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
const char kBundleOptions[] = "memsize = \"256\"\nguestOS = \"other\"\nombrix.test.screen0 = \"0:0:640:480:primary\"\n";
const char kLibDir[] = "/Library/Application Support/Ombrix Halvar";
const char kRuxName[] = "ombrix-rux";
// Found beside the VM executable. The template bundle is copied: publishing follows no link.
const char kProxyInfoPlistName[] = "proxyApp-template-info.plist";
const char kProxyTemplateName[] = "proxyApp-template-app";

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

// The installed folder is a copy of the one this build made, made aside and then put in place.
bool InstallCopy(const std::string &libdir, const std::string &name, const std::string &built,
                 std::string *error)
{
    namespace fs = std::filesystem;
    const std::string target = libdir + "/" + name, next = target + ".new", old = target + ".old";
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

// The VM executable is the stand-in this build made; its resources lie beside it.
bool InstallVMExecutable(std::string *error)
{
    std::string libdir = Taken(Location_HostPath(kLibDir));
    if (!MakeFolder(libdir, error)) {
        return false;
    }
    const std::string built = OMBRIX_DEMO_RUX;
    const std::string builtDir = built.substr(0, built.find_last_of('/'));
    return InstallLink(libdir, kRuxName, built, error) &&
           InstallLink(libdir, kProxyInfoPlistName, builtDir + "/" + kProxyInfoPlistName, error) &&
           InstallCopy(libdir, kProxyTemplateName, builtDir + "/" + kProxyTemplateName, error);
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
