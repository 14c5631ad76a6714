#include "vmSharedPermissions.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "foundationValues.h"
#include "log.h"

namespace {

mode_t SharedMode(const struct stat &st)
{
    return S_ISDIR(st.st_mode) || (st.st_mode & 0111) != 0 ? 0777 : 0666;
}

// Gives the entry name of the folder dirFd the shared permissions by its kind, and with
// recursive everything below it. Every step is taken relative to an open folder and without
// following links, so no link, however it got into the tree, leads the change out of it.
void ShareAt(int dirFd, const char *name, const std::string &shownPath, bool recursive)
{
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) {
        return;
    }
    // A link put in the entry's place since is refused here (EOPNOTSUPP), never followed.
    if (fchmodat(dirFd, name, SharedMode(st), AT_SYMLINK_NOFOLLOW) != 0) {
        Warning("Could not share %s: %s\n", shownPath.c_str(), strerror(errno));
        return;
    }
    if (!recursive || !S_ISDIR(st.st_mode)) {
        return;
    }
    int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR *dir = fd != -1 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        Warning("Could not share what %s holds: %s\n", shownPath.c_str(), strerror(errno));
        if (fd != -1) {
            close(fd);
        }
        return;
    }
    while (struct dirent *entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        ShareAt(dirfd(dir), entry->d_name, shownPath + "/" + entry->d_name, true);
    }
    closedir(dir);
}

}  // namespace

bool isSharedFileAtPath(NSString *path)
{
    struct stat st;
    if (path == nullptr || lstat(path->UTF8String().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) {
        return false;
    }
    if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) {
        return false;
    }
    return (st.st_mode & 0666) == 0666;
}

void setSharedPermissions(NSString *path, NSString *matchPath, bool recursive)
{
    if (path == nullptr || !isSharedFileAtPath(matchPath)) {
        return;
    }
    const std::string &target = path->UTF8String();
    ShareAt(AT_FDCWD, target.c_str(), target, recursive);
}
