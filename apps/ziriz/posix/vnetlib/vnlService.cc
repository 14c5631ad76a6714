// The service daemons of a vnet: pid files, status, stop, start through fork and exec with a
// status pipe, and restart.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file.h"
#include "hostinfo.h"
#include "locations.h"
#include "strutil.h"
#include "utilMisc.h"
#include "vnetlibInt.h"

namespace {

enum PidFileForm { PID_BY_NUMBER, PID_BY_NAME, PID_PLAIN };

struct ServiceInfo {
    ServiceName id;
    const char *desc;
    VnetConfigOption option;
    const char *executable;  // NULL: no daemon of its own
    const char *programKey;  // answer naming the pid file's base; NULL: always the default
    const char *defaultBase;
    PidFileForm form;
};

const ServiceInfo kServices[] = {
    {VNET_SERVICE_BRIDGE, "Bridge", VNET_OPTION_BRIDGE, NULL, "BRIDGE_PROGRAM", "ziriz-bridge",
     PID_BY_NUMBER},
    {VNET_SERVICE_NETIFUP, "Netifup", VNET_OPTION_HOSTONLY_ADAPTER, "ziriz-netifup", NULL,
     "ziriz-netif", PID_BY_NAME},
    {VNET_SERVICE_DHCP, "DHCP", VNET_OPTION_DHCP, "ziriz-dhcpd", "DHCP_PROGRAM", "ziriz-dhcpd",
     PID_BY_NAME},
    {VNET_SERVICE_NAT, "NAT", VNET_OPTION_NAT, "ziriz-natd", "NAT_PROGRAM", "ziriz-natd",
     PID_BY_NAME},
    {VNET_SERVICE_NETDETECT, "Netdetect", VNET_OPTION_UNKNOWN, "ziriz-detect",
     "NETDETECT_PROGRAM", "ziriz-detect", PID_PLAIN},
};

const uint32 kPidMax = 2147483647u;
const VmTimeType kStopWaitUs = 3000000;
const useconds_t kStopPollUs = 50000;
const int kStatusWaitMs = 30000;
const size_t kMaxArgs = 16;

const ServiceInfo *FindService(ServiceName service)
{
    for (const ServiceInfo &info : kServices) {
        if (info.id == service) {
            return &info;
        }
    }
    return NULL;
}

const char *Answer(const char *key)
{
    const char *value;
    return netCfgDB != NULL && VNLNetCfgGetAnswerString(NULL, key, &value) ? value : NULL;
}

// A program answer names a file in the run folder: a plain name only.
bool IsPlainName(const char *name)
{
    if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        return false;
    }
    for (const char *p = name; *p != '\0'; p++) {
        if (*p == '/' || (unsigned char)*p < 0x20 || *p == 0x7f) {
            return false;
        }
    }
    return true;
}

std::string HostPath(const std::string &macPath)
{
    char *path = Location_HostPath(macPath.c_str());
    std::string result = path == NULL ? "" : path;
    free(path);
    return result;
}

// The run folder as a Mac path: an absolute "RUNDIR" answer without ".." parts, or the default.
std::string RunDir(void)
{
    const char *dir = Answer("RUNDIR");
    if (dir != NULL && dir[0] == '/' && !File_HasDotDotComponent(dir)) {
        return dir;
    }
    if (dir != NULL) {
        VNLLog(LOG_WRN, "VNLGetPidFilename", "Ignoring RUNDIR value: %s", dir);
    }
    return VNL_DEFAULT_RUN_DIR;
}

// The folder of the daemons named by an absolute "BINDIR" answer without ".." parts.
bool ConfiguredBinDir(std::string *dir)
{
    const char *answer = Answer("BINDIR");
    if (answer != NULL && answer[0] == '/' && !File_HasDotDotComponent(answer)) {
        *dir = answer;
        return true;
    }
    if (answer != NULL) {
        VNLLog(LOG_WRN, "VNLServiceStart", "Ignoring BINDIR value: %s", answer);
    } else {
        VNLLog(LOG_INFO2, "VNLServiceStart", "Cannot find BINDIR value in Vnet Config");
    }
    return false;
}

std::string PidBase(const ServiceInfo &info)
{
    if (info.programKey == NULL) {
        return info.defaultBase;
    }
    const char *program = Answer(info.programKey);
    if (program == NULL) {
        VNLLog(LOG_INFO2, "VNLGetPidFilename", "Cannot find %s value in Vnet Config",
               info.programKey);
        return info.defaultBase;
    }
    if (!IsPlainName(program)) {
        VNLLog(LOG_WRN, "VNLGetPidFilename", "Ignoring %s value: %s, not a plain program name",
               info.programKey, program);
        return info.defaultBase;
    }
    return program;
}

// A daemon's program: in the "BINDIR" folder when one is set, else in the configuration
// folder, else beside the tool in the installed tree it lies in, else (a tool of the build
// tree) where the build put it.
std::string ExecutablePath(const ServiceInfo &info)
{
    std::string name = info.executable != NULL ? info.executable : PidBase(info);
    std::string dir;
    if (ConfiguredBinDir(&dir)) {
        return dir + "/" + name;
    }
    std::string installed = HostPath(VNLGetConfigDir()) + "/" + name;
    if (access(installed.c_str(), X_OK) == 0) {
        return installed;
    }
    if (char *tree = Location_InstalledPath(VNL_DAEMONS_TREE_DIR)) {
        std::string inTree = std::string(tree) + "/" + name;
        free(tree);
        return access(inTree.c_str(), X_OK) == 0 ? inTree : installed;
    }
#ifdef VNL_BUILD_DAEMONS_DIR
    std::string built = std::string(VNL_BUILD_DAEMONS_DIR) + "/" + name;
    if (access(installed.c_str(), X_OK) != 0 && access(built.c_str(), X_OK) == 0) {
        return built;
    }
#endif
    return installed;
}

enum ProcessState { PROCESS_GONE, PROCESS_OURS, PROCESS_OTHER, PROCESS_ERROR };

bool ProcAvailable(void)
{
    return access("/proc/self/stat", F_OK) == 0;
}

// Whether pid is a zombie (or dead); false when that cannot be told.
bool IsZombie(pid_t pid)
{
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE *f = fopen(path.c_str(), "re");
    if (f == NULL) {
        return false;
    }
    char buf[512];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    const char *close = strrchr(buf, ')');
    return close != NULL && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X');
}

// Whether the process runs the service's executable (compared after resolving links).
bool RunsExecutable(pid_t pid, const std::string &executable)
{
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char actual[PATH_MAX];
    ssize_t n = readlink(link.c_str(), actual, sizeof actual - 1);
    if (n < 0) {
        return false;
    }
    actual[n] = '\0';
    char expected[PATH_MAX];
    if (realpath(executable.c_str(), expected) == NULL) {
        snprintf(expected, sizeof expected, "%s", executable.c_str());
    }
    return strcmp(actual, expected) == 0;
}

// What a pid of a pid file is now: our daemon, gone (also a zombie), another program's
// process, or a failed probe (errno set).
ProcessState Probe(pid_t pid, const std::string &executable)
{
    if (kill(pid, 0) != 0) {
        return errno == ESRCH ? PROCESS_GONE : PROCESS_ERROR;
    }
    if (!ProcAvailable()) {
        return PROCESS_OURS;
    }
    if (IsZombie(pid)) {
        return PROCESS_GONE;
    }
    return RunsExecutable(pid, executable) ? PROCESS_OURS : PROCESS_OTHER;
}

bool RemovePidFile(const char *path)
{
    if (unlink(path) != 0 && errno != ENOENT) {
        VNLLog(LOG_ERR, "VNLServiceStop", "Cannot delete File: %s because of: %s", path,
               strerror(errno));
        return false;
    }
    return true;
}

// Waits after SIGTERM; SIGKILL once 3 seconds have passed. False when the daemon still runs.
bool WaitForExit(pid_t pid, const ServiceInfo &info, const std::string &executable)
{
    VmTimeType start;
    Hostinfo_GetTimeOfDay(&start);
    bool killed = false;
    for (;;) {
        usleep(kStopPollUs);
        ProcessState state = Probe(pid, executable);
        if (state == PROCESS_GONE || state == PROCESS_OTHER) {
            VNLLog(LOG_INFO, "VNLServiceStop", "Successfully killed %s service daemon, pid: %ld",
                   info.desc, (long)pid);
            return true;
        }
        VmTimeType now;
        Hostinfo_GetTimeOfDay(&now);
        if (!killed && now - start > kStopWaitUs) {
            VNLLog(LOG_INFO, "VNLServiceStop",
                   "Timeout expired while waiting for %s service daemon, pid: %ld to quit",
                   info.desc, (long)pid);
            kill(pid, SIGKILL);
            killed = true;
        } else if (killed && now - start > 2 * kStopWaitUs) {
            VNLLog(LOG_ERR, "VNLServiceStop", "%s service daemon, pid: %ld, still runs after SIGKILL",
                   info.desc, (long)pid);
            return false;
        }
    }
}

// Writes text with write(2) only: safe between fork and exec.
void WriteRaw(int fd, const char *text)
{
    size_t len = strlen(text);
    while (len > 0) {
        ssize_t n = write(fd, text, len);
        if (n <= 0) {
            return;
        }
        text += n;
        len -= n;
    }
}

void WriteErrno(int fd, int error)
{
    char digits[16];
    char *p = digits + sizeof digits - 1;
    *p = '\0';
    do {
        *--p = (char)('0' + error % 10);
        error /= 10;
    } while (error > 0 && p > digits);
    WriteRaw(fd, p);
    WriteRaw(fd, "\n");
}

struct ChildLines {
    char started[256];
    char execFailed[512];  // without its error number
};

// The daemons' fixed environment: the system's PATH and the product's host root.
std::vector<std::string> DaemonEnvironment(void)
{
    std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    const char *root = getenv("OMBRIX_ROOT");
    if (root != NULL) {
        env.push_back(std::string("OMBRIX_ROOT=") + root);
    }
    return env;
}

// The child's side: only descriptor calls, the signal mask, write(2) and exec.
[[noreturn]] void RunChild(int logFd, int readFd, int writeFd, const char *path, char **argv,
                           char **envp, const ChildLines &lines)
{
    if (logFd >= 0) {
        close(STDOUT_FILENO);
        close(STDERR_FILENO);
        dup2(logFd, STDERR_FILENO);
        dup2(logFd, STDOUT_FILENO);
        if (logFd > STDERR_FILENO) {
            close(logFd);
        }
    }
    close(readFd);
    fcntl(writeFd, F_SETFD, 0);
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_UNBLOCK, &all, NULL);
    WriteRaw(STDERR_FILENO, lines.started);
    execve(path, argv, envp);
    int error = errno;
    if (lines.execFailed[0] != '\0') {
        WriteRaw(STDERR_FILENO, lines.execFailed);
        WriteErrno(STDERR_FILENO, error);
    }
    _exit(1);
}

// The daemon's arguments after its path; false when one of them cannot be made.
bool DaemonArguments(int vnet, const ServiceInfo &info, int statusFd,
                     std::vector<std::string> *args)
{
    char *pidFile = NULL;
    if (!VNLGetPidFilename(vnet, info.id, &pidFile, NULL)) {
        VNLLog(LOG_ERR, "VNLServiceStart", "Memory allocation error");
        return false;
    }
    std::string pid = pidFile;
    free(pidFile);
    char vnetName[20];
    VNLConvVnetNumToName(vnet, vnetName);
    auto file = [vnet](TypeOfFile type, std::string *out) {
        char path[VNL_MAX_PATH * 2];
        if (!VNLGetFileName(vnet, type, path, sizeof path)) {
            VNLLog(LOG_ERR, "VNLServiceStart", "Memory allocation error");
            return false;
        }
        *out = path;
        return true;
    };
    std::string fd = std::to_string(statusFd);
    std::string a, b;
    switch (info.id) {
        case VNET_SERVICE_NETIFUP: {
            char adapter[VNL_ADAPTER_NAME_LEN];
            if (!VNLGetVnetVirtAdapter(vnet, adapter, sizeof adapter)) {
                VNLLog(LOG_ERR, "VNLServiceStart", "Cannot obtain virtual adapter name");
                return false;
            }
            if (!file(ZIRIZ_DEVICE, &a)) {
                return false;
            }
            *args = {"-s", fd, "-d", pid, a, adapter};
            return true;
        }
        case VNET_SERVICE_DHCP:
            if (!file(DHCPCONFIG_FILE, &a) || !file(DHCP_LEASES, &b)) {
                return false;
            }
            *args = {"-s", fd, "-cf", a, "-lf", b, "-pf", pid, vnetName};
            return true;
        case VNET_SERVICE_NAT:
            if (!file(NATMAC_FILE, &a) || !file(NATCONFIG_FILE, &b)) {
                return false;
            }
            *args = {"-s", fd, "-d", pid, "-m", a, "-c", b};
            return true;
        case VNET_SERVICE_NETDETECT:
            *args = {"-s", fd, "-d", pid};
            return true;
        default:
            return false;
    }
}

// Reads the daemon's two-byte status; false when it closed the pipe without one.
bool ReadStatus(int fd)
{
    unsigned char value[2] = {0, 0};
    size_t got = 0;
    while (got < sizeof value) {
        struct pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, kStatusWaitMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            VNLLog(LOG_WRN, "VNLServiceStart", "Daemon process did not report status in %d ms",
                   kStatusWaitMs);
            break;
        }
        ssize_t n = read(fd, value + got, sizeof value - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            VNLLog(LOG_ERR, "VNLServiceStart", "read() failed, error: %s", strerror(errno));
            return false;
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    if (got == 0) {
        VNLLog(LOG_WRN, "VNLServiceStart", "Daemon process did not report status, returning failure");
        return false;
    }
    uint16 status;
    memcpy(&status, value, sizeof status);
    VNLLog(LOG_INFO, "VNLServiceStart", "Child process wrote status value: %u", status);
    return true;
}

bool ForkDaemon(const std::string &path, const std::vector<std::string> &args, int pipeFds[2])
{
    std::vector<char *> argv;
    argv.push_back((char *)path.c_str());
    for (const std::string &arg : args) {
        argv.push_back((char *)arg.c_str());
    }
    argv.resize(kMaxArgs, NULL);
    std::vector<std::string> env = DaemonEnvironment();
    std::vector<char *> envp;
    for (std::string &entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(NULL);
    VNLLog(LOG_INFO, "VNLServiceStart", "Fork and exec command: %s", path.c_str());
    for (size_t i = 0; i < argv.size() && argv[i] != NULL; i++) {
        VNLLog(LOG_INFO, "VNLServiceStart", "Argument: %u, %s", (unsigned)i, argv[i]);
    }
    VNLLog(LOG_INFO2, "VNLServiceStart", "Attempting to fork a child for the service daemon");
    ChildLines lines;
    VNLFormatLogLine(LOG_INFO, "VNLServiceStart", lines.started, sizeof lines.started,
                     "Child process started");
    if (VNLFormatLogLine(LOG_ERR, "VNLServiceStart", lines.execFailed, sizeof lines.execFailed,
                         "exec(): Error while starting daemon: %s, error: ", path.c_str())) {
        lines.execFailed[strlen(lines.execFailed) - 1] = '\0';  // the error number follows
    }
    int logFd = vnlContext.log != NULL ? fileno(vnlContext.log) : -1;
    if (logFd < 0) {
        VNLLog(LOG_ERR, "VNLServiceStart", "No log file descriptor for the daemon's output");
    }
    fflush(NULL);
    pid_t child = fork();
    if (child < 0) {
        VNLLog(LOG_ERR, "VNLServiceStart",
               "fork(): Error while forking child to start daemon: %s, error: %s", path.c_str(),
               strerror(errno));
        return false;
    }
    if (child == 0) {
        RunChild(logFd, pipeFds[0], pipeFds[1], path.c_str(), argv.data(), envp.data(), lines);
    }
    close(pipeFds[1]);
    pipeFds[1] = -1;
    VNLLog(LOG_INFO, "VNLServiceStart",
           "Successfully forked off child process to start daemon: %s, pid: %d, waiting for child to complete",
           path.c_str(), (int)child);
    pid_t waited;
    do {
        waited = waitpid(child, NULL, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        VNLLog(LOG_WRN, "VNLServiceStart", "waitpid() reported pid: %d, reported error: %s",
               (int)waited, strerror(errno));
    } else {
        VNLLog(LOG_INFO, "VNLServiceStart", "waitpid() reported pid: %d, reported error: %s",
               (int)waited, "none");
    }
    return ReadStatus(pipeFds[0]);
}

// A pipe whose ends lie above the standard descriptors, both closed on exec.
bool OpenStatusPipe(int fds[2])
{
    if (pipe2(fds, O_CLOEXEC) != 0) {
        VNLLog(LOG_ERR, "VNLServiceStart", "pipe(): error: %s", strerror(errno));
        return false;
    }
    for (int i = 0; i < 2; i++) {
        if (fds[i] <= STDERR_FILENO) {
            int moved = fcntl(fds[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            close(fds[i]);
            fds[i] = moved;
        }
    }
    if (fds[0] < 0 || fds[1] < 0) {
        VNLLog(LOG_ERR, "VNLServiceStart", "pipe(): error: %s", strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

const char *VNLLookupDescStringForServiceID(ServiceName service)
{
    const ServiceInfo *info = FindService(service);
    return info != NULL ? info->desc : "";
}

VnetConfigOption VNLLookupConfigOptionForServiceID(ServiceName service)
{
    const ServiceInfo *info = FindService(service);
    return info != NULL ? info->option : VNET_OPTION_UNKNOWN;
}

Bool VNLGetPidFilename(int vnet, ServiceName service, char **path, const char **desc)
{
    const ServiceInfo *info = FindService(service);
    if (info == NULL) {
        VNLLog(LOG_ERR, __func__, "Invalid service name: %d", (int)service);
        return FALSE;
    }
    std::string dir = RunDir();
    std::string base = PidBase(*info);
    std::string name;
    switch (info->form) {
        case PID_BY_NUMBER:
            name = dir + "/" + base + "-" + std::to_string(vnet) + ".pid";
            break;
        case PID_BY_NAME:
            name = dir + "/" + base + "-ziriz" + std::to_string(vnet) + ".pid";
            break;
        case PID_PLAIN:
            name = dir + "/" + base + ".pid";
            break;
    }
    *path = Location_HostPath(name.c_str());
    if (*path == NULL) {
        VNLLog(LOG_ERR, __func__, "Memory allocation error, n: %u, p: %p",
               (unsigned)name.size() + 1, (void *)NULL);
        return FALSE;
    }
    if (desc != NULL) {
        *desc = info->desc;
    }
    return TRUE;
}

pid_t VNLExtractPidFromFile(const char *path, Bool *fileDoesNotExist)
{
    *fileDoesNotExist = FALSE;
    FILE *f = fopen(path, "re");
    if (f == NULL) {
        VNLLog(LOG_INFO, __func__, "Could not open the PID file: %s, error: %s", path,
               strerror(errno));
        *fileDoesNotExist = TRUE;
        return 0;
    }
    pid_t pid = VNLReadPidFromStream(f);
    fclose(f);
    return pid;
}

pid_t VNLReadPidFromStream(FILE *stream)
{
    char *line = NULL;
    size_t count = 0;
    uint32 value = 0;
    bool ok = StdIO_ReadNextLine(stream, &line, 256, &count) == StdIO_Success &&
              line[0] != '\0' && line[0] != '-' && line[0] != '+' &&
              StrUtil_StrToUint(&value, line);
    free(line);
    if (!ok || value > kPidMax || value <= 1) {
        return 0;
    }
    return (pid_t)value;
}

uint32 VNLServiceStatus(int vnet, ServiceName service)
{
    VNLFunctionFrame frame(__func__, __LINE__);
    uint32 state = VNL_SERVICE_STATUS_UNKNOWN;
    char *pidFile = NULL;
    const char *desc = "";
    if (VNLGetPidFilename(vnet, service, &pidFile, &desc)) {
        Bool missing;
        pid_t pid = VNLExtractPidFromFile(pidFile, &missing);
        if (pid == 0) {
            VNLLog(LOG_INFO, __func__, "Could not extract PID of %s", desc);
            state = missing ? VNL_SERVICE_STATUS_STOPPED : VNL_SERVICE_STATUS_UNKNOWN;
        } else {
            switch (Probe(pid, ExecutablePath(*FindService(service)))) {
                case PROCESS_OURS:
                    VNLLog(LOG_INFO2, __func__, "Successfully tracked %s daemon on vnet: %d, pid: %ld",
                           desc, vnet, (long)pid);
                    state = VNL_SERVICE_STATUS_RUNNING;
                    break;
                case PROCESS_GONE:
                case PROCESS_OTHER:
                    VNLLog(LOG_WRN, __func__, "pid: %ld for %s service daemon on vnet: %d is stale",
                           (long)pid, desc, vnet);
                    state = VNL_SERVICE_STATUS_STOPPED;
                    break;
                case PROCESS_ERROR:
                    VNLLog(LOG_ERR, __func__, "kill(): failed for pid: %ld, error: %s", (long)pid,
                           strerror(errno));
                    break;
            }
        }
    }
    free(pidFile);
    return state;
}

Bool VNLServiceStop(int vnet, ServiceName service)
{
    VNLFunctionFrame frame(__func__, __LINE__);
    Bool result = FALSE;
    char *pidFile = NULL;
    const char *desc = "";
    if (VNLGetPidFilename(vnet, service, &pidFile, &desc)) {
        const ServiceInfo &info = *FindService(service);
        std::string executable = ExecutablePath(info);
        Bool missing;
        pid_t pid = VNLExtractPidFromFile(pidFile, &missing);
        if (pid == 0) {
            VNLLog(LOG_WRN, __func__, "Could not extract PID of %s", desc);
            result = missing;
        } else {
            ProcessState state = Probe(pid, executable);
            bool gone = state == PROCESS_GONE || state == PROCESS_OTHER;
            bool stopped = true;
            if (!gone && kill(pid, SIGTERM) == 0) {
                stopped = WaitForExit(pid, info, executable);
            } else if (gone || errno == ESRCH) {
                VNLLog(LOG_INFO, __func__, "%s service daemon does not seem to be running, pid: %ld",
                       desc, (long)pid);
            } else {
                VNLLog(LOG_ERR, __func__, "Sending term failed for %s service daemon, pid: %ld, error: %s",
                       desc, (long)pid, strerror(errno));
                kill(pid, SIGKILL);
            }
            // A daemon that outlived SIGKILL keeps its pid file: it still runs.
            result = stopped && RemovePidFile(pidFile);
        }
    }
    free(pidFile);
    return result;
}

std::string VNLServiceExecutable(ServiceName service)
{
    const ServiceInfo *info = FindService(service);
    return info == NULL || info->executable == NULL ? "" : ExecutablePath(*info);
}

Bool VNLServiceStart(int vnet, ServiceName service)
{
    VNLFunctionFrame frame(__func__, __LINE__);
    Bool result = FALSE;
    const ServiceInfo *info = FindService(service);
    int fds[2] = {-1, -1};
    if (!OpenStatusPipe(fds)) {
        // logged
    } else if (service == VNET_SERVICE_BRIDGE) {
        VNLLog(LOG_ERR, __func__, "Memory allocation error");
    } else if (info == NULL) {
        VNLLog(LOG_ERR, __func__, "Invalid service name %d", (int)service);
    } else {
        std::vector<std::string> args;
        if (DaemonArguments(vnet, *info, fds[1], &args)) {
            result = ForkDaemon(ExecutablePath(*info), args, fds);
        }
    }
    for (int fd : fds) {
        if (fd >= 0) {
            close(fd);
        }
    }
    return result;
}

Bool VNLRestartService(int vnet, ServiceName service, Bool *running, Bool *restarted,
                       Bool forceful)
{
    if (service < VNET_SERVICE_BRIDGE || service > VNET_SERVICE_NAT) {
        VNLLog(LOG_ERR, __func__, "Unknown service: %d", (int)service);
        return FALSE;
    }
    uint32 state = VNLServiceStatus(vnet, service);
    if (state == VNL_SERVICE_STATUS_UNKNOWN) {
        VNLLog(LOG_ERR, __func__, "Cannot determine status of service: %u on vnet: %d",
               (unsigned)service, vnet);
        return FALSE;
    }
    if (state == VNL_SERVICE_STATUS_RUNNING) {
        if (running != NULL) {
            *running = TRUE;
        }
        if (!VNLServiceStop(vnet, service)) {
            VNLLog(LOG_ERR, __func__, "Failed to stop service: %u for vnet: %d", (unsigned)service,
                   vnet);
            return FALSE;
        }
    } else {
        VNLLog(LOG_INFO2, __func__, "Service: %u is not running on vnet: %d", (unsigned)service,
               vnet);
        if (running != NULL) {
            *running = FALSE;
        }
        if (!forceful) {
            return TRUE;
        }
    }
    if (!VNLVnetIsOptionConfigured(vnet, VNLLookupConfigOptionForServiceID(service))) {
        VNLLog(LOG_INFO2, __func__,
               "Service: %u could not be restarted since it is not configured for vnet: %d",
               (unsigned)service, vnet);
        if (restarted != NULL) {
            *restarted = FALSE;
        }
        return TRUE;
    }
    if (!VNLServiceStart(vnet, service)) {
        VNLLog(LOG_ERR, __func__, "Failed to start service: %u for vnet: %d", (unsigned)service,
               vnet);
        return FALSE;
    }
    if (restarted != NULL) {
        *restarted = TRUE;
    }
    return TRUE;
}
