// The VM process stand-in: started by the host services with a ready pipe and a socket path,
// it publishes "/vm/#_RUX/" (the VM tree with the configuration file loaded) and plays the VM
// process's services on it, one file each: power (ruxPower.cc), configuration (ruxConfig.cc),
// the console (ruxMks.cc), its screens and windows (ruxDisplay.cc, which lists its own
// switches), snapshots (ruxSnapshot.cc), messages (ruxMessages.cc), activity lights
// (ruxLed.cc), the hardware upgrade job (ruxUpgrade.cc), security (ruxSecurity.cc), the
// automation socket (ruxAutomation.cc) and the VM's status (ruxStatus.cc, which lists its
// own switches).
// It starts the snapshot and disk libraries as a VM process does.
//
//   ombrix-rux [extra args] [-P] [-s key=value]... [-# state] -@ "pipe=PATH;readyEvent=FD" CFG
//
// Unknown "-x value" pairs are ignored. Test switches are "-s" settings "ombrix.test.*", or
// options of that name in the configuration file (a "-s" setting wins):
//   ombrix.test.argvLog=FILE   the argument vector, one argument per line
//   ombrix.test.envLog=FILE    the environment, one variable per line
//   ombrix.test.fault=exitBeforeReady | noListen (the byte, then leaves) | exit1 | garbage |
//                     dropMounting (hangs up on the host at once) | dropOnline | noAnswer |
//                     answerError
//   ombrix.test.question=TEXT, ombrix.test.msgN=LIST:TYPE:ID:TEXT  messages posted once the
//                              tree is built (ruxMessages.cc)
//   ombrix.test.snapshotHold=1 a snapshot command keeps reporting progress until it is
//                              cancelled
//   ombrix.test.noPublicKey=1  rux/security/publicKey stays empty
//   ombrix.test.passwordChangeHold=1  a password change is never answered
//   ombrix.test.passwordChangeRefuse=1  the host's writes of a password change are refused
//   ombrix.test.automationFault=garbage | hangUp | wrongCookie  replies on the automation
//                              socket (ruxAutomation.cc)
//   ombrix.test.hotPlugDelayMs=N, hotPlugRefuse=OP, diskPropertiesReply=short|unterminated
//                              hot plug and disk properties (ruxDevices.cc)
//   ombrix.test.suspendScreen=TEXT  a suspend saves a state file whose one screen is TEXT
//                              (without it, the PNG picture of the screen last shown)
//   ombrix.test.revertInUse=N  the first N power-off requests are refused with -60 (in use)
//   ombrix.test.ledCpus=N, ledDevN=KEY:STATE, ledChurn=N  activity lights (ruxLed.cc)
//   ombrix.test.recordReplaySteps=LIST  record/replay steps, one per SIGUSR1 (ruxRecording.cc)
//   ombrix.test.cfgRefuse=ID,...  the Nth configuration request is refused with the Nth id
//   ombrix.test.instanceUuid=UUID  the VM's instance UUID in its configuration state
//   ombrix.test.reconnectWaitMs=N  a running or fast-suspended VM left without connection
//                              waits N ms instead of a minute for a client to connect again
//   ombrix.test.powerOffUnanswered=1  a power-off request is left in progress for good
//   ombrix.test.forgedRequest=MODE:PATH  once powered on, a power request of the process's
//                              own names the command PATH: answered "error", or "unset" again
//   helperTest.line<N>         (configuration keys, N from 0) a helper VM's run: once
//                              powered on, the process writes these lines into its log
//                              and powers itself off, as a guest that has done its work
// A VM that ran and stopped (powered off or suspended) leaves once no host is connected over
// DUDO, whatever automation sessions are left: they close with it. A running or fast-suspended
// VM without any connection waits a minute (or reconnectWaitMs) for a client to reach it
// again; it leaves sooner when its configuration is gone or, running, when every process that
// connected to it has ended. A VM that never ran leaves once no connection is left. Its log is
// "ombrix.log" beside the configuration.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "dudoSchema.h"
#include "pollDefault.h"
#include "productState.h"
#include "rux.h"
#include "ruxGuestTools.h"
#include "snapshot.h"

extern char **environ;

namespace rux {

int Listen(const std::string &path)
{
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unlink(path.c_str());
    if (fd == -1 || bind(fd, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(fd, 4) != 0) {
        if (fd != -1) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

int LockFolderOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd != -1 && flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    return fd;
}

void Unlock(int lock)
{
    if (lock != -1) {
        close(lock);
    }
}

void NoteClientProcess(int fd)
{
    struct ucred peer = {};
    socklen_t size = sizeof peer;
    std::vector<pid_t> &seen = rux.clientProcesses;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0 &&
        std::find(seen.begin(), seen.end(), peer.pid) == seen.end()) {
        seen.push_back(peer.pid);
    }
}

namespace {

// The VM's socket name. A successor started for the same VM binds the same name while this
// process may still be leaving: the name is bound and removed under a lock on its folder, and
// removed only while it is still the one this process bound.
struct SocketName {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    bool bound = false;
};

SocketName vmSocket;

int ListenAtVMSocket(const std::string &path)
{
    int lock = LockFolderOf(path);
    int fd = Listen(path);
    struct stat st;
    vmSocket.path = path;
    vmSocket.bound = fd != -1 && lstat(path.c_str(), &st) == 0;
    if (vmSocket.bound) {
        vmSocket.dev = st.st_dev;
        vmSocket.ino = st.st_ino;
    }
    int saved = errno;
    Unlock(lock);
    errno = saved;
    return fd;
}

void RemoveVMSocketName()
{
    if (!vmSocket.bound) {
        return;
    }
    int lock = LockFolderOf(vmSocket.path);
    struct stat st;
    if (lstat(vmSocket.path.c_str(), &st) == 0 && st.st_dev == vmSocket.dev &&
        st.st_ino == vmSocket.ino) {
        unlink(vmSocket.path.c_str());
    }
    Unlock(lock);
}

// "pipe=PATH;readyEvent=FD"
bool ParsePipeArgument(const std::string &text)
{
    size_t sep = text.rfind(";readyEvent=");
    if (text.compare(0, 5, "pipe=") != 0 || sep == std::string::npos) {
        return false;
    }
    opts.pipePath = text.substr(5, sep - 5);
    char *end = NULL;
    const char *number = text.c_str() + sep + strlen(";readyEvent=");
    long fd = strtol(number, &end, 10);
    if (*number == '\0' || *end != '\0' || fd < 0 || fd > 65535) {
        return false;
    }
    opts.readyFd = (int)fd;
    return !opts.pipePath.empty();
}

bool ParseOptions(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        return false;
    }
    opts.cfgPath = args.back();
    args.pop_back();
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        if (a == "-P") {
            opts.paused = true;
            continue;
        }
        if (a.size() != 2 || a[0] != '-' || i + 1 >= args.size()) {
            continue;
        }
        const std::string &value = args[++i];
        if (a == "-s") {
            size_t eq = value.find('=');
            opts.settings[value.substr(0, eq)] =
                eq == std::string::npos ? "" : value.substr(eq + 1);
        } else if (a == "-#") {
            ProductState_Deserialize(value.c_str());
        } else if (a == "-@" && !ParsePipeArgument(value)) {
            return false;
        }
    }
    return opts.readyFd >= 0 && fcntl(opts.readyFd, F_GETFD) != -1;
}

void Trampoline(void *, void *fn, DudoUpdateInfo *updates)
{
    reinterpret_cast<Handler>(fn)(updates);
}

DudoRet BuildTree()
{
    DudoCtxH ctx = rux.peer.ctx;
    DudoSchemaDeclState decl;
    DudoSchemaStep_Init(&decl, rux.peer.db);
    DudoSchema_DeclareVM(&decl);
    if (decl.ret < 0) {
        return decl.ret;
    }
    DudoRet ret = Dudo_SetCtxParam(ctx, DUDO_P_CALLBACK_FN, (uintptr_t)Trampoline);
    ret = ret < 0 ? ret : Dudo_PollRegister(ctx, rux.peer.poll);
    if (ret >= 0 && !KeyLocator_AllocState(NULL, NULL, &rux.klState)) {
        ret = DUDO_E_NO_MEMORY;
    }
    if (ret >= 0) {
        KeyLocator_EnableKeyCache(rux.klState);
    }
    ret = ret < 0 ? ret : Config_Start();
    ret = ret < 0 ? ret : Security_Start();
    ret = ret < 0 ? ret : Power_Start();
    ret = ret < 0 ? ret : Messages_Start();
    ret = ret < 0 ? ret : Upgrade_Start();
    ret = ret < 0 ? ret : Led_Start();
    ret = ret < 0 ? ret : Mks_Start();
    ret = ret < 0 ? ret : DnD_Start();
    ret = ret < 0 ? ret : GuestCaps_Start();
    ret = ret < 0 ? ret : SeamworkCmd_Start();
    ret = ret < 0 ? ret : StatusBar_Start();
    ret = ret < 0 ? ret : Display_Start();
    ret = ret < 0 ? ret : Status_Start();
    ret = ret < 0 ? ret : DuiModel_Start();
    ret = ret < 0 ? ret : Usb_Start();
    ret = ret < 0 ? ret : PolicyCmd_Start();
    ret = ret < 0 ? ret : FaultTolerance_Start();
    ret = ret < 0 ? ret : SharedFolders_Start();
    return ret < 0 ? ret : Snapshots_Start();
}

void OnAccept(void *)
{
    int fd = accept4(rux.listener, NULL, NULL, SOCK_CLOEXEC);
    if (fd == -1) {
        return;
    }
    if (rux.fault == "garbage") {
        static const char kGarbage[] = "\xff\xfe this is no DUDO stream \x01\x02";
        ssize_t n = write(fd, kGarbage, sizeof kGarbage);
        (void)n;
        close(fd);
        _exit(0);
    }
    NoteClientProcess(fd);
    char cnxPath[DUDO_PATH_BUF_SIZE];
    DudoRet ret = PeerServe_Publish(&rux.peer, fd, cnxPath);
    LogLine("connection: %s\n", Dudo_GetErrorText(ret));
    if (ret >= 0) {
        rux.connections.push_back(cnxPath);
    }
    // The host mounts as soon as it is connected: the next turn of the loop breaks that.
    rux.dropNow = rux.fault == "dropMounting";
}

// The hosts' DUDO connections; entries of connections that hung up are gone.
size_t HostConnections()
{
    size_t live = 0;
    for (const std::string &path : rux.connections) {
        live += Dudo_IsUnset(rux.peer.ctx, path.c_str()) == 0;
    }
    return live;
}

bool ConfigurationExists()
{
    return access(opts.cfgPath.c_str(), F_OK) == 0;
}

// Whether a process that connected as host or automation client is still there.
bool ClientProcessLives()
{
    for (pid_t pid : rux.clientProcesses) {
        if (kill(pid, 0) == 0 || errno == EPERM) {
            return true;
        }
    }
    return false;
}

int Serve()
{
    if (!PeerServe_OpenDb(&rux.peer)) {
        LogLine("cannot create the database\n");
        return 1;
    }
    DudoRet ret = BuildTree();
    if (ret < 0) {
        LogLine("cannot build the tree: %s\n", Dudo_GetErrorText(ret));
        return 1;
    }
    rux.peer.poll->Register(rux.peer.poll, DUDO_POLL_READ, OnAccept, NULL, rux.listener);
    Automation_Serve();
    bool served = false;
    std::chrono::steady_clock::time_point poweredOnSince{};
    std::chrono::steady_clock::time_point aloneSince{};
    const std::chrono::milliseconds reconnectWait(
        atoll(Setting("ombrix.test.reconnectWaitMs", "60000").c_str()));
    for (;;) {
        Bool exit = FALSE;
        Poll_LoopTimeout(FALSE, &exit, POLL_CLASS_MAIN,
                         Snapshots_Pending() || Upgrade_Pending() || Status_Pending() ||
                                 GuestTools_Pending() || Devices_Pending() || Led_Pending() ||
                                 Power_Pending()
                             ? 10000
                             : 100000);
        if (rux.dropNow) {
            LogLine("dropping the connection while mounting\n");
            return 0;
        }
        if (rux.stopped) {
            LogLine("stopped; leaving\n");
            return 0;
        }
        Snapshots_RunPending();
        Upgrade_RunPending();
        Status_RunPending();
        GuestTools_RunPending();
        Devices_RunPending();
        Led_RunPending();
        Power_RunPending();
        Recording_RunPending();
        size_t hosts = HostConnections();
        size_t live = hosts + Automation_Sessions();
        served |= live > 0;
        // The break comes two seconds after the power-on, so that the host has finished
        // mounting and sees the VM online first.
        bool on = live > 0 && Power_ExecState() == "poweredOn";
        if (!on) {
            poweredOnSince = {};
        } else if (poweredOnSince == std::chrono::steady_clock::time_point{}) {
            poweredOnSince = std::chrono::steady_clock::now();
        }
        if (rux.fault == "dropOnline" && on &&
            std::chrono::steady_clock::now() - poweredOnSince > std::chrono::seconds(2)) {
            LogLine("dropping the connection while online\n");
            return 0;
        }
        // A VM that ran and stopped has nothing left to run: once its hosts have let it go it
        // leaves, and the automation clients still connected see their sockets close.
        if (served && hosts == 0 && Power_Stopped()) {
            LogLine("stopped and no host left; leaving\n");
            return 0;
        }
        // A running or fast-suspended VM waits for a client to reach it again: for a minute at
        // most, while its configuration is there and, when it runs, while one of the processes
        // that were its clients lives on. A VM that never ran has nothing left to serve.
        bool alone = served && live == 0;
        if (!alone) {
            aloneSince = {};
        } else if (aloneSince == std::chrono::steady_clock::time_point{}) {
            aloneSince = std::chrono::steady_clock::now();
        }
        bool waited = std::chrono::steady_clock::now() - aloneSince > reconnectWait;
        std::string state = Power_ExecState();
        bool waits = !waited && ConfigurationExists() &&
                     (state == "fastSuspended" || (state == "poweredOn" && ClientProcessLives()));
        if (alone && !waits) {
            LogLine("no connection left; leaving\n");
            return 0;
        }
    }
}

void WriteEnvironment(const std::string &path)
{
    int count = 0;
    while (environ[count] != NULL) {
        count++;
    }
    PeerServe_WriteArgv(path.c_str(), count, environ);
}

int Main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    Recording_Start();
    if (!ParseOptions(argc, argv)) {
        fprintf(stderr,
                "ombrix-rux: usage: ombrix-rux [-s key=value]... -@ "
                "\"pipe=PATH;readyEvent=FD\" CONFIG\n");
        return 1;
    }
    AddConfigurationSettings();
    std::string argvLog = Setting("ombrix.test.argvLog");
    if (!argvLog.empty()) {
        PeerServe_WriteArgv(argvLog.c_str(), argc, argv);
    }
    std::string envLog = Setting("ombrix.test.envLog");
    if (!envLog.empty()) {
        WriteEnvironment(envLog);
    }
    rux.fault = Setting("ombrix.test.fault");
    size_t slash = opts.cfgPath.rfind('/');
    rux.logPath =
        (slash == std::string::npos ? "." : opts.cfgPath.substr(0, slash)) + "/ombrix.log";
    LogLine("started for %s%s\n", opts.cfgPath.c_str(), opts.paused ? " (paused)" : "");
    // The signals the process started with blocked, as its launcher left them.
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, NULL, &blocked);
    int blockedCount = 0;
    for (int sig = 1; sig < NSIG; sig++) {
        blockedCount += sigismember(&blocked, sig) == 1;
    }
    LogLine("process %d parent %d session %d blocked %d\n", (int)getpid(), (int)getppid(),
            (int)getsid(0), blockedCount);
    if (rux.fault == "exit1") {
        return 1;
    }
    if (rux.fault == "exitBeforeReady") {
        return 0;
    }
    if (rux.fault != "noListen") {
        rux.listener = ListenAtVMSocket(opts.pipePath);
        if (rux.listener == -1) {
            LogLine("cannot listen at %s: %s\n", opts.pipePath.c_str(), strerror(errno));
            return 1;
        }
        Automation_Start();  // without it the VM still serves its tree
        GuestTools_Start();
    }
    // The byte only once the socket listens: the host connects as soon as it reads it.
    char byte = 1;
    ssize_t n = write(opts.readyFd, &byte, 1);
    close(opts.readyFd);
    if (n != 1) {
        // The host gave up on the start: nothing of this process stays behind.
        RemoveVMSocketName();
        Automation_Stop();
        return 1;
    }
    if (rux.fault == "noListen") {
        return 0;
    }
    // The VM process's own configuration mode, which also starts the disk library.
    Snapshot_Init(TRUE);
    int status = Serve();
    RemoveVMSocketName();
    Automation_Stop();
    Security_Stop();
    KeyLocator_FreeState(rux.klState);
    Snapshot_Exit();
    return status;
}

}  // namespace

}  // namespace rux

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "--console") == 0) {
        return rux::ConsoleService_Main(argc, argv);
    }
    return rux::Main(argc, argv);
}
