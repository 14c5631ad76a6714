// Optical drives through the registry's SCSI task interfaces: listing, exclusive opening,
// command execution with split transfers, and capabilities.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cfNumber.h"
#include "fileMacos.h"
#include "ioKitLib.h"
#include "log.h"
#include "scsiTask.h"
#include "sgInt.h"
#include "str.h"
#include "utilMem.h"
#include "vm_assert.h"
#include "workerLib.h"

namespace {

// ExecuteSplit converts between block counts and bytes with this size: 32 blocks are 65536 bytes.
const uint32 kBlockSize = 2048;
const int kOpenAttempts = 10;

// Transfer limits for one direction. A zero field means no limit, which is also what stays when
// the registry supplies no value.
struct SgLimits {
    uint32 maxBytes = 0;
    uint32 maxSegments = 0;
    uint32 maxSegmentBytes = 0;
    uint32 alignment = 0;
};

// Both timeouts are in seconds and shared by all handles. NewTask reads them while it prepares a
// command, so a change does not reach commands already queued.
uint32 normalTimeout;
uint32 closeTrackTimeout;
double retryDelaySeconds = 1.0;

// An exclusive-access refusal means another program holds the drive, while a busy result means its
// medium is mounted; OpenDrive retries only the second. Any other result goes above the code byte.
// The cast to uint32 prevents sign extension: 0xe00002bc becomes 0xe00002bc01, not a value with
// all its upper bits set.
SgError MapIOReturn(IOReturn ret)
{
    switch ((uint32)ret) {
        case kIOReturnSuccess:
            return SG_SUCCESS;
        case (uint32)kIOReturnExclusiveAccess:
            return SG_ERROR_BUSY;
        case (uint32)kIOReturnBusy:
            return SG_ERROR_MOUNTED;
        default:
            return ((uint64)(uint32)ret << 8) | SG_ERROR_SYSTEM;
    }
}

// The entry itself, then its ancestors nearest first; NULL entries end the walk.
class AncestorWalk {
public:
    // The entry is borrowed: the walk never releases it, so it must outlive the walk. The iterator
    // begins with the parents, which is why Next hands out the entry itself first.
    explicit AncestorWalk(io_registry_entry_t entry) : entry_(entry)
    {
        result_ = IORegistryEntryCreateIterator(
            entry, kIOServicePlane, kIORegistryIterateParents | kIORegistryIterateRecursively,
            &iterator_);
    }
    ~AncestorWalk()
    {
        Drop();
        if (iterator_ != IO_OBJECT_NULL) {
            IOObjectRelease(iterator_);
        }
    }
    // After a failure Next still returns the entry itself and then ends. Callers that must tell
    // this from a missing property check the result first.
    IOReturn result() const { return result_; }
    // The next entry (valid until the next call), or IO_OBJECT_NULL.
    io_registry_entry_t Next()
    {
        Drop();
        if (!usedSelf_) {
            usedSelf_ = true;
            return entry_;
        }
        current_ = result_ == KERN_SUCCESS ? IOIteratorNext(iterator_) : IO_OBJECT_NULL;
        return current_;
    }

private:
    // Clearing current_ keeps the destructor from releasing the same ancestor again after Next has
    // dropped it.
    void Drop()
    {
        if (current_ != IO_OBJECT_NULL) {
            IOObjectRelease(current_);
            current_ = IO_OBJECT_NULL;
        }
    }
    io_registry_entry_t entry_;
    io_iterator_t iterator_ = IO_OBJECT_NULL;
    io_registry_entry_t current_ = IO_OBJECT_NULL;
    IOReturn result_;
    bool usedSelf_ = false;
};

// Looks at the entry's own properties only; climbing is left to AncestorWalk. The caller owns the
// returned value and must release it, unless it is NULL because the property is absent.
CFTypeRef CopyProperty(io_registry_entry_t entry, const char *key)
{
    CFStringRef k = CFStringCreateWithCString(NULL, key, kCFStringEncodingUTF8);
    CFTypeRef value = IORegistryEntryCreateCFProperty(entry, k, NULL, 0);
    CFRelease(k);
    return value;
}

// Gives no value when the property is missing, is not a string, or needs more than 1023 bytes in
// UTF-8, since the terminator must fit the buffer too.
std::optional<std::string> StringProperty(io_registry_entry_t entry, const char *key)
{
    CFTypeRef value = CopyProperty(entry, key);
    std::optional<std::string> text;
    if (value != NULL && CFGetTypeID(value) == CFStringGetTypeID()) {
        char buf[1024];
        if (CFStringGetCString((CFStringRef)value, buf, sizeof buf, kCFStringEncodingUTF8)) {
            text = buf;
        }
    }
    if (value != NULL) {
        CFRelease(value);
    }
    return text;
}

// A missing property and one of another type both give no value. The limits and capabilities then
// treat that as 0.
std::optional<uint32> NumberProperty(io_registry_entry_t entry, const char *key)
{
    CFTypeRef value = CopyProperty(entry, key);
    std::optional<uint32> number;
    if (value != NULL && CFGetTypeID(value) == CFNumberGetTypeID()) {
        int64 v = 0;
        CFNumberGetValue((CFNumberRef)value, kCFNumberSInt64Type, &v);
        number = (uint32)v;
    }
    if (value != NULL) {
        CFRelease(value);
    }
    return number;
}

bool HasProperty(io_registry_entry_t entry, const char *key)
{
    CFTypeRef value = CopyProperty(entry, key);
    if (value != NULL) {
        CFRelease(value);
    }
    return value != NULL;
}

// Vendor and product are taken only from an entry that has both, so the pair always describes one
// device. The nearest such entry wins, and without one both texts stay "?". The node's service
// must already be set.
void SetVendorAndProduct(SgDriveInfo *node)
{
    AncestorWalk walk(node->service);
    std::string vendor = "?", product = "?";
    if (walk.result() != KERN_SUCCESS) {
        Log("SGMAC:  failed to create iterator: %#x\n", walk.result());
    } else {
        for (io_registry_entry_t e = walk.Next(); e != IO_OBJECT_NULL; e = walk.Next()) {
            auto v = StringProperty(e, "Vendor Identification");
            auto p = StringProperty(e, "Product Identification");
            if (v && p) {
                vendor = *v;
                product = *p;
                break;
            }
        }
    }
    node->vendor = Util_SafeStrdup(vendor.c_str());
    node->product = Util_SafeStrdup(product.c_str());
}

// The result carries a reference for the caller. AddDrives does not release it, because
// IOServiceGetMatchingServices consumes one reference to its dictionary.
CFMutableDictionaryRef NewCategoryMatch(bool authoring)
{
    CFMutableDictionaryRef props = CFDictionaryCreateMutable(
        NULL, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(
        props, CFSTR("SCSITaskDeviceCategory"),
        authoring ? CFSTR("SCSITaskAuthoringDevice") : CFSTR("SCSITaskUserClientDevice"));
    // The user client category is narrowed to peripheral device type 5, while the authoring
    // category is matched without a type.
    if (!authoring) {
        int32 type = 5;
        CFNumberRef n = CFNumberCreate(NULL, kCFNumberSInt32Type, &type);
        CFDictionarySetValue(props, CFSTR("Peripheral Device Type"), n);
        CFRelease(n);
    }
    CFMutableDictionaryRef match = CFDictionaryCreateMutable(
        NULL, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(match, CFSTR(kIOPropertyMatchKey), props);
    // The outer dictionary has retained props through its value callbacks, so only this function's
    // own reference goes away here.
    CFRelease(props);
    return match;
}

// Puts the drives of one category at the front of the list, in discovery order.
void AddDrives(bool authoring, SgDriveInfo **list)
{
    io_iterator_t it = IO_OBJECT_NULL;
    kern_return_t kr =
        IOServiceGetMatchingServices(kIOMasterPortDefault, NewCategoryMatch(authoring), &it);
    if (kr != KERN_SUCCESS) {
        Log("SGMAC:  Didn't find any device (%d, %d) : %#x\n", authoring, authoring ? 0 : 5, kr);
        return;
    }
    // Each drive is pushed at the head, so a drive found later stands before one found earlier.
    // The reference that IOIteratorNext returned moves into the node and is given back by
    // SgMacos_FreeCDROMList, so the loop does not release it.
    for (io_service_t s = IOIteratorNext(it); s != IO_OBJECT_NULL; s = IOIteratorNext(it)) {
        SgDriveInfo *node = (SgDriveInfo *)Util_SafeCalloc(1, sizeof *node);
        node->service = s;
        node->authoring = authoring;
        SetVendorAndProduct(node);
        node->next = *list;
        *list = node;
    }
    IOObjectRelease(it);
}

// The first descendant's BSD name.
std::optional<std::string> BSDNameOf(io_service_t service)
{
    io_iterator_t it = IO_OBJECT_NULL;
    if (IORegistryEntryCreateIterator(service, kIOServicePlane, kIORegistryIterateRecursively,
                                      &it) != KERN_SUCCESS) {
        return std::nullopt;
    }
    std::optional<std::string> name;
    for (io_object_t e = IOIteratorNext(it); e != IO_OBJECT_NULL && !name; e = IOIteratorNext(it)) {
        name = StringProperty(e, kIOBSDNameKey);
        IOObjectRelease(e);
    }
    IOObjectRelease(it);
    return name;
}

}  // namespace

struct SgHandle {
    char *path;
    MMCDevicePlugInRef plugIn;
    // Not NULL in an open handle, where it also means that exclusive access is held; ReleaseDevice
    // relies on this.
    SCSITaskDeviceRef device;
    // Queued commands of this handle only, so Sg_Flush and Sg_Close do not wait for other drives.
    WorkerGroup *group;
    SgLimits readLimits;
    SgLimits writeLimits;
};

namespace {

// One command from NewTask through Execute to TaskDone, which frees it. The CDB and the vector's
// entries are copied, but the data buffers, the sense buffer and the output pointers belong to the
// caller and must stay valid until the command has completed.
struct SgTask {
    SCSITaskRef task;
    SCSI_Sense_Data senseData;
    uint8 status;
    uint8 *statusOut;
    std::vector<SCSITaskSGElement> sgList;
    uint8 *sense;
    size_t senseSize;
    // Sum over all chunks when the transfer is split.
    uint64 transferred;
    uint64 *transferredOut;
    SgError err;
    SgCompletionFunc completion;
    void *data;
    SgHandle *handle;
    uint8 direction;
    uint8 cdb[kSCSICDBSize_Maximum];
    size_t cdbLength;
    std::vector<SgIOVec> iov;
};

// Finds the drive of "cdrom%d" in list order, retained; IO_OBJECT_NULL when there is none.
io_service_t FindDrive(const char *path)
{
    const char *prefix = "cdrom";
    if (strncmp(path, prefix, strlen(prefix)) != 0) {
        Log("SGMAC:  Failed to match '%s' in '%s'.\n", prefix, path);
        return IO_OBJECT_NULL;
    }
    int index;
    char extra;
    // The extra %c catches trailing text: "cdrom1x" converts two items and is refused, while
    // "cdrom1" converts exactly one. The number itself is not used further, as the drive is found
    // by comparing whole names, so "cdrom01" parses but matches nothing.
    if (sscanf(path, "cdrom%d%c", &index, &extra) != 1 || index < 0) {
        Log("SGMAC:  Failed to parse id='%s'\n", path);
        return IO_OBJECT_NULL;
    }
    io_service_t found = IO_OBJECT_NULL;
    SgDriveInfo *list = SgMacos_ListCDROMs();
    for (SgDriveInfo *d = list; d != NULL; d = d->next) {
        if (strcmp(d->name, path) == 0) {
            // Freeing the list releases the service of every node, so the one to be returned needs
            // a reference of its own. OpenDrive releases it.
            IOObjectRetain(d->service);
            found = d->service;
            break;
        }
    }
    SgMacos_FreeCDROMList(list);
    if (found == IO_OBJECT_NULL) {
        Log("SGMAC:  Didn't find device '%s'\n", path);
    }
    return found;
}

// Failures are only logged. The next attempt of OpenDrive shows whether the drive has become
// available.
void UnmountDrive(io_service_t service, const char *path)
{
    std::optional<std::string> bsd = BSDNameOf(service);
    if (!bsd) {
        Log("SGMAC:  %s: Failed to get BSD name.\n", path);
        return;
    }
    if (FileMacos_UnmountDev(bsd->c_str(), TRUE, FALSE) == FILEMACOS_UNMOUNT_ERROR) {
        Log("SGMAC:  %s: Failed to unmount.\n", path);
    }
}

// One attempt at the plug-in, the task device and exclusive access.
SgError TryOpen(io_service_t service, SgHandle *h)
{
    IOReturn ret = MMCDevice_CreatePlugIn(service, &h->plugIn);
    if (ret != kIOReturnSuccess) {
        Log("SGMAC:  Couldn't create a plugin interface: %#x\n", ret);
        // ReleaseDevice runs after each failed attempt and must not find a stale plug-in here.
        h->plugIn = NULL;
        return MapIOReturn(ret);
    }
    h->device = MMCDevice_GetSCSITaskDevice(h->plugIn);
    if (h->device == NULL) {
        Log("SGMAC:  GetSCSITaskDeviceInterface returned NULL.\n");
        return SG_ERROR_OTHER;
    }
    // On a refusal the device stays set in the handle although access is not held; OpenDrive
    // clears it before it cleans up.
    ret = SCSITaskDevice_ObtainExclusiveAccess(h->device);
    if (ret != kIOReturnSuccess) {
        SgError err = MapIOReturn(ret);
        Log("SGMAC:  Failed to obtain exclusive access: %s (%#x)\n", Sg_ErrorString(err), ret);
        return err;
    }
    return SG_SUCCESS;
}

void LogLimits(const char *kind, const SgLimits &l)
{
    Log("SGMAC:  %s size limits from io registry:\n", kind);
    Log("SGMAC:     - MaximumByteCount: %u\n", l.maxBytes);
    Log("SGMAC:     - MaximumSegmentCount: %u\n", l.maxSegments);
    Log("SGMAC:     - MaximumSegmentByteCount: %u\n", l.maxSegmentBytes);
    Log("SGMAC:     - MaximumSegmentAlignment: %u\n", l.alignment);
}

// Takes all limits from the nearest entry that has the byte counts or the segment byte counts for
// both directions, and does not merge values from several entries. Values that entry lacks become
// 0. When no entry qualifies, the handle keeps the zeros of its allocation, which mean no limits.
void ReadLimits(io_service_t service, SgHandle *h)
{
    AncestorWalk walk(service);
    for (io_registry_entry_t e = walk.Next(); e != IO_OBJECT_NULL; e = walk.Next()) {
        bool byteCounts =
            HasProperty(e, "IOMaximumByteCountRead") && HasProperty(e, "IOMaximumByteCountWrite");
        bool segmentCounts = HasProperty(e, "IOMaximumSegmentByteCountRead") &&
                             HasProperty(e, "IOMaximumSegmentByteCountWrite");
        if (!byteCounts && !segmentCounts) {
            continue;
        }
        uint32 alignment = NumberProperty(e, "IOMinimumSegmentAlignmentByteCount").value_or(0);
        h->readLimits = {NumberProperty(e, "IOMaximumByteCountRead").value_or(0),
                         NumberProperty(e, "IOMaximumSegmentCountRead").value_or(0),
                         NumberProperty(e, "IOMaximumSegmentByteCountRead").value_or(0), alignment};
        h->writeLimits = {NumberProperty(e, "IOMaximumByteCountWrite").value_or(0),
                          NumberProperty(e, "IOMaximumSegmentCountWrite").value_or(0),
                          NumberProperty(e, "IOMaximumSegmentByteCountWrite").value_or(0),
                          alignment};
        break;
    }
    LogLimits("Read", h->readLimits);
    LogLimits("Write", h->writeLimits);
}

// Exclusive access is given up before the plug-in that supplied the device is destroyed. A device
// that is not NULL is taken as proof that access is held.
void ReleaseDevice(SgHandle *h)
{
    if (h->device != NULL) {
        SCSITaskDevice_ReleaseExclusiveAccess(h->device);
        h->device = NULL;
    }
    MMCDevice_DestroyPlugIn(h->plugIn);
    h->plugIn = NULL;
}

// Tries up to 10 times, but goes on only while the medium is mounted, with an unmount after each
// such refusal. Any other error ends the loop at once, as waiting would not cure it. The service
// reference from FindDrive is released on both outcomes, since the handle works through the
// plug-in from then on.
SgError OpenDrive(const char *path, SgHandle *h)
{
    Log("SGMAC:  opening '%s'\n", path);
    io_service_t service = FindDrive(path);
    if (service == IO_OBJECT_NULL) {
        return SG_ERROR_DEVICE_NOT_FOUND;
    }
    SgError err = SG_ERROR_OTHER;
    for (int attempt = 0; attempt < kOpenAttempts; attempt++) {
        if (attempt > 0) {
            // The pause comes before every attempt but the first and gives the unmount time to
            // take effect.
            usleep((useconds_t)(retryDelaySeconds * 1e6));
        }
        err = TryOpen(service, h);
        if (err == SG_SUCCESS) {
            break;
        }
        // Access was not obtained, so ReleaseDevice must not release it. With the device cleared
        // it only destroys the plug-in.
        h->device = NULL;
        ReleaseDevice(h);
        if (err != SG_ERROR_MOUNTED) {
            break;
        }
        UnmountDrive(service, path);
    }
    if (err == SG_SUCCESS) {
        ReadLimits(service, h);
    }
    IOObjectRelease(service);
    return err;
}

// Fills the caller's sense buffer with ILLEGAL REQUEST, invalid field in CDB.
void SetRewriteSense(SgTask *t)
{
    // Byte 13 is the last one written without the field pointer, so at least 14 bytes are needed;
    // a shorter buffer is left as it was.
    if (t->sense == NULL || t->senseSize <= 13) {
        return;
    }
    // Keeps the top bit the caller's buffer already had and sets the response code to 0x70: 0x80
    // becomes 0xF0, and 0 becomes 0x70.
    t->sense[0] = (uint8)((t->sense[0] & 0x80) | 0x70);
    t->sense[2] = 5;
    t->sense[12] = 0x21;
    t->sense[13] = 0;
    // The field pointer needs bytes 16 and 17: a 17-byte buffer gets no pointer.
    if (t->senseSize > 17) {
        t->sense[7] = 10;
        t->sense[15] = 0xC0;
        t->sense[16] = 0;
        // Points at the first address byte of the CDB: byte 1 in the 6-byte form, byte 2 in the
        // longer ones.
        t->sense[17] = t->cdbLength == 6 ? 1 : 2;
    }
}

// Runs the task once over the given list.
SgError ExecuteOnce(SgTask *t, const uint8 *cdb, std::vector<SCSITaskSGElement> &list, uint64 total)
{
    IOReturn ret = SCSITask_SetCommandDescriptorBlock(t->task, cdb, (uint8)t->cdbLength);
    if (ret == kIOReturnSuccess) {
        // A command without data must pass no list at all; a single entry of length 0 counts as no
        // data too.
        bool none = list.empty() || (list.size() == 1 && list[0].length == 0);
        ret = SCSITask_SetScatterGatherEntries(t->task, none ? NULL : list.data(),
                                               none ? 0 : (uint32)list.size(), total, t->direction);
    }
    uint64 transferred = 0;
    if (ret == kIOReturnSuccess) {
        ret = SCSITask_ExecuteTaskSync(t->task, &t->senseData, &t->status, &transferred);
    }
    // Adds to the count instead of setting it, because ExecuteSplit calls this once for each
    // chunk.
    t->transferred += transferred;
    return MapIOReturn(ret);
}

// Runs a READ or WRITE as several smaller ones through one contiguous bounce buffer. With 64
// blocks from block 10 and a limit of 65536 bytes, the chunk is 32 blocks and the commands start
// at blocks 10 and 42. Other commands fail here, since their CDBs cannot be divided.
SgError ExecuteSplit(SgTask *t, const SgLimits &limits, uint64 total)
{
    uint64 lba;
    uint32 count;
    if (!SgParseCDB(t->cdb, t->cdbLength, &lba, &count)) {
        return SG_ERROR_OTHER;
    }
    // The smaller of what the CDB asks for and what the caller's buffers hold, so copying never
    // runs past either.
    uint64 length = std::min<uint64>((uint64)count * kBlockSize, total);
    if (limits.alignment != 0 && length % limits.alignment != 0) {
        return SG_ERROR_OTHER;
    }
    uint64 chunk = length;
    if (limits.maxBytes != 0) {
        chunk = std::min<uint64>(chunk, limits.maxBytes);
    }
    // Each chunk is sent as a single segment, so the limit for one segment bounds it as well.
    if (limits.maxSegmentBytes != 0) {
        chunk = std::min<uint64>(chunk, limits.maxSegmentBytes);
    }
    if (limits.alignment != 0) {
        chunk -= chunk % limits.alignment;
    }
    // A CDB counts whole blocks, so the chunk is rounded down: a limit of 5000 bytes gives chunks
    // of 4096. A limit below one block leaves 0, and the command cannot be split.
    chunk -= chunk % kBlockSize;
    if (chunk == 0) {
        return SG_ERROR_OTHER;
    }
    // The size is rounded up because aligned_alloc wants a multiple of the alignment: 10240 bytes
    // become 12288.
    uint8 *bounce = (uint8 *)aligned_alloc(4096, (length + 4095) / 4096 * 4096);
    if (bounce == NULL) {
        return SG_ERROR_OTHER;
    }
    bool write = t->direction == kSCSIDataTransfer_FromInitiatorToTarget;
    if (write) {
        uint64 at = 0;
        // Gathers the caller's entries in order. Once the length is reached, the remaining entries
        // copy 0 bytes.
        for (const SgIOVec &v : t->iov) {
            size_t n = (size_t)std::min<uint64>(v.length, length - at);
            memcpy(bounce + at, v.base, n);
            at += n;
        }
    }
    SgError err = SG_SUCCESS;
    for (uint64 done = 0; done < length && err == SG_SUCCESS; done += chunk) {
        uint64 n = std::min(chunk, length - done);
        uint8 cdb[kSCSICDBSize_Maximum];
        memcpy(cdb, t->cdb, t->cdbLength);
        if (n / kBlockSize > count ||
            !SgRewriteCDB(cdb, t->cdbLength, lba + done / kBlockSize, (uint32)(n / kBlockSize))) {
            // Chunks before this one may already have run, so the command can fail here after part
            // of the transfer was done.
            SetRewriteSense(t);
            err = SG_ERROR_OTHER;
            break;
        }
        std::vector<SCSITaskSGElement> list = {{(uint64)(uintptr_t)(bounce + done), n}};
        err = ExecuteOnce(t, cdb, list, n);
    }
    if (!write) {
        uint64 at = 0;
        for (const SgIOVec &v : t->iov) {
            size_t n = (size_t)std::min<uint64>(v.length, length - at);
            memcpy(v.base, bounce + at, n);
            at += n;
        }
    }
    free(bounce);
    return err;
}

// Sends the command as it is when it fits the limits of its direction, and through ExecuteSplit
// otherwise. A command without data uses the read limits. The result goes to t->err, and reporting
// is left to TaskDone.
void Execute(SgTask *t)
{
    const SgLimits &limits = t->direction == kSCSIDataTransfer_FromInitiatorToTarget
                                 ? t->handle->writeLimits
                                 : t->handle->readLimits;
    uint64 total = 0;
    bool unfit = false;
    t->sgList.clear();
    for (const SgIOVec &v : t->iov) {
        total += v.length;
        unfit |= limits.maxSegmentBytes != 0 && limits.maxSegmentBytes < v.length;
        // Each entry has to be aligned, not just the total. With an alignment of 512, a first
        // entry of 1000 bytes sends the command through the bounce buffer.
        unfit |= limits.alignment != 0 && v.length % limits.alignment != 0;
        t->sgList.push_back({(uint64)(uintptr_t)v.base, v.length});
    }
    bool fits = !unfit && (limits.maxSegments == 0 || t->iov.size() <= limits.maxSegments) &&
                (limits.maxBytes == 0 || total <= limits.maxBytes);
    t->err = fits ? ExecuteOnce(t, t->cdb, t->sgList, total) : ExecuteSplit(t, limits, total);
}

// Reports the outcome and then frees the task, so nothing may touch it afterwards. Both the direct
// and the queued path end here.
void TaskDone(SgTask *t)
{
    // Success in err only says that the task ran; the drive's refusal shows in byte 2 of the sense
    // data, and the transferred count is then reported as 0. When err is set, the caller's sense
    // buffer is not touched, which preserves what SetRewriteSense stored there.
    if (t->err == SG_SUCCESS && t->senseData.bytes[2] != 0) {
        t->transferred = 0;
        if (t->sense != NULL) {
            memcpy(t->sense, t->senseData.bytes, std::min<size_t>(t->senseSize, kSenseDefaultSize));
        }
    }
    if (t->statusOut != NULL) {
        *t->statusOut = t->status;
    }
    if (t->transferredOut != NULL) {
        *t->transferredOut = t->transferred;
    }
    // Called after the sense data and the outputs have been stored, so the completion may read
    // them.
    if (t->completion != NULL) {
        t->completion(t->data, t->status, t->transferred, t->err);
    }
    SCSITask_Release(t->task);
    delete t;
}

// An unknown direction is logged and treated as no data, not refused.
uint8 TaskDirection(int direction)
{
    switch (direction) {
        case SG_DIRECTION_READ:
            return kSCSIDataTransfer_FromTargetToInitiator;
        case SG_DIRECTION_WRITE:
            return kSCSIDataTransfer_FromInitiatorToTarget;
        case SG_DIRECTION_NONE:
            return kSCSIDataTransfer_NoDataTransfer;
        default:
            Log("SGMAC:  Unknown direction. Setting to NONE.\n");
            return kSCSIDataTransfer_NoDataTransfer;
    }
}

// A prepared task, or NULL with *err set.
SgTask *NewTask(SgHandle *h, const uint8 *cdb, size_t cdbLength, const SgIOVec *iov,
                size_t iovCount, int direction, uint8 *sense, size_t senseSize, SgError *err)
{
    SCSITaskRef task = SCSITask_Create(h->device);
    if (task == NULL) {
        Log("SGMAC:  Failed to create scsi task: %#llx (%#x)\n", (unsigned long long)0,
            kIOReturnNoMemory);
        *err = SG_ERROR_OTHER;
        return NULL;
    }
    // Protects the copy into the fixed array below and the read of the opcode in cdb[0].
    if (cdbLength == 0 || cdbLength > kSCSICDBSize_Maximum) {
        SCSITask_Release(task);
        *err = SG_ERROR_OTHER;
        return NULL;
    }
    // The empty parentheses zero the plain fields. TaskDone depends on this, as it skips the
    // output pointers and the completion when they are NULL.
    SgTask *t = new SgTask();
    t->task = task;
    t->handle = h;
    t->direction = TaskDirection(direction);
    memcpy(t->cdb, cdb, cdbLength);
    t->cdbLength = cdbLength;
    t->iov.assign(iov, iov + iovCount);
    t->sense = sense;
    t->senseSize = senseSize;
    t->err = SG_SUCCESS;
    // The opcode 0x5B gets the close-track timeout. The task wants milliseconds, so 60 seconds are
    // passed as 60000.
    uint32 seconds = cdb[0] == 0x5B ? closeTrackTimeout : normalTimeout;
    IOReturn ret = SCSITask_SetTimeoutDuration(task, seconds * 1000);
    if (ret != kIOReturnSuccess) {
        Log("SGMAC:  Failed to create scsi task: %#llx (%#x)\n", (unsigned long long)0, ret);
        *err = MapIOReturn(ret);
        SCSITask_Release(task);
        delete t;
        return NULL;
    }
    return t;
}

void WorkerExecute(void *data)
{
    Execute((SgTask *)data);
}

// Takes over the task from WorkerExecute and frees it through TaskDone, which also calls the
// completion.
void WorkerDone(void *data)
{
    TaskDone((SgTask *)data);
}

}  // namespace

void SgMacosSetRetryDelay(double seconds)
{
    retryDelaySeconds = seconds;
}

// User client drives are added last and therefore come first. Names are given only after both
// passes, because each insertion at the head shifts the positions. A name is just the position in
// this list, and FindDrive builds the list again to resolve it, so a name can mean another drive
// after drives have come or gone.
SgDriveInfo *SgMacos_ListCDROMs(void)
{
    SgDriveInfo *list = NULL;
    AddDrives(true, &list);
    AddDrives(false, &list);
    int index = 0;
    for (SgDriveInfo *d = list; d != NULL; d = d->next) {
        d->name = Str_SafeAsprintf(NULL, "cdrom%d", index++);
    }
    return list;
}

void SgMacos_FreeCDROMList(SgDriveInfo *list)
{
    while (list != NULL) {
        SgDriveInfo *next = list->next;
        free(list->name);
        free(list->vendor);
        free(list->product);
        IOObjectRelease(list->service);
        free(list);
        list = next;
    }
}

// The caller frees the returned string.
char *SgMacos_GetDevicePath(const SgDriveInfo *drive)
{
    std::optional<std::string> bsd = BSDNameOf(drive->service);
    return bsd ? Str_SafeAsprintf(NULL, "/dev/%s", bsd->c_str()) : NULL;
}

void SGHostEnumerate(void)
{
    Log("Warning: %s not yet implemented\n", "SGHostEnumerate");
}

// On failure *handle becomes NULL and nothing stays allocated. The worker group is created only
// for a drive that really opened, so the error path has none to destroy.
SgError Sg_Open(const char *path, SgHandle **handle)
{
    SgHandle *h = (SgHandle *)Util_SafeCalloc(1, sizeof *h);
    SgError err = OpenDrive(path, h);
    if (err != SG_SUCCESS) {
        Log("SG:  Failed to open handle to %s: %s (%lld)\n", path, Sg_ErrorString(err),
            (long long)err);
        free(h);
        *handle = NULL;
        return err;
    }
    h->path = Util_SafeStrdup(path);
    h->group = WorkerLib_CreateGroup(1);
    *handle = h;
    return SG_SUCCESS;
}

void Sg_Close(SgHandle *handle)
{
    if (handle == NULL) {
        return;
    }
    // Queued commands still use the device and the handle's limits, so they must finish before
    // anything is released.
    WorkerLib_WaitForGroup(handle->group);
    WorkerLib_DestroyGroup(handle->group);
    ReleaseDevice(handle);
    free(handle->path);
    free(handle);
}

// Runs on the calling thread without going through the worker group, so it does not wait its turn
// behind queued commands. The outputs may be NULL. SG_SUCCESS does not mean that the drive
// accepted the command; check the status as well.
SgError Sg_SendCommand(SgHandle *handle, const uint8 *cdb, size_t cdbLength, const SgIOVec *iov,
                       size_t iovCount, int direction, uint8 *sense, size_t senseSize,
                       uint64 *transferred, uint8 *status)
{
    SgError err;
    SgTask *t = NewTask(handle, cdb, cdbLength, iov, iovCount, direction, sense, senseSize, &err);
    if (t == NULL) {
        return err;
    }
    t->transferredOut = transferred;
    t->statusOut = status;
    Execute(t);
    // Saved first, because TaskDone deletes the task.
    err = t->err;
    TaskDone(t);
    return err;
}

// The buffers, the sense buffer and data must live until the completion has run; the CDB and the
// vector may go as soon as this returns.
void Sg_SendCommandAsync(SgHandle *handle, const uint8 *cdb, size_t cdbLength, const SgIOVec *iov,
                         size_t iovCount, int direction, uint8 *sense, size_t senseSize,
                         SgCompletionFunc completion, void *data)
{
    SgError err;
    SgTask *t = NewTask(handle, cdb, cdbLength, iov, iovCount, direction, sense, senseSize, &err);
    if (t == NULL) {
        // The completion runs here, before the function returns, so a caller must not hold a lock
        // that its completion takes.
        if (completion != NULL) {
            completion(data, 0, 0, err);
        }
        return;
    }
    t->completion = completion;
    t->data = data;
    WorkerLib_AddOp(handle->group, WORKER_NO_ID, WORKER_NO_ID, WorkerExecute, t, WorkerDone, t);
}

Bool Sg_Flush(SgHandle *handle)
{
    return WorkerLib_WaitForGroup(handle->group);
}

void Sg_SetTimeouts(uint32 normalSeconds, uint32 closeTrackSeconds)
{
    normalTimeout = normalSeconds;
    closeTrackTimeout = closeTrackSeconds;
}

// The DVD features are read from the entry that has the CD features, not searched for separately.
// Without CD features both masks are 0 and the result is still success; only a failed iterator
// returns an error, and then the outputs stay unset.
SgError Sg_GetCapabilities(const SgDriveInfo *drive, uint32 *readCaps, uint32 *writeCaps)
{
    AncestorWalk walk(drive->service);
    if (walk.result() != KERN_SUCCESS) {
        Log("SGMAC:  failed to create iterator: %#x\n", walk.result());
        return MapIOReturn(walk.result());
    }
    std::optional<uint32> cd, dvd;
    for (io_registry_entry_t e = walk.Next(); e != IO_OBJECT_NULL && !cd; e = walk.Next()) {
        cd = NumberProperty(e, "CD Features");
        if (cd) {
            dvd = NumberProperty(e, "DVD Features");
        }
    }
    if (!cd) {
        Log("SGMAC:  Couldn't find host CD capabilities.\n");
    }
    uint32 c = cd.value_or(0), d = dvd.value_or(0);
    // CD features of 0x20E have bits 1, 2, 3 and 9 set, and DVD features of 0xE bits 1, 2 and 3.
    // Together they give 0x09 for reading and 0x37 for writing.
    auto bit = [](uint32 v, int n) { return (v >> n) & 1; };
    *readCaps = bit(c, 1) * SG_CAP_READ_CD | bit(d, 1) * SG_CAP_READ_DVD;
    *writeCaps = bit(c, 2) * SG_CAP_WRITE_CDR | bit(c, 3) * SG_CAP_WRITE_CDRW |
                 bit(c, 9) * SG_CAP_WRITE_TEST | bit(d, 2) * SG_CAP_WRITE_DVDR |
                 bit(d, 3) * SG_CAP_WRITE_DVDRAM;
    return SG_SUCCESS;
}
