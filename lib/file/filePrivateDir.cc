/*
 * Makes a folder, or accepts one already there, only after checking what the path really leads to.
 * Each check first calls mkdir, takes EEXIST as success, then reads the entry's type, owner and
 * permissions, so a new folder and a found one pass the same tests. The hierarchy call puts each
 * leading folder through the shared check and the last one through the stricter private check.
 * Failures return FALSE with the cause in errno, set again after logging.
 */
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "file.h"
#include "log.h"
#include "posix.h"

namespace {

const mode_t kNoSharedWrite = S_IWGRP | S_IWOTH;

// Sets errno after the warning, since logging may change it.
Bool Refuse(const char *path, int error, const char *why)
{
    Warning("File: refusing folder \"%s\": %s\n", path, why);
    errno = error;
    return FALSE;
}

// Logs the failed call's errno, which it keeps.
Bool Failed(const char *what, const char *path)
{
    int error = errno;
    Warning("File: cannot %s folder \"%s\": %s\n", what, path, strerror(error));
    errno = error;
    return FALSE;
}

// The path without trailing slashes, through which lstat would follow a last link.
std::string WithoutTrailingSlash(const char *pathName)
{
    std::string path(pathName);
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

}  // namespace

Bool File_EnsurePrivateDirectory(ConstUnicode name, int mode)
{
    // Group and other write bits are dropped whatever the caller asks: 0775 becomes 0755.
    mode_t wanted = (mode_t)mode & 0777 & ~kNoSharedWrite;
    if (name == NULL || name[0] == '\0') {
        errno = ENOENT;
        return FALSE;
    }
    std::string path = WithoutTrailingSlash(name);
    const char *pathName = path.c_str();
    if (Posix_Mkdir(pathName, wanted) != 0 && errno != EEXIST) {
        return Failed("create", pathName);
    }
    // Made now or found: either way what is there must be this user's own folder.
    struct stat st;
    // lstat does not follow a link in the last place, so a link is refused even when it points to
    // a folder.
    if (Posix_Lstat(pathName, &st) != 0) {
        return Failed("read", pathName);
    }
    if (!S_ISDIR(st.st_mode)) {
        return Refuse(pathName, ENOTDIR, S_ISLNK(st.st_mode) ? "a link" : "not a folder");
    }
    if (st.st_uid != geteuid()) {
        return Refuse(pathName, EACCES, "owned by another user");
    }
    // With wanted 0700, a found folder of 0750 leaves 050 and is refused; with wanted 0755 it
    // passes.
    if ((st.st_mode & 077 & ~wanted) != 0) {
        return Refuse(pathName, EACCES, "open to others beyond its mode");
    }
    return TRUE;
}

Bool File_EnsureSharedDirectory(ConstUnicode name, int mode)
{
    if (name == NULL || name[0] == '\0') {
        errno = ENOENT;
        return FALSE;
    }
    std::string path = WithoutTrailingSlash(name);
    const char *pathName = path.c_str();
    if (Posix_Mkdir(pathName, (mode_t)mode & 0777 & ~kNoSharedWrite) != 0 && errno != EEXIST) {
        return Failed("create", pathName);
    }
    struct stat st;
    // Unlike the private check, stat follows links, so a parent may be a link to a folder.
    if (Posix_Stat(pathName, &st) != 0) {
        return Failed("read", pathName);
    }
    if (!S_ISDIR(st.st_mode)) {
        return Refuse(pathName, ENOTDIR, "not a folder");
    }
    if (st.st_uid != geteuid() && st.st_uid != 0) {
        return Refuse(pathName, EACCES, "owned by another user");
    }
    // The sticky bit stops users from renaming or deleting each other's entries, so 1777 passes
    // and 0777 does not.
    if ((st.st_mode & kNoSharedWrite) != 0 && (st.st_mode & S_ISVTX) == 0) {
        return Refuse(pathName, EACCES, "writable by others");
    }
    return TRUE;
}

Bool File_EnsurePrivateDirectoryHierarchy(ConstUnicode pathName, int mode, int parentMode)
{
    if (pathName == NULL || pathName[0] == '\0') {
        errno = ENOENT;
        return FALSE;
    }
    std::string path = WithoutTrailingSlash(pathName);
    // The search starts at 1 to skip the root slash: "/a/b/c" checks "/a", then "/a/b", and leaves
    // "/a/b/c" to the private check.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (path[slash - 1] == '/') {
            continue;  // "//" holds no component
        }
        if (!File_EnsureSharedDirectory(path.substr(0, slash).c_str(), parentMode)) {
            return FALSE;
        }
    }
    return File_EnsurePrivateDirectory(path.c_str(), mode);
}
