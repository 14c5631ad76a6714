// Staging directories below the effective user's drag-and-drop root, a folder only that user
// may enter. The root and everything below it are examined through descriptors and never
// through a symbolic link, so a link planted by another user leads nowhere.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "dnd.h"
#include "file.h"
#include "random.h"
#include "utilMem.h"

#define DND_STAGING_ATTEMPTS 10
#define DND_ROOT_MODE 0700
#define DND_STAGING_MODE 0700

// The path without its trailing separators, so that opening it cannot follow a link.
static std::string DnDWithoutTrailingSlash(const char *path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    return p;
}

// Calls visit for every entry of the open directory (the descriptor stays open); FALSE when
// the listing fails. visit returns FALSE to stop.
static Bool DnDForEachEntry(int dirFd, const std::function<bool(const char *)> &visit)
{
    int listFd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listFd == -1 ? NULL : fdopendir(listFd);
    if (dir == NULL) {
        if (listFd != -1) {
            close(listFd);
        }
        return FALSE;
    }
    Bool ok = TRUE;
    for (;;) {
        errno = 0;
        struct dirent *entry = readdir(dir);
        if (entry == NULL) {
            ok = errno == 0;
            break;
        }
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0 &&
            !visit(entry->d_name)) {
            break;
        }
    }
    closedir(dir);
    return ok;
}

static Bool DnDIsEmptyOwnDirectoryAt(int dirFd, const char *name)
{
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != geteuid()) {
        return FALSE;
    }
    int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -1) {
        return FALSE;
    }
    Bool empty = TRUE;
    Bool listed = DnDForEachEntry(fd, [&](const char *) {
        empty = FALSE;
        return false;
    });
    close(fd);
    return listed && empty;
}

// Opens the root, making it when missing and giving it mode 0700 when it has other bits. A
// link, a non-directory or a folder of another user in its place gives -1.
static int DnDOpenRoot(const std::string &root)
{
    if (mkdir(root.c_str(), DND_ROOT_MODE) != 0 && errno != EEXIST) {
        return -1;
    }
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -1) {
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() ||
        ((st.st_mode & 07777) != DND_ROOT_MODE && fchmod(fd, DND_ROOT_MODE) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

static Bool DnDMakeStagingAt(int rootFd, const char *name)
{
    if (mkdirat(rootFd, name, DND_STAGING_MODE) != 0) {
        return FALSE;
    }
    int fd = openat(rootFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    Bool ok = fd != -1 && fchmod(fd, DND_STAGING_MODE) == 0;
    if (fd != -1) {
        close(fd);
    }
    return ok;
}

char *DnD_CreateStagingDirectory(void)
{
    const char *root = DnD_RootPath();
    int rootFd = DnDOpenRoot(DnDWithoutTrailingSlash(root));
    if (rootFd == -1) {
        // Another user may have made the host's root between the look and the making.
        root = DnD_RootPath();
        rootFd = DnDOpenRoot(DnDWithoutTrailingSlash(root));
    }
    if (rootFd == -1) {
        return NULL;
    }
    std::string found;
    Bool listed = DnDForEachEntry(rootFd, [&](const char *name) {
        if (DnDIsEmptyOwnDirectoryAt(rootFd, name)) {
            found = name;
            return false;
        }
        return true;
    });
    if (listed && found.empty()) {
        for (int attempt = 0; attempt < DND_STAGING_ATTEMPTS; attempt++) {
            uint32 value;
            char name[9];
            if (Random_Crypto(sizeof value, &value)) {
                snprintf(name, sizeof name, "%08x", value);
                if (DnDMakeStagingAt(rootFd, name)) {
                    found = name;
                    break;
                }
            }
        }
    }
    close(rootFd);
    if (found.empty()) {
        return NULL;
    }
    return Util_SafeStrdup((std::string(root) + found + "/").c_str());
}

Bool DnD_DeleteStagingFiles(const char *stagingDir, Bool onReboot)
{
    std::string path = DnDWithoutTrailingSlash(stagingDir);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISDIR(st.st_mode)) {
        return FALSE;
    }
    if (onReboot) {
        // Nothing here deletes at the next start: the folder goes now, with its tree (links
        // are removed, never followed).
        return File_DeleteDirectoryTree(path.c_str());
    }
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -1) {
        return FALSE;
    }
    Bool removed = TRUE;
    Bool listed = DnDForEachEntry(fd, [&](const char *name) {
        removed = File_DeleteEntryAt(fd, name) && removed;
        return true;
    });
    close(fd);
    return listed && removed;
}
