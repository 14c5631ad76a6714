// The files and folders the library manages: their names, creation, removal, existence
// tests and copies. Named paths are Mac host paths mapped through the locations layer.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "file.h"
#include "locations.h"
#include "vnetlibInt.h"

namespace {

// The major number of the device nodes; the minor is the vnet number, so vnet 8 becomes 119:8.
const uint32 kZirizMajor = 0x77;

// KIND_NONE marks a type that may not be created, removed or tested by name. VNLFileExists also
// uses it for a custom path, where any kind of file will do.
enum FileKind { KIND_NONE, KIND_FILE, KIND_DIR, KIND_DEVICE };

// Narrower than MacPath: NETWORKING_DB_FILE, NATMAC_FILE and PRODUCT_FILE_CONFIG have names but no
// kind here, so VNLCreateFile, VNLRemoveFile and VNLFileExists refuse them. CUSTOM_FILENAME would
// also end as KIND_NONE, which is why those callers test for it before asking.
FileKind KindOf(TypeOfFile type)
{
    switch (type) {
        case ZIRIZ_DIR:
        case DHCP_DIR:
        case NAT_DIR:
            return KIND_DIR;
        case DHCPCONFIG_FILE:
        case DHCPCONFIG_FILE_BAK:
        case DHCP_LEASES:
        case DHCP_LEASES_BAK:
        case NATCONFIG_FILE:
        case NATCONFIG_FILE_BAK:
            return KIND_FILE;
        case ZIRIZ_DEVICE:
            return KIND_DEVICE;
        default:
            return KIND_NONE;
    }
}

// The Mac path of a named file type; false for types without a name.
bool MacPath(int vnet, TypeOfFile type, const char *cd, char *out, size_t size)
{
    int n;
    switch (type) {
        case NETWORKING_DB_FILE:
            n = snprintf(out, size, "%s/%s", cd, "networking");
            break;
        case ZIRIZ_DIR:
        case DHCP_DIR:
        case NAT_DIR:
            // The three directory types name the same folder, so removing one removes it for the
            // others.
            n = snprintf(out, size, "%s/ziriz%d", cd, vnet);
            break;
        case DHCPCONFIG_FILE:
            n = snprintf(out, size, "%s/ziriz%d/dhcpd.conf", cd, vnet);
            break;
        case DHCPCONFIG_FILE_BAK:
            n = snprintf(out, size, "%s/ziriz%d/dhcpd.conf.bak", cd, vnet);
            break;
        case DHCP_LEASES:
            n = snprintf(out, size, VNL_LEASES_DIR "/ziriz-dhcpd-ziriz%d.leases", vnet);
            break;
        case DHCP_LEASES_BAK:
            n = snprintf(out, size, VNL_LEASES_DIR "/ziriz-dhcpd-ziriz%d.leases~", vnet);
            break;
        case NATMAC_FILE:
            n = snprintf(out, size, "%s/ziriz%d/nat.mac", cd, vnet);
            break;
        case NATCONFIG_FILE:
            n = snprintf(out, size, "%s/ziriz%d/nat.conf", cd, vnet);
            break;
        case NATCONFIG_FILE_BAK:
            n = snprintf(out, size, "%s/ziriz%d/nat.conf.bak", cd, vnet);
            break;
        case PRODUCT_FILE_CONFIG:
            n = snprintf(out, size, "%s/config", cd);
            break;
        case ZIRIZ_DEVICE:
            n = snprintf(out, size, "/dev/ziriz%d", vnet);
            break;
        default:
            return false;
    }
    // snprintf returns the length it wanted, so a name of exactly size characters has already lost
    // its last one to the terminator and is refused.
    return n >= 0 && (size_t)n < size;
}

// The path of a call: the named path of type, or the custom path for CUSTOM_FILENAME.
bool PathOf(int vnet, TypeOfFile type, const char *customPath, char *out, size_t size,
            const char *function)
{
    if (type != CUSTOM_FILENAME) {
        return VNLGetFileName(vnet, type, out, size);
    }
    if (customPath == NULL) {
        VNLLog(LOG_ERR, function, "Invalid arguments");
        return false;
    }
    // Both limits count: VNL_MAX_PATH is the rule for names, size is the room in out. The callers
    // here pass buffers of twice VNL_MAX_PATH, so the first limit decides.
    if (strlen(customPath) >= VNL_MAX_PATH || strlen(customPath) >= size) {
        VNLLog(LOG_ERR, function, "Custom file name %s is longer than allowed %zu characters",
               customPath, (size_t)VNL_MAX_PATH - 1);
        return false;
    }
    strcpy(out, customPath);
    return true;
}

void UndoCreation(const char *path)
{
    // Works without knowing the kind: unlink removes files and device nodes and fails on a
    // directory, which rmdir then removes if it is empty.
    if (unlink(path) != 0) {
        rmdir(path);
    }
}

bool RecordFileCreation(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        return VNLRecordFileCreation(path, NULL);
    }
    char mtime[32];
    snprintf(mtime, sizeof mtime, "%ld", (long)st.st_mtime);
    return VNLRecordFileCreation(path, mtime);
}

// An existing file is left as it is; *created tells whether this call made it.
bool CreateRegularFile(const char *path, bool *created)
{
    // O_EXCL makes the test and the creation one step, so *created is true only when this call
    // made the file. VNLCreateFile relies on that to decide what it may undo.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    *created = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
        // Checks that the existing file can be opened for writing; without O_TRUNC its contents
        // stay. If it has vanished since the first open, this fails with ENOENT and is reported.
        fd = open(path, O_WRONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        VNLLog(LOG_ERR, "VNLCreateFile", "Cannot create File: %s because of: %s", path,
               strerror(errno));
        return false;
    }
    close(fd);
    VNLLog(LOG_INFO2, "VNLCreateFile", "File: %s created", path);
    return true;
}

// mkdir comes first because its result tells whether this call made the folder. One that was there
// is accepted with *created false, so VNLCreateFile will not undo it.
bool CreateDirectory(const char *path, bool *created)
{
    *created = mkdir(path, 0755) == 0;
    if (*created) {
        VNLLog(LOG_INFO2, "VNLCreateFile", "Directory: %s created", path);
        return true;
    }
    // One found is used only when nobody else can change what goes in it.
    if (errno == EEXIST && File_EnsurePrivateDirectory(path, 0755)) {
        VNLLog(LOG_INFO2, "VNLCreateFile", "Directory: %s already exists", path);
        return true;
    }
    VNLLog(LOG_ERR, "VNLCreateFile", "Cannot create Directory: %s because of: %s", path,
           strerror(errno));
    return false;
}

// A node that is already there counts as success with *created false. The mode lets only the owner
// read and write.
bool CreateDevice(const char *path, int vnet, bool *created)
{
    *created = mknod(path, S_IFCHR | 0600, makedev(kZirizMajor, vnet)) == 0;
    if (!*created && errno != EEXIST) {
        VNLLog(LOG_ERR, "VNLCreateFile", "Creating ziriz device failed, error: %s",
               strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

// With netCfgDB NULL the default folder serves, so the path of the database file can be worked out
// before the database is loaded.
const char *VNLGetConfigDir(void)
{
    const char *dir;
    if (netCfgDB != NULL && VNLNetCfgGetAnswerString(NULL, "CONFIGDIR", &dir)) {
        return dir;
    }
    return VNL_DEFAULT_CONFIG_DIR;
}

Bool VNLGetFileName(int vnet, TypeOfFile type, char *buffer, size_t size)
{
    const char *cd = VNLGetConfigDir();
    char mac[VNL_MAX_PATH * 2];
    if (type == CUSTOM_FILENAME || buffer == NULL) {
        return FALSE;
    }
    if (!MacPath(vnet, type, cd, mac, sizeof mac)) {
        VNLLog(LOG_ERR, __func__, "Error formatting the file name for file type: %ufrom cD: %s, vnet: %d",
               (unsigned)type, cd, vnet);
        return FALSE;
    }
    char *host = Location_HostPath(mac);
    // The terminator needs a byte, so a host path of 15 characters fits a size of 16 and one of 16
    // does not. On failure buffer is not written.
    bool fits = host != NULL && strlen(host) < size;
    if (fits) {
        strcpy(buffer, host);
    } else {
        VNLLog(LOG_ERR, __func__, "Error formatting the file name for file type: %ufrom cD: %s, vnet: %d",
               (unsigned)type, cd, vnet);
    }
    free(host);
    return fits;
}

// Files get mode 0644 without touching the process umask: a process-wide umask change would
// race with other threads, and the database is no business of the group or of others.
Bool VNLCreateFile(int vnet, TypeOfFile type, const char *customPath)
{
    FileKind kind = type == CUSTOM_FILENAME ? KIND_FILE : KindOf(type);
    // A custom path given with a named type is refused, since PathOf would otherwise ignore it
    // without a word.
    if (kind == KIND_NONE || (type != CUSTOM_FILENAME && customPath != NULL)) {
        VNLLog(LOG_ERR, __func__, "Invalid arguments");
        return FALSE;
    }
    char path[VNL_MAX_PATH * 2];
    if (!PathOf(vnet, type, customPath, path, sizeof path, __func__)) {
        return FALSE;
    }
    bool ok;
    bool recorded;
    bool created = false;
    if (kind == KIND_DIR) {
        ok = CreateDirectory(path, &created);
        recorded = ok && VNLRecordDirectoryCreation(path);
    } else {
        ok = kind == KIND_DEVICE ? CreateDevice(path, vnet, &created)
                                 : CreateRegularFile(path, &created);
        recorded = ok && RecordFileCreation(path);
    }
    // A failed creation has been logged by its helper and falls through to the last return. This
    // branch is for an item that exists without a record, which must not remain if this call made
    // it.
    if (ok && !recorded) {
        VNLLog(LOG_ERR, __func__, "Error adding configuration record for creation of file: %s",
               path);
        if (created) {  // never what was there before
            UndoCreation(path);
        }
        return FALSE;
    }
    return ok;
}

// What counts is that the item is gone: one that was missing already is still recorded as deleted,
// and the result is that of the record. Other errors return before the record is touched, so an
// item still on disk stays recorded.
Bool VNLRemoveFile(int vnet, TypeOfFile type, const char *customPath)
{
    FileKind kind = type == CUSTOM_FILENAME ? KIND_FILE : KindOf(type);
    if (kind == KIND_NONE) {
        VNLLog(LOG_ERR, __func__, "Invalid arguments");
        return FALSE;
    }
    char path[VNL_MAX_PATH * 2];
    if (!PathOf(vnet, type, customPath, path, sizeof path, __func__)) {
        VNLLog(LOG_ERR, __func__, "Cannot construct file name");
        return FALSE;
    }
    if (kind == KIND_DIR) {
        // rmdir takes only an empty directory, so the files in it have to be removed first.
        if (rmdir(path) == 0) {
            VNLLog(LOG_INFO2, __func__, "Directory: %s deleted", path);
        } else if (errno == ENOENT) {
            VNLLog(LOG_INFO, __func__, "Directory %s does not exist", path);
        } else {
            VNLLog(LOG_ERR, __func__, "Cannot delete Directory: %s because of: %s", path,
                   strerror(errno));
            return FALSE;
        }
        return VNLRecordDirectoryDeletion(path);
    }
    if (unlink(path) == 0) {
        VNLLog(LOG_INFO2, __func__, "File: %s deleted", path);
    } else if (errno == ENOENT) {
        VNLLog(LOG_INFO, __func__, "File %s does not exist", path);
    } else {
        VNLLog(LOG_ERR, __func__, "Cannot delete File: %s because of: %s", path, strerror(errno));
        return FALSE;
    }
    return VNLRecordFileDeletion(path);
}

Bool VNLFileExists(int vnet, TypeOfFile type, const char *customPath)
{
    // Here a custom path gets KIND_NONE, unlike in VNLCreateFile and VNLRemoveFile, where it is a
    // regular file: the type test below lets KIND_NONE accept whatever is found.
    FileKind kind = type == CUSTOM_FILENAME ? KIND_NONE : KindOf(type);
    if (kind == KIND_NONE && type != CUSTOM_FILENAME) {
        return FALSE;
    }
    char path[VNL_MAX_PATH * 2];
    if (!PathOf(vnet, type, customPath, path, sizeof path, __func__)) {
        VNLLog(LOG_ERR, __func__, "Cannot construct file name");
        return FALSE;
    }
    struct stat st;
    // stat follows links, so a link is judged by its target and a dangling one counts as missing.
    if (stat(path, &st) != 0) {
        // A missing file is an answer, not a failure.
        VNLLog(errno == ENOENT ? LOG_INFO2 : LOG_ERR, __func__,
               "Cannot check for file or directory: %s , error: %s", path, strerror(errno));
        return FALSE;
    }
    bool valid = kind == KIND_NONE || (kind == KIND_DIR && S_ISDIR(st.st_mode)) ||
                 (kind == KIND_FILE && S_ISREG(st.st_mode)) ||
                 (kind == KIND_DEVICE && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)));
    if (!valid) {
        VNLLog(LOG_ERR, __func__,
               "File/Directory/device of type: %u and name: %s is found but is not of valid type",
               (unsigned)type, path);
        return FALSE;
    }
    VNLLog(LOG_INFO2, __func__, "File/Directory/Device: %s exists", path);
    return TRUE;
}

Bool VNLCopyFile(const char *source, const char *destination)
{
    if (source == NULL || destination == NULL) {
        VNLLog(LOG_ERR, __func__, "Invalid arguments");
        return FALSE;
    }
    // Goes through VNLCreateFile so that the copy is recorded like other created files; the vnet 0
    // has no effect with a custom path.
    if (!VNLCreateFile(0, CUSTOM_FILENAME, destination)) {
        return FALSE;
    }
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        VNLLog(LOG_ERR, __func__, "Could not open source file: %s, error: %s", source,
               strerror(errno));
        return FALSE;
    }
    // O_TRUNC is needed because VNLCreateFile leaves an existing file as it is: without it,
    // copying 4 bytes over 10 would leave the last 6 behind.
    int out = open(destination, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0) {
        VNLLog(LOG_ERR, __func__, "Could not open destination file: %s, error: %s", destination,
               strerror(errno));
        close(in);
        return FALSE;
    }
    bool ok = true;
    char buf[1024];
    for (;;) {
        // A regular file of 2500 bytes comes in reads of 1024, 1024 and 452 bytes, and a fourth
        // read of 0 ends the loop.
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0) {
            VNLLog(LOG_ERR, __func__, "Reading from source file: %s failed, error: %s", source,
                   strerror(errno));
            ok = false;
            break;
        }
        if (n == 0) {
            VNLLog(LOG_INFO2, __func__, "Finished reading from source file: %s", source);
            break;
        }
        // A write shorter than asked counts as a failure too. Errors leave by break, not return,
        // so that both descriptors get closed.
        if (write(out, buf, n) != n) {
            VNLLog(LOG_ERR, __func__, "Writing to destination file: %s failed, error: %s",
                   destination, strerror(errno));
            ok = false;
            break;
        }
    }
    close(in);
    // close may be the first to report a write error, on a network file system for instance, so
    // its result counts.
    if (close(out) != 0) {
        ok = false;
    }
    return ok;
}

// Keeps no state, so there is nothing to load; VNL_Load takes a FALSE from here as a failed load.
Bool VNLFileDirBookkeepingDBLoad(void)
{
    return TRUE;
}

Bool VNLFileDirBookkeepingDBUnload(void)
{
    return TRUE;
}

// Stores nothing and reports success. On FALSE, VNLCreateFile would undo a file it had just made;
// the second argument is NULL when the modification time could not be read.
Bool VNLRecordFileCreation(const char *, const char *)
{
    return TRUE;
}

Bool VNLRecordDirectoryCreation(const char *)
{
    return TRUE;
}

Bool VNLRecordFileDeletion(const char *)
{
    return TRUE;
}

// VNLRemoveFile hands this result on to its own caller.
Bool VNLRecordDirectoryDeletion(const char *)
{
    return TRUE;
}
