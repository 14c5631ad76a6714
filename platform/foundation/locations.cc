/*
 * Turns Mac-style folder names into Linux paths and picks the user's private runtime folder. The
 * path builders take a base folder from the environment, the password database or the running
 * program's own location, and join the relative part with LocationJoin. Public functions return
 * heap copies, and NULL from those that can fail.
 */
#include "locations.h"

#include <errno.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "file.h"
#include "log.h"
#include "utilMem.h"
#include "vm_assert.h"

static std::string LocationJoin(std::string base, const char *rel)
{
    // Exactly one slash ends up between the parts: "/srv/t//" and "/var/tmp" give
    // "/srv/t/var/tmp". The base "/" keeps its slash, and an empty rel or one of slashes alone
    // gives the base.
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    while (*rel == '/') {
        rel++;
    }
    if (*rel == '\0') {
        return base;
    }
    if (base != "/") {
        base += '/';
    }
    return base + rel;
}

static std::string LocationHome()
{
    const char *home = getenv("HOME");
    // An empty HOME counts as unset. Without a usable password entry the home folder falls back to
    // "/".
    if (home != NULL && *home != '\0') {
        return home;
    }
    struct passwd *pw = getpwuid(getuid());
    return pw != NULL && pw->pw_dir != NULL ? pw->pw_dir : "/";
}

char *Location_HostPath(const char *macPath)
{
    VERIFY(macPath != NULL && macPath[0] == '/');
    // secure_getenv: a privileged process never lets its caller move the host folders.
    const char *root = secure_getenv(LOCATION_ROOT_ENV);
    if (root == NULL || *root == '\0') {
        root = "/";
    }
    return Util_SafeStrdup(LocationJoin(root, macPath).c_str());
}

char *Location_InstalledPath(const char *relPath)
{
    VERIFY(relPath != NULL);
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return NULL;
    }
    // readlink writes no terminating NUL, so the length it returned sets the end of the string.
    std::string dir(self, (size_t)n);
    const std::string tree = "/" OMBRIX_INSTALL_TREE;
    for (size_t slash = dir.rfind('/'); slash != std::string::npos && slash > 0;
         slash = dir.rfind('/')) {
        dir.resize(slash);
        // Climbs one folder per round until the path ends in the tree. The leading slash in tree
        // makes it match whole folder names only, and the size test keeps the compare offset from
        // wrapping below zero.
        if (dir.size() >= tree.size() &&
            dir.compare(dir.size() - tree.size(), tree.size(), tree) == 0) {
            std::string path = LocationJoin(dir, relPath);
            // The nearest matching folder decides: when relPath is missing there, the search does
            // not go on to folders higher up.
            return access(path.c_str(), F_OK) == 0 ? Util_SafeStrdup(path.c_str()) : NULL;
        }
    }
    return NULL;
}

char *Location_UserPath(const char *relPath)
{
    VERIFY(relPath != NULL);
    return Util_SafeStrdup(LocationJoin(LocationHome(), relPath).c_str());
}

// The session's runtime folder when it is this user's own and closed to others; else empty.
static std::string LocationRuntimeFolder()
{
    const char *runtime = secure_getenv("XDG_RUNTIME_DIR");
    if (runtime == NULL || *runtime == '\0') {
        return "";
    }
    struct stat st;
    // The order matters: st is filled by the lstat test and read only by the tests after it. lstat
    // does not follow a link, so a link to a folder counts as "not a folder".
    const char *why = runtime[0] != '/'                    ? "not an absolute path"
                      : lstat(runtime, &st) != 0           ? strerror(errno)
                      : !S_ISDIR(st.st_mode)               ? "not a folder"
                      : st.st_uid != geteuid()             ? "owned by another user"
                      : (st.st_mode & (S_IRWXG | S_IRWXO)) ? "open to others"
                                                           : NULL;
    if (why != NULL) {
        static std::atomic_flag warned = ATOMIC_FLAG_INIT;  // once, not at every port
        if (!warned.test_and_set()) {
            Warning("Locations: not using XDG_RUNTIME_DIR \"%s\": %s\n", runtime, why);
        }
        return "";
    }
    return runtime;
}

char *Location_UserScope(Bool create)
{
    std::string uid = std::to_string(geteuid());
    std::string folder;
    const char *root = secure_getenv(LOCATION_ROOT_ENV);
    if (root != NULL && *root != '\0') {
        // With the root "/srv/t" and uid 1000 this is "/srv/t/var/run/ombrix/1000"; the session's
        // runtime folder is then not consulted.
        folder = LocationJoin(root, LOCATION_HOST_RUN) + "/" + uid;
    } else {
        std::string runtime = LocationRuntimeFolder();
        folder = runtime.empty() ? "/tmp/ombrix-" + uid : LocationJoin(runtime, "ombrix");
    }
    if (create) {
        // Below a private root the shared parents may be missing.
        if (!File_EnsurePrivateDirectoryHierarchy(folder.c_str(), 0700, 0755)) {
            Warning("Locations: %s is not a private folder of this user\n", folder.c_str());
            return NULL;
        }
        return Util_SafeStrdup(folder.c_str());
    }
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0) {
        return NULL;
    }
    // The mask 077 picks out the group and other bits: mode 0700 leaves 0 and passes, 0750 leaves
    // 050 and is refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        Warning("Locations: %s is not a private folder of this user\n", folder.c_str());
        return NULL;
    }
    return Util_SafeStrdup(folder.c_str());
}
