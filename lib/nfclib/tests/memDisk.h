// A small in-memory disk library bound as the transfer library's glue: disks live in a map
// by path, with their sectors, database entries and create type.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "nfcDiskLib.h"

namespace memdisk {

// The byte vector is kept at capacity * 512 bytes, which the range checks in Read and Write rely
// on. The entry map sorts its keys, so keyOrder separately remembers the order in which they were
// first set; change entries through SetEntry to keep the two in step.
struct Disk {
    uint64 capacity = 0;  // sectors
    std::vector<uint8> bytes;
    std::map<std::string, std::string> ddb;
    std::vector<std::string> keyOrder;
    int createType = 8;
    std::string variant;  // which creation entry made it
    uint64 writes = 0;    // sector writes seen
};

// Larger disks than tests and fuzzing need are refused as a full volume would be.
const uint64 kMaxSectors = 1 << 16;

// A handle holds just the path, and operations look the disk up again. Two handles on one path
// therefore share one disk, and a handle can outlive its disk after Unlink.
struct Open {
    std::string path;
};

// Guards the disk map and the last crypto parameter. The mutex is not recursive, so Find and
// SetEntry don't lock and expect the caller to hold it; calling a locking function while holding
// it would deadlock.
inline std::mutex &Lock()
{
    static std::mutex lock;
    return lock;
}

inline std::map<std::string, Disk> &Disks()
{
    static std::map<std::string, Disk> disks;
    return disks;
}

// Gives null once the disk has been unlinked or cleared by Install.
inline Disk *Find(NfcDiskHandle h)
{
    auto it = Disks().find(((Open *)h)->path);
    return it == Disks().end() ? nullptr : &it->second;
}

inline void SetEntry(Disk *d, const std::string &key, const std::string &value)
{
    // Setting "a", "b" and then "a" again changes the value but still enumerates as a, b.
    if (d->ddb.count(key) == 0) {
        d->keyOrder.push_back(key);
    }
    d->ddb[key] = value;
}

// Disks also leave an empty file at their path, as a descriptor would.
inline void Touch(const std::string &path)
{
    // Without O_TRUNC a file already there keeps its contents. A failed open is ignored.
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) {
        close(fd);
    }
}

// Replaces a disk already at the path, resetting its entries and write count, and doesn't apply
// kMaxSectors. Unlike Create, it starts the disk with two database entries. The reference points
// into the map and lasts until the disk is erased.
inline Disk &Add(const std::string &path, uint64 sectors, int createType = 8)
{
    Touch(path);
    std::lock_guard<std::mutex> g(Lock());
    Disk &d = Disks()[path];
    d = Disk();
    d.capacity = sectors;
    d.bytes.assign(sectors * 512, 0);
    d.createType = createType;
    SetEntry(&d, "adapterType", "buslogic");
    SetEntry(&d, "virtualHWVersion", "4");
    return d;
}

inline DiskLibError Create(const char *variant, int type, const char *path, uint64 capacity)
{
    std::lock_guard<std::mutex> g(Lock());
    // Both refusals come before Touch, so a failed creation leaves no file. An existing path is
    // reported even if the size is also too large. The limit is inclusive: 65536 sectors (32 MiB)
    // pass, 65537 don't.
    if (Disks().count(path)) {
        return NFC_DISKLIB_FILEEXISTS;
    }
    if (capacity > kMaxSectors) {
        return NFC_DISKLIB_NOSPACE;
    }
    Touch(path);
    Disk &d = Disks()[path];
    d.capacity = capacity;
    d.bytes.assign(capacity * 512, 0);
    d.createType = type;
    d.variant = variant;
    return 0;
}

// This and the five creation functions below fit the glue's signatures but ignore their first and
// last arguments. They differ in the variant name and type number they record, which Copy and
// GetCreateType let a test read back.
inline DiskLibError CreateZeldra(int, const char *p, uint64 c, Bool)
{
    return Create("zeldra", 12, p, c);
}
inline DiskLibError CreateStream(int, const char *p, uint64 c, uint64)
{
    return Create("stream", 23, p, c);
}
inline DiskLibError CreateMonoFlat(int, const char *p, uint64 c, Bool)
{
    return Create("monoFlat", 3, p, c);
}
inline DiskLibError CreateSplitFlat(int, const char *p, uint64 c, Bool)
{
    return Create("splitFlat", 9, p, c);
}
inline DiskLibError CreateMonoSparse(int, const char *p, uint64 c, uint64)
{
    return Create("monoSparse", 2, p, c);
}
inline DiskLibError CreateSplitSparse(int, const char *p, uint64 c, uint64)
{
    return Create("splitSparse", 8, p, c);
}

// The crypto parameter of the last open, for tests of passphrases.
inline void *&LastCryptoParam()
{
    static void *param;
    return param;
}

inline DiskLibError OpenDisk(const char *path, int, void *crypto, NfcDiskHandle *out)
{
    std::lock_guard<std::mutex> g(Lock());
    // Recorded before the lookup, so an open that fails with a missing file still leaves its
    // parameter here.
    LastCryptoParam() = crypto;
    if (Disks().count(path) == 0) {
        return NFC_DISKLIB_FILENOTFOUND;
    }
    *out = (NfcDiskHandle) new Open{path};
    return 0;
}

inline DiskLibError CloseDisk(NfcDiskHandle h)
{
    delete (Open *)h;
    return 0;
}

// Capacity is in sectors but the allocated size is in bytes, fixed at half the disk whatever was
// written: 2048 sectors give 2048 and 524288.
inline DiskLibError GetSizes(NfcDiskHandle h, uint64 *capacity, uint64 *allocated)
{
    std::lock_guard<std::mutex> g(Lock());
    Disk *d = Find(h);
    *capacity = d->capacity;
    *allocated = d->capacity * 512 / 2;
    return 0;
}

inline DiskLibError Read(NfcDiskHandle h, uint64 sector, uint64 count, uint8 *buf)
{
    std::lock_guard<std::mutex> g(Lock());
    Disk *d = Find(h);
    // The end may equal the capacity: on a 100-sector disk, 10 sectors from 90 work and 11 fail. A
    // handle whose disk was unlinked gets the same error.
    if (d == nullptr || sector + count > d->capacity) {
        return 17;  // out of range
    }
    memcpy(buf, d->bytes.data() + sector * 512, count * 512);
    return 0;
}

inline DiskLibError Write(NfcDiskHandle h, uint64 sector, uint64 count, const uint8 *buf)
{
    std::lock_guard<std::mutex> g(Lock());
    Disk *d = Find(h);
    if (d == nullptr || sector + count > d->capacity) {
        return 17;
    }
    memcpy(d->bytes.data() + sector * 512, buf, count * 512);
    // Counts sectors, not calls: one write of 8 sectors adds 8.
    d->writes += count;
    return 0;
}

// A missing key is a success with a null value; a found value is a copy the caller frees.
inline DiskLibError DBGet(NfcDiskHandle h, const char *key, char **value)
{
    std::lock_guard<std::mutex> g(Lock());
    Disk *d = Find(h);
    auto it = d->ddb.find(key);
    *value = it == d->ddb.end() ? nullptr : strdup(it->second.c_str());
    return 0;
}

inline DiskLibError DBSet(NfcDiskHandle h, const char *key, const char *value)
{
    std::lock_guard<std::mutex> g(Lock());
    SetEntry(Find(h), key, value);
    return 0;
}

inline char **DBEnum(NfcDiskHandle h)
{
    std::lock_guard<std::mutex> g(Lock());
    Disk *d = Find(h);
    // The extra zeroed slot is the null that ends the list. The caller frees the keys and the
    // array.
    char **keys = (char **)calloc(d->keyOrder.size() + 1, sizeof(char *));
    for (size_t i = 0; i < d->keyOrder.size(); i++) {
        keys[i] = strdup(d->keyOrder[i].c_str());
    }
    return keys;
}

// Erases the disk even while handles are open on it, and removes the placeholder file only if the
// disk was known.
inline DiskLibError Unlink(const char *path, void *)
{
    std::lock_guard<std::mutex> g(Lock());
    if (Disks().erase(path) == 0) {
        return NFC_DISKLIB_FILENOTFOUND;
    }
    unlink(path);
    return 0;
}

inline DiskLibError GetCreateType(NfcDiskHandle h, int *type)
{
    std::lock_guard<std::mutex> g(Lock());
    *type = Find(h)->createType;
    return 0;
}

inline bool Exists(const std::string &path)
{
    std::lock_guard<std::mutex> g(Lock());
    return Disks().count(path) != 0;
}

// Returns a snapshot that can be examined without the lock. An unknown path throws
// std::out_of_range.
inline Disk Copy(const std::string &path)
{
    std::lock_guard<std::mutex> g(Lock());
    return Disks().at(path);
}

// A clone copies sectors and entries under the variant's type, reporting four steps of
// progress (each twice: repeats must reach the caller once).
inline DiskLibError Clone(const char *variant, int type, NfcDiskHandle src, const char *path,
                          NfcDiskLibCloneProgressFn progress, void *data)
{
    Disk copy;
    {
        std::lock_guard<std::mutex> g(Lock());
        if (Disks().count(path)) {
            return NFC_DISKLIB_FILEEXISTS;
        }
        // The source is copied whole, including its write count, and the lock is dropped before
        // the progress calls, so a callback may use the disks without deadlocking.
        copy = *Find(src);
    }
    for (uint64 step = 1; step <= 4; step++) {
        // A false return from either call cancels before the file or the map entry is made,
        // leaving nothing at the destination.
        if (!progress(data, step, 4) || !progress(data, step, 4)) {
            return 1;  // cancelled
        }
    }
    Touch(path);
    std::lock_guard<std::mutex> g(Lock());
    copy.createType = type;
    copy.variant = variant;
    Disks()[path] = copy;
    return 0;
}

// Binds the in-memory disks and forgets earlier ones.
inline void Install()
{
    {
        std::lock_guard<std::mutex> g(Lock());
        Disks().clear();
    }
    // Operations not assigned below stay null.
    DiskLibGlueOps ops = {};
    ops.init = [] { return (Bool)TRUE; };
    ops.exit = [] { return (Bool)TRUE; };
    ops.open = OpenDisk;
    ops.close = CloseDisk;
    ops.getSizes = GetSizes;
    ops.read = Read;
    ops.write = Write;
    ops.dbGet = DBGet;
    ops.dbSet = DBSet;
    ops.dbEnum = DBEnum;
    ops.unlink = Unlink;
    ops.getCreateType = GetCreateType;
    ops.createZeldraThinOrScrubbed = CreateZeldra;
    ops.createStreamOptimized = CreateStream;
    ops.createMonolithicFlat = CreateMonoFlat;
    ops.createSplitFlat = CreateSplitFlat;
    ops.createMonolithicSparse = CreateMonoSparse;
    ops.createSplitSparse = CreateSplitSparse;
    ops.cloneToZeldraThin = [](NfcDiskHandle src, int, const char *path, Bool thin,
                               NfcDiskLibCloneProgressFn progress, void *data) {
        // The flag changes only the recorded variant name; both forms get type 12.
        return Clone(thin ? "zeldraThin" : "zeldra", 12, src, path, progress, data);
    };
    ops.cloneToSplitFlat = [](NfcDiskHandle src, int, const char *path, Bool preallocate,
                              NfcDiskLibCloneProgressFn progress, void *data) {
        return Clone(preallocate ? "splitFlatPrealloc" : "splitFlat", 9, src, path, progress,
                     data);
    };
    ops.cloneToSplitSparse = [](NfcDiskHandle src, int, const char *path, uint64,
                                NfcDiskLibCloneProgressFn progress, void *data) {
        return Clone("splitSparse", 8, src, path, progress, data);
    };
    NfcDiskLib_SetGlue(&ops);
}

}  // namespace memdisk
