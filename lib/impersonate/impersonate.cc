#include "impersonate.h"

#include <errno.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "log.h"
#include "utilMem.h"
#include "vm_assert.h"

namespace {

struct Identity {
    std::string name;
    uid_t uid;
    gid_t gid;
};

// One entry per impersonation level, innermost last.
struct ThreadRecord {
    std::vector<Identity> levels;
};

bool enabled = false;
pthread_key_t recordKey;
pthread_mutex_t identityLock = PTHREAD_MUTEX_INITIALIZER;

void FreeRecord(void *record)
{
    delete (ThreadRecord *)record;
}

ThreadRecord *GetRecord(void)
{
    ThreadRecord *record = (ThreadRecord *)pthread_getspecific(recordKey);
    if (record == NULL) {
        record = new (std::nothrow) ThreadRecord;
        VERIFY(record != NULL);
        int err = pthread_setspecific(recordKey, record);
        if (err != 0) {
            Warning("Impersonate: setspecific: %d\n", err);
            NOT_IMPLEMENTED();
        }
    }
    return record;
}

// The C library's set*id and setgroups change every thread; the system calls change only the
// calling one. The effective ids change; real and saved ids stay, so the way back stays open.
bool SwitchThreadTo(const Identity &who)
{
    if ((uid_t)syscall(SYS_geteuid) == who.uid && (gid_t)syscall(SYS_getegid) == who.gid) {
        return true;
    }
    // Back to full rights first: groups can only change while the thread is privileged.
    if (syscall(SYS_setresuid, -1, 0, -1) != 0) {
        return false;
    }
    std::vector<gid_t> groups(64);
    int count = (int)groups.size();
    if (getgrouplist(who.name.c_str(), who.gid, groups.data(), &count) == -1) {
        groups.resize(count);
        if (getgrouplist(who.name.c_str(), who.gid, groups.data(), &count) == -1) {
            count = 0;
        }
    }
    return syscall(SYS_setgroups, (size_t)count, groups.data()) == 0 &&
           syscall(SYS_setresgid, -1, who.gid, -1) == 0 &&
           syscall(SYS_setresuid, -1, who.uid, -1) == 0;
}

bool ImpersonateIdentity(const Identity &who)
{
    pthread_mutex_lock(&identityLock);
    ThreadRecord *record = GetRecord();
    bool ok = (uid_t)syscall(SYS_geteuid) == who.uid || SwitchThreadTo(who);
    if (ok) {
        record->levels.push_back(who);
    } else {
        Warning("Impersonate: cannot act as %s: %s\n", who.name.c_str(), strerror(errno));
    }
    pthread_mutex_unlock(&identityLock);
    return ok;
}

// The user database's entry for a name or an id; errno holds the reason on failure.
bool LookUp(const char *name, uid_t uid, Identity *out)
{
    struct passwd entry, *found = NULL;
    char buf[1024];
    int err = name != NULL ? getpwnam_r(name, &entry, buf, sizeof buf, &found)
                           : getpwuid_r(uid, &entry, buf, sizeof buf, &found);
    if (found == NULL) {
        errno = err != 0 ? err : ENOENT;
        return false;
    }
    *out = {found->pw_name, found->pw_uid, found->pw_gid};
    return true;
}

}  // namespace

void Impersonate_Init(void)
{
    if (enabled) {
        return;
    }
    int err = pthread_key_create(&recordKey, FreeRecord);
    if (err != 0) {
        Warning("Impersonate: key_create failed: %d\n", err);
        NOT_IMPLEMENTED();
    }
    enabled = true;
}

Bool Impersonate_Do(const char *userName, void *)
{
    if (!enabled) {
        return TRUE;
    }
    Identity who;
    if (userName == NULL || !LookUp(userName, 0, &who)) {
        Warning("Failed to get password entry for : %s. Reason: %s\n",
                userName == NULL ? "(null)" : userName, strerror(errno));
        return FALSE;
    }
    return ImpersonateIdentity(who);
}

Bool Impersonate_Owner(const char *path, void *, void *)
{
    return Impersonate_FileOwner(path);
}

Bool Impersonate_FileOwner(const char *path)
{
    if (!enabled) {
        return TRUE;
    }
    struct stat st;
    if (path == NULL || stat(path, &st) != 0) {
        Warning("Failed to lookup owner for: %s. Reason: %s\n", path == NULL ? "(null)" : path,
                strerror(path == NULL ? EINVAL : errno));
        return FALSE;
    }
    Identity who;
    if (!LookUp(NULL, st.st_uid, &who)) {
        Warning("Failed to lookup user with uid: %u. Reason: %s\n", (unsigned)st.st_uid,
                strerror(errno));
        return FALSE;
    }
    return ImpersonateIdentity(who);
}

Bool Impersonate_Undo(void)
{
    if (!enabled) {
        return TRUE;
    }
    pthread_mutex_lock(&identityLock);
    ThreadRecord *record = GetRecord();
    bool ok = !record->levels.empty();
    if (ok) {
        record->levels.pop_back();
        Identity back;
        if (!record->levels.empty()) {
            back = record->levels.back();
        } else if (!LookUp(NULL, 0, &back)) {
            Warning("Failed to get password entry for uid 0: %s\n", strerror(errno));
            back = {"root", 0, 0};
        }
        ok = (uid_t)syscall(SYS_getuid) != 0 || SwitchThreadTo(back);
    }
    pthread_mutex_unlock(&identityLock);
    return ok;
}

char *Impersonate_CurrentUser(void)
{
    if (!enabled) {
        return Util_SafeStrdup("");
    }
    pthread_mutex_lock(&identityLock);
    ThreadRecord *record = GetRecord();
    char *name = Util_SafeStrdup(record->levels.empty() ? "" : record->levels.back().name.c_str());
    pthread_mutex_unlock(&identityLock);
    return name;
}
