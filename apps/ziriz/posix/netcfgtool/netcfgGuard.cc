// What keeps one run of the tool safe: root, its folders, one lock around configure, start
// and stop, and a configure that completes or changes nothing.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file.h"
#include "locations.h"
#include "netcfgtool.h"

namespace {

const char kLockName[] = "netcfgtool.lock";
// The settings as they were before a configure, while it runs; "complete" is written last.
const char kSavedName[] = "networking.configuring";
const char kSavedMarker[] = "complete";
// The files of one network that a configure writes.
const char *const kNetworkFiles[] = {"dhcpd.conf", "nat.conf"};

std::string HostPath(const char *macPath)
{
    char *path = Location_HostPath(macPath);
    if (path == NULL) {
        Panic("Unrecoverable memory allocation failure\n");
    }
    std::string result = path;
    free(path);
    return result;
}

std::string ConfigDir(void)
{
    return HostPath(NETCFG_CONFIG_DIR);
}

bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Creates a missing folder (and its missing parents) owned by root with the given mode. A
// product folder found must be one only root can change. A link found in the place of a
// folder it made is refused (ENOTDIR) and left as it is.
bool MakeFolder(const std::string &path, mode_t mode, bool product = false)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            return !product || File_EnsureSharedDirectory(path.c_str(), mode);
        }
        errno = ENOTDIR;
        return false;
    }
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolder(path.substr(0, slash), 0755)) {
        return false;
    }
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        return false;
    }
    // The folder made, or the one another process made first: changed through its own
    // descriptor, never through a link planted in its place.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        errno = errno == ELOOP ? ENOTDIR : errno;
        return false;
    }
    bool made = fchmod(fd, mode) == 0 && fchown(fd, 0, 0) == 0;
    int error = errno;
    close(fd);
    errno = error;
    return made;
}

// The files a configure may write, relative to the configuration folder.
std::vector<std::string> SettingsFiles(void)
{
    std::vector<std::string> files = {"networking", "locations"};
    for (unsigned n = 0; n < VNL_NUM_VNETS; n++) {
        for (const char *name : kNetworkFiles) {
            files.push_back("ziriz" + std::to_string(n) + "/" + name);
        }
    }
    return files;
}

std::string Flat(const std::string &relative)
{
    std::string flat = relative;
    for (char &c : flat) {
        c = c == '/' ? '_' : c;
    }
    return flat;
}

void RemoveSaved(const std::string &saved)
{
    DIR *dir = opendir(saved.c_str());
    if (dir != NULL) {
        for (struct dirent *e; (e = readdir(dir)) != NULL;) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
                unlink((saved + "/" + e->d_name).c_str());
            }
        }
        closedir(dir);
    }
    rmdir(saved.c_str());
}

// Copies src over dst with src's mode, through a file beside dst that the durable replace
// puts in its place, so dst is whole at every moment and survives a crash; dst's folder is
// made again when a clean-up removed it.
bool CopyInto(const std::string &src, const std::string &dst)
{
    struct stat st;
    if (stat(src.c_str(), &st) != 0 || !MakeFolder(dst.substr(0, dst.find_last_of('/')), 0755)) {
        return false;
    }
    std::string temp = dst + ".restoring";
    unlink(temp.c_str());
    if (!File_Copy(src.c_str(), temp.c_str(), TRUE) ||
        chmod(temp.c_str(), st.st_mode & 07777) != 0 ||
        !File_ReplaceEx(dst.c_str(), temp.c_str(), FALSE)) {
        int error = errno;
        unlink(temp.c_str());
        errno = error;
        return false;
    }
    return true;
}

}  // namespace

bool NetcfgRequireRoot(void)
{
    if (geteuid() == 0) {
        return true;
    }
    LogMesg(LOG_ERR, "This command needs root: run %s as root (for example with sudo)", progName);
    return false;
}

bool NetcfgPrepareFolders(bool configure)
{
    struct Folder {
        const char *macPath;
        mode_t mode;
        bool always;
        bool product;
    };
    static const Folder kFolders[] = {
        {LOCATION_HOST_RUN, 0755, true, true},   // the run folder, shared with every user
        {NETCFG_LOCK_DIR, 0700, true, true},     // the lock
        {"/var/log", 0755, true, false},         // the library log
        {NETCFG_CONFIG_DIR, 0755, false, true},  // the database
        {"/var/run", 0755, false, false},        // the daemons' pid files
        {"/var/db/ombrix", 0755, false, true},   // the leases
        {"/tmp", 01777, false, false},           // the export of an upgrade
    };
    for (const Folder &f : kFolders) {
        if (!f.always && !configure) {
            continue;
        }
        std::string path = HostPath(f.macPath);
        if (!MakeFolder(path, f.mode, f.product)) {
            LogMesg(LOG_ERR, "Cannot create folder \"%s\": %s", path.c_str(), strerror(errno));
            return false;
        }
    }
    return true;
}

int NetcfgLock(void)
{
    std::string path = HostPath(NETCFG_LOCK_DIR) + "/" + kLockName;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        LogMesg(LOG_ERR, "Cannot open the lock file \"%s\": %s", path.c_str(), strerror(errno));
        return -1;
    }
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            LogMesg(LOG_ERR, "Cannot lock \"%s\": %s", path.c_str(), strerror(errno));
            close(fd);
            return -1;
        }
    }
    return fd;
}

bool NetcfgSaveSettings(void)
{
    std::string config = ConfigDir();
    std::string saved = config + "/" + kSavedName;
    RemoveSaved(saved);
    if (mkdir(saved.c_str(), 0700) != 0) {
        LogMesg(LOG_ERR, "Cannot save the network settings in \"%s\": %s", saved.c_str(),
                strerror(errno));
        return false;
    }
    for (const std::string &file : SettingsFiles()) {
        std::string src = config + "/" + file;
        std::string dst = saved + "/" + Flat(file);
        if (!Exists(src)) {
            continue;
        }
        if (!CopyInto(src, dst)) {
            LogMesg(LOG_ERR, "Cannot save the network settings in \"%s\": %s", saved.c_str(),
                    strerror(errno));
            RemoveSaved(saved);
            return false;
        }
    }
    // The marker counts only once its name is on disk, after the copies it vouches for.
    std::string marker = saved + "/" + kSavedMarker;
    int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && fsync(fd) == 0;
    int error = errno;
    if (fd >= 0) {
        close(fd);
    }
    if (ok && !File_SyncFolderOf(marker.c_str())) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        LogMesg(LOG_ERR, "Cannot save the network settings in \"%s\": %s", saved.c_str(),
                strerror(error));
        RemoveSaved(saved);
    }
    return ok;
}

void NetcfgDiscardSaved(void)
{
    RemoveSaved(ConfigDir() + "/" + kSavedName);
}

bool NetcfgRollBack(void)
{
    std::string config = ConfigDir();
    std::string saved = config + "/" + kSavedName;
    if (!Exists(saved + "/" + kSavedMarker)) {
        RemoveSaved(saved);  // the save itself was cut short: nothing had changed yet
        return true;
    }
    bool ok = true;
    for (const std::string &file : SettingsFiles()) {
        std::string copy = saved + "/" + Flat(file);
        std::string target = config + "/" + file;
        if (Exists(copy)) {
            if (!CopyInto(copy, target)) {
                LogMesg(LOG_ERR, "Cannot put back \"%s\": %s", target.c_str(), strerror(errno));
                ok = false;
            }
        } else if (unlink(target.c_str()) != 0 && errno != ENOENT) {
            LogMesg(LOG_ERR, "Cannot remove \"%s\": %s", target.c_str(), strerror(errno));
            ok = false;
        }
    }
    if (ok) {
        RemoveSaved(saved);
    }
    return ok;
}

void NetcfgRecoverInterruptedConfigure(void)
{
    std::string saved = ConfigDir() + "/" + kSavedName;
    if (!Exists(saved)) {
        return;
    }
    bool changed = Exists(saved + "/" + kSavedMarker);
    if (NetcfgRollBack() && changed) {
        LogMesg(
            LOG_INFO,
            "An earlier configure did not finish: put back the network settings it had changed");
    }
}

std::string NetcfgLogPath(void)
{
    return HostPath(VNL_DEFAULT_LOG_PATH);
}

std::string NetcfgFolderProblem(void)
{
    std::string probe = ConfigDir() + "/.netcfgtool-probe";
    int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return strerror(errno);
    }
    // A block's worth, synced: a full file system refuses it here rather than later.
    static const char kBlock[4096] = {};
    int error = 0;
    if (write(fd, kBlock, sizeof kBlock) != (ssize_t)sizeof kBlock || fsync(fd) != 0) {
        error = errno != 0 ? errno : ENOSPC;
    }
    close(fd);
    unlink(probe.c_str());
    return error == 0 ? "" : strerror(error);
}

std::string NetcfgLoadProblem(void)
{
    std::string problem;
    std::string log = NetcfgLogPath();
    std::string config = ConfigDir();
    if (access(log.c_str(), W_OK) != 0 &&
        (errno != ENOENT || access(log.substr(0, log.find_last_of('/')).c_str(), W_OK) != 0)) {
        problem = "cannot write the log \"" + log + "\": " + strerror(errno);
    } else if (access(config.c_str(), W_OK) != 0) {
        problem = "cannot write in \"" + config + "\", where the settings are locked: " +
                  strerror(errno);
    } else {
        return "";
    }
    if (geteuid() != 0) {
        problem += " (run " + std::string(progName) + " as root)";
    }
    return problem;
}
