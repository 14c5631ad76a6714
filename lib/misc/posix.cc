// POSIX calls with Unicode strings.
#include "posix.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "hashTable.h"
#include "posixInt.h"
#include "unicode.h"
#include "utilMem.h"

#define POSIX_ENV_BUCKETS 128
#define POSIX_READLINK_FIRST_SIZE 1024

// One variable's cached value and the value it replaced, both swapped atomically.
struct PosixEnvEntry {
    Unicode value;
    Unicode lastValue;
};

static StringEncoding posixArgumentEncoding = STRING_ENCODING_DEFAULT;
static HashTable *posixEnvTable;
static struct passwd posixPasswd;
static struct group posixGroup;

void PosixSetArgumentEncoding(StringEncoding encoding)
{
    posixArgumentEncoding = encoding;
}

static void PosixFree(void *p)
{
    int err = errno;
    free(p);
    errno = err;
}

static void PosixFreeList(char **list)
{
    if (list != NULL) {
        for (char **p = list; *p != NULL; p++) {
            PosixFree(*p);
        }
        PosixFree(list);
    }
}

/*
 * Converts a string argument for the C library. NULL stays NULL. A string that cannot be
 * converted gives FALSE with errno EINVAL; otherwise errno keeps its value.
 */
static Bool PosixConvertToCurrent(ConstUnicode in, char **out)
{
    int err = errno;
    *out = NULL;
    if (in == NULL) {
        return TRUE;
    }
    *out = (char *)Unicode_GetAllocBytes(in, posixArgumentEncoding);
    if (*out == NULL) {
        errno = EINVAL;
        return FALSE;
    }
    errno = err;
    return TRUE;
}

static Bool PosixConvertListToCurrent(Unicode const in[], char ***out)
{
    int err = errno;
    *out = NULL;
    if (in == NULL) {
        return TRUE;
    }
    *out = Unicode_GetAllocList(in, -1, posixArgumentEncoding);
    if (*out == NULL) {
        errno = EINVAL;
        return FALSE;
    }
    errno = err;
    return TRUE;
}

// A new Unicode copy of a string from the C library (NULL for NULL); errno is kept.
static Unicode PosixToUnicode(const char *bytes)
{
    if (bytes == NULL) {
        return NULL;
    }
    int err = errno;
    Unicode result = Unicode_AllocWithLength(bytes, -1, STRING_ENCODING_DEFAULT);
    errno = err;
    return result;
}

template <typename R, typename Call>
static R PosixWithPath(ConstUnicode pathName, R failure, Call call)
{
    char *path;
    if (!PosixConvertToCurrent(pathName, &path)) {
        return failure;
    }
    R result = call(path);
    PosixFree(path);
    return result;
}

template <typename R, typename Call>
static R PosixWithPaths(ConstUnicode pathName1, ConstUnicode pathName2, R failure, Call call)
{
    char *path1;
    char *path2;
    if (!PosixConvertToCurrent(pathName1, &path1)) {
        return failure;
    }
    if (!PosixConvertToCurrent(pathName2, &path2)) {
        PosixFree(path1);
        return failure;
    }
    R result = call(path1, path2);
    PosixFree(path1);
    PosixFree(path2);
    return result;
}

/*
 * Files and directories.
 */

int Posix_Open(ConstUnicode pathName, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = (mode_t)va_arg(args, int);
        va_end(args);
    }
    return PosixWithPath(pathName, -1, [&](const char *p) { return open(p, flags, mode); });
}

int Posix_Creat(ConstUnicode pathName, mode_t mode)
{
    return Posix_Open(pathName, O_CREAT | O_TRUNC | O_WRONLY, mode);
}

FILE *Posix_Fopen(ConstUnicode pathName, const char *mode)
{
    return PosixWithPath(pathName, (FILE *)NULL, [&](const char *p) { return fopen(p, mode); });
}

FILE *Posix_Freopen(ConstUnicode pathName, const char *mode, FILE *stream)
{
    return PosixWithPath(pathName, (FILE *)NULL,
                         [&](const char *p) { return freopen(p, mode, stream); });
}

int Posix_Stat(ConstUnicode pathName, struct stat *statbuf)
{
    return PosixWithPath(pathName, -1, [&](const char *p) { return stat(p, statbuf); });
}

int Posix_Lstat(ConstUnicode pathName, struct stat *statbuf)
{
    return PosixWithPath(pathName, -1, [&](const char *p) { return lstat(p, statbuf); });
}

int Posix_Statfs(ConstUnicode pathName, struct statfs *statfsbuf)
{
    return PosixWithPath(pathName, -1, [&](const char *p) { return statfs(p, statfsbuf); });
}

int Posix_Chmod(ConstUnicode pathName, mode_t mode)
{
    return PosixWithPath(pathName, -1, [&](const char *p) { return chmod(p, mode); });
}

int Posix_Mkdir(ConstUnicode pathName, mode_t mode)
{
    return PosixWithPath(pathName, -1, [&](const char *p) { return mkdir(p, mode); });
}

int Posix_Mkfifo(ConstUnicode pathName, mode_t mode)
{
    return PosixWithPath(pathName, -1, [&](const char *p) { return mkfifo(p, mode); });
}

int Posix_Mknod(ConstUnicode pathName, mode_t mode, dev_t dev)
{
    return PosixWithPath(pathName, -1, [&](const char *p) { return mknod(p, mode, dev); });
}

int Posix_Chown(ConstUnicode pathName, uid_t owner, gid_t group)
{
    return PosixWithPath(pathName, -1, [&](const char *p) { return chown(p, owner, group); });
}

int Posix_Lchown(ConstUnicode pathName, uid_t owner, gid_t group)
{
    return PosixWithPath(pathName, -1, [&](const char *p) { return lchown(p, owner, group); });
}

int Posix_Truncate(ConstUnicode pathName, int64 length)
{
    return PosixWithPath(pathName, -1, [&](const char *p) { return truncate(p, length); });
}

int Posix_Access(ConstUnicode pathName, int mode)
{
    return PosixWithPath(pathName, -1, [&](const char *p) { return access(p, mode); });
}

int Posix_Utime(ConstUnicode pathName, const struct utimbuf *times)
{
    return PosixWithPath(pathName, -1, [&](const char *p) { return utime(p, times); });
}

int Posix_Utimes(ConstUnicode pathName, const struct timeval *times)
{
    return PosixWithPath(pathName, -1, [&](const char *p) { return utimes(p, times); });
}

long Posix_Pathconf(ConstUnicode pathName, int name)
{
    return PosixWithPath(pathName, -1L, [&](const char *p) { return pathconf(p, name); });
}

int Posix_Unlink(ConstUnicode pathName)
{
    return PosixWithPath(pathName, -1, [](const char *p) { return unlink(p); });
}

int Posix_Rmdir(ConstUnicode pathName)
{
    return PosixWithPath(pathName, -1, [](const char *p) { return rmdir(p); });
}

int Posix_Chdir(ConstUnicode pathName)
{
    return PosixWithPath(pathName, -1, [](const char *p) { return chdir(p); });
}

int Posix_Rename(ConstUnicode fromPathName, ConstUnicode toPathName)
{
    return PosixWithPaths(fromPathName, toPathName, -1,
                          [](const char *from, const char *to) { return rename(from, to); });
}

int Posix_Link(ConstUnicode pathName1, ConstUnicode pathName2)
{
    return PosixWithPaths(pathName1, pathName2, -1,
                          [](const char *p1, const char *p2) { return link(p1, p2); });
}

int Posix_Symlink(ConstUnicode pathName1, ConstUnicode pathName2)
{
    return PosixWithPaths(pathName1, pathName2, -1,
                          [](const char *p1, const char *p2) { return symlink(p1, p2); });
}

DIR *Posix_OpenDir(ConstUnicode pathName)
{
    return PosixWithPath(pathName, (DIR *)NULL, [](const char *p) { return opendir(p); });
}

PosixPlainPath Posix_LookAtPlainPath(ConstUnicode pathName, Bool keepLastLink)
{
    if (pathName == NULL || pathName[0] != '/' || pathName[1] == '\0') {
        return POSIX_PLAIN_RESOLVE;
    }
    for (const char *p = pathName; *p != '\0';) {
        const char *component = p + 1;
        const char *end = strchrnul(component, '/');
        size_t length = (size_t)(end - component);
        if (length == 0 ||
            (component[0] == '.' && (length == 1 || (length == 2 && component[1] == '.')))) {
            return POSIX_PLAIN_RESOLVE;
        }
        p = end;
    }
#if defined(SYS_openat2)
    int err = errno;
    PosixPlainPath look = PosixWithPath(pathName, POSIX_PLAIN_RESOLVE, [&](const char *p) {
        struct open_how how = {};
        how.flags = O_PATH | O_CLOEXEC | (keepLastLink ? O_NOFOLLOW : 0);
        how.resolve = RESOLVE_NO_SYMLINKS;
        int fd = (int)syscall(SYS_openat2, AT_FDCWD, p, &how, sizeof how);
        if (fd != -1) {
            close(fd);
            return POSIX_PLAIN_EXISTS;
        }
        // A link met before the missing component would have failed the look with ELOOP.
        return errno == ENOENT ? POSIX_PLAIN_MISSING : POSIX_PLAIN_RESOLVE;
    });
    errno = err;
    return look;
#else
    return POSIX_PLAIN_RESOLVE;
#endif
}

// The C library allocates a result of the length it needs (no fixed-size buffer).
Unicode Posix_RealPath(ConstUnicode pathName)
{
    switch (Posix_LookAtPlainPath(pathName, FALSE)) {
        case POSIX_PLAIN_EXISTS:
            return Unicode_Duplicate(pathName);
        case POSIX_PLAIN_MISSING:
            errno = ENOENT;
            return NULL;
        default:
            break;
    }
    return PosixWithPath(pathName, (Unicode)NULL, [](const char *p) {
        char *resolved = realpath(p, NULL);
        Unicode result = PosixToUnicode(resolved);
        PosixFree(resolved);
        return result;
    });
}

// The buffer grows until the whole link text fits, so that long targets are not cut.
static Unicode PosixReadLinkWhole(const char *path)
{
    for (size_t size = POSIX_READLINK_FIRST_SIZE;; size *= 2) {
        char *buf = (char *)Util_SafeMalloc(size);
        ssize_t len = readlink(path, buf, size);
        if (len >= 0 && (size_t)len < size) {
            buf[len] = '\0';
            Unicode result = PosixToUnicode(buf);
            PosixFree(buf);
            return result;
        }
        PosixFree(buf);
        if (len < 0) {
            return NULL;
        }
    }
}

Unicode Posix_ReadLink(ConstUnicode pathName)
{
    return PosixWithPath(pathName, (Unicode)NULL, PosixReadLinkWhole);
}

/*
 * Processes.
 */

FILE *Posix_Popen(ConstUnicode command, const char *mode)
{
    return PosixWithPath(command, (FILE *)NULL, [&](const char *c) { return popen(c, mode); });
}

int Posix_System(ConstUnicode command)
{
    return PosixWithPath(command, -1, [](const char *c) { return system(c); });
}

void Posix_Perror(ConstUnicode str)
{
    int err = errno;
    char *message;
    PosixConvertToCurrent(str, &message);
    errno = err;
    perror(message);
    PosixFree(message);
}

int Posix_Execv(ConstUnicode pathName, Unicode const argVal[])
{
    char **argv;
    if (!PosixConvertListToCurrent(argVal, &argv)) {
        return -1;
    }
    int result = PosixWithPath(pathName, -1, [&](const char *p) { return execv(p, argv); });
    PosixFreeList(argv);
    return result;
}

int Posix_Execvp(ConstUnicode fileName, Unicode const argVal[])
{
    char **argv;
    if (!PosixConvertListToCurrent(argVal, &argv)) {
        return -1;
    }
    int result = PosixWithPath(fileName, -1, [&](const char *f) { return execvp(f, argv); });
    PosixFreeList(argv);
    return result;
}

int Posix_Execve(ConstUnicode pathName, Unicode const argVal[], Unicode const envPtr[])
{
    char **argv;
    char **envp;
    if (!PosixConvertListToCurrent(argVal, &argv)) {
        return -1;
    }
    if (!PosixConvertListToCurrent(envPtr, &envp)) {
        PosixFreeList(argv);
        return -1;
    }
    int result = PosixWithPath(pathName, -1, [&](const char *p) { return execve(p, argv, envp); });
    PosixFreeList(argv);
    PosixFreeList(envp);
    return result;
}

// Builds the argument vector from arg0 and the NULL-terminated further arguments and runs
// execv (execvp with searchPath).
static int PosixExecList(ConstUnicode pathName, ConstUnicode arg0, va_list args, Bool searchPath)
{
    size_t count = 0;
    if (arg0 != NULL) {
        va_list counting;
        va_copy(counting, args);
        for (count = 1; va_arg(counting, ConstUnicode) != NULL; count++) {
        }
        va_end(counting);
    }
    char **argv = (char **)calloc(count + 1, sizeof *argv);
    if (argv == NULL) {
        errno = ENOMEM;
        return -1;
    }
    errno = 0;
    for (size_t i = 0; i < count; i++) {
        PosixConvertToCurrent(i == 0 ? arg0 : va_arg(args, ConstUnicode), &argv[i]);
    }
    int result = -1;
    if (errno == 0) {
        result = PosixWithPath(pathName, -1, [&](const char *p) {
            return searchPath ? execvp(p, argv) : execv(p, argv);
        });
    }
    for (size_t i = 0; i < count; i++) {
        PosixFree(argv[i]);
    }
    PosixFree(argv);
    return result;
}

int Posix_Execl(ConstUnicode pathName, ConstUnicode arg0, ...)
{
    va_list args;
    va_start(args, arg0);
    int result = PosixExecList(pathName, arg0, args, FALSE);
    va_end(args);
    return result;
}

int Posix_Execlp(ConstUnicode fileName, ConstUnicode arg0, ...)
{
    va_list args;
    va_start(args, arg0);
    int result = PosixExecList(fileName, arg0, args, TRUE);
    va_end(args);
    return result;
}

/*
 * Environment.
 */

int Posix_Putenv(char *string)
{
    return putenv(string);
}

int Posix_Setenv(ConstUnicode name, ConstUnicode value, int overWrite)
{
    return PosixWithPaths(name, value, -1,
                          [&](const char *n, const char *v) { return setenv(n, v, overWrite); });
}

void Posix_Unsetenv(ConstUnicode name)
{
    PosixWithPath(name, -1, [](const char *n) { return unsetenv(n); });
}

/*
 * The cache keeps one entry per variable name for the life of the process, so that a
 * returned value outlives one further change of the variable.
 */
ConstUnicode Posix_Getenv(ConstUnicode name)
{
    Unicode value =
        PosixWithPath(name, (Unicode)NULL, [](const char *n) { return PosixToUnicode(getenv(n)); });
    if (value == NULL) {
        return NULL;
    }
    HashTable *table =
        HashTable_AllocOnce(&posixEnvTable, POSIX_ENV_BUCKETS,
                            HASH_KEY_STRING | HASH_FLAG_ATOMIC | HASH_FLAG_COPY_KEY, NULL);
    for (;;) {
        void *found;
        if (HashTable_Lookup(table, name, &found)) {
            PosixEnvEntry *entry = (PosixEnvEntry *)found;
            Unicode current = __atomic_load_n(&entry->value, __ATOMIC_ACQUIRE);
            if (strcmp(current, value) == 0) {
                Unicode_Free(value);
                return current;
            }
            if (__atomic_compare_exchange_n(&entry->value, &current, value, FALSE, __ATOMIC_ACQ_REL,
                                            __ATOMIC_ACQUIRE)) {
                Unicode_Free(__atomic_exchange_n(&entry->lastValue, current, __ATOMIC_ACQ_REL));
                return value;
            }
            continue;
        }
        PosixEnvEntry *entry = (PosixEnvEntry *)Util_SafeCalloc(1, sizeof *entry);
        entry->value = value;
        if (HashTable_Insert(table, name, entry)) {
            return value;
        }
        free(entry);
    }
}

/*
 * User and group records.
 */

// Stores a Unicode copy of src in *dst (NULL for NULL); FALSE when it cannot be converted.
static Bool PosixCopyString(const char *src, char **dst)
{
    *dst = PosixToUnicode(src);
    return src == NULL || *dst != NULL;
}

static struct passwd *PosixFillStaticPasswd(const struct passwd *pw)
{
    if (pw == NULL) {
        return NULL;
    }
    char **strings[] = {&posixPasswd.pw_passwd, &posixPasswd.pw_dir, &posixPasswd.pw_name,
                        &posixPasswd.pw_gecos, &posixPasswd.pw_shell};
    for (char **s : strings) {
        PosixFree(*s);
        *s = NULL;
    }
    posixPasswd.pw_uid = pw->pw_uid;
    posixPasswd.pw_gid = pw->pw_gid;
    if (!PosixCopyString(pw->pw_passwd, &posixPasswd.pw_passwd) ||
        !PosixCopyString(pw->pw_dir, &posixPasswd.pw_dir) ||
        !PosixCopyString(pw->pw_name, &posixPasswd.pw_name) ||
        !PosixCopyString(pw->pw_gecos, &posixPasswd.pw_gecos) ||
        !PosixCopyString(pw->pw_shell, &posixPasswd.pw_shell)) {
        errno = ENOMEM;
        return NULL;
    }
    return &posixPasswd;
}

struct passwd *Posix_Getpwnam(ConstUnicode name)
{
    struct passwd *pw =
        PosixWithPath(name, (struct passwd *)NULL, [](const char *n) { return getpwnam(n); });
    return PosixFillStaticPasswd(pw);
}

struct passwd *Posix_Getpwuid(uid_t uid)
{
    return PosixFillStaticPasswd(getpwuid(uid));
}

struct passwd *Posix_Getpwent(void)
{
    return PosixFillStaticPasswd(getpwent());
}

// Where the next copied string goes in a caller's buffer.
struct PosixBufferCursor {
    char *buf;
    size_t size;
    size_t used;
};

// Copies s (with its terminator) into the buffer and points *field at it; NULL stays NULL.
static Bool PosixPlaceString(PosixBufferCursor *cursor, const char *s, char **field)
{
    if (s == NULL) {
        *field = NULL;
        return TRUE;
    }
    size_t len = strlen(s) + 1;
    if (len > cursor->size - cursor->used) {
        return FALSE;
    }
    *field = (char *)memcpy(cursor->buf + cursor->used, s, len);
    cursor->used += len;
    return TRUE;
}

// Re-encodes the record's strings into the caller's buffer: 0, ENOMEM or ERANGE.
int PosixPasswdIntoBuffer(struct passwd *pw, char *buf, size_t size)
{
    char **fields[] = {&pw->pw_name, &pw->pw_passwd, &pw->pw_gecos, &pw->pw_dir, &pw->pw_shell};
    Unicode copies[ARRAYSIZE(fields)] = {};
    int result = 0;
    for (size_t i = 0; i < ARRAYSIZE(fields) && result == 0; i++) {
        if (!PosixCopyString(*fields[i], &copies[i])) {
            result = ENOMEM;
        }
    }
    PosixBufferCursor cursor = {buf, size, 0};
    for (size_t i = 0; i < ARRAYSIZE(fields) && result == 0; i++) {
        if (!PosixPlaceString(&cursor, copies[i], fields[i])) {
            result = ERANGE;
        }
    }
    for (Unicode copy : copies) {
        PosixFree(copy);
    }
    return result;
}

template <typename Lookup>
static int PosixGetpw_r(struct passwd *pw, char *buf, size_t size, struct passwd **ppw,
                        Lookup lookup)
{
    int result = lookup();
    if (result != 0 || *ppw == NULL) {
        return result;
    }
    result = PosixPasswdIntoBuffer(pw, buf, size);
    if (result != 0) {
        *ppw = NULL;
    }
    return result;
}

int Posix_Getpwnam_r(ConstUnicode name, struct passwd *pw, char *buf, size_t size,
                     struct passwd **ppw)
{
    char *rawName;
    if (!PosixConvertToCurrent(name, &rawName)) {
        *ppw = NULL;
        return EINVAL;
    }
    int result =
        PosixGetpw_r(pw, buf, size, ppw, [&]() { return getpwnam_r(rawName, pw, buf, size, ppw); });
    PosixFree(rawName);
    return result;
}

int Posix_Getpwuid_r(uid_t uid, struct passwd *pw, char *buf, size_t size, struct passwd **ppw)
{
    return PosixGetpw_r(pw, buf, size, ppw, [&]() { return getpwuid_r(uid, pw, buf, size, ppw); });
}

static void PosixFreeUnicodeList(Unicode *list)
{
    if (list != NULL) {
        Unicode_FreeList(list, -1);
    }
}

struct group *Posix_Getgrnam(ConstUnicode name)
{
    struct group *gr =
        PosixWithPath(name, (struct group *)NULL, [](const char *n) { return getgrnam(n); });
    if (gr == NULL) {
        return NULL;
    }
    PosixFree(posixGroup.gr_name);
    PosixFree(posixGroup.gr_passwd);
    PosixFreeUnicodeList(posixGroup.gr_mem);
    posixGroup.gr_name = posixGroup.gr_passwd = NULL;
    posixGroup.gr_mem = NULL;

    posixGroup.gr_gid = gr->gr_gid;
    if (!PosixCopyString(gr->gr_name, &posixGroup.gr_name) ||
        !PosixCopyString(gr->gr_passwd, &posixGroup.gr_passwd)) {
        errno = ENOMEM;
        return NULL;
    }
    if (gr->gr_mem != NULL) {
        posixGroup.gr_mem = Unicode_AllocList(gr->gr_mem, -1, STRING_ENCODING_DEFAULT);
        if (posixGroup.gr_mem == NULL) {
            errno = ENOMEM;
            return NULL;
        }
    }
    return &posixGroup;
}

/*
 * The member pointers come first in the buffer (aligned), the strings after them in the
 * order name, password, members.
 */
int PosixGroupIntoBuffer(struct group *gr, char *buf, size_t size)
{
    Unicode name = NULL;
    Unicode passwd = NULL;
    Unicode *members = NULL;
    size_t count = 0;
    while (gr->gr_mem != NULL && gr->gr_mem[count] != NULL) {
        count++;
    }
    if (!PosixCopyString(gr->gr_name, &name) || !PosixCopyString(gr->gr_passwd, &passwd) ||
        (gr->gr_mem != NULL &&
         (members = Unicode_AllocList(gr->gr_mem, -1, STRING_ENCODING_DEFAULT)) == NULL)) {
        PosixFree(name);
        PosixFree(passwd);
        return ENOMEM;
    }

    int result = ERANGE;
    size_t align = (alignof(char *) - (uintptr_t)buf % alignof(char *)) % alignof(char *);
    size_t pointerBytes = (count + 1) * sizeof(char *);
    if (align <= size && pointerBytes <= size - align) {
        char **memberPointers = (char **)(buf + align);
        PosixBufferCursor cursor = {buf, size, align + pointerBytes};
        Bool fits = PosixPlaceString(&cursor, name, &gr->gr_name) &&
                    PosixPlaceString(&cursor, passwd, &gr->gr_passwd);
        for (size_t i = 0; fits && i < count; i++) {
            fits = PosixPlaceString(&cursor, members[i], &memberPointers[i]);
        }
        if (fits) {
            memberPointers[count] = NULL;
            gr->gr_mem = memberPointers;
            result = 0;
        }
    }
    PosixFree(name);
    PosixFree(passwd);
    PosixFreeUnicodeList(members);
    return result;
}

int Posix_Getgrnam_r(ConstUnicode name, struct group *gr, char *buf, size_t size,
                     struct group **pgr)
{
    char *rawName;
    if (!PosixConvertToCurrent(name, &rawName)) {
        *pgr = NULL;
        return EINVAL;
    }
    int result = getgrnam_r(rawName, gr, buf, size, pgr);
    PosixFree(rawName);
    if (result != 0 || *pgr == NULL) {
        return result;
    }
    result = PosixGroupIntoBuffer(gr, buf, size);
    if (result != 0) {
        *pgr = NULL;
    }
    return result;
}

int Posix_GetGroupList(ConstUnicode user, gid_t group, gid_t *groups, int *ngroups)
{
    char *rawUser;
    if (!PosixConvertToCurrent(user, &rawUser)) {
        // Without a usable name the list holds only the given group.
        if (*ngroups >= 1) {
            groups[0] = group;
            *ngroups = 1;
            return 1;
        }
        *ngroups = 1;
        return -1;
    }
    int result = getgrouplist(rawUser, group, groups, ngroups);
    PosixFree(rawUser);
    return result;
}
