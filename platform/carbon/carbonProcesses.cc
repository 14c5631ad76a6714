/*
 * Identifies a process by its pid together with its start tick, so that a reused pid is not
 * mistaken for the process that had it before. On top of that it keeps a table of registered
 * applications shared between processes: a private folder with one small text file per process and
 * one more naming the front process. Readers check each number against /proc before using it, and
 * listing the table deletes the files of ended processes. Files are replaced by rename, so no lock
 * is needed between processes.
 */
#include "carbonProcesses.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "file.h"
#include "locations.h"

namespace {

// The start tick of a running process from "/proc/<pid>/stat" (field 22, counted after the
// command name, which may itself hold spaces and parentheses).
bool StartTick(pid_t pid, uint64 *tick)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE *f = fopen(path, "re");
    if (f == NULL) {
        return false;
    }
    char buf[1024];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    // Searching for the last parenthesis handles names that contain one: for "41 (a) b) S 1 ..."
    // it leaves " S 1 ...", where the first would leave " b) S 1 ...".
    const char *p = strrchr(buf, ')');
    if (p == NULL) {
        return false;
    }
    p++;
    // A process that ended and waits to be reaped (state "Z", or "X" while it goes) runs no
    // more.
    while (*p == ' ') {
        p++;
    }
    if (*p == 'Z' || *p == 'X') {
        return false;
    }
    // Fields 3 to 21 come first.
    for (int field = 3; field <= 22; field++) {
        while (*p == ' ') {
            p++;
        }
        if (*p == '\0') {
            return false;
        }
        if (field == 22) {
            char *end = NULL;
            *tick = strtoull(p, &end, 10);
            // strtoull leaves end at p when there were no digits, which counts as a failure.
            return end != p;
        }
        p = strchr(p, ' ');
        if (p == NULL) {
            return false;
        }
    }
    return false;
}

// The owner of a running process: the owner of its /proc folder.
bool ProcessOwner(pid_t pid, struct stat *st)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d", (int)pid);
    return stat(path, st) == 0;
}

// The calling process's number once read (0 before): only a child of fork gets another, and
// forgets it.
std::atomic<uint64> ownNumber{0};

void ForgetOwnNumber()
{
    // Relaxed order is enough here and below: the number is one self-contained word that publishes
    // no other data.
    ownNumber.store(0, std::memory_order_relaxed);
}

}  // namespace

OSErr GetCurrentProcess(ProcessSerialNumber *psn)
{
    // The static registers the handler once, before the first number can be stored, so a forked
    // child doesn't go on with its parent's number.
    static const int forgetInChild [[maybe_unused]] = pthread_atfork(NULL, NULL, ForgetOwnNumber);
    uint64 known = ownNumber.load(std::memory_order_relaxed);
    // A NULL psn falls through to GetProcessForPID, which answers paramErr.
    if (psn != NULL && known != 0) {
        *psn = ProcessSerialNumber_FromInt64(known);
        return noErr;
    }
    OSStatus found = GetProcessForPID(getpid(), psn);
    if (found == noErr) {
        ownNumber.store(ProcessSerialNumber_ToInt64(psn), std::memory_order_relaxed);
    }
    return (OSErr)found;
}

OSStatus GetProcessForPID(pid_t pid, ProcessSerialNumber *psn)
{
    uint64 tick = 0;
    if (psn == NULL || pid <= 0) {
        return paramErr;
    }
    if (!StartTick(pid, &tick)) {
        return procNotFound;
    }
    // Pid 4321 started at tick 98765 becomes high 98765, low 4321. A larger tick keeps its low 32
    // bits, which still compares equal because both sides are cut the same way. The low word is
    // never 0, so neither is the packed number, and ownNumber can use 0 for "not known".
    psn->highLongOfPSN = (uint32)tick;
    psn->lowLongOfPSN = (uint32)pid;
    return noErr;
}

OSStatus GetProcessPID(const ProcessSerialNumber *psn, pid_t *pid)
{
    ProcessSerialNumber now;
    // The upper bound keeps the cast to the signed pid_t positive.
    if (psn == NULL || pid == NULL || psn->lowLongOfPSN == 0 || psn->lowLongOfPSN > INT32_MAX) {
        return paramErr;
    }
    // Builds the number afresh from the pid. If another process has taken the pid since, its start
    // tick differs and the old number is answered with procNotFound.
    if (GetProcessForPID((pid_t)psn->lowLongOfPSN, &now) != noErr ||
        now.highLongOfPSN != psn->highLongOfPSN) {
        return procNotFound;
    }
    *pid = (pid_t)psn->lowLongOfPSN;
    return noErr;
}

uint64 ProcessSerialNumber_ToInt64(const ProcessSerialNumber *psn)
{
    // High 2 and low 5 give 0x0000000200000005. The cast must come before the shift, since
    // shifting a 32-bit value by 32 is undefined.
    return ((uint64)psn->highLongOfPSN << 32) | psn->lowLongOfPSN;
}

ProcessSerialNumber ProcessSerialNumber_FromInt64(uint64 value)
{
    return {(uint32)(value >> 32), (uint32)value};
}

OSErr SameProcess(const ProcessSerialNumber *a, const ProcessSerialNumber *b, bool *result)
{
    if (a == NULL || b == NULL || result == NULL) {
        return paramErr;
    }
    *result = a->highLongOfPSN == b->highLongOfPSN && a->lowLongOfPSN == b->lowLongOfPSN;
    return noErr;
}

OSErr KillProcess(const ProcessSerialNumber *psn)
{
    pid_t pid = 0;
    if (psn == NULL) {
        return paramErr;
    }
    OSStatus found = GetProcessPID(psn, &pid);
    if (found != noErr) {
        return (OSErr)found;
    }
    // The descriptor holds on to this process: once the start time is checked again through
    // it, the signal cannot reach another process that took the pid over.
    int fd = (int)syscall(SYS_pidfd_open, pid, 0);
    if (fd < 0) {
        return procNotFound;
    }
    OSErr result = noErr;
    struct stat st;
    // Repeats the check made before the descriptor was opened: the process could have ended in
    // between and its pid gone to another, which the descriptor would then hold.
    if (GetProcessPID(psn, &pid) != noErr) {
        result = procNotFound;
    } else if (!ProcessOwner(pid, &st) || st.st_uid != geteuid()) {
        // The owner must be the caller's effective user, so even root gets permErr for another
        // user's process.
        result = permErr;
    } else if (syscall(SYS_pidfd_send_signal, fd, SIGKILL, NULL, 0) != 0) {
        // ESRCH means the process ended after the checks above.
        result = errno == ESRCH ? procNotFound : permErr;
    }
    close(fd);
    return result;
}

namespace {

const char kTableName[] = "ombrix-processes";
const char kFrontName[] = "front";

// The table's private folder in the user's scope, made when missing; empty when none can be had.
std::string TableFolder()
{
    char *scope = Location_UserScope(TRUE);
    if (scope == NULL) {
        return "";
    }
    std::string folder = std::string(scope) + "/" + kTableName;
    free(scope);
    return File_EnsurePrivateDirectory(folder.c_str(), 0700) ? folder : "";
}

std::string EntryName(const ProcessSerialNumber &psn)
{
    // The pid comes first, as in "4321-98765"; TableEntries parses the names in the same order.
    return std::to_string(psn.lowLongOfPSN) + "-" + std::to_string(psn.highLongOfPSN);
}

// Writes the text to a fresh file and moves it to name in the folder.
bool PutFile(const std::string &folder, const std::string &name, const std::string &text)
{
    // The leading dot makes TableEntries pass over a file still being written, and the pid keeps
    // two processes from sharing a temporary name. The rename then swaps the whole file in, so a
    // reader sees the old text or the new, never a part.
    std::string temporary = folder + "/." + name + "." + std::to_string(getpid()) + ".new";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // A short write counts as a failure, so a truncated file is never moved into place.
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    // close stands first in the expression so that the descriptor is closed even when the write
    // failed.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary.c_str(), (folder + "/" + name).c_str()) == 0;
    if (!ok) {
        unlink(temporary.c_str());
    }
    return ok;
}

bool GetFile(const std::string &path, std::string *text)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buf[4096];
    ssize_t n;
    text->clear();
    // The limit is tested after each read, so n tells the outcome: 0 at the end of the file,
    // negative on an error, positive when the file goes on past the limit. A file of 65536 bytes
    // read in full blocks passes; one byte more makes this false.
    while ((n = read(fd, buf, sizeof buf)) > 0 && text->size() < 65536) {
        text->append(buf, n);
    }
    close(fd);
    return n == 0;
}

struct Entry {
    ProcessSerialNumber psn;
    ProcessApplicationInfo info;
};

// One "key=value" a line; unknown keys are passed over.
bool ParseEntry(const std::string &text, ProcessApplicationInfo *info)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            return false;  // cut short
        }
        std::string line = text.substr(start, end - start);
        // Splits at the first '=', so a value may hold more of them: "BundlePath=/a=b" gives
        // "/a=b". A line without one becomes a key with an empty value.
        size_t eq = line.find('=');
        std::string key = line.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
        if (key == "CFBundleIdentifier") {
            info->bundleIdentifier = value;
        } else if (key == "BundlePath") {
            info->bundlePath = value;
        } else if (key == "LSUIElement") {
            info->uiElement = value == "1";
        } else if (key == "LSBackgroundOnly") {
            info->backgroundOnly = value == "1";
        }
        start = end + 1;
    }
    return true;
}

// The running processes of the table in the order they started; entries of ended ones go.
std::vector<Entry> TableEntries()
{
    std::vector<Entry> entries;
    std::string folder = TableFolder();
    DIR *dir = folder.empty() ? NULL : opendir(folder.c_str());
    if (dir == NULL) {
        return entries;
    }
    while (struct dirent *d = readdir(dir)) {
        unsigned long pid = 0, tick = 0;
        char extra;
        // The %c catches trailing text: "12-34" converts two items and is taken, "12-34x" converts
        // three and is skipped. The front file's name converts none, so it is skipped too.
        if (d->d_name[0] == '.' || sscanf(d->d_name, "%lu-%lu%c", &pid, &tick, &extra) != 2) {
            continue;
        }
        Entry e{};
        e.psn = {(uint32)tick, (uint32)pid};
        std::string path = folder + "/" + d->d_name;
        pid_t running = 0;
        // Also fails when the pid now belongs to a later process, so an entry left by the earlier
        // one is deleted here.
        if (GetProcessPID(&e.psn, &running) != noErr) {
            unlink(path.c_str());
            continue;
        }
        std::string text;
        if (!GetFile(path, &text) || !ParseEntry(text, &e.info)) {
            // An entry that can't be read or is cut short is left out of the result, but its file
            // stays because the process still runs.
            continue;
        }
        e.info.pid = running;
        entries.push_back(e);
    }
    closedir(dir);
    // Ticks are coarse enough for two processes to share one, so the pid breaks ties.
    // GetNextProcess relies on this same order.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return std::make_pair(a.psn.highLongOfPSN, a.psn.lowLongOfPSN) <
               std::make_pair(b.psn.highLongOfPSN, b.psn.lowLongOfPSN);
    });
    return entries;
}

}  // namespace

OSStatus Carbon_RegisterApplication(pid_t pid, const char *bundleIdentifier, const char *bundlePath,
                                    bool uiElement, bool backgroundOnly)
{
    const char *id = bundleIdentifier != NULL ? bundleIdentifier : "";
    const char *path = bundlePath != NULL ? bundlePath : "";
    // A newline inside a value would end its line early, and ParseEntry would read the remainder
    // as another key.
    if (strchr(id, '\n') != NULL || strchr(path, '\n') != NULL) {
        return paramErr;
    }
    ProcessSerialNumber psn;
    // Pid 0 stands for the calling process. The number is looked up first because it names the
    // file.
    OSStatus found = GetProcessForPID(pid != 0 ? pid : getpid(), &psn);
    if (found != noErr) {
        return found;
    }
    std::string folder = TableFolder();
    std::string text = std::string("CFBundleIdentifier=") + id + "\nBundlePath=" + path +
                       "\nLSUIElement=" + (uiElement ? "1" : "0") +
                       "\nLSBackgroundOnly=" + (backgroundOnly ? "1" : "0") + "\n";
    return !folder.empty() && PutFile(folder, EntryName(psn), text) ? noErr : ioErr;
}

OSErr GetNextProcess(ProcessSerialNumber *psn)
{
    if (psn == NULL) {
        return paramErr;
    }
    auto after = std::make_pair(psn->highLongOfPSN, psn->lowLongOfPSN);
    bool start = psn->highLongOfPSN == 0 && psn->lowLongOfPSN == 0;
    // The table is read anew on each call, and the next entry is the first one greater than psn,
    // not the one after a match. The walk therefore goes on when the previous process has ended:
    // with ticks 100, 200 and 300, a caller holding 200 gets 300 even if 200 is gone. A number of
    // 0, 0 starts from the beginning.
    for (const Entry &e : TableEntries()) {
        if (start || std::make_pair(e.psn.highLongOfPSN, e.psn.lowLongOfPSN) > after) {
            *psn = e.psn;
            return noErr;
        }
    }
    return procNotFound;
}

OSErr Carbon_GetProcessInformation(const ProcessSerialNumber *psn, ProcessApplicationInfo *info)
{
    pid_t pid = 0;
    if (psn == NULL || info == NULL) {
        return paramErr;
    }
    if (GetProcessPID(psn, &pid) != noErr) {
        return procNotFound;
    }
    *info = ProcessApplicationInfo{pid, "", "", false, false};
    std::string folder = TableFolder();
    std::string text;
    if (!folder.empty() && GetFile(folder + "/" + EntryName(*psn), &text)) {
        // ParseEntry may fill some fields before it fails, so it works on a copy. A running
        // process with no entry or a broken one still gets noErr, with its pid and empty defaults.
        ProcessApplicationInfo registered = *info;
        if (ParseEntry(text, &registered)) {
            *info = registered;
        }
    }
    return noErr;
}

OSErr GetFrontProcess(ProcessSerialNumber *psn)
{
    std::string folder = TableFolder();
    std::string text;
    unsigned long high = 0, low = 0;
    if (psn == NULL) {
        return paramErr;
    }
    // The text is "high low options", the high word first, unlike the entry names. The options are
    // not read back.
    if (folder.empty() || !GetFile(folder + "/" + kFrontName, &text) ||
        sscanf(text.c_str(), "%lu %lu", &high, &low) != 2) {
        return procNotFound;
    }
    ProcessSerialNumber front = {(uint32)high, (uint32)low};
    pid_t pid = 0;
    // The file outlives the process it names, so a front process that has ended is reported as
    // procNotFound.
    if (GetProcessPID(&front, &pid) != noErr) {
        return procNotFound;
    }
    *psn = front;
    return noErr;
}

OSErr SetFrontProcessWithOptions(const ProcessSerialNumber *psn, uint32 options)
{
    pid_t pid = 0;
    if (psn == NULL) {
        return paramErr;
    }
    // The process has to be running but need not be registered in the table.
    if (GetProcessPID(psn, &pid) != noErr) {
        return procNotFound;
    }
    std::string folder = TableFolder();
    std::string text = std::to_string(psn->highLongOfPSN) + " " +
                       std::to_string(psn->lowLongOfPSN) + " " + std::to_string(options) + "\n";
    return !folder.empty() && PutFile(folder, kFrontName, text) ? noErr : ioErr;
}

OSErr SetFrontProcess(const ProcessSerialNumber *psn)
{
    return SetFrontProcessWithOptions(psn, 0);
}
