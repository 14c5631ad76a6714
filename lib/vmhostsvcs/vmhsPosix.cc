// The local start of a VM process: a detached grandchild in its own session that signals on a
// ready pipe once its socket listens, and the connect step that follows the signal.
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diskArbitration.h"
#include "dudoPipe_Streams.h"
#include "dudovmcfg.h"
#include "file.h"
#include "hostinfoDaemon.h"
#include "id.h"
#include "log.h"
#include "productState.h"
#include "sg.h"
#include "str.h"
#include "unicode.h"
#include "util.h"
#include "utilSafeTmp.h"
#include "vm_assert.h"
#include "vmhsInt.h"

extern char **environ;

struct VMHSExecInfo {
    VMHSState *owner;
    VMHSVM *vm;
    int readyFd;
    char *pipeName;
};

namespace {

const char kConnectFn[] = "VMHSHostConnectRUX";

// An existing name serves only as a directory of ours that nobody else may enter.
bool IsPrivateDir(const char *path)
{
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        return false;
    }
    return (st.st_mode & 07777 & ~S_ISGID) == 0700;
}

bool UsableDaemonDir(const char *path)
{
    if (mkdir(path, 0700) == 0) {
        return true;
    }
    return errno == EEXIST && IsPrivateDir(path);
}

// Variables a cleaned environment keeps: the locale, the time zone, the terminal, the host
// root that the host services themselves resolve their folders with, and the session's runtime
// folder, in which the user's scope lies (taken only when it is the account's own private one).
bool AllowListed(const std::string &name)
{
    static const char *const kNames[] = {"LANG", "LANGUAGE", "TZ", "TERM", "OMBRIX_ROOT",
                                         "XDG_RUNTIME_DIR"};
    for (const char *allowed : kNames) {
        if (name == allowed) {
            return true;
        }
    }
    return name.compare(0, 3, "LC_") == 0;
}

// The environment of a restricted or privileged start: only the allow-listed variables of the
// inherited one, with PATH and the account's USER, HOME and SHELL.
std::vector<std::string> RestrictedEnv(const struct passwd *pw)
{
    std::vector<std::string> env;
    for (char **e = environ; *e != NULL; e++) {
        std::string entry = *e;
        if (AllowListed(entry.substr(0, entry.find('=')))) {
            env.push_back(entry);
        }
    }
    env.push_back("PATH=/usr/bin:/bin:/usr/sbin:/sbin");
    if (pw != NULL) {
        env.push_back(std::string("USER=") + pw->pw_name);
        env.push_back(std::string("HOME=") + pw->pw_dir);
        env.push_back(std::string("SHELL=") + pw->pw_shell);
    }
    return env;
}

// How the two processes of a start are made. Sharing this process's memory, as vfork does,
// spares copying its page tables and the faults of every page it writes after: the
// intermediate and the VM process then make only system calls, with every signal blocked
// until the VM process's own image runs, and this thread waits until they are done. A start
// that must change the user ids runs code of ours there and takes copies (fork).
struct Spawn {
    bool restricted;
    bool shareMemory;
    char *const *argv;
    char *const *envp;
    sigset_t mask;  // the caller's, which the VM process starts with
};

// Only async-signal-safe calls from here on: the parent may have other threads.
[[noreturn]] void RunGrandchild(const Spawn &spawn)
{
    if (spawn.restricted) {
        uid_t euid = geteuid();
        if (euid != getuid() && Id_SetRESUid(euid, euid, euid) != 0) {
            _exit(1);
        }
        for (int fd = 0; fd <= 2; fd++) {
            VMHSRedirectToDevNull(fd);
        }
    }
    setsid();
    sigprocmask(SIG_SETMASK, &spawn.mask, NULL);
    execve(spawn.argv[0], spawn.argv, spawn.envp);
    static const char kText[] = "VMHSHostExecRUX: unable to exec the RUX process\n";
    ssize_t n = write(2, kText, sizeof kText - 1);
    (void)n;
    _exit(1);
}

// AddressSanitizer keeps the return address of a vfork in memory of the thread that made it,
// where a second vfork inside the first would overwrite the first's: under it the VM process
// gets copies of the intermediate's memory.
#if defined(__SANITIZE_ADDRESS__)
const bool kShareTwice = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool kShareTwice = false;
#else
const bool kShareTwice = true;
#endif
#else
const bool kShareTwice = true;
#endif

// The intermediate process starts the VM process and leaves at once, so that the VM process
// is no child of ours.
[[noreturn]] void RunChild(int keepFd, const Spawn &spawn)
{
    Hostinfo_ResetProcessState(&keepFd, 1);
    // vfork is called here, never in a function that returns to this one.
    pid_t pid = spawn.shareMemory && kShareTwice ? vfork() : fork();
    if (pid == 0) {
        RunGrandchild(spawn);
    }
    _exit(pid < 0 ? 1 : 0);
}

// The intermediate process with keepFd open across the VM process's exec; its pid, or -1
// with errno.
pid_t StartIntermediate(int keepFd, Spawn *spawn)
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &spawn->mask);
    pid_t pid = spawn->shareMemory ? vfork() : fork();
    if (pid == 0) {
        fcntl(keepFd, F_SETFD, 0);
        RunChild(keepFd, *spawn);
    }
    int err = errno;
    pthread_sigmask(SIG_SETMASK, &spawn->mask, NULL);
    errno = err;
    return pid;
}

void ClosePair(int fds[2])
{
    close(fds[0]);
    close(fds[1]);
}

// Arguments converted to the default encoding, or false when one cannot be.
bool EncodeArgs(const std::vector<std::string> &args, std::vector<char *> *out)
{
    for (const std::string &arg : args) {
        char *bytes = (char *)Unicode_GetAllocBytes(arg.c_str(), STRING_ENCODING_DEFAULT);
        if (bytes == NULL) {
            return false;
        }
        out->push_back(bytes);
    }
    out->push_back(NULL);
    return true;
}

void FreeArgs(std::vector<char *> *args)
{
    for (char *arg : *args) {
        free(arg);
    }
    args->clear();
}

// A connection to the VM socket pipeName in *out; DUDO_S_FALSE (errno set) when nothing
// listens there.
DudoRet ConnectToVMSocket(const char *pipeName, int *out)
{
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    char *name = (char *)Unicode_GetAllocBytes(pipeName, STRING_ENCODING_DEFAULT);
    if (name == NULL || strlen(name) >= sizeof addr.sun_path) {
        Log("%s: socket name issue\n", kConnectFn);
        free(name);
        return DUDO_E_PATH_TOO_LONG;
    }
    memcpy(addr.sun_path, name, strlen(name) + 1);
    free(name);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1) {
        Log("%s: socket[%s]: %s\n", kConnectFn, pipeName, strerror(errno));
        return DUDO_E_PEER_CONNECT_FAILED;
    }
    if (connect(fd, (struct sockaddr *)&addr, sizeof addr) == 0) {
        *out = fd;
        return DUDO_S_OK;
    }
    int connectErr = errno;
    close(fd);
    errno = connectErr;
    return DUDO_S_FALSE;
}

DudoRet ConnectSocket(VMHSExecInfo *info, int *out)
{
    DudoRet ret = ConnectToVMSocket(info->pipeName, out);
    if (ret != DUDO_S_FALSE) {
        return ret;
    }
    int connectErr = errno;
    char byte;
    ssize_t n = read(info->readyFd, &byte, 1);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        Log("%s: %s: Spurious activity on readyEvent[0].\n", info->vm->cfgPath, kConnectFn);
        return DUDO_S_FALSE;
    }
    Log("%s: Failed to connect to pipe %s: %s\n", kConnectFn, info->pipeName,
        strerror(connectErr));
    return DUDO_E_PEER_CONNECT_FAILED;
}

// The process at the other end of a connected VM socket, or -1.
pid_t PeerOf(int fd)
{
    struct ucred peer = {};
    socklen_t size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0 ? peer.pid
                                                                                       : -1;
}

// Attaches the VM to the VM process at the other end of fd (which the pipe takes over).
DudoRet AttachOnSocket(VMHSState *state, VMHSVM *vm, int fd)
{
    VERIFY(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) == 0);
    pid_t peer = PeerOf(fd);
    IDudoPipe *pipe = DudoPipe_AllocOnStreams(fd, FALSE);
    if (pipe == NULL) {
        Log("%s: DudoPipe_AllocOnStreams failed\n", kConnectFn);
        close(fd);
        return DUDO_E_NO_MEMORY;
    }
    if (peer > 0) {
        state->attachedVMProcesses.push_back(peer);
    }
    pipe->AddRef(pipe);
    VMHSAttachVM(state, vm, pipe);
    return DUDO_S_OK;
}

void VMHSHostConnectRUX(void *data)
{
    VMHSExecInfo *info = (VMHSExecInfo *)data;
    VMHSState *state = info->owner;
    VMHSVM *vm = info->vm;
    int fd = -1;
    DudoRet ret = ConnectSocket(info, &fd);
    if (ret == DUDO_S_FALSE) {
        return;  // stays registered: the next wake-up tries again
    }
    state->poll->Unregister(state->poll, DUDO_POLL_READ, VMHSHostConnectRUX, info);
    char root[DUDO_PATH_BUF_SIZE];
    Str_Strcpy(root, vm->root, sizeof root);
    vm->execInfo = NULL;
    VMHSExecInfoFree(info);
    if (ret >= 0) {
        ret = AttachOnSocket(state, vm, fd);
        if (ret >= 0) {
            return;
        }
    }
    VMHSLaunchFailed(state, root, ret, Dudo_GetErrorText(ret));
}

}  // namespace

bool VMHSLaunchCleansEnv(uint32 flags)
{
    return (flags & VMHS_FLAG_RESTRICTED) != 0 || geteuid() != getuid();
}

void VMHSExecInfoFree(VMHSExecInfo *info)
{
    if (info == NULL) {
        return;
    }
    info->owner->poll->Unregister(info->owner->poll, DUDO_POLL_READ, VMHSHostConnectRUX, info);
    close(info->readyFd);
    free(info->pipeName);
    free(info);
}

// Kept nowhere: the process that runs it may share its parent's memory.
void VMHSRedirectToDevNull(int fd)
{
    int devNull = open("/dev/null", O_RDWR);
    if (devNull == fd) {
        return;
    }
    if (devNull == -1 || dup2(devNull, fd) == -1) {
        close(fd);
    }
    if (devNull != -1) {
        close(devNull);
    }
}

char *GetSafeTmpDirDaemon(void)
{
    char *tmp = File_GetTmpDir(TRUE);
    if (tmp == NULL) {
        Log("GetSafeTmpDirDaemon: Out of memory error.\n");
        return NULL;
    }
    int euid = (int)geteuid();
    char *dir = Str_Asprintf(NULL, "%s%svmhsdaemon-%d", tmp, "/", euid);
    for (int i = 0; dir != NULL && !UsableDaemonDir(dir); i++) {
        free(dir);
        dir = i < 100 ? Str_Asprintf(NULL, "%s%svmhsdaemon-%d-%d", tmp, "/", euid, i) : NULL;
    }
    free(tmp);
    return dir;
}

DudoRet VMHSHostExecRUX(VMHSState *state, VMHSVM *vm, const char *executable,
                        const std::vector<std::string> &extraArgs, const char *cfgPath)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        Panic("Failed to do a pipe: %s", strerror(errno));
    }
    if (fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0) {
        Panic("Unable to make the reader end of the pipe non blocking: %s", strerror(errno));
    }
    bool restricted = (state->flags & VMHS_FLAG_RESTRICTED) != 0;
    char *id = DudoVmCfg_HashConfigFile(cfgPath, state->hostId);
    char *dir = id == NULL ? NULL : restricted ? GetSafeTmpDirDaemon() : Util_GetSafeTmpDir(TRUE);
    if (dir == NULL) {
        free(id);
        ClosePair(fds);
        return DUDO_E_NO_MEMORY;
    }
    std::string pipeName = std::string(dir) + "/rux" + id;
    free(dir);
    free(id);
    // The socket is reached by its absolute name, which must fit an address.
    if (pipeName.size() >= sizeof(((struct sockaddr_un *)NULL)->sun_path)) {
        Log("%s: socket path too long: %s\n", "VMHSHostExecRUX", pipeName.c_str());
        ClosePair(fds);
        return DUDO_E_PATH_TOO_LONG;
    }
    // One VM has one VM process: one that outlived an earlier host (its socket answers, and
    // this host never attached to it) is attached to instead of starting a second. A process
    // of this host's own that is leaving makes way for the new one as before.
    int running = -1;
    if (ConnectToVMSocket(pipeName.c_str(), &running) == DUDO_S_OK) {
        pid_t peer = PeerOf(running);
        const std::vector<pid_t> &own = state->attachedVMProcesses;
        if (peer > 0 && std::find(own.begin(), own.end(), peer) == own.end()) {
            Log("%s: VMHS: attaching to the VM process %d already running for it.\n", cfgPath,
                (int)peer);
            ClosePair(fds);
            return AttachOnSocket(state, vm, running);
        }
        close(running);
    }
    char *state0 = ProductState_Serialize(0x6f);
    char ready[512];
    Str_Snprintf(ready, sizeof ready, "pipe=%s;readyEvent=%d", pipeName.c_str(), fds[1]);
    std::vector<std::string> args = extraArgs;
    args.insert(args.begin(), executable);
    const char *const tail[] = {"-#", state0 != NULL ? state0 : "", "-@", ready, cfgPath};
    for (const char *arg : tail) {
        args.push_back(arg);
    }
    free(state0);

    struct passwd pwBuf;
    struct passwd *pw = NULL;
    char pwText[4096];
    int err = getpwuid_r(geteuid(), &pwBuf, pwText, sizeof pwText, &pw);
    if (pw == NULL) {
        Log("Failed to lookup user with uid: %d. Reason: %s\n", (int)geteuid(),
            strerror(err != 0 ? err : ENOENT));
    }
    std::vector<char *> argv;
    std::vector<char *> envp;
    std::vector<std::string> env;
    bool cleanEnv = VMHSLaunchCleansEnv(state->flags);
    if (cleanEnv) {
        env = RestrictedEnv(pw);
    }
    if (!EncodeArgs(args, &argv) || (cleanEnv && !EncodeArgs(env, &envp))) {
        ClosePair(fds);
        FreeArgs(&argv);
        FreeArgs(&envp);
        Log("%s: unable to proceed due to encoding errors \n", "VMHSHostExecRUX");
        return DUDO_E_PEER_LAUNCH_FAILED;
    }
    // The VM process's exec fails out of sight, where it would only look like a process that
    // never listened: an executable that cannot be run fails the launch here, naming it.
    if (faccessat(AT_FDCWD, argv[0], X_OK, AT_EACCESS) != 0) {
        int accessErr = errno;
        ClosePair(fds);
        FreeArgs(&argv);
        FreeArgs(&envp);
        Log("%s: cannot run %s: %s\n", "VMHSHostExecRUX", executable, strerror(accessErr));
        VMHSSetError(state, "Failed to launch virtual machine process.  %s: %s.", executable,
                     strerror(accessErr));
        return DUDO_E_MESSAGE;
    }
    // The write end must survive the exec: only the child drops close-on-exec.
    Log("%s: VMHS: Exec()'ing %s.\n", cfgPath, executable);
    Spawn spawn = {restricted, !(restricted && geteuid() != getuid()), argv.data(),
                   cleanEnv ? envp.data() : environ, {}};
    pid_t pid = StartIntermediate(fds[1], &spawn);
    int forkErr = errno;
    FreeArgs(&argv);
    FreeArgs(&envp);
    if (pid < 0) {
        ClosePair(fds);
        Log("%s: unable to fork(): %s\n", "VMHSHostExecRUX", strerror(forkErr));
        return DUDO_E_PEER_LAUNCH_FAILED;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    close(fds[1]);
    VMHSExecInfo *info = (VMHSExecInfo *)calloc(1, sizeof *info);
    VERIFY(info != NULL);
    info->owner = state;
    info->vm = vm;
    info->readyFd = fds[0];
    info->pipeName = strdup(pipeName.c_str());
    VERIFY(info->pipeName != NULL);
    vm->execInfo = info;
    DudoRet ret =
        state->poll->Register(state->poll, DUDO_POLL_READ, VMHSHostConnectRUX, info, fds[0]);
    if (ret < 0) {
        vm->execInfo = NULL;
        VMHSExecInfoFree(info);
    }
    return ret;
}

char *VMHSFindHostCDROM(const char *name)
{
    SgDriveInfo *list = SgMacos_ListCDROMs();
    char *path = NULL;
    for (SgDriveInfo *drive = list; drive != NULL && path == NULL; drive = drive->next) {
        if (drive->name != NULL && strcasecmp(drive->name, name) == 0) {
            path = SgMacos_GetDevicePath(drive);
        }
    }
    SgMacos_FreeCDROMList(list);
    return path;
}

void VMHSUnmountFirstHostCDROM(void)
{
    SgDriveInfo *list = SgMacos_ListCDROMs();
    char *path = list != NULL ? SgMacos_GetDevicePath(list) : NULL;
    SgMacos_FreeCDROMList(list);
    if (path != NULL) {
        VMHSUnmountHostDisk(path);
    }
    free(path);
}

void VMHSUnmountHostDisk(const char *bsdName)
{
    DASessionRef session = DASessionCreate(kCFAllocatorDefault);
    if (session == NULL) {
        Log("Unmount: Failed to create a DASession.\n");
        return;
    }
    DASessionScheduleWithRunLoop(session, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    const char *name = strncmp(bsdName, "/dev/", 5) == 0 ? bsdName + 5 : bsdName;
    DADiskRef disk = DADiskCreateFromBSDName(kCFAllocatorDefault, session, name);
    if (disk == NULL) {
        Log("Unmount: Failed to create a DADisk.\n");
    } else {
        DADiskUnmount(disk, kDADiskUnmountOptionWhole, NULL, NULL);
        CFRelease(disk);
    }
    CFRelease(session);
}
