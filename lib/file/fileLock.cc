// A plain form of the lock-directory protocol: each locker publishes its member file first
// and looks for conflicting members afterwards, so of two concurrent lockers at least one
// sees the other and backs off. Neither stale members of dead processes nor ticket order are
// handled here.
#include "fileLock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>

#include "file.h"
#include "fileInt.h"
#include "str.h"
#include "unicode.h"
#include "utilMem.h"
#include "vm_assert.h"

#define FILELOCK_MEMBER_SIZE 512
#define FILELOCK_RETRY_MSEC 100
#define FILELOCK_MAX_NAME_TRIES 16

static std::string FileLockDirectory(ConstUnicode filePath)
{
    return std::string(filePath) + ".lck";
}

static Bool FileLockIsMemberName(const char *name)
{
    return name[0] == 'M' && strlen(name) == 10 && strspn(name + 1, "0123456789") == 5 &&
           strcmp(name + 6, ".lck") == 0;
}

// The lock type ("S" or "X") recorded in a member file: its fourth token.
static Bool FileLockMemberIsShared(const std::string &memberPath)
{
    char buf[FILELOCK_MEMBER_SIZE + 1] = "";
    int fd = open(memberPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        return FALSE;
    }
    ssize_t got = read(fd, buf, FILELOCK_MEMBER_SIZE);
    close(fd);
    if (got <= 0) {
        return FALSE;
    }
    buf[got] = '\0';
    char *save = NULL;
    char *token = strtok_r(buf, " ", &save);
    for (int i = 1; i < 4 && token != NULL; i++) {
        token = strtok_r(NULL, " ", &save);
    }
    return token != NULL && strcmp(token, "S") == 0;
}

// Whether any member other than ours conflicts with the requested lock. A member that cannot
// be read counts as exclusive.
static Bool FileLockHasConflict(const std::string &lockDir, const char *myName, Bool readOnly)
{
    Unicode *names = NULL;
    int count = File_ListDirectory(lockDir.c_str(), &names);
    if (count < 0) {
        return TRUE;
    }
    Bool conflict = FALSE;
    for (int i = 0; i < count && !conflict; i++) {
        if (strcmp(names[i], myName) == 0 || !FileLockIsMemberName(names[i])) {
            continue;
        }
        conflict = !readOnly || !FileLockMemberIsShared(lockDir + "/" + names[i]);
    }
    Unicode_FreeList(names, count);
    return conflict;
}

// Writes our member file under a fresh random number; returns its name, or "" with *err.
static std::string FileLockPublishMember(const std::string &lockDir, Bool readOnly, int *err)
{
    static thread_local std::mt19937 generator(std::random_device{}());
    char record[FILELOCK_MEMBER_SIZE] = {0};
    char host[256] = "localhost";
    gethostname(host, sizeof host - 1);
    Str_Snprintf(record, sizeof record, "host=%s %d 0 %s [", host, (int)getpid(),
                 readOnly ? "S" : "X");

    for (int attempt = 0; attempt < FILELOCK_MAX_NAME_TRIES; attempt++) {
        unsigned int number = generator() % 65536;
        char entryName[16], memberName[16];
        Str_Sprintf(entryName, sizeof entryName, "E%05u.lck", number);
        Str_Sprintf(memberName, sizeof memberName, "M%05u.lck", number);
        std::string entryPath = lockDir + "/" + entryName;
        std::string memberPath = lockDir + "/" + memberName;

        int fd = open(entryPath.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (fd == -1) {
            if (errno == EEXIST) {
                continue;
            }
            *err = errno;
            return "";
        }
        Bool written = write(fd, record, sizeof record) == (ssize_t)sizeof record;
        int writeErrno = errno;
        close(fd);
        // link, unlike rename, never replaces a member of the same number.
        int linked = written ? link(entryPath.c_str(), memberPath.c_str()) : -1;
        int linkErrno = errno;
        unlink(entryPath.c_str());
        if (linked == 0) {
            return memberName;
        }
        if (!written || linkErrno != EEXIST) {
            *err = written ? linkErrno : writeErrno;
            return "";
        }
    }
    *err = EAGAIN;
    return "";
}

void *FileLock_Lock(ConstUnicode filePath, Bool readOnly, uint32 msecMaxWaitTime, int *err)
{
    VERIFY(err != NULL);
    *err = 0;
    if (filePath == NULL) {
        *err = EINVAL;
        return NULL;
    }
    std::string lockDir = FileLockDirectory(filePath);
    uint32 waited = 0;
    for (;;) {
        if (mkdir(lockDir.c_str(), 0777) != 0 && errno != EEXIST) {
            *err = errno;
            return NULL;
        }
        std::string member = FileLockPublishMember(lockDir, readOnly, err);
        if (member.empty()) {
            if (*err != ENOENT) {  // ENOENT: the last holder removed the directory; retry
                return NULL;
            }
            *err = 0;
            continue;
        }
        if (!FileLockHasConflict(lockDir, member.c_str(), readOnly)) {
            return Util_SafeStrdup((lockDir + "/" + member).c_str());
        }
        unlink((lockDir + "/" + member).c_str());
        rmdir(lockDir.c_str());
        if (waited >= msecMaxWaitTime) {
            return NULL;
        }
        uint32 sleep = MIN((uint32)FILELOCK_RETRY_MSEC, msecMaxWaitTime - waited);
        FileSleeper(sleep);
        waited += sleep;
    }
}

int FileLock_Unlock(ConstUnicode filePath, const void *lockToken)
{
    VERIFY(lockToken != NULL);
    if (filePath == NULL) {
        return EINVAL;
    }
    char *memberPath = (char *)lockToken;
    int error = unlink(memberPath) == 0 ? 0 : errno;
    free(memberPath);
    rmdir(FileLockDirectory(filePath).c_str());  // fails while others hold or wait
    return error;
}
