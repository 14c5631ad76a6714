// State records of mounted disks: names and ids, the record file under its lock, reference
// counts and partition lists, handles and the enumeration of every record.
#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dictionary.h"
#include "file.h"
#include "fileLock.h"
#include "fuseMountInt.h"
#include "id.h"
#include "locations.h"
#include "log.h"
#include "posix.h"
#include "sha1.h"
#include "str.h"
#include "unicode.h"

namespace {

// Runs fn with root's rights when the process has them to give.
template <typename Fn>
auto AsSuperUser(Fn fn)
{
    // Every step that needs root goes through here, so the raised rights last for one call of fn.
    // fn has to return normally, since the lowering is a plain statement after it and not a
    // destructor.
    uid_t uid = Id_BeginSuperUser();
    auto result = fn();
    Id_EndSuperUser(uid);
    return result;
}

// Frees the whole chain that starts at node, not just node. Whoever takes a single entry out of a
// list must clear its next pointer first, as FuseMountRemovePartition does. An empty (NULL) list
// is fine.
void FreePartitions(FuseMountPartition *node)
{
    while (node != NULL) {
        FuseMountPartition *next = node->next;
        free(node->mountPath);
        free(node->loopPath);
        free(node);
        node = next;
    }
}

// Copies both strings, so the caller keeps its own. The new entry goes to the head of the list, so
// a list written as A, B comes back from ReadPartitions as B, A; nothing here may rely on the
// order.
void PushPartition(FuseDiskHandle *handle, const char *mountPath, const char *loopPath)
{
    auto *node = (FuseMountPartition *)calloc(1, sizeof(FuseMountPartition));
    node->mountPath = strdup(mountPath);
    node->loopPath = strdup(loopPath);
    node->next = handle->partitions;
    handle->partitions = node;
}

// The pairs are numbered from 0 without gaps, as FuseMountWriteRecord writes them, so the first
// number lacking either string ends the list. With mountPath0, loopPath0 and mountPath1 alone, one
// partition is read and the lone string is freed.
void ReadPartitions(Dictionary *dict, FuseDiskHandle *handle)
{
    for (int i = 0;; i++) {
        char *mountPath = Dict_GetString(dict, NULL, "mountPath%d", i);
        char *loopPath = Dict_GetString(dict, NULL, "loopPath%d", i);
        Bool complete = mountPath != NULL && loopPath != NULL;
        if (complete) {
            PushPartition(handle, mountPath, loopPath);
        }
        free(mountPath);
        free(loopPath);
        if (!complete) {
            return;
        }
    }
}

// The read-modify-write of a record under its exclusive lock.
template <typename Change>
FuseMountError ChangeRecord(FuseDiskHandle *handle, FuseMountError notMounted, Change change)
{
    // The order is lock, reload, change, write. The reload replaces the count, holders, partitions
    // and device in the handle with the record's, so a change made to them before this call would
    // be lost; it has to be made inside change, which also does the writing. Without the reload,
    // two processes that both read a count of 2 would both write 3.
    FuseMountError err;
    void *token = FuseMountLockRecord(handle, FALSE, notMounted, &err);
    if (token == NULL) {
        return err;
    }
    err = FuseMountReloadRecord(handle);
    if (err == FUSEMOUNT_SUCCESS) {
        err = change();
    }
    // Reached on failure of the reload or the change too, so the lock never outlives the call. A
    // failed unlock is only logged, and the caller gets the result of the change.
    FuseMountUnlockRecord(handle, token);
    return err;
}

// Tells a working mount from a record left behind: a record can outlast its mount, but a file
// below a FUSE mount cannot be reached once the daemon that serves it has died.
Bool FlatFileExists(const FuseDiskHandle *handle)
{
    return handle->flatPath != NULL && access(handle->flatPath, F_OK) == 0;
}

// The state letter and start time (clock ticks after boot) of a /proc stat file; false when
// it cannot be read. The command name may hold blanks and parentheses: the fields follow its
// last ')'.
bool ReadProcStat(const std::string &path, char *state, unsigned long long *start)
{
    FILE *f = fopen(path.c_str(), "r");
    if (f == NULL) {
        return false;
    }
    char buf[1024];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    // Searching from the end matters: for a process named "a) b" the text reads "42 (a) b) S 1
    // ...", and the first parenthesis would give "b" as the state.
    const char *close = strrchr(buf, ')');
    if (close == NULL) {
        return false;
    }
    // Fields 3 (state) to 22 (start time); 4 to 21 are skipped.
    return sscanf(close + 1,
                  " %c %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s "
                  "%*s %*s %llu",
                  state, start) == 2;
}

// This process as a holder of a reference: its id and start time, which a later process
// given the same id does not share.
std::string SelfHolder(void)
{
    char state;
    unsigned long long start = 0;
    ReadProcStat("/proc/self/stat", &state, &start);
    return std::to_string(getpid()) + ":" + std::to_string(start);
}

// A holder is gone when no process has its id and start time any more, or when every thread
// of that process has ended (a zombie waiting to be reaped runs none of its program).
bool HolderGone(const std::string &holder)
{
    unsigned long pid = 0;
    unsigned long long start = 0;
    if (sscanf(holder.c_str(), "%lu:%llu", &pid, &start) != 2 || pid == 0) {
        return false;  // not ours to judge
    }
    std::string dir = "/proc/" + std::to_string(pid);
    char state;
    unsigned long long actual;
    if (!ReadProcStat(dir + "/stat", &state, &actual)) {
        // An unreadable stat file proves nothing by itself. The holder counts as gone only when
        // its /proc folder does not exist; with any other error it keeps its reference.
        return access(dir.c_str(), F_OK) != 0 && errno == ENOENT;
    }
    // The id is in use again, but by a process started at another time, so the recorded holder has
    // ended.
    if (actual != start) {
        return true;
    }
    // The stat file of the process shows the state of its main thread, which may have ended while
    // other threads still run. So every thread is looked at, and one that is neither Z nor X is
    // enough to keep the holder.
    Unicode *threads = NULL;
    int count = File_ListDirectory((dir + "/task").c_str(), &threads);
    bool running = count < 0;  // unknown: taken as running
    for (int i = 0; i < count && !running; i++) {
        running = ReadProcStat(dir + "/task/" + threads[i] + "/stat", &state, &actual) &&
                  state != 'Z' && state != 'X';
    }
    if (count > 0) {
        Unicode_FreeList(threads, count);
    }
    return !running;
}

// The reverse of SetHolders: "10:5 20:6" gives two entries, and NULL or blanks alone give none.
// For the last entry find returns npos, which makes substr take the rest and the next search end
// the loop.
std::vector<std::string> SplitHolders(const char *holders)
{
    std::vector<std::string> list;
    std::string text = holders != NULL ? holders : "";
    size_t pos = 0;
    while ((pos = text.find_first_not_of(' ', pos)) != std::string::npos) {
        size_t end = text.find(' ', pos);
        list.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return list;
}

// An empty list is kept as NULL, which makes FuseMountWriteRecord leave the key out. The same
// holder may be listed more than once, one entry for each reference it took.
void SetHolders(FuseDiskHandle *handle, const std::vector<std::string> &list)
{
    std::string text;
    for (const std::string &holder : list) {
        text += (text.empty() ? "" : " ") + holder;
    }
    free(handle->holders);
    handle->holders = text.empty() ? NULL : strdup(text.c_str());
}

// Takes the string of key (NULL for an empty one).
char *GetOptionalString(Dictionary *dict, const char *key)
{
    char *value = Dict_GetString(dict, NULL, "%s", key);
    if (value != NULL && value[0] == '\0') {
        free(value);
        value = NULL;
    }
    return value;
}

}  // namespace

// The host path with its links resolved as far as it exists ("/var/run" is a link to "/run"
// on Debian), so that what is recorded compares with what the kernel reports.
static char *CanonicalHostPath(const char *macPath)
{
    char *path = Location_HostPath(macPath);
    std::string rest;
    std::string head = path;
    free(path);
    // Cuts one component off the end at a time until what is left exists, and then puts the cut
    // part back. For "/var/run/x/y" with no x, rest grows to "/y" and then "/x/y", "/var/run"
    // resolves to "/run", and the result is "/run/x/y".
    for (;;) {
        char *real = realpath(head.c_str(), NULL);
        if (real != NULL) {
            std::string full = std::string(real) + rest;
            free(real);
            return strdup(full.c_str());
        }
        size_t slash = head.rfind('/');
        // Only one component is left and it does not resolve, so there is no link to follow and
        // the path is returned as it was given.
        if (slash == std::string::npos || slash == 0) {
            return strdup((head + rest).c_str());
        }
        rest = head.substr(slash) + rest;
        head.erase(slash);
    }
}

char *FuseMountStateDir(void)
{
    return CanonicalHostPath(LOCATION_HOST_RUN_FUSE);
}

char *FuseMountHostVolumeRoot(void)
{
    return CanonicalHostPath(LOCATION_HOST_VOLUMES);
}

char *FuseMountVolumeRoot(void)
{
    char *root = FuseMountHostVolumeRoot();
    struct passwd pw, *found = NULL;
    char buf[4096];
    // The name becomes a single path component, so an empty one, one with a slash, "." or ".." is
    // not used: it would lead to the shared root or out of it. The number of the real user, such
    // as "1000", takes its place, as it does when the user has no passwd entry.
    std::string user = getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found != NULL &&
                               found->pw_name[0] != '\0' && strchr(found->pw_name, '/') == NULL &&
                               strcmp(found->pw_name, ".") != 0 && strcmp(found->pw_name, "..") != 0
                           ? found->pw_name
                           : std::to_string(getuid());
    char *dir = Str_Asprintf(NULL, "%s/%s", root, user.c_str());
    free(root);
    return dir;
}

Bool FuseMountOwns(const FuseDiskHandle *handle)
{
    return getuid() == 0 || handle->owner == getuid();
}

// Builds the text that identifies a disk; its hash is the record's number, so any change to the
// format here makes existing records impossible to find by name. The caller frees the result; NULL
// means there was no path or it could not be resolved.
char *FuseMountDiskName(const QuibDiskLibConnectParams *params, const char *path)
{
    if (path == NULL) {
        return NULL;
    }
    // A remote disk needs both a server and a credential to get this form, for example
    // "ann@host:disk". A missing name leaves the part before the @ empty.
    if (params != NULL && params->serverName != NULL && params->cred1 != NULL) {
        // Only user names and cookies are text; a ticket names the disk by its service.
        const char *who = params->credType == QUIBDISKLIB_CRED_TICKET
                              ? ((const QuibDiskLibTicketRecord *)params->cred1)->serviceName
                              : (const char *)params->cred1;
        return Str_Asprintf(NULL, "%s@%s:%s", who != NULL ? who : "", params->serverName, path);
    }
    // A path that holds a colon is taken as a finished name and is not looked up in the file
    // system.
    if (strchr(path, ':') != NULL) {
        return strdup(path);
    }
    // Resolving the path gives one disk one name, whichever link or relative path it was reached
    // by.
    char *real = Posix_RealPath(path);
    if (real == NULL) {
        Log("LIBFUSE   :%s: failed to get real path: %s\n", path, strerror(errno));
    }
    return real;
}

// Takes the first eight bytes of the hash with the lowest byte first, whatever the byte order of
// the machine. The loop starts at byte 7 so that byte 0 ends up lowest: a digest that begins 01 02
// and then six zero bytes gives 0x0201, which is 513.
uint64 FuseMountDiskId(const char *diskName)
{
    SHA1_CTX ctx;
    unsigned char digest[SHA1_HASH_LEN];
    SHA1Init(&ctx);
    SHA1Update(&ctx, (const unsigned char *)diskName, strlen(diskName));
    SHA1Final(digest, &ctx);
    uint64 id = 0;
    for (int i = 7; i >= 0; i--) {
        id = id << 8 | digest[i];
    }
    return id;
}

char *FuseMountRecordPath(uint64 id)
{
    char *dir = FuseMountStateDir();
    char *path = Str_Asprintf(NULL, "%s/%llu.%s", dir, (unsigned long long)id, "info");
    free(dir);
    return path;
}

// The folder has the record's path without ".info", and FuseMountRemoveRecord builds the one from
// the other. A change of naming has to be made in both.
char *FuseMountPrivateDir(uint64 id)
{
    char *dir = FuseMountStateDir();
    char *path = Str_Asprintf(NULL, "%s/%llu", dir, (unsigned long long)id);
    free(dir);
    return path;
}

// Zeroed memory is a valid empty handle: all strings are NULL and noRef is false.
// FuseMountLoadRecord counts on this when it frees a handle that it has only partly filled.
FuseDiskHandle *FuseMountNewHandle(void)
{
    return (FuseDiskHandle *)calloc(1, sizeof(FuseDiskHandle));
}

// Frees memory only. The reference that the handle may hold in the record stays counted;
// FuseMount_CloseHandle gives it back first.
void FuseMountFreeHandle(FuseDiskHandle *handle)
{
    if (handle == NULL) {
        return;
    }
    free(handle->diskName);
    free(handle->backingPath);
    free(handle->mountPath);
    free(handle->flatPath);
    free(handle->infoPath);
    free(handle->rootBSDDev);
    free(handle->backingId);
    free(handle->holders);
    FreePartitions(handle->partitions);
    free(handle);
}

void *FuseMountLockRecord(const FuseDiskHandle *handle, Bool shared, FuseMountError notMounted,
                          FuseMountError *result)
{
    int err = 0;
    void *token = AsSuperUser(
        [&] { return FileLock_Lock(handle->infoPath, shared, FUSEMOUNT_LOCK_WAIT_MS, &err); });
    // EINVAL and ENOENT are taken to mean that there is no record to lock, and the caller chooses
    // the error for that. Any other failure, such as a holder that does not let go within the
    // waiting time, is reported as a locked record.
    if (token == NULL) {
        *result = err == EINVAL || err == ENOENT ? notMounted : FUSEMOUNT_DICT_LOCKED;
    } else {
        *result = FUSEMOUNT_SUCCESS;
    }
    return token;
}

Bool FuseMountUnlockRecord(const FuseDiskHandle *handle, void *token)
{
    int err = AsSuperUser([&] { return FileLock_Unlock(handle->infoPath, token); });
    if (err != 0) {
        Log("Failed to unlock file '%s'", handle->infoPath);
    }
    return err == 0;
}

// Takes no lock and no reference, so what it returns may be out of date at once. Code that changes
// the record goes through ChangeRecord, which loads it again under the lock. On any error the
// output stays NULL and nothing is left to free.
FuseMountError FuseMountLoadRecord(uint64 id, FuseDiskHandle **out)
{
    *out = NULL;
    FuseDiskHandle *handle = FuseMountNewHandle();
    handle->id = id;
    handle->infoPath = FuseMountRecordPath(id);
    if (!File_Exists(handle->infoPath)) {
        FuseMountFreeHandle(handle);
        return FUSEMOUNT_DISK_NOT_MOUNTED;
    }
    Dictionary *dict = Dictionary_Create();
    FuseMountError err = FUSEMOUNT_SUCCESS;
    if (!AsSuperUser([&] { return Dictionary_Load(dict, handle->infoPath, 0); })) {
        err = FUSEMOUNT_DICT;
    } else {
        handle->diskName = Dict_GetString(dict, NULL, "diskName");
        handle->backingPath = Dict_GetString(dict, NULL, "backingPath");
        handle->mountPath = Dict_GetString(dict, NULL, "mountPath");
        // These three are the required keys. Later code compares and logs them without checking
        // for NULL, so a record that lacks one is refused here.
        if (handle->diskName == NULL || handle->backingPath == NULL || handle->mountPath == NULL) {
            err = FUSEMOUNT_INTERNAL;
        } else {
            // The flat file's path is not in the record; it is always the entry "flat" in the
            // mount folder.
            handle->flatPath = Str_Asprintf(NULL, "%s/flat", handle->mountPath);
            handle->refCount = Dict_GetLong(dict, 0, "refCount");
            // A missing key counts as private, so FuseMount_GetPublicFlatFile gives the path out
            // only if the record says that it may.
            handle->privateFlatFile = Dict_GetBool(dict, TRUE, "privateFlatFile");
            handle->isRemote = Dict_GetBool(dict, FALSE, "isRemote");
            handle->rootBSDDev = GetOptionalString(dict, "rootBSDDev");
            handle->readOnly = Dict_GetBool(dict, FALSE, "readOnly");
            handle->backingId = GetOptionalString(dict, "backingId");
            handle->holders = GetOptionalString(dict, "holders");
            // A record without its owner is root's: only root may change it.
            handle->owner = (uid_t)Dict_GetLong(dict, 0, "ownerUid");
            ReadPartitions(dict, handle);
        }
    }
    Dictionary_Free(dict);
    if (err != FUSEMOUNT_SUCCESS) {
        FuseMountFreeHandle(handle);
        return err;
    }
    *out = handle;
    return FUSEMOUNT_SUCCESS;
}

// Takes no lock; ChangeRecord holds the exclusive one around this call. The dictionary is filled
// from the handle alone, so every field that must survive a rewrite has to be set here and read
// back in FuseMountLoadRecord.
FuseMountError FuseMountWriteRecord(const FuseDiskHandle *handle)
{
    Dictionary *dict = Dictionary_Create();
    Dict_SetString(dict, handle->backingPath, "backingPath");
    Dict_SetString(dict, handle->diskName, "diskName");
    Dict_SetString(dict, handle->mountPath, "mountPath");
    Dict_SetLong(dict, handle->refCount, "refCount");
    Dict_SetBool(dict, handle->privateFlatFile, "privateFlatFile");
    Dict_SetBool(dict, handle->isRemote, "isRemote");
    // NULL is recorded by leaving the key out, here and for the two optional strings below. That
    // is how a detached device disappears from the record.
    if (handle->rootBSDDev != NULL) {
        Dict_SetString(dict, handle->rootBSDDev, "rootBSDDev");
    }
    Dict_SetBool(dict, handle->readOnly, "readOnly");
    if (handle->backingId != NULL) {
        Dict_SetString(dict, handle->backingId, "backingId");
    }
    if (handle->holders != NULL) {
        Dict_SetString(dict, handle->holders, "holders");
    }
    Dict_SetLong(dict, (long)handle->owner, "ownerUid");
    int i = 0;
    // Numbered afresh from 0 on every write, so that removing a partition leaves no gap at which
    // ReadPartitions would stop early.
    for (const FuseMountPartition *p = handle->partitions; p != NULL; p = p->next, i++) {
        Dict_SetString(dict, p->mountPath, "mountPath%d", i);
        Dict_SetString(dict, p->loopPath, "loopPath%d", i);
    }
    Bool ok = AsSuperUser([&] { return Dictionary_Write(dict, handle->infoPath); });
    Dictionary_Free(dict);
    return ok ? FUSEMOUNT_SUCCESS : FUSEMOUNT_DICT;
}

// Only the fields that change while the disk is mounted are refreshed; names, paths, owner and the
// handle's own noRef stay. If loading fails, the handle is left untouched. Pointers that a caller
// took from the partitions, rootBSDDev or holders are invalid after a successful call.
FuseMountError FuseMountReloadRecord(FuseDiskHandle *handle)
{
    FuseDiskHandle *fresh;
    FuseMountError err = FuseMountLoadRecord(handle->id, &fresh);
    if (err != FUSEMOUNT_SUCCESS) {
        return err;
    }
    handle->refCount = fresh->refCount;
    FreePartitions(handle->partitions);
    handle->partitions = fresh->partitions;
    // The list now belongs to handle. Clearing the pointer keeps FuseMountFreeHandle(fresh) from
    // freeing it as well; the same holds for the device and the holders below.
    fresh->partitions = NULL;
    // The record says what is attached; a copy kept in a handle may be long detached.
    free(handle->rootBSDDev);
    handle->rootBSDDev = fresh->rootBSDDev;
    fresh->rootBSDDev = NULL;
    free(handle->holders);
    handle->holders = fresh->holders;
    fresh->holders = NULL;
    FuseMountFreeHandle(fresh);
    return FUSEMOUNT_SUCCESS;
}

FuseMountError FuseMountAddRef(FuseDiskHandle *handle)
{
    // The handle was loaded from this record earlier, so a record that is missing when the lock is
    // taken is an internal error here, where the other changes report the disk as not mounted.
    return ChangeRecord(handle, FUSEMOUNT_INTERNAL, [&] {
        // The count and the holder list grow together. The list is what lets
        // FuseMountDropGoneHolders take back a reference whose process ended without closing its
        // handle.
        handle->refCount++;
        std::vector<std::string> holders = SplitHolders(handle->holders);
        holders.push_back(SelfHolder());
        SetHolders(handle, holders);
        return FuseMountWriteRecord(handle);
    });
}

FuseMountError FuseMountRelease(FuseDiskHandle *handle)
{
    return ChangeRecord(handle, FUSEMOUNT_DISK_NOT_MOUNTED, [&] {
        // The count was read again under the lock, so this also catches a handle whose reference
        // has been given up elsewhere in the meantime.
        if (handle->refCount <= 0) {
            Log("LIBFUSE   : Trying to close more handles than were opened on disk %s.\n",
                handle->diskName);
            return FUSEMOUNT_INTERNAL;
        }
        handle->refCount--;
        std::vector<std::string> holders = SplitHolders(handle->holders);
        std::string self = SelfHolder();
        // Removes one entry only, because a process with two open handles is listed twice and is
        // giving back one. If this process is not listed, only the count falls.
        for (auto it = holders.begin(); it != holders.end(); ++it) {
            if (*it == self) {
                holders.erase(it);
                break;
            }
        }
        SetHolders(handle, holders);
        return FuseMountWriteRecord(handle);
    });
}

FuseMountError FuseMountDropGoneHolders(FuseDiskHandle *handle)
{
    return ChangeRecord(handle, FUSEMOUNT_DISK_NOT_MOUNTED, [&] {
        std::vector<std::string> kept;
        for (const std::string &holder : SplitHolders(handle->holders)) {
            // The count is never lowered below 1 here. With a count of 3 and three holders that
            // are all gone, the first two are dropped and the count goes to 2 and then 1; the
            // third stays listed and keeps the last reference.
            if (HolderGone(holder) && handle->refCount > 1) {
                Log("Stale mount of %s: the process %s that held it is gone\n", handle->diskName,
                    holder.c_str());
                handle->refCount--;
            } else {
                kept.push_back(holder);
            }
        }
        // Nothing was dropped, so the record is not rewritten.
        if (kept.size() == SplitHolders(handle->holders).size()) {
            return FUSEMOUNT_SUCCESS;
        }
        SetHolders(handle, kept);
        return FuseMountWriteRecord(handle);
    });
}

// Device and inode stay the same when a file is renamed within its file system, which is how
// FindRenamed knows a disk under a new name. Links are followed, so a link gives the identity of
// the file it points to.
char *FuseMountFileId(const char *path)
{
    struct stat st;
    if (path == NULL || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        return NULL;
    }
    return Str_Asprintf(NULL, "%llu:%llu", (unsigned long long)st.st_dev,
                        (unsigned long long)st.st_ino);
}

FuseMountError FuseMountSetRootDevice(FuseDiskHandle *handle, const char *device)
{
    return ChangeRecord(handle, FUSEMOUNT_DISK_NOT_MOUNTED, [&] {
        // The device argument must not be the handle's own rootBSDDev, which the reload and this
        // line free. The handle changes before the write, so it names the device even if writing
        // fails, and FuseMountAttachAndMount can still detach it.
        free(handle->rootBSDDev);
        handle->rootBSDDev = device != NULL ? strdup(device) : NULL;
        return FuseMountWriteRecord(handle);
    });
}

FuseMountError FuseMountAddPartition(FuseDiskHandle *handle, const char *mountDir,
                                     const char *device)
{
    return ChangeRecord(handle, FUSEMOUNT_DISK_NOT_MOUNTED, [&] {
        PushPartition(handle, mountDir, device);
        return FuseMountWriteRecord(handle);
    });
}

// Writes the record even if no entry has this folder. The folder must be the caller's own copy,
// such as one from FuseMount_GetPartitionMounts: the reload frees the strings in the handle's list
// before the comparison.
FuseMountError FuseMountRemovePartition(FuseDiskHandle *handle, const char *mountDir)
{
    return ChangeRecord(handle, FUSEMOUNT_DISK_NOT_MOUNTED, [&] {
        // Walks the links and not the entries, so the first entry is taken out in the same way as
        // any other.
        for (FuseMountPartition **p = &handle->partitions; *p != NULL; p = &(*p)->next) {
            if (strcmp((*p)->mountPath, mountDir) == 0) {
                FuseMountPartition *gone = *p;
                *p = gone->next;
                // FreePartitions would otherwise free the rest of the list along with this entry.
                gone->next = NULL;
                FreePartitions(gone);
                break;
            }
        }
        return FuseMountWriteRecord(handle);
    });
}

FuseMountError FuseMountRemoveRecord(uint64 id)
{
    char *dir = FuseMountPrivateDir(id);
    AsSuperUser([&] {
        // Fails while something is mounted on the folder or lies in it. The record is deleted only
        // once the folder is gone, or if there was none, so a disk that is still mounted keeps its
        // record. The function reports success in either case.
        rmdir(dir);
        if (access(dir, F_OK) != 0 && errno == ENOENT) {
            char *record = Str_Asprintf(NULL, "%s.info", dir);
            File_UnlinkNoFollowIfExists(record);
            free(record);
        }
        // AsSuperUser stores what the function returns, so it needs a value even though there is
        // nothing to report.
        return 0;
    });
    free(dir);
    return FUSEMOUNT_SUCCESS;
}

// The mount of the local disk file at path made under another name (the file was renamed or
// moved while mounted): the record that names the same file.
static FuseMountError FindRenamed(const char *path, Bool noRef, FuseDiskHandle **out)
{
    char *fileId = FuseMountFileId(path);
    if (fileId == NULL) {
        return FUSEMOUNT_DISK_NOT_MOUNTED;
    }
    FuseDiskHandle **handles;
    int count;
    // The result is not looked at: a record that could not be opened is simply not among the
    // candidates, and after a complete failure the list is NULL with a count of 0, which
    // FuseMountTakeMatch accepts.
    FuseMountListHandles(&handles, &count);
    FuseDiskHandle *found = FuseMountTakeMatch(handles, count, [fileId](const FuseDiskHandle *h) {
        return !h->isRemote && h->backingId != NULL && strcmp(h->backingId, fileId) == 0;
    });
    free(fileId);
    if (found == NULL) {
        return FUSEMOUNT_DISK_NOT_MOUNTED;
    }
    Log("LIBFUSE   : %s is mounted as %s\n", path, found->backingPath);
    // The listing took a reference (on the user's own record); a caller that asked for none
    // gets it back.
    if (noRef && !found->noRef) {
        FuseMountRelease(found);
        // The reference has just been given back; without this mark FuseMount_CloseHandle would
        // give it back a second time.
        found->noRef = TRUE;
    } else if (!noRef && found->noRef) {
        FuseMountError err = FuseMountAddRef(found);
        if (err != FUSEMOUNT_SUCCESS) {
            // No reference was taken, so the handle is freed and not closed.
            FuseMountFreeHandle(found);
            return err;
        }
        found->noRef = FALSE;
    }
    *out = found;
    return FUSEMOUNT_SUCCESS;
}

FuseMountError FuseMountOpenHandle(const QuibDiskLibConnectParams *params, const char *path,
                                   Bool noRef, FuseDiskHandle **out)
{
    *out = NULL;
    char *name = FuseMountDiskName(params, path);
    if (name == NULL) {
        return FUSEMOUNT_DISK_NOT_FOUND;
    }
    uint64 id = FuseMountDiskId(name);
    free(name);
    // The number 0 is refused and never looked up as a record.
    if (id == 0) {
        return FUSEMOUNT_INTERNAL;
    }
    FuseDiskHandle *handle;
    FuseMountError err = FuseMountLoadRecord(id, &handle);
    // Only a missing record leads to the search by file identity; one that is there but cannot be
    // read is reported as it is. Remote disks are left out, since their path names no local file
    // to compare.
    if (err == FUSEMOUNT_DISK_NOT_MOUNTED && (params == NULL || params->serverName == NULL)) {
        return FindRenamed(path, noRef, out);
    }
    if (err != FUSEMOUNT_SUCCESS) {
        return err;
    }
    handle->noRef = noRef;
    if (!noRef) {
        // The record was loaded without a lock. FuseMountAddRef reads it again under the lock, so
        // the count that grows is the current one, and it fails if the record has vanished since.
        err = FuseMountAddRef(handle);
        if (err != FUSEMOUNT_SUCCESS) {
            FuseMountFreeHandle(handle);
            return err;
        }
    }
    *out = handle;
    return FUSEMOUNT_SUCCESS;
}

// Gives back the reference, if the handle has one, and frees the handle. It does not unmount
// anything. The handle is freed even if the record cannot be updated, so it must not be used or
// closed again.
void FuseMount_CloseHandle(FuseDiskHandle *handle)
{
    if (handle == NULL) {
        return;
    }
    if (!handle->noRef) {
        FuseMountRelease(handle);
    }
    FuseMountFreeHandle(handle);
}

Bool FuseMount_IsMounted(const QuibDiskLibConnectParams *params, const char *diskPath)
{
    Bool local = params == NULL || params->serverName == NULL;
    if (local && (diskPath == NULL || !File_Exists(diskPath))) {
        return FALSE;
    }
    FuseDiskHandle *handle;
    // Opened without a reference, so that asking leaves the count and the holders as they are.
    if (FuseMountOpenHandle(params, diskPath, TRUE, &handle) != FUSEMOUNT_SUCCESS) {
        return FALSE;
    }
    Bool mounted = FlatFileExists(handle);
    FuseMount_CloseHandle(handle);
    return mounted;
}

FuseMountError FuseMount_OpenMountedDisk(const QuibDiskLibConnectParams *params,
                                         const char *diskPath, FuseDiskHandle **out)
{
    *out = NULL;
    // access judges by the real user and not by raised rights. The test comes before the open, so
    // a user who may not read the disk never adds a reference to its record.
    if (access(diskPath, R_OK) != 0) {
        Log("LIBFUSE   : Insufficient permissions to access the virtual disk '%s'.\n", diskPath);
        return FUSEMOUNT_NOACCESS;
    }
    FuseDiskHandle *handle;
    FuseMountError err = FuseMountOpenHandle(params, diskPath, FALSE, &handle);
    if (err != FUSEMOUNT_SUCCESS) {
        return err;
    }
    // Writing through a writable mount takes the right to write the disk; a read-only mount
    // (also one of a disk on read-only media) takes reading only.
    if (!handle->readOnly && access(diskPath, W_OK) != 0) {
        Log("LIBFUSE   : Insufficient permissions to access the virtual disk '%s'.\n", diskPath);
        FuseMount_CloseHandle(handle);
        return FUSEMOUNT_NOACCESS;
    }
    if (!FlatFileExists(handle)) {
        Log("LIBFUSE   : Fuse handle initialized, but flat file doesn't exist '%s'.\n",
            handle->flatPath != NULL ? handle->flatPath : "");
        FuseMount_CloseHandle(handle);
        return FUSEMOUNT_DISK_NOT_MOUNTED;
    }
    *out = handle;
    return FUSEMOUNT_SUCCESS;
}

// The result belongs to the handle and is valid until it is closed. NULL means that the flat file
// is private to the mount.
const char *FuseMount_GetPublicFlatFile(const FuseDiskHandle *handle)
{
    return handle->privateFlatFile ? NULL : handle->flatPath;
}

// Also refreshes the handle's own partition list, and FuseMountIsMountPointInUse calls it with
// NULL paths for that reason. The caller frees each string and the array.
FuseMountError FuseMount_GetPartitionMounts(FuseDiskHandle *handle, char ***paths, int *count)
{
    *count = 0;
    if (paths != NULL) {
        *paths = NULL;
    }
    FuseMountError err;
    // A shared lock is enough, as the record is only read. It can be released before the copying
    // below, because the reloaded list belongs to this handle alone.
    void *token = FuseMountLockRecord(handle, TRUE, FUSEMOUNT_DISK_NOT_MOUNTED, &err);
    if (token == NULL) {
        return err;
    }
    err = FuseMountReloadRecord(handle);
    FuseMountUnlockRecord(handle, token);
    if (err != FUSEMOUNT_SUCCESS) {
        return err;
    }
    int n = 0;
    for (const FuseMountPartition *p = handle->partitions; p != NULL; p = p->next) {
        n++;
    }
    if (paths != NULL) {
        *paths = (char **)calloc(n + 1, sizeof(char *));
        int i = 0;
        for (const FuseMountPartition *p = handle->partitions; p != NULL; p = p->next) {
            (*paths)[i++] = strdup(p->mountPath);
        }
    }
    *count = n;
    return FUSEMOUNT_SUCCESS;
}

// The record number of a state folder entry: "<number>.info" (anything between the number
// and the first ".info" is ignored), or FALSE.
static Bool RecordNumber(const char *entry, uint64 *id, char **prefix)
{
    const char *info = strstr(entry, ".info");
    // The first ".info" has to end the name, so "12.info.info" is no record.
    if (info == NULL || info[5] != '\0') {
        return FALSE;
    }
    *prefix = strndup(entry, info - entry);
    unsigned long long number;
    char extra;
    // The digit test is needed because sscanf would also take leading blanks or a sign. The prefix
    // holds no ".info", so a match stops after the number: "123.info" leaves "123", and sscanf
    // returns 1. On success the caller frees the prefix.
    if ((*prefix)[0] < '0' || (*prefix)[0] > '9' ||
        sscanf(*prefix, "%llu.info%c", &number, &extra) != 1) {
        free(*prefix);
        *prefix = NULL;
        return FALSE;
    }
    *id = number;
    return TRUE;
}

// One bad record does not stop the listing: the others are still returned, together with the first
// error. The caller therefore has to release the list whatever the result. A missing state folder
// is an empty list, not an error.
FuseMountError FuseMountListHandles(FuseDiskHandle ***handlesOut, int *countOut)
{
    *handlesOut = NULL;
    *countOut = 0;
    char *dir = FuseMountStateDir();
    if (!File_Exists(dir)) {
        free(dir);
        return FUSEMOUNT_SUCCESS;
    }
    Unicode *names = NULL;
    int numNames = File_ListDirectory(dir, &names);
    free(dir);
    if (numNames < 0) {
        return FUSEMOUNT_SYSTEM;
    }
    // One extra slot keeps the size above zero for an empty folder.
    auto **handles = (FuseDiskHandle **)calloc(numNames + 1, sizeof(FuseDiskHandle *));
    int count = 0;
    FuseMountError result = FUSEMOUNT_SUCCESS;
    for (int i = 0; i < numNames; i++) {
        uint64 id;
        char *prefix;
        if (!RecordNumber(names[i], &id, &prefix)) {
            continue;
        }
        FuseDiskHandle *handle;
        FuseMountError err = FuseMountLoadRecord(id, &handle);
        // Another user's record is only read: a lister that dies leaves its count as it was.
        if (err == FUSEMOUNT_SUCCESS && !FuseMountOwns(handle)) {
            handle->noRef = TRUE;
            handles[count++] = handle;
        } else if (err == FUSEMOUNT_SUCCESS) {
            // The reference keeps the count raised while the caller works with the handle. Closing
            // the list gives it back.
            err = FuseMountAddRef(handle);
            if (err == FUSEMOUNT_SUCCESS) {
                handles[count++] = handle;
            } else {
                FuseMountFreeHandle(handle);
            }
        }
        if (err != FUSEMOUNT_SUCCESS) {
            Log("LIBFUSE   : Failed to init fuse handle for directory %s\n", prefix);
            if (result == FUSEMOUNT_SUCCESS) {
                result = err;
            }
            // The record vanished between reading the folder and opening it, so what is left of it
            // is cleared. FuseMountRemoveRecord keeps the record if the private folder is still
            // there.
            if (err == FUSEMOUNT_DISK_NOT_MOUNTED) {
                FuseMountRemoveRecord(id);
            }
        }
        free(prefix);
    }
    Unicode_FreeList(names, numNames);
    *handlesOut = handles;
    *countOut = count;
    return result;
}

FuseDiskHandle *FuseMountTakeMatch(FuseDiskHandle **handles, int count,
                                   const std::function<bool(const FuseDiskHandle *)> &match)
{
    FuseDiskHandle *found = NULL;
    int kept = 0;
    for (int i = 0; i < count; i++) {
        if (found == NULL && match(handles[i])) {
            found = handles[i];
        } else {
            // Closes the gap in place. With three handles and a match at index 1, index 0 stays,
            // index 2 moves to 1, and the two kept ones are closed below. kept never passes i, so
            // no handle is overwritten before it has been tested.
            handles[kept++] = handles[i];
        }
    }
    FuseMountFreeHandleList(handles, kept);
    return found;
}

// Closes the handles, and so gives back the references that FuseMountListHandles took. A NULL list
// with a count of 0 is accepted.
void FuseMountFreeHandleList(FuseDiskHandle **handles, int count)
{
    for (int i = 0; i < count; i++) {
        FuseMount_CloseHandle(handles[i]);
    }
    free(handles);
}

// Any entry in the state folder counts, a private mount folder as well as a record. No record is
// opened, so no reference is taken.
Bool FuseMount_AnyDiskMounted(void)
{
    char *dir = FuseMountStateDir();
    Bool any = File_Exists(dir) && File_ListDirectory(dir, NULL) > 0;
    free(dir);
    return any;
}

FuseMountError FuseMount_FindByRootDevice(const char *device, FuseDiskHandle **out,
                                          int *recordCount)
{
    FuseDiskHandle **handles;
    int count;
    FuseMountError err = FuseMountListHandles(&handles, &count);
    *recordCount = count;
    // With no handles listed, the listing's own result is returned, which can be success while out
    // has not been set. The caller has to look at recordCount before it uses out.
    if (count == 0) {
        free(handles);
        return err;
    }
    FuseDiskHandle *found = FuseMountTakeMatch(handles, count, [device](const FuseDiskHandle *h) {
        return h->rootBSDDev != NULL && strcmp(h->rootBSDDev, device) == 0;
    });
    if (found == NULL) {
        // A record that could not be opened may be the one that names the device, so the listing's
        // error goes before "not mounted". When a match is found, that error is dropped.
        return err != FUSEMOUNT_SUCCESS ? err : FUSEMOUNT_DISK_NOT_MOUNTED;
    }
    *out = found;
    return FUSEMOUNT_SUCCESS;
}

Bool FuseMountIsMountPointInUse(const char *dir)
{
    FuseDiskHandle **handles;
    int count;
    // Every doubt counts as in use: a listing that fails even for one record, or a partition list
    // that cannot be refreshed below, gives TRUE. Folders are compared as text, so dir has to be
    // spelled as it is in the records.
    Bool inUse = FuseMountListHandles(&handles, &count) != FUSEMOUNT_SUCCESS;
    for (int i = 0; i < count; i++) {
        FuseDiskHandle *h = handles[i];
        inUse = inUse || strcmp(h->mountPath, dir) == 0;
        int parts;
        // Called for its reload, so that the loop below sees the partitions as recorded now and
        // not as they were when the list was made.
        if (FuseMount_GetPartitionMounts(h, NULL, &parts) != FUSEMOUNT_SUCCESS) {
            inUse = TRUE;
        }
        for (const FuseMountPartition *p = h->partitions; p != NULL; p = p->next) {
            inUse = inUse || strcmp(p->mountPath, dir) == 0;
        }
    }
    FuseMountFreeHandleList(handles, count);
    return inUse;
}
