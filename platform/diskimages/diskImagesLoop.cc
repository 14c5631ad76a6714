// Loop devices: attached to an open file through the kernel's loop control, detached and
// given their partitions through util-linux's losetup and partx, run by absolute path.
#include <errno.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "diskImages.h"

namespace {

const char kLosetup[] = "/usr/sbin/losetup";
const char kPartx[] = "/usr/bin/partx";
const size_t kTableBytes = 34 * 512;
const char kWholeDisk[] = "Whole_disk";

// Runs argv[0] with a fixed environment; its standard output in *out. The exit status, or -1.
int Run(std::vector<const char *> argv, std::string *out)
{
    argv.push_back(NULL);  // here: the child of a threaded process must not allocate
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    fflush(NULL);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        static char *const kEnv[] = {(char *)"PATH=/usr/sbin:/usr/bin:/sbin:/bin", NULL};
        execve(argv[0], (char *const *)argv.data(), kEnv);
        _exit(127);
    }
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) != 0) {
        if (n < 0 && errno != EINTR) {
            break;
        }
        if (n > 0 && out != NULL) {
            out->append(buf, (size_t)n);
        }
    }
    close(fds[0]);
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ReadTable(int fd, DiskImagesTable *table)
{
    std::vector<uint8> bytes(kTableBytes);
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = pread(fd, bytes.data() + got, bytes.size() - got, (off_t)got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += (size_t)n;
    }
    return DiskImages_ParseTable(bytes.data(), got, table);
}

std::string PartitionDevice(const std::string &device, uint32 number)
{
    return device + "p" + std::to_string(number);
}

// The partition's entry in the kernel's block device tree (a stale /dev node proves nothing).
bool KernelHasPartition(const std::string &device, uint32 number)
{
    std::string name = device.substr(device.rfind('/') + 1);
    std::string sys = "/sys/block/" + name + "/" + name + "p" + std::to_string(number);
    return access(sys.c_str(), F_OK) == 0;
}

bool AllPresent(const std::string &device, const DiskImagesTable &table, bool nodes)
{
    for (size_t i = 0; i < table.count; i++) {
        uint32 n = table.partitions[i].number;
        if (!KernelHasPartition(device, n) ||
            (nodes && access(PartitionDevice(device, n).c_str(), F_OK) != 0)) {
            return false;
        }
    }
    return true;
}

bool WaitForNodes(const std::string &device, const DiskImagesTable &table)
{
    for (int i = 0; i < 50; i++) {
        if (AllPresent(device, table, true)) {
            return true;
        }
        struct timespec pause = {0, 40000000};
        nanosleep(&pause, NULL);
    }
    return false;
}

bool WriteAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += (size_t)n;
    }
    return true;
}

}  // namespace

// Attaches a free loop device to the open file, partitions scanned; the device's path, or "".
static std::string AttachLoop(int imageFd, bool readOnly)
{
    int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        return "";
    }
    std::string attached;
    // Another process may take the free device first: then the next one.
    for (int attempt = 0; attempt < 16 && attached.empty(); attempt++) {
        int number = ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            break;
        }
        std::string device = "/dev/loop" + std::to_string(number);
        int loop = -1;
        for (int i = 0; i < 50 && loop < 0; i++) {
            loop = open(device.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
            if (loop < 0 && errno == ENOENT) {
                struct timespec pause = {0, 10000000};
                nanosleep(&pause, NULL);  // the device node appears a moment after
            } else if (loop < 0) {
                break;
            }
        }
        if (loop < 0) {
            break;
        }
        struct loop_config config = {};
        config.fd = (uint32)imageFd;
        config.info.lo_flags = LO_FLAGS_PARTSCAN | (readOnly ? LO_FLAGS_READ_ONLY : 0);
        int rc = ioctl(loop, LOOP_CONFIGURE, &config);
        int err = errno;
        if (rc != 0 && err == EINVAL) {
            // A kernel before LOOP_CONFIGURE: the file first (read-only as it was opened), then
            // the flags.
            rc = ioctl(loop, LOOP_SET_FD, imageFd);
            err = errno;
            if (rc == 0 && ioctl(loop, LOOP_SET_STATUS64, &config.info) != 0) {
                err = errno;
                ioctl(loop, LOOP_CLR_FD, 0);
                rc = -1;
            }
        }
        if (rc == 0) {
            // Where the file allows it, the device reads and writes it around the page cache:
            // what is read through the device is cached above it already (the device's own
            // cache and the file systems on its partitions), so a second cache of the file
            // beneath only costs a copy. A file that cannot do direct I/O keeps the cache.
            ioctl(loop, LOOP_SET_DIRECT_IO, 1UL);
        }
        close(loop);
        if (rc == 0) {
            attached = device;
        } else if (err != EBUSY) {
            break;
        }
    }
    close(control);
    return attached;
}

int DiskImages_Attach(int imageFd, Bool readOnly, int outFd)
{
    DiskImagesTable table;
    struct stat st;
    if (imageFd < 0 || fstat(imageFd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return DISKIMAGES_NO_PARTITION_TABLE;
    }
    // Without a table the whole image is one volume (a file system made on the whole disk).
    bool whole = !ReadTable(imageFd, &table);
    if (whole) {
        table = DiskImagesTable();
    }
    // The device holds the file already open, never a path that could name another file by
    // the time it is opened.
    std::string device = AttachLoop(imageFd, readOnly);
    if (device.empty()) {
        return DISKIMAGES_LOOP_FAILED;
    }
    // Loop devices made without partition support get their partitions from partx.
    if (!AllPresent(device, table, false)) {
        Run({kPartx, "-a", device.c_str()}, NULL);
    }
    if (!WaitForNodes(device, table)) {
        Run({kLosetup, "-d", device.c_str()}, NULL);
        return DISKIMAGES_LOOP_FAILED;
    }
    std::string lines = device + "\t" +
                        (whole       ? "No_partition_scheme"
                         : table.gpt ? "GUID_partition_scheme"
                                     : "FDisk_partition_scheme") +
                        "\n";
    if (whole) {
        lines += device + "\t" + kWholeDisk + "\n";
    }
    for (size_t i = 0; i < table.count; i++) {
        lines += PartitionDevice(device, table.partitions[i].number) + "\t" +
                 table.partitions[i].contentType + "\n";
    }
    return WriteAll(outFd, lines) ? DISKIMAGES_OK : DISKIMAGES_LOOP_FAILED;
}


char *DiskImages_BackingFile(const char *device)
{
    const char *slash = strrchr(device, '/');
    std::string name = slash != NULL ? slash + 1 : device;
    if (name.compare(0, 4, "loop") != 0 || name.find('/') != std::string::npos) {
        return NULL;
    }
    std::string path = "/sys/block/" + name + "/loop/backing_file";
    FILE *f = fopen(path.c_str(), "r");
    if (f == NULL) {
        return NULL;
    }
    char buf[4096];
    char *line = fgets(buf, sizeof buf, f);
    fclose(f);
    if (line == NULL) {
        return NULL;
    }
    buf[strcspn(buf, "\n")] = '\0';
    return strdup(buf);
}

// Whether device is backed by imagePath.
static bool BackedBy(const char *device, const char *imagePath)
{
    char *backing = DiskImages_BackingFile(device);
    char *real = realpath(imagePath, NULL);
    bool ours = backing != NULL && strcmp(backing, real != NULL ? real : imagePath) == 0;
    free(real);
    free(backing);
    return ours;
}

Bool DiskImages_Detach(const char *device, const char *imagePath)
{
    if (!BackedBy(device, imagePath) || Run({kLosetup, "-d", device}, NULL) != 0) {
        return FALSE;
    }
    // A device still open elsewhere (a probe of its new partitions) is only marked to clear
    // when its last user closes it, and until then it holds the image open: wait for that, so
    // an unmount of the image's file system right after does not find it busy.
    for (int i = 0; i < 500 && BackedBy(device, imagePath); i++) {
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
    return TRUE;
}
