#include "utilSafeTmp.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "file.h"
#include "log.h"
#include "posix.h"
#include "random.h"
#include "str.h"
#include "syncMutex.h"
#include "unicode.h"

#define SAFE_TMP_WORD "ombrix"
#define SAFE_TMP_MAX_ATTEMPTS 251
#define USER_NAME_BUFFER_SIZE 128
// Password-database entries longer than this are not worth reading.
#define USER_NAME_BUFFER_LIMIT (64 * 1024)

static std::atomic<SyncMutex *> lckStorage;
static Unicode safeDir;  // the directory last accepted; guarded by the mutex
static Unicode safeBase;  // the base temporary directory it was found in; guarded too

Bool UtilAcceptableSafeTmpDir(ConstUnicode dirname, uid_t userId)
{
    if (Posix_Mkdir(dirname, 0700) == 0) {
        return TRUE;
    }
    if (errno != EEXIST) {
        return FALSE;
    }
    struct stat st;
    return Posix_Lstat(dirname, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == userId &&
           (st.st_mode & 05777) == 0700;
}

// The login name of the user, or NULL. The buffer starts small and grows for long
// password-database entries.
static char *UtilGetUserName(uid_t uid)
{
    size_t size = USER_NAME_BUFFER_SIZE;
    for (;;) {
        char *buf = (char *)malloc(size);
        if (buf == NULL) {
            Warning("UtilGetUserName: Not enough memory.\n");
            return NULL;
        }
        struct passwd pw;
        struct passwd *found = NULL;
        int error = Posix_Getpwuid_r(uid, &pw, buf, size, &found);
        if (error == ERANGE && size < USER_NAME_BUFFER_LIMIT) {
            free(buf);
            size *= 2;
            continue;
        }
        char *name = NULL;
        if (error == ENOMEM || error == ERANGE) {
            Warning("UtilGetUserName: Not enough memory.\n");
        } else if (error != 0 || found == NULL) {
            Warning(
                "UtilGetUserName: Unable to retrieve the username associated with user ID "
                "%u.\n",
                (unsigned)uid);
        } else {
            name = strdup(found->pw_name);
            if (name == NULL) {
                Warning("UtilGetUserName: Not enough memory.\n");
            }
        }
        free(buf);
        return name;
    }
}

// Replaces the cached directory and its base with copies; returns another copy of dirname.
static Unicode UtilRememberSafeTmpDir(ConstUnicode dirname, ConstUnicode baseTmpDir)
{
    Unicode_Free(safeDir);
    Unicode_Free(safeBase);
    safeDir = Unicode_Duplicate(dirname);
    safeBase = Unicode_Duplicate(baseTmpDir);
    return Unicode_Duplicate(dirname);
}

// An existing acceptable directory whose name is "ombrix-<user>-" and a suffix, or NULL.
static Unicode UtilFindListedSafeTmpDir(ConstUnicode baseTmpDir, const char *userName, uid_t userId)
{
    char *prefix = Str_Asprintf(NULL, "%s-%s-", SAFE_TMP_WORD, userName);
    if (prefix == NULL) {
        return NULL;
    }
    size_t prefixLength = strlen(prefix);
    Unicode *entries = NULL;
    int numEntries = File_ListDirectory(baseTmpDir, &entries);
    Unicode result = NULL;
    for (int i = 0; i < numEntries && result == NULL; i++) {
        if (strncmp(entries[i], prefix, prefixLength) != 0) {
            continue;
        }
        char *path = Str_Asprintf(NULL, "%s/%s", baseTmpDir, entries[i]);
        if (path != NULL && File_IsDirectory(path) && UtilAcceptableSafeTmpDir(path, userId)) {
            result = path;
        } else {
            free(path);
        }
    }
    if (numEntries > 0) {
        Unicode_FreeList(entries, numEntries);
    }
    free(prefix);
    return result;
}

// A new acceptable directory with a random suffix, or NULL.
static Unicode UtilCreateSafeTmpDir(uid_t userId, ConstUnicode baseTmpDir, const char *userName)
{
    static const char func[] = "UtilCreateSafeTmpDir";
    char *path = NULL;
    for (int attempt = 0; attempt < SAFE_TMP_MAX_ATTEMPTS; attempt++) {
        uint32 suffix;
        if (!Random_Crypto(sizeof suffix, &suffix)) {
            Warning("%s: Call to Random_Crypto failed.\n", func);
            free(path);
            return NULL;
        }
        free(path);
        path = Str_Asprintf(NULL, "%s/%s-%s-%u", baseTmpDir, SAFE_TMP_WORD, userName, suffix);
        if (path == NULL) {
            Warning("%s: Out of memory error.\n", func);
            return NULL;
        }
        if (UtilAcceptableSafeTmpDir(path, userId)) {
            return path;
        }
    }
    Warning(
        "%s: Failed to create a safe temporary directory, path \"%s\". The maximum number "
        "of attempts was exceeded.\n",
        func, path);
    free(path);
    return NULL;
}

// The search behind Util_GetSafeTmpDir; called with the mutex held.
static Unicode UtilGetSafeTmpDirLocked(Bool useConf)
{
    static const char func[] = "Util_GetSafeTmpDir";
    uid_t userId = geteuid();
    // The cached directory serves while the base it lies in is still the one asked for (the
    // setting or $TMPDIR may name another since).
    Unicode baseTmpDir = File_GetTmpDir(useConf);
    if (safeDir != NULL && (baseTmpDir == NULL || strcmp(baseTmpDir, safeBase) == 0) &&
        UtilAcceptableSafeTmpDir(safeDir, userId)) {
        Unicode_Free(baseTmpDir);
        return Unicode_Duplicate(safeDir);
    }
    if (baseTmpDir == NULL) {
        Warning("%s: File_GetTmpDir failed.\n", func);
        return NULL;
    }
    char *userName = UtilGetUserName(userId);
    if (userName == NULL) {
        Warning("%s: UtilGetUserName failed, using numeric ID as username instead.\n", func);
        userName = Str_Asprintf(NULL, "uid-%d", (int)userId);
        if (userName == NULL) {
            Warning("%s: Str_Asprintf error.\n", func);
            Unicode_Free(baseTmpDir);
            return NULL;
        }
    }

    Unicode result = NULL;
    char *found = Str_Asprintf(NULL, "%s/%s-%s", baseTmpDir, SAFE_TMP_WORD, userName);
    if (found == NULL || !UtilAcceptableSafeTmpDir(found, userId)) {
        free(found);
        found = UtilFindListedSafeTmpDir(baseTmpDir, userName, userId);
    }
    if (found == NULL) {
        found = UtilCreateSafeTmpDir(userId, baseTmpDir, userName);
    }
    if (found != NULL) {
        result = UtilRememberSafeTmpDir(found, baseTmpDir);
        free(found);
    }
    free(userName);
    Unicode_Free(baseTmpDir);
    return result;
}

Unicode Util_GetSafeTmpDir(Bool useConf)
{
    SyncMutex *lock = SyncMutex_CreateSingleton(&lckStorage);
    if (lock == NULL) {
        Warning("%s: Unable to create the lock.\n", "Util_GetSafeTmpDir");
        return NULL;
    }
    SyncMutex_Lock(lock);
    Unicode result = UtilGetSafeTmpDirLocked(useConf);
    SyncMutex_Unlock(lock);
    return result;
}

int Util_MakeSafeTemp(ConstUnicode tag, Unicode *presult)
{
    if (presult == NULL) {
        errno = EFAULT;
        return -1;
    }
    *presult = NULL;
    Unicode dir;
    Unicode fileName;
    if (tag != NULL && File_IsFullPath(tag)) {
        File_GetPathName(tag, &dir, &fileName);
    } else {
        dir = Util_GetSafeTmpDir(TRUE);
        fileName = Unicode_Duplicate(tag == NULL ? SAFE_TMP_WORD : tag);
    }
    int fd = -1;
    if (dir != NULL) {
        fd = File_MakeTempEx(dir, fileName, presult);
    }
    Unicode_Free(dir);
    Unicode_Free(fileName);
    return fd;
}
