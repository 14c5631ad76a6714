#include "id.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "log.h"
#include "vm_assert.h"

// A helper child's answer: a success flag, then the external form.
#define ID_AUTH_RECORD_SIZE (1 + kAuthorizationExternalFormLength)

static std::atomic<AuthorizationRef> procAuth;

/*
 * Per-thread identity. The kernel keeps credentials per thread; the C library's set*id
 * wrappers apply a change to every thread, the raw system calls only to the calling one.
 * The process identity is the saved set-user-id and set-group-id; a thread whose effective
 * ids differ from them runs under an identity of its own.
 */

static int IdThreadSetEffective(uid_t uid, gid_t gid)
{
    // The group changes while the thread may still change it: before giving up root, after
    // gaining it.
    bool rootNow = geteuid() == 0;
    if (rootNow && syscall(SYS_setresgid, -1, gid, -1) != 0) {
        return errno;
    }
    if (syscall(SYS_setresuid, -1, uid, -1) != 0) {
        return errno;
    }
    if (!rootNow && syscall(SYS_setresgid, -1, gid, -1) != 0) {
        return errno;
    }
    return 0;
}

// Returns the thread to the process identity.
static int IdThreadDropIdentity(void)
{
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0) {
        return errno;
    }
    return IdThreadSetEffective(suid, sgid);
}

// The thread's own identity; ESRCH when it acts with the process identity.
static int IdThreadGetIdentity(uid_t *uid, gid_t *gid)
{
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0) {
        return errno;
    }
    if (euid == suid && egid == sgid) {
        return ESRCH;
    }
    *uid = euid;
    *gid = egid;
    return 0;
}

uid_t Id_BeginSuperUser(void)
{
    uid_t ruid, euid, suid;
    VERIFY(getresuid(&ruid, &euid, &suid) == 0);
    if (euid == 0) {
        return (uid_t)-1;
    }
    // Without root as the process identity this changes nothing and the section runs with
    // the user's rights.
    IdThreadDropIdentity();
    return euid;
}

void Id_EndSuperUser(uid_t uid)
{
    if (uid == (uid_t)-1 || geteuid() == uid) {
        return;
    }
    // A thread that cannot give root back must not go on running as root.
    if (IdThreadSetEffective(uid, getgid()) != 0) {
        Panic("Failed to release super user privileges.\n");
    }
}

static thread_local gid_t idGidBeforeRealUser;

uid_t Id_BeginRealUser(void)
{
    uid_t euid = geteuid();
    gid_t egid = getegid();
    if (euid == getuid() && egid == getgid()) {
        return (uid_t)-1;
    }
    idGidBeforeRealUser = egid;
    if (IdThreadSetEffective(getuid(), getgid()) != 0) {
        Panic("Failed to act as the real user.\n");
    }
    return euid;
}

void Id_EndRealUser(uid_t uid)
{
    if (uid == (uid_t)-1) {
        return;
    }
    // From the real user back up: the user id first, then the group.
    if (syscall(SYS_setresuid, -1, uid, -1) != 0 ||
        syscall(SYS_setresgid, -1, idGidBeforeRealUser, -1) != 0) {
        Panic("Failed to return from the real user's identity.\n");
    }
}

int Id_SetGid(gid_t gid)
{
    UNUSED_VARIABLE(gid);
    Warning("XXXMACOS: implement %s\n", __func__);
    return -1;
}

int Id_SetRESUid(uid_t uid, uid_t euid, uid_t suid)
{
    UNUSED_VARIABLE(uid);
    UNUSED_VARIABLE(euid);
    UNUSED_VARIABLE(suid);
    Warning("XXX: implement %s\n", __func__);
    return -1;
}

int Id_SetREUid(uid_t uid, uid_t euid)
{
    UNUSED_VARIABLE(uid);
    UNUSED_VARIABLE(euid);
    Warning("XXXMACOS: implement %s\n", __func__);
    return -1;
}

static AuthorizationRef IdAuthCreate(void)
{
    AuthorizationRef auth = NULL;
    OSStatus status = AuthorizationCreate(NULL, NULL, kAuthorizationFlagDefaults, &auth);
    if (status != errAuthorizationSuccess) {
        Warning("%s: AuthorizationCreate failed, error %d.\n", __func__, (int)status);
        return NULL;
    }
    return auth;
}

static bool IdReadFully(int fd, uint8 *buf, size_t size)
{
    while (size > 0) {
        ssize_t n = read(fd, buf, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        buf += n;
        size -= n;
    }
    return true;
}

static bool IdWriteFully(int fd, const uint8 *buf, size_t size)
{
    while (size > 0) {
        ssize_t n = send(fd, buf, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        buf += n;
        size -= n;
    }
    return true;
}

// The helper child: creates an authorization as the process identity and sends its
// external form to the parent.
NORETURN static void IdAuthChild(int fd, const char *caller)
{
    uint8 record[ID_AUTH_RECORD_SIZE] = {0};
    AuthorizationRef auth = NULL;
    AuthorizationExternalForm extForm;

    IdThreadDropIdentity();
    if (AuthorizationCreate(NULL, NULL, kAuthorizationFlagDefaults, &auth) !=
        errAuthorizationSuccess) {
        Warning("%s: child AuthorizationCreate() failed.\n", caller);
    } else if (AuthorizationMakeExternalForm(auth, &extForm) != errAuthorizationSuccess) {
        Warning("%s: child AuthorizationMakeExternalForm() failed.\n", caller);
    } else {
        record[0] = 1;
        memcpy(record + 1, extForm.bytes, kAuthorizationExternalFormLength);
    }
    IdWriteFully(fd, record, sizeof record);

    uint8 ack;
    while (read(fd, &ack, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
}

static AuthorizationRef IdAuthCreateWithFork(void)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        Warning("%s: socketpair() failed.\n", __func__);
        return NULL;
    }
    pid_t pid = fork();
    if (pid < 0) {
        Warning("%s: fork() failed.\n", __func__);
        close(fds[0]);
        close(fds[1]);
        return NULL;
    }
    if (pid == 0) {
        close(fds[0]);
        IdAuthChild(fds[1], __func__);
    }
    // The child's end closes here, so that a child that dies ends the connection.
    close(fds[1]);

    AuthorizationRef auth = NULL;
    uint8 record[ID_AUTH_RECORD_SIZE];
    if (!IdReadFully(fds[0], record, sizeof record)) {
        Warning("%s: parent read() failed because child died.\n", __func__);
    } else if (record[0] != 0) {
        AuthorizationExternalForm extForm;
        memcpy(extForm.bytes, record + 1, kAuthorizationExternalFormLength);
        if (AuthorizationCreateFromExternalForm(&extForm, &auth) != errAuthorizationSuccess) {
            Warning("%s: parent AuthorizationCreateFromExternalForm() failed.\n", __func__);
            auth = NULL;
        }
    }

    uint8 ack = 1;
    IdWriteFully(fds[0], &ack, 1);
    pid_t waited;
    int status;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    VERIFY(waited < 0 || waited == pid);
    close(fds[0]);
    return auth;
}

// The process-wide authorization, created on first use.
static AuthorizationRef IdAuthGet(void)
{
    AuthorizationRef auth = procAuth.load();
    if (auth != NULL) {
        return auth;
    }
    uid_t uid;
    gid_t gid;
    int error = IdThreadGetIdentity(&uid, &gid);
    if (error == ESRCH) {
        auth = IdAuthCreate();
    } else if (error != 0) {
        Warning("%s: gettid failed, error %d.\n", __func__, error);
    } else {
        auth = IdAuthCreateWithFork();
    }
    if (auth == NULL) {
        return NULL;
    }
    AuthorizationRef installed = NULL;
    if (!procAuth.compare_exchange_strong(installed, auth)) {
        AuthorizationFree(auth, kAuthorizationFlagDefaults);
        return installed;
    }
    return auth;
}

Bool Id_AuthSet(const void *buf, size_t size)
{
    if (buf == NULL || size != kAuthorizationExternalFormLength) {
        Warning("%s: Invalid argument.\n", __func__);
        return FALSE;
    }
    AuthorizationExternalForm extForm;
    memcpy(extForm.bytes, buf, size);
    AuthorizationRef auth = NULL;
    if (AuthorizationCreateFromExternalForm(&extForm, &auth) != errAuthorizationSuccess) {
        Warning("AuthorizationCreateFromExternalForm failed.\n");
        return FALSE;
    }
    AuthorizationRef installed = NULL;
    VERIFY(procAuth.compare_exchange_strong(installed, auth));
    return TRUE;
}

AuthorizationRef Id_AuthGetLocal(void)
{
    return IdAuthGet();
}

void *Id_AuthGetExternal(size_t *size)
{
    AuthorizationRef auth = IdAuthGet();
    if (auth == NULL) {
        return NULL;
    }
    AuthorizationExternalForm *extForm = (AuthorizationExternalForm *)malloc(sizeof *extForm);
    if (extForm == NULL) {
        Warning("Unable to allocate an AuthorizationExternalForm.\n");
        return NULL;
    }
    if (AuthorizationMakeExternalForm(auth, extForm) != errAuthorizationSuccess) {
        Warning("AuthorizationMakeExternalForm() failed.\n");
        free(extForm);
        return NULL;
    }
    *size = sizeof *extForm;
    return extForm;
}

Bool Id_AuthCheck(const char *right, const char *localizedDescription, Bool showDialog)
{
    AuthorizationRef auth = IdAuthGet();
    if (auth == NULL) {
        return FALSE;
    }
    AuthorizationItem rightItem = {right, 0, NULL, 0};
    AuthorizationRights rights = {1, &rightItem};
    AuthorizationItem promptItem = {kAuthorizationEnvironmentPrompt, 0, NULL, 0};
    AuthorizationEnvironment environment = {1, &promptItem};
    AuthorizationFlags flags = kAuthorizationFlagExtendRights;

    if (localizedDescription != NULL) {
        promptItem.valueLength = strlen(localizedDescription);
        promptItem.value = (void *)localizedDescription;
    }
    if (showDialog) {
        flags |= kAuthorizationFlagInteractionAllowed;
    }
    return AuthorizationCopyRights(auth, &rights,
                                   localizedDescription != NULL ? &environment : NULL,
                                   flags) == errAuthorizationSuccess;
}
