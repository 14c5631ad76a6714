/*
 * Decides whether a process may hold an administrative right, and starts tools for references that
 * hold one. A reference carries the real uid of its creator, a fixed external form and a set of
 * granted right names. Creation with rights, explicit requests and tool execution go through
 * AuthorizationCopyRights, so one decision path serves them. A tool starts only if an earlier call
 * has put the admin right into the set. The two hooks are process-wide, while grants belong to a
 * single reference.
 */
#include "authorization.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

// External form: tag, the owner's uid, random bytes that tell references apart.
static const char kExternalTag[4] = {'A', 'u', 'X', 'F'};
static const size_t kExternalUidOffset = sizeof kExternalTag;
// The uid takes bytes 4 to 7, so the random part starts at 8 and fills the other 24 of the 32
// bytes.
static const size_t kExternalRandomOffset = kExternalUidOffset + sizeof(uint32);

static const char *const kAdminGroups[] = {"sudo", "wheel"};

// The uid and form are written before the reference is handed out and do not change afterwards, so
// they are read without the lock. The lock guards granted.
struct AuthorizationOpaqueRef {
    uid_t uid;
    AuthorizationExternalForm extForm;
    std::mutex lock;
    std::set<std::string> granted;
};

// Null means that no hook is installed, which is also the state at start.
static std::atomic<AuthorizationPromptHook> promptHook;
static std::atomic<AuthorizationCreateHook> createHook;

void AuthorizationSetPromptHook(AuthorizationPromptHook hook)
{
    promptHook.store(hook);
}

void AuthorizationSetCreateHook(AuthorizationCreateHook hook)
{
    createHook.store(hook);
}

// Fills the whole buffer or returns false. getrandom may deliver fewer bytes than asked, so the
// loop moves past what arrived and asks for the rest: 24 wanted and 10 received leaves 14.
static bool FillRandom(char *buf, size_t size)
{
    while (size > 0) {
        ssize_t n = getrandom(buf, size, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        buf += n;
        size -= n;
    }
    return true;
}

static bool ProcessInGroup(gid_t gid)
{
    // The list from getgroups need not contain the effective group, so it and the real group are
    // compared separately.
    if (getgid() == gid || getegid() == gid) {
        return true;
    }
    int count = getgroups(0, NULL);
    if (count <= 0) {
        return false;
    }
    std::vector<gid_t> groups(count);
    count = getgroups(count, groups.data());
    // The loop runs to the count of the second call, so a failure there (-1) compares nothing and
    // yields false.
    for (int i = 0; i < count; i++) {
        if (groups[i] == gid) {
            return true;
        }
    }
    return false;
}

static bool ProcessIsAdministrator()
{
    for (const char *name : kAdminGroups) {
        struct group grp;
        struct group *found = NULL;
        std::vector<char> buf(16384);
        // A result of 0 with a null found means that the group does not exist. The loop then tries
        // the next name, so a host with only wheel works too.
        if (getgrnam_r(name, &grp, buf.data(), buf.size(), &found) == 0 && found != NULL &&
            ProcessInGroup(found->gr_gid)) {
            return true;
        }
    }
    return false;
}

// Takes the first item named "prompt" that has a value. Its length comes from valueLength, so the
// text needs no terminator. Without such an item the prompt is empty, which is not an error.
static std::string PromptText(const AuthorizationEnvironment *environment)
{
    if (environment == NULL || environment->items == NULL) {
        return "";
    }
    for (uint32 i = 0; i < environment->count; i++) {
        const AuthorizationItem &item = environment->items[i];
        if (item.name != NULL && strcmp(item.name, kAuthorizationEnvironmentPrompt) == 0 &&
            item.value != NULL) {
            return std::string((const char *)item.value, item.valueLength);
        }
    }
    return "";
}

static bool HoldsRight(AuthorizationRef auth, const std::string &right)
{
    std::lock_guard<std::mutex> guard(auth->lock);
    return auth->granted.count(right) != 0;
}

static void GrantRight(AuthorizationRef auth, const std::string &right)
{
    std::lock_guard<std::mutex> guard(auth->lock);
    auth->granted.insert(right);
}

static OSStatus ObtainRight(AuthorizationRef auth, const char *right, const std::string &prompt,
                            AuthorizationFlags flags)
{
    if (HoldsRight(auth, right)) {
        return errAuthorizationSuccess;
    }
    if (!(flags & kAuthorizationFlagExtendRights)) {
        return errAuthorizationDenied;
    }
    // Root skips the group test and the prompt, but has needed the extend flag above like anyone
    // else.
    if (auth->uid != 0) {
        if (!ProcessIsAdministrator()) {
            return errAuthorizationDenied;
        }
        AuthorizationPromptHook hook = promptHook.load();
        if (!(flags & kAuthorizationFlagInteractionAllowed) || hook == NULL) {
            return errAuthorizationInteractionNotAllowed;
        }
        // The reference's lock is not held while the hook runs, so other threads can still query
        // the reference. A refusal stores nothing, and the next request asks again.
        if (!hook(right, prompt.c_str())) {
            return errAuthorizationCanceled;
        }
    }
    GrantRight(auth, right);
    return errAuthorizationSuccess;
}

OSStatus AuthorizationCopyRights(AuthorizationRef authorization, const AuthorizationRights *rights,
                                 const AuthorizationEnvironment *environment,
                                 AuthorizationFlags flags)
{
    if (authorization == NULL) {
        return errAuthorizationInvalidRef;
    }
    if (rights == NULL || (rights->count > 0 && rights->items == NULL)) {
        return errAuthorizationInvalidSet;
    }
    std::string prompt = PromptText(environment);
    // Stops at the first failure, but rights obtained before it stay granted: if the user confirms
    // the first of two and cancels the second, the call returns errAuthorizationCanceled and the
    // reference still holds the first.
    for (uint32 i = 0; i < rights->count; i++) {
        if (rights->items[i].name == NULL) {
            return errAuthorizationInvalidSet;
        }
        OSStatus status = ObtainRight(authorization, rights->items[i].name, prompt, flags);
        if (status != errAuthorizationSuccess) {
            return status;
        }
    }
    return errAuthorizationSuccess;
}

// Writes *authorization only on success. The rights are obtained before that, so one refused right
// fails the whole creation and the new reference is deleted.
OSStatus AuthorizationCreate(const AuthorizationRights *rights,
                             const AuthorizationEnvironment *environment, AuthorizationFlags flags,
                             AuthorizationRef *authorization)
{
    if (authorization == NULL) {
        return errAuthorizationInvalidPointer;
    }
    AuthorizationCreateHook hook = createHook.load();
    OSStatus status = hook != NULL ? hook() : errAuthorizationSuccess;
    if (status != errAuthorizationSuccess) {
        return status;
    }
    AuthorizationRef auth = new (std::nothrow) AuthorizationOpaqueRef();
    if (auth == NULL) {
        return errAuthorizationInternal;
    }
    auth->uid = getuid();
    uint32 uid = auth->uid;
    memcpy(auth->extForm.bytes, kExternalTag, sizeof kExternalTag);
    memcpy(auth->extForm.bytes + kExternalUidOffset, &uid, sizeof uid);
    if (!FillRandom(auth->extForm.bytes + kExternalRandomOffset,
                    kAuthorizationExternalFormLength - kExternalRandomOffset)) {
        delete auth;
        return errAuthorizationInternal;
    }
    if (rights != NULL && rights->count > 0) {
        status = AuthorizationCopyRights(auth, rights, environment, flags);
        if (status != errAuthorizationSuccess) {
            delete auth;
            return status;
        }
    }
    *authorization = auth;
    return errAuthorizationSuccess;
}

OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags flags)
{
    UNUSED_VARIABLE(flags);
    if (authorization == NULL) {
        return errAuthorizationInvalidRef;
    }
    delete authorization;
    return errAuthorizationSuccess;
}

OSStatus AuthorizationMakeExternalForm(AuthorizationRef authorization,
                                       AuthorizationExternalForm *extForm)
{
    if (authorization == NULL) {
        return errAuthorizationInvalidRef;
    }
    if (extForm == NULL) {
        return errAuthorizationInvalidPointer;
    }
    *extForm = authorization->extForm;
    return errAuthorizationSuccess;
}

OSStatus AuthorizationCreateFromExternalForm(const AuthorizationExternalForm *extForm,
                                             AuthorizationRef *authorization)
{
    if (extForm == NULL || authorization == NULL) {
        return errAuthorizationInvalidPointer;
    }
    uint32 uid;
    memcpy(&uid, extForm->bytes + kExternalUidOffset, sizeof uid);
    if (memcmp(extForm->bytes, kExternalTag, sizeof kExternalTag) != 0 || uid != getuid()) {
        return errAuthorizationInvalidRef;
    }
    AuthorizationRef auth = new (std::nothrow) AuthorizationOpaqueRef();
    if (auth == NULL) {
        return errAuthorizationInternal;
    }
    // The new reference shares the uid and form but starts with an empty granted set, so rights
    // held by the first reference have to be obtained again.
    auth->uid = uid;
    auth->extForm = *extForm;
    *authorization = auth;
    return errAuthorizationSuccess;
}

namespace {

// Only root or the owner may change what runs with the right.
bool ToolTrusted(const char *path)
{
    struct stat st;
    // Relative and empty paths fail before any file lookup. stat follows symbolic links, so the
    // target's mode and owner count. Mode 0755 has no group or other write bit and passes; 0775
    // does not.
    return path[0] == '/' && stat(path, &st) == 0 && S_ISREG(st.st_mode) &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (st.st_uid == 0 || st.st_uid == getuid());
}

// Without toolPID the tool runs in a grandchild, so that the intermediate child is reaped here
// and the tool itself never becomes a zombie of this process; with it the tool is the child,
// left for the caller to reap, and -1 comes back when it could not be executed. Only
// async-signal-safe calls after fork.
pid_t StartTool(const char *path, const char *const *argv, int channel, bool keepChild)
{
    // This pipe reports a failed exec. A successful execv closes the child's write end through
    // close-on-exec, and the parent reads end of file (0). After a failed one the child writes a
    // byte, and the parent reads 1.
    int execFailed[2] = {-1, -1};
    if (keepChild && pipe2(execFailed, O_CLOEXEC) != 0) {
        return -1;
    }
    pid_t child = fork();
    if (child != 0) {
        if (!keepChild) {
            return child;
        }
        // The parent's copy of the write end must be closed before the read, which would otherwise
        // never see end of file.
        close(execFailed[1]);
        char byte;
        ssize_t got;
        do {
            got = child < 0 ? 0 : read(execFailed[0], &byte, 1);
        } while (got < 0 && errno == EINTR);
        close(execFailed[0]);
        if (child > 0 && got != 0) {
            waitpid(child, NULL, 0);
            return -1;
        }
        return child;
    }
    if (!keepChild && fork() != 0) {
        _exit(0);
    }
    if (dup2(channel, 0) < 0 || dup2(channel, 1) < 0) {
        _exit(127);
    }
    execv(path, (char *const *)argv);
    if (keepChild) {
        const char byte = 1;
        (void)!write(execFailed[1], &byte, 1);
    }
    _exit(127);
}

OSStatus ExecuteTool(AuthorizationRef authorization, const char *pathToTool,
                     char *const *arguments, FILE **communicationsPipe, pid_t *toolPID)
{
    if (communicationsPipe != NULL) {
        *communicationsPipe = NULL;
    }
    if (toolPID != NULL) {
        *toolPID = -1;
    }
    if (authorization == NULL) {
        return errAuthorizationInvalidRef;
    }
    if (pathToTool == NULL) {
        return errAuthorizationInvalidPointer;
    }
    AuthorizationItem admin = {kAuthorizationRightAdmin, 0, NULL, 0};
    AuthorizationRights rights = {1, &admin};
    // The default flags lack extend, so this only looks the right up; it neither prompts nor
    // grants.
    OSStatus status =
        AuthorizationCopyRights(authorization, &rights, NULL, kAuthorizationFlagDefaults);
    if (status != errAuthorizationSuccess) {
        return status;
    }
    if (!ToolTrusted(pathToTool)) {
        return errAuthorizationToolExecuteFailure;
    }
    // Built before the fork, because the child must not allocate memory. With null arguments the
    // tool gets only its path.
    std::vector<const char *> argv = {pathToTool};
    for (char *const *a = arguments; a != NULL && *a != NULL; a++) {
        argv.push_back(*a);
    }
    argv.push_back(NULL);
    int pair[2];
    // Close-on-exec keeps pair[0] out of the tool. If the tool inherited it, its standard input
    // would not reach end of file when the caller closes the stream.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return errAuthorizationToolEnvironmentError;
    }
    int channel = dup(pair[1]);  // without close-on-exec, for the tool
    close(pair[1]);
    const bool keepChild = toolPID != NULL;
    pid_t child = channel < 0 ? -1 : StartTool(pathToTool, argv.data(), channel, keepChild);
    if (channel >= 0) {
        close(channel);
    }
    int waitStatus = 0;
    // The test for a negative child comes first, because waitpid with -1 would wait for any child
    // of this process.
    if (child < 0 || (!keepChild && waitpid(child, &waitStatus, 0) != child)) {
        close(pair[0]);
        return errAuthorizationToolExecuteFailure;
    }
    FILE *stream = fdopen(pair[0], "r+");
    if (stream == NULL) {
        close(pair[0]);
        if (keepChild) {
            // The caller does not learn the id on this path, so the child is ended and reaped
            // here.
            kill(child, SIGKILL);
            waitpid(child, NULL, 0);
        }
        return errAuthorizationToolEnvironmentError;
    }
    if (communicationsPipe != NULL) {
        *communicationsPipe = stream;
    } else {
        fclose(stream);
    }
    if (keepChild) {
        *toolPID = child;
    }
    return errAuthorizationSuccess;
}

}  // namespace

OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char *pathToTool,
                                            AuthorizationFlags options, char *const *arguments,
                                            FILE **communicationsPipe)
{
    (void)options;
    return ExecuteTool(authorization, pathToTool, arguments, communicationsPipe, NULL);
}

OSStatus AuthorizationExecuteWithPrivilegesKeepingChild(AuthorizationRef authorization,
                                                        const char *pathToTool,
                                                        AuthorizationFlags options,
                                                        char *const *arguments,
                                                        FILE **communicationsPipe, pid_t *toolPID)
{
    (void)options;
    // ExecuteTool takes a null toolPID as the request for a grandchild, so null is refused before
    // the call.
    if (toolPID == NULL) {
        if (communicationsPipe != NULL) {
            *communicationsPipe = NULL;
        }
        return errAuthorizationInvalidPointer;
    }
    return ExecuteTool(authorization, pathToTool, arguments, communicationsPipe, toolPID);
}
