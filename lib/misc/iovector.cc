#include "iovector.h"

#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "utilMem.h"
#include "vm_assert.h"

static void IOVCopyEntries(struct iovec *dst, const struct iovec *src, size_t count)
{
    if (count > 0) {
        memcpy(dst, src, count * sizeof *dst);
    }
}

static Bool IOVIsLazy(const VMIOVec *iov)
{
    return iov->numEntries > 0 && iov->entries[0].iov_base == LAZY_ALLOC_MAGIC &&
           iov->entries[0].iov_len == 0;
}

VMIOVec *IOV_Allocate(int numEntries)
{
    VERIFY(numEntries >= 0);
    VMIOVecAndEntries *v = (VMIOVecAndEntries *)Util_SafeMalloc(
        sizeof(VMIOVecAndEntries) + (size_t)numEntries * sizeof(struct iovec));
    v->iov.numEntries = numEntries;
    v->iov.entries = v->e;
    v->iov.allocEntries = NULL;
    return &v->iov;
}

// A new vector with iovIn's header whose entries point at its own (uncopied) trailing array.
static VMIOVec *IOVAllocateLike(const VMIOVec *iovIn)
{
    VMIOVec *v = IOV_Allocate((int)iovIn->numEntries);
    struct iovec *trailing = v->entries;
    *v = *iovIn;
    v->entries = trailing;
    v->allocEntries = NULL;
    return v;
}

VMIOVec *IOV_Duplicate(const VMIOVec *iovIn)
{
    VMIOVec *v = IOVAllocateLike(iovIn);
    IOVCopyEntries(v->entries, iovIn->entries, iovIn->numEntries);
    return v;
}

void IOV_DuplicateStatic(const VMIOVec *iovIn, int numStaticEntries, struct iovec *staticEntries,
                         VMIOVec *iovOut)
{
    *iovOut = *iovIn;
    if (iovIn->numEntries <= (uint32)MAX(numStaticEntries, 0)) {
        iovOut->allocEntries = NULL;
        iovOut->entries = staticEntries;
    } else {
        iovOut->allocEntries =
            (struct iovec *)Util_SafeMalloc(iovIn->numEntries * sizeof(struct iovec));
        iovOut->entries = iovOut->allocEntries;
    }
    IOVCopyEntries(iovOut->entries, iovIn->entries, iovIn->numEntries);
}

void IOV_Free(VMIOVec *iov)
{
    if (iov != NULL) {
        free(iov->allocEntries);
        free(iov);
    }
}

void IOV_MakeSingleIOV(VMIOVec *v, struct iovec *entry, SectorType startSector,
                       SectorType numSectors, uint32 sectorSize, void *buffer, Bool read)
{
    v->read = read;
    v->startSector = startSector;
    v->numSectors = numSectors;
    v->numBytes = numSectors * (uint64)sectorSize;
    v->numEntries = 1;
    v->entries = entry;
    v->allocEntries = entry;
    entry->iov_base = buffer;
    entry->iov_len = v->numBytes;
}

VMIOVec *IOV_Split(VMIOVec *origV, SectorType numSectors, uint32 sectorSize)
{
    VERIFY(numSectors <= origV->numSectors);
    VMIOVec *v = IOVAllocateLike(origV);
    v->numSectors = numSectors;
    uint64 target = numSectors * (uint64)sectorSize;

    origV->startSector += numSectors;
    origV->numSectors -= numSectors;

    if (IOVIsLazy(origV)) {
        // No buffer yet: only the counts move.
        v->entries[0] = origV->entries[0];
        v->numEntries = 1;
        v->numBytes = target;
        origV->numBytes -= target;
        return v;
    }
    if (origV->numSectors == 0) {
        IOVCopyEntries(v->entries, origV->entries, origV->numEntries);
        origV->numEntries = 0;
        origV->numBytes = 0;
        return v;
    }

    uint64 bytes = 0;
    uint32 taken = 0;
    Bool cut = FALSE;
    while (bytes < target) {
        VERIFY(taken < origV->numEntries);
        struct iovec *entry = &origV->entries[taken];
        v->entries[taken] = *entry;
        taken++;
        if (bytes + entry->iov_len <= target) {
            bytes += entry->iov_len;
            continue;
        }
        // The entry crosses the target: the new vector gets its head, origV keeps its tail.
        size_t head = target - bytes;
        v->entries[taken - 1].iov_len = head;
        entry->iov_base = (uint8 *)entry->iov_base + head;
        entry->iov_len -= head;
        bytes = target;
        cut = TRUE;
    }
    v->numEntries = taken;
    v->numBytes = bytes;

    uint32 consumed = cut ? taken - 1 : taken;
    origV->entries += consumed;
    origV->numEntries -= consumed;
    origV->numBytes -= bytes;
    return v;
}

void IOV_Zero(VMIOVec *iov)
{
    uint64 remaining = iov->numBytes;
    for (uint32 i = 0; i < iov->numEntries && remaining > 0; i++) {
        size_t n = (size_t)MIN((uint64)iov->entries[i].iov_len, remaining);
        memset(iov->entries[i].iov_base, 0, n);
        remaining -= n;
    }
    if (remaining > 0) {
        NOT_IMPLEMENTED();
    }
}

static Bool IOVBytesAreZero(const uint8 *p, size_t len)
{
    size_t i = 0;
    for (; i + sizeof(uint32) <= len; i += sizeof(uint32)) {
        uint32 word;
        memcpy(&word, p + i, sizeof word);
        if (word != 0) {
            return FALSE;
        }
    }
    if (i + sizeof(uint16) <= len) {
        uint16 half;
        memcpy(&half, p + i, sizeof half);
        if (half != 0) {
            return FALSE;
        }
        i += sizeof(uint16);
    }
    return i == len || p[i] == 0;
}

Bool IOV_IsZero(const VMIOVec *iov)
{
    for (uint32 i = 0; i < iov->numEntries; i++) {
        if (!IOVBytesAreZero((const uint8 *)iov->entries[i].iov_base, iov->entries[i].iov_len)) {
            return FALSE;
        }
    }
    return TRUE;
}

void IOV_WriteIovToBuf(const struct iovec *entries, int numEntries, uint8 *bufOut, size_t bufSize)
{
    IOV_WriteIovToBufPlus(entries, numEntries, bufOut, bufSize, 0);
}

void IOV_WriteBufToIov(const uint8 *bufIn, size_t bufSize, const struct iovec *entries,
                       int numEntries)
{
    IOV_WriteBufToIovPlus(bufIn, bufSize, entries, numEntries, 0);
}

// Finds the entry holding byte iovOffset: its index and the offset inside it. Logs and
// answers FALSE when the entries end first.
static Bool IOVFindOffset(const struct iovec *entries, int numEntries, size_t iovOffset, int *index,
                          size_t *offsetInEntry)
{
    size_t entryStart = 0;
    int i;
    for (i = 0; i < numEntries; i++) {
        if (iovOffset < entryStart + entries[i].iov_len) {
            *index = i;
            *offsetInEntry = iovOffset - entryStart;
            return TRUE;
        }
        entryStart += entries[i].iov_len;
    }
    Log("IOV: %s:%d i %d (of %d), offsets: entry %zu, iov %zu invalid iov offset\n", __FILE__,
        __LINE__, i, numEntries, entryStart, iovOffset);
    return FALSE;
}

size_t IOV_WriteIovToBufPlus(const struct iovec *entries, int numEntries, uint8 *bufOut,
                             size_t bufSize, size_t iovOffset)
{
    VERIFY(bufOut != NULL);
    int i;
    size_t offsetInEntry;
    if (bufSize == 0 || !IOVFindOffset(entries, numEntries, iovOffset, &i, &offsetInEntry)) {
        return 0;
    }
    size_t copied = 0;
    for (; i < numEntries && copied < bufSize; i++) {
        size_t n = MIN(entries[i].iov_len - offsetInEntry, bufSize - copied);
        if (n > 0) {
            memcpy(bufOut + copied, (const uint8 *)entries[i].iov_base + offsetInEntry, n);
        }
        copied += n;
        offsetInEntry = 0;
    }
    return copied;
}

size_t IOV_WriteBufToIovPlus(const uint8 *bufIn, size_t bufSize, const struct iovec *entries,
                             int numEntries, size_t iovOffset)
{
    VERIFY(bufIn != NULL);
    int i;
    size_t offsetInEntry;
    if (bufSize == 0 || !IOVFindOffset(entries, numEntries, iovOffset, &i, &offsetInEntry)) {
        return 0;
    }
    size_t copied = 0;
    for (; i < numEntries && copied < bufSize; i++) {
        size_t n = MIN(entries[i].iov_len - offsetInEntry, bufSize - copied);
        if (n > 0) {
            VERIFY(entries[i].iov_base != NULL);
            memcpy((uint8 *)entries[i].iov_base + offsetInEntry, bufIn + copied, n);
        }
        copied += n;
        offsetInEntry = 0;
    }
    return copied;
}

size_t IOV_WriteIovToIov(const VMIOVec *srcIov, VMIOVec *dstIov, uint32 sectorSizeShift)
{
    uint64 srcStart = srcIov->startSector << sectorSizeShift;
    uint64 dstStart = dstIov->startSector << sectorSizeShift;
    uint64 start = MAX(srcStart, dstStart);
    uint64 end = MIN(srcStart + srcIov->numBytes, dstStart + dstIov->numBytes);
    if (start >= end) {
        Log("IOV: %s:%d iov [%llu:%llu] and [%llu:%llu] - no overlap!\n", __FILE__, __LINE__,
            (unsigned long long)srcIov->startSector, (unsigned long long)srcIov->numSectors,
            (unsigned long long)dstIov->startSector, (unsigned long long)dstIov->numSectors);
        return 0;
    }

    int i;
    size_t offsetInEntry;
    if (!IOVFindOffset(srcIov->entries, (int)srcIov->numEntries, start - srcStart, &i,
                       &offsetInEntry)) {
        return 0;
    }
    size_t remaining = end - start;
    size_t dstOffset = start - dstStart;
    size_t copied = 0;
    for (; i < (int)srcIov->numEntries && remaining > 0; i++) {
        const struct iovec *entry = &srcIov->entries[i];
        const uint8 *piece = (const uint8 *)entry->iov_base + offsetInEntry;
        size_t pieceSize = MIN(entry->iov_len - offsetInEntry, remaining);
        offsetInEntry = 0;
        if (pieceSize == 0) {
            continue;
        }
        size_t n = IOV_WriteBufToIovPlus(piece, pieceSize, dstIov->entries, (int)dstIov->numEntries,
                                         dstOffset);
        copied += n;
        dstOffset += n;
        remaining -= n;
        if (n < pieceSize) {
            break;  // the destination's entries end early
        }
    }
    return copied;
}

void IOV_Log(const VMIOVec *iov)
{
    if (iov == NULL) {
        Log("###### iov is NULL!! ######\n");
        return;
    }
    Log("###### dumping content of iov ######\n");
    Log("%s\n", iov->read ? "READ" : "WRITE");
    Log("startSector = %lld\n", (long long)iov->startSector);
    Log("numSectors = %lld\n", (long long)iov->numSectors);
    Log("numBytes = %lld\n", (long long)iov->numBytes);
    Log("numEntries = %d\n", (int)iov->numEntries);
    for (uint32 i = 0; i < iov->numEntries; i++) {
        Log("  entries[%d] = %p / %zu\n", (int)i, iov->entries[i].iov_base,
            iov->entries[i].iov_len);
    }
}
