// The host side of disks on host devices: block-device test, disk ioctls, the I/O registry
// for whole disks and partition nodes, and the administrator right for reading devices.
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "deviceCreate.h"
#include "fileIO.h"
#include "id.h"
#include "log.h"
#include "panic.h"
#include "partition.h"
#include "str.h"
#include "utilMacos.h"
#include "utilMem.h"

// Answers questions about host block devices: whether a path is one, how large it is, which
// geometry and bus it has, and how whole disks and partitions relate. Size and probes go through
// Linux block ioctls on an open handle, while bus, names and the whole-disk flag come from
// registry lookups, with Walk as the shared traversal. DeviceCreate_QueryDevice ties most of this
// together and opens and closes a handle of its own. Device paths are returned as heap strings
// that the caller frees.
#define DEVCRM "DISKLIB-DEVCRM: "

namespace {

constexpr int kReadAccess = 1;
constexpr int kAsSuperUser = 0x100;

DiskLibError IOMgrError(AIOMgrResult r)
{
    return DiskLib_MakeError(DISKLIB_IOMGR, r);
}

// A result is laid out according to its kind: a file error keeps its code from bit 4 upwards, a
// system error keeps errno in bits 8 to 23. EACCES, 13 on Linux, therefore sits there as 13 << 8.
Bool IsPermissionRefusal(AIOMgrResult r)
{
    if (AIOMGR_KIND(r) == AIOMGR_KIND_FILEIO) {
        return (r >> 4) == FILEIO_NO_PERMISSION;
    }
    return AIOMGR_KIND(r) == AIOMGR_KIND_SYSTEM && ((r >> 8) & 0xFFFF) == EACCES;
}

// Purely informative: a failed probe is logged and does not affect the query.
void LogProbes(AIOMgrHandle *device, const char *path)
{
    // BLKSECTGET stores an unsigned short, so the variable must have that width.
    unsigned short maxSectors = 0;
    if (AIOMGR_IS_SUCCESS(AIOMgr_Ioctl(device, BLKSECTGET, &maxSectors))) {
        Log(DEVCRM "Max read block count for %s: %lld\n", path, (long long)maxSectors);
    } else {
        Log(DEVCRM "DKIOCGETMAXBLOCKCOUNTREAD on %s failed.\n", path);
    }
    int readOnly = 0;
    if (AIOMGR_IS_SUCCESS(AIOMgr_Ioctl(device, BLKROGET, &readOnly))) {
        Log(DEVCRM "%s is %swritable.\n", path, readOnly == 0 ? "" : "not ");
    } else {
        Log(DEVCRM "DKIOCISWRITABLE on %s failed.\n", path);
    }
}

// The BIOS geometry from the master boot record, else from the capacity.
void BiosGeometry(AIOMgrHandle *device, uint64 capacity, int32 adapter, DiskGeometry *bios)
{
    void *sector = NULL;
    if (posix_memalign(&sector, 4096, DISKLIB_SECTOR_SIZE) != 0) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
    struct iovec entry = {sector, DISKLIB_SECTOR_SIZE};
    PartitionGeometry guess = {};
    AIOMgrResult r =
        AIOMgr_Queue(device, &entry, 1, FALSE, 0, DISKLIB_SECTOR_SIZE, NULL, NULL, NULL);
    if (AIOMGR_IS_SUCCESS(r) &&
        Partition_GuessGeometry((const uint8 *)sector, capacity, &guess) == 0) {
        *bios = DiskGeometry{guess.cylinders, guess.heads, guess.sectors};
    } else {
        // Used when sector 0 cannot be read or yields no geometry. The cap applies only here: a
        // computed 5000 cylinders becomes 1024, while a geometry taken from sector 0 is stored
        // unchanged.
        DiskGeo_BiosFromCapacity(adapter, capacity, bios);
        if (bios->cylinders > 1024) {
            bios->cylinders = 1024;
        }
    }
    free(sector);
}

// Runs fn on every registry entry the iterator yields until it answers TRUE; each entry
// is released once.
template <typename Fn>
void Walk(io_registry_entry_t start, IOOptionBits options, Fn fn)
{
    io_iterator_t it = 0;
    if (IORegistryEntryCreateIterator(start, "IOService", options, &it) != KERN_SUCCESS ||
        it == 0) {
        return;
    }
    io_object_t next;
    Bool done = FALSE;
    // done is tested before the next entry is fetched; the other way round, an entry could be
    // taken and never released.
    while (!done && (next = IOIteratorNext(it)) != 0) {
        io_name_t cls = "";
        IOObjectGetClass(next, cls);
        // fn sees only entries whose class is exactly kIOMediaClass. The entry is released right
        // afterwards, so fn must copy whatever it wants to keep.
        done = strcmp(cls, kIOMediaClass) == 0 && fn(next);
        IOObjectRelease(next);
    }
    IOObjectRelease(it);
}

char *MediaName(io_registry_entry_t media)
{
    return UtilMacos_GetIORegistryString(media, CFSTR(kIOBSDNameKey));
}

// The first sector of a partition node, from the kernel's table of block devices.
Bool PartitionStart(const char *name, uint64 *start)
{
    // The kernel reports this value in 512-byte units whatever the device's block size.
    std::string file = std::string("/sys/class/block/") + name + "/start";
    FILE *f = fopen(file.c_str(), "r");
    if (f == NULL) {
        Log(DEVCRM "Unable to retrieve the base of \"/dev/%s\": %d.\n", name, errno);
        return FALSE;
    }
    unsigned long long value = 0;
    Bool ok = fscanf(f, "%llu", &value) == 1;
    fclose(f);
    *start = value;
    return ok;
}

}  // namespace

Bool DeviceCreate_IsBlockDevice(const char *path)
{
    struct stat st;
    // stat follows symbolic links, so a link to a device node passes. The type is masked and
    // compared for equality because S_IFBLK shares bits with the directory and character-device
    // types.
    return path != NULL && stat(path, &st) == 0 && (st.st_mode & S_IFMT) == S_IFBLK;
}

DiskLibError DeviceCreate_GetCapacity(AIOMgrHandle *device, uint64 *capacity)
{
    uint64 bytes = 0;
    int blockSize = 0;
    AIOMgrResult r = AIOMgr_Ioctl(device, BLKGETSIZE64, &bytes);
    if (AIOMGR_IS_SUCCESS(r)) {
        r = AIOMgr_Ioctl(device, BLKSSZGET, &blockSize);
    }
    if (!AIOMGR_IS_SUCCESS(r)) {
        return IOMgrError(r);
    }
    // Keeps the division below from ever dividing by zero.
    if (blockSize <= 0) {
        blockSize = DISKLIB_SECTOR_SIZE;
    }
    // Rounds down to whole device blocks, dropping a partial one at the end. With 1000000 bytes
    // and 4096-byte blocks that leaves 244 blocks or 999424 bytes, which is 1952 sectors of 512.
    unsigned __int128 blocks = bytes / (uint64)blockSize;
    *capacity = (uint64)(blocks * (uint64)blockSize / DISKLIB_SECTOR_SIZE);
    return DISKLIB_SUCCESS;
}

DiskLibError DeviceCreateOpenDevice(const char *path, AIOMgrHandle **device)
{
    const char *mgr = DiskLib_Tunables()->simpleAioMgr;
    AIOMgrResult r = AIOMgr_Open(device, path, kReadAccess, 0, mgr);
    // The right is asked for only after a permission refusal; other failures are returned as they
    // are.
    if (IsPermissionRefusal(r) && Id_AuthCheck("system.privilege.admin", NULL, TRUE)) {
        r = AIOMgr_Open(device, path, kReadAccess | kAsSuperUser, 0, mgr);
    }
    // DiskLib_GetDevicePartitions decides by this pointer whether there is a handle to close, so
    // it is cleared on failure.
    if (!AIOMGR_IS_SUCCESS(r)) {
        *device = NULL;
        return IOMgrError(r);
    }
    return DISKLIB_SUCCESS;
}

// Capacity and geometries are zeroed first, but isIDE is written only on success and must not be
// read after an error.
DiskLibError DeviceCreate_QueryDevice(const char *path, uint64 *capacity, DiskGeometry *geometry,
                                      DiskGeometry *biosGeometry, Bool *isIDE)
{
    *capacity = 0;
    *geometry = DiskGeometry{};
    *biosGeometry = DiskGeometry{};
    if (!DeviceCreate_IsBlockDevice(path)) {
        Log(DEVCRM "'%s' does not appear to be a valid block device.\n",
            path != NULL ? path : "(null)");
        return DiskLib_MakeError(DISKLIB_INVALIDDEVICE, 0);
    }
    char *bus = UtilMacos_GetPhysicalInterconnect(path);
    Log(DEVCRM "'%s' is of type '%s'.\n", path, bus != NULL ? bus : "NOT FOUND");
    // An unknown bus counts as IDE. The answer picks the adapter number for the geometry
    // calculations: 1 for SATA, for instance, and 3 for a bus not named here.
    Bool ide = bus == NULL || strcmp(bus, "ATA") == 0 || strcmp(bus, "ATAPI") == 0 ||
               strcmp(bus, "SATA") == 0;
    free(bus);
    AIOMgrHandle *device = NULL;
    DiskLibError err = DeviceCreateOpenDevice(path, &device);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    LogProbes(device, path);
    uint64 sectors = 0;
    err = DeviceCreate_GetCapacity(device, &sectors);
    int32 adapter = ide ? 1 : 3;
    if (DISKLIB_IS_SUCCESS(err) && sectors == 0) {
        // An empty device has no geometry.
        Log(DEVCRM "'%s' has no sectors.\n", path);
        err = DiskLib_MakeError(DISKLIB_INVALIDDEVICE, 0);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        BiosGeometry(device, sectors, adapter, biosGeometry);
        DiskGeo_FromCapacity(adapter, sectors, FALSE, geometry);
        *capacity = sectors;
        *isIDE = ide;
    }
    AIOMgr_Close(device);
    return err;
}

// Turns /dev/sda1 into /dev/sda by walking up through the registry parents to the first media
// entry flagged whole. A path that is already whole is duplicated, so the result is freed the same
// way in both cases. NULL means that no whole device was found.
char *DeviceCreate_GetWholeDevice(const char *path)
{
    io_service_t media = UtilMacos_FindMediaByBSDName(path);
    if (media == 0) {
        return NULL;
    }
    Bool whole = FALSE;
    char *result = NULL;
    if (UtilMacos_GetIORegistryBool(media, CFSTR(kIOMediaWholeKey), &whole)) {
        if (whole) {
            result = Util_SafeStrdup(path);
        } else {
            Walk(media, kIORegistryIterateRecursively | kIORegistryIterateParents,
                 [&](io_registry_entry_t e) {
                     Bool isWhole = FALSE;
                     char *name = MediaName(e);
                     if (name != NULL &&
                         UtilMacos_GetIORegistryBool(e, CFSTR(kIOMediaWholeKey), &isWhole) &&
                         isWhole) {
                         result = Str_SafeAsprintf(NULL, "/dev/%s", name);
                     }
                     free(name);
                     return result != NULL;
                 });
        }
    }
    IOObjectRelease(media);
    Log(DEVCRM "Whole device name for %s is %s.\n", path, result != NULL ? result : "(null)");
    return result;
}

char *DeviceCreate_FindPartitionDevice(const char *wholeDevice, uint64 startSector)
{
    io_service_t media = UtilMacos_FindMediaByBSDName(wholeDevice);
    if (media == 0) {
        return NULL;
    }
    char *result = NULL;
    Walk(media, kIORegistryIterateRecursively, [&](io_registry_entry_t e) {
        Bool whole = TRUE;
        char *name = MediaName(e);
        uint64 start = 0;
        // The flag is tested before PartitionStart is called, since a whole disk has no start file
        // to read. A startSector of 2048 then matches the partition whose kernel start reads 2048.
        if (name != NULL && UtilMacos_GetIORegistryBool(e, CFSTR(kIOMediaWholeKey), &whole) &&
            !whole && PartitionStart(name, &start) && start == startSector) {
            result = Str_SafeAsprintf(NULL, "/dev/%s", name);
        }
        free(name);
        return result != NULL;
    });
    IOObjectRelease(media);
    return result;
}

Bool DeviceCreate_HasPartitionDevices(void)
{
    return TRUE;
}
