/*
 * Answers process table and driver state requests in the manner of sysctl, with the processes read
 * from a /proc-style tree. Sysctl_ProcessTable lets ReadProcesses walk the tree's numeric entries,
 * and each record comes from an entry's comm, status and, for cut names, cmdline. The parsers work
 * on text alone, so they can be run without a tree. Failed sysctl calls return -1 with errno set,
 * and sizes go both ways through the size argument: room in, bytes needed or written out. The root
 * path is shared under a mutex and the driver state is atomic.
 */
#include "sysctl.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

// Room asked beyond the present count, for processes started before the table is read.
const size_t kSpareRecords = 8;
// A status text is read up to this many bytes; its Uid line comes well before.
const size_t kStatusMax = 8192;

std::atomic<SysctlDriverState> driverState{SYSCTL_DRIVER_FREE};

std::mutex &RootLock()
{
    static std::mutex lock;
    return lock;
}

std::string &Root()
{
    static std::string root = SYSCTL_PROC_ROOT;
    return root;
}

// Returns a copy, so the path stays usable after the lock is released even if another thread sets
// a new root.
std::string ProcRoot()
{
    std::lock_guard<std::mutex> guard(RootLock());
    return Root();
}

// The file's first max bytes; false when it cannot be opened or read.
bool ReadSmallFile(const std::string &path, size_t max, std::string *text)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    text->assign(max, '\0');
    size_t have = 0;
    while (have < max) {
        const ssize_t n = read(fd, &(*text)[have], max - have);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n < 0) {
                const int saved = errno;
                close(fd);
                errno = saved;
                return false;
            }
            break;
        }
        have += (size_t)n;
    }
    close(fd);
    text->resize(have);
    return true;
}

// The kernel keeps 15 bytes of a name; a name cut there is completed from the program's
// path when that starts with it, so that names of 16 bytes read whole.
#define KERNEL_COMM_MAX 15
const size_t kCmdlineMax = 4096;

// Leaves comm as it is unless the program's name extends it. With comm "abcdefghijklmno" (15
// bytes) and a command line starting "/usr/bin/abcdefghijklmnop", the last component is 16 bytes
// and begins with comm, so it replaces it.
void CompleteComm(const std::string &base, char comm[SYSCTL_COMM_MAX + 1])
{
    std::string cmdline;
    if (strlen(comm) != KERNEL_COMM_MAX ||
        !ReadSmallFile(base + "/cmdline", kCmdlineMax, &cmdline)) {
        return;
    }
    std::string program = cmdline.substr(0, cmdline.find('\0'));
    const size_t slash = program.rfind('/');
    if (slash != std::string::npos) {
        program.erase(0, slash + 1);
    }
    if (program.size() > KERNEL_COMM_MAX && program.compare(0, KERNEL_COMM_MAX, comm) == 0) {
        Sysctl_ParseComm(program, comm);
    }
}

// A /proc entry's pid; 0 for an entry that is no process.
pid_t PidOfEntry(const char *name)
{
    // Keeps out names such as "self" as well as signs and leading blanks that strtol would accept.
    if (name[0] < '1' || name[0] > '9') {
        return 0;
    }
    char *end = nullptr;
    errno = 0;
    const long pid = strtol(name, &end, 10);
    return *end == '\0' && errno == 0 && pid > 0 && pid == (pid_t)pid ? (pid_t)pid : 0;
}

// The processes now running; false with errno when /proc cannot be listed. A process that
// ends while it is read is left out.
bool ReadProcesses(std::vector<SysctlProcess> *out)
{
    const std::string root = ProcRoot();
    DIR *dir = opendir(root.c_str());
    if (dir == nullptr) {
        return false;
    }
    while (const struct dirent *entry = readdir(dir)) {
        SysctlProcess record = {};
        record.pid = PidOfEntry(entry->d_name);
        if (record.pid == 0) {
            continue;
        }
        const std::string base = root + "/" + entry->d_name;
        std::string comm;
        std::string status;
        // One byte over SYSCTL_COMM_MAX leaves room for the newline that Sysctl_ParseComm drops.
        if (!ReadSmallFile(base + "/comm", SYSCTL_COMM_MAX + 1, &comm) ||
            !ReadSmallFile(base + "/status", kStatusMax, &status) ||
            !Sysctl_ParseStatusUid(status, &record.realUid)) {
            continue;
        }
        Sysctl_ParseComm(comm, record.comm);
        CompleteComm(base, record.comm);
        out->push_back(record);
    }
    closedir(dir);
    return true;
}

}  // namespace

int Sysctl_ProcessTable(SysctlProcess *buffer, size_t *size)
{
    if (size == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::vector<SysctlProcess> processes;
    if (!ReadProcesses(&processes)) {
        return -1;
    }
    const size_t needed = processes.size() * sizeof(SysctlProcess);
    // A null buffer asks for the size only. With 100 processes the answer is room for 108 records,
    // so that a few new ones still fit at the second call.
    if (buffer == nullptr) {
        *size = needed + kSpareRecords * sizeof(SysctlProcess);
        return 0;
    }
    // The table is read anew on every call, so it may have outgrown the buffer. Nothing is copied
    // then, and the caller can retry with the size returned.
    if (*size < needed) {
        *size = needed;
        errno = ENOMEM;
        return -1;
    }
    if (needed > 0) {
        memcpy(buffer, processes.data(), needed);
    }
    *size = needed;
    return 0;
}

int Sysctl_ByName(const char *name, void *value, size_t *size)
{
    if (name == nullptr || size == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (strcmp(name, SYSCTL_DRIVER_IN_USE) != 0) {
        errno = ENOENT;
        return -1;
    }
    const SysctlDriverState state = driverState.load();
    if (state == SYSCTL_DRIVER_UNREADABLE) {
        errno = EPERM;
        return -1;
    }
    const int inUse = state == SYSCTL_DRIVER_IN_USE_ONE ? 1 : 0;
    if (value != nullptr) {
        if (*size < sizeof inUse) {
            *size = sizeof inUse;
            errno = ENOMEM;
            return -1;
        }
        memcpy(value, &inUse, sizeof inUse);
    }
    *size = sizeof inUse;
    return 0;
}

void Sysctl_SetProcRoot(const char *path)
{
    std::lock_guard<std::mutex> guard(RootLock());
    Root() = path != nullptr ? path : SYSCTL_PROC_ROOT;
}

void Sysctl_SetDriverState(SysctlDriverState state)
{
    driverState.store(state);
}

namespace {

// The first number of a /proc/<pid>/status line of the key; false without a readable one.
bool ParseStatusNumber(const std::string &status, const char *key, unsigned long long *number)
{
    const size_t keyLength = strlen(key);
    size_t at = 0;
    while (at < status.size()) {
        size_t end = status.find('\n', at);
        if (end == std::string::npos) {
            end = status.size();
        }
        const std::string line = status.substr(at, end - at);
        at = end + 1;
        // The key must open the line. The first line that has it decides, even if its number is
        // unreadable.
        if (line.compare(0, keyLength, key) != 0) {
            continue;
        }
        const char *p = line.c_str() + keyLength;
        while (*p == ' ' || *p == '\t') {
            ++p;
        }
        // strtoull would take a minus sign and wrap "-1" to a huge value, so a digit is required
        // first.
        if (*p < '0' || *p > '9') {
            return false;
        }
        char *stop = nullptr;
        errno = 0;
        const unsigned long long value = strtoull(p, &stop, 10);
        // A Uid line holds several numbers parted by tabs, so a blank may follow the first, but
        // "12x" is refused.
        if (errno != 0 || (*stop != '\0' && *stop != ' ' && *stop != '\t')) {
            return false;
        }
        *number = value;
        return true;
    }
    return false;
}

}  // namespace

bool Sysctl_ParseStatusUid(const std::string &status, uid_t *uid)
{
    unsigned long long value = 0;
    // The cast must not change the value: 4294967296 would become 0, the root user, in a 32-bit
    // uid_t. uid is written only on success.
    if (!ParseStatusNumber(status, "Uid:", &value) || value != (uid_t)value) {
        return false;
    }
    *uid = (uid_t)value;
    return true;
}

bool Sysctl_ParseStatusParent(const std::string &status, pid_t *parent)
{
    unsigned long long value = 0;
    // The cast back widens with the sign, so 4294967295, which turns into -1 in a 32-bit pid_t,
    // compares unequal and is refused.
    if (!ParseStatusNumber(status, "PPid:", &value) || value != (unsigned long long)(pid_t)value) {
        return false;
    }
    *parent = (pid_t)value;
    return true;
}

bool Sysctl_ProcessParent(pid_t pid, pid_t *parent)
{
    std::string status;
    return pid > 0 &&
           ReadSmallFile(ProcRoot() + "/" + std::to_string(pid) + "/status", 4096, &status) &&
           Sysctl_ParseStatusParent(status, parent);
}

// Drops one trailing newline, then cuts to SYSCTL_COMM_MAX bytes; the array's extra byte takes the
// terminator. The text need not hold a newline, as when CompleteComm passes a program name.
void Sysctl_ParseComm(const std::string &text, char comm[SYSCTL_COMM_MAX + 1])
{
    size_t length = text.size();
    if (length > 0 && text[length - 1] == '\n') {
        --length;
    }
    if (length > SYSCTL_COMM_MAX) {
        length = SYSCTL_COMM_MAX;
    }
    memcpy(comm, text.data(), length);
    comm[length] = '\0';
}
