// Change tracking: change sets as bitmaps in memory, folded into the tracking file's block
// map of end epochs.
#include "changeTracker.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "diskLibInt.h"
#include "file.h"
#include "log.h"
#include "str.h"
#include "utilMem.h"
#include "uuid.h"

// Pasted in front of the literal format of the log lines here.
#define CTK "DISKLIB-CTK   : "

namespace {

// Counted in map entries, not bytes: at 4 bytes each, one full chunk is 16384 bytes of file.
constexpr uint32 kChunk = 4096;

// Results travel as plain uint32 values. UNCLEAN is more than a failure: DropOrReinit answers it
// by building a new tracking file, while other codes go back to the caller.
enum {
    OK = 0,
    NOMEM = 3,
    TOOBIG = 4,
    BADUUID = 5,
    BADEPOCH = 6,
    PASTEND = 7,
    OPENFILE = 8,
    IOERR = 9,
    UNLINK = 10,
    BADRANGE = 11,
    BADMAGIC = 12,
    BADVERSION = 13,
    UNCLEAN = 14,
    EXISTS = 15,
    RENAME = 16,
};

// Assembles the value lowest byte first whatever the host's byte order: 01 02 00 00 reads as 513.
// The cast on the top byte keeps the shift out of the sign bit of an int.
uint32 Rd32(const uint8 *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32)p[3] << 24; }
uint64 Rd64(const uint8 *p) { return Rd32(p) | (uint64)Rd32(p + 4) << 32; }
void Wr32(uint8 *p, uint32 v)
{
    for (int i = 0; i < 4; i++) {
        p[i] = (uint8)(v >> (8 * i));
    }
}
// Low half first, matching Rd64.
void Wr64(uint8 *p, uint64 v)
{
    Wr32(p, (uint32)v);
    Wr32(p + 4, (uint32)(v >> 32));
}

// At one bit per block, dividing by 8 * blockSize gives the size of a bitmap in bytes. A blockSize
// of 0 would divide by zero, which is why Load tests for it first.
bool MapTooBig(uint64 capacity, uint64 blockSize)
{
    return capacity / (8 * blockSize) > CTK_MAX_MAP_BYTES;
}

// Rounds up so that a partial last block counts: 1000 sectors in blocks of 128 give 8. Callers
// check MapTooBig beforehand, which keeps the count small enough for the cast.
uint32 BlocksFor(uint64 capacity, uint64 blockSize)
{
    return (uint32)((capacity + blockSize - 1) / blockSize);
}

// Bit i is bit i % 64 of word i / 64, so block 70 is bit 6 of word 1.
bool TestBit(const uint64 *bits, uint32 i) { return (bits[i / 64] >> (i % 64)) & 1; }
// The shifted one must be 64 bits wide, or blocks beyond the low bits of a word could not be
// marked.
void SetBit(uint64 *bits, uint32 i) { bits[i / 64] |= 1ull << (i % 64); }
void ClearBit(uint64 *bits, uint32 i) { bits[i / 64] &= ~(1ull << (i % 64)); }

// Makes an empty set in the tracker's present block layout. It is not yet in the tracker's list
// and has no epochs; the caller fills those in. NULL means that memory ran out, with nothing left
// allocated.
ChangeTrackerChangeSet *NewSet(const ChangeTracker *t)
{
    ChangeTrackerChangeSet *s = (ChangeTrackerChangeSet *)calloc(1, sizeof *s);
    // The extra word holds the remainder: 130 blocks need 2 full words and a third.
    uint64 *bits = (uint64 *)calloc((size_t)t->blockCount / 64 + 1, sizeof(uint64));
    if (s == NULL || bits == NULL) {
        free(s);
        free(bits);
        return NULL;
    }
    s->capacity = t->capacity;
    s->blockSize = t->blockSize;
    s->bitmap = bits;
    s->blockCount = t->blockCount;
    return s;
}

// The end epoch of a live change set.
uint32 EndOf(const ChangeTracker *t, const ChangeTrackerChangeSet *set)
{
    // The list runs from newest to oldest, and a set ends where its newer neighbour starts; the
    // newest ends at currentEpoch. With starts 7, 4, 2 and currentEpoch 8 the ends are 8, 7 and 4.
    // The set must be in the list, or the walk runs off its end.
    const ChangeTrackerChangeSet *newer = NULL;
    for (const ChangeTrackerChangeSet *s = t->changeSets; s != set; s = s->next) {
        newer = s;
    }
    return newer == NULL ? t->currentEpoch : newer->startEpoch;
}

// ORs from's bits into into; into's count grows by the bits it did not have.
uint32 Merge(ChangeTrackerChangeSet *into, const ChangeTrackerChangeSet *from)
{
    uint32 added = 0;
    // Sets of different length are merged only as far as the shorter one goes.
    uint32 n = std::min(into->blockCount, from->blockCount);
    for (uint32 i = 0; i < n; i++) {
        if (TestBit(from->bitmap, i) && !TestBit(into->bitmap, i)) {
            SetBit(into->bitmap, i);
            added++;
        }
    }
    into->count += added;
    return added;
}

// Uses explicit offsets, so calls do not depend on a file position. A short read or write counts
// as a failure just like an error.
uint32 Io(ChangeTracker *t, bool write, uint64 offset, void *buf, size_t len)
{
    ssize_t n = write ? pwrite(t->fd, buf, len, (off_t)offset) : pread(t->fd, buf, len, (off_t)offset);
    if (n != (ssize_t)len) {
        Warning(CTK "%s to offset %llu, len %u on \"%s\" failed.\n", write ? "Write" : "Read",
                (unsigned long long)offset, (unsigned)len, t->fileName);
        return IOERR;
    }
    return OK;
}

// Moves n map entries between memory and file, where entry i lies at CTK_HEADER_SIZE + 4 * i in
// little-endian form. If a read fails, entries is left unchanged.
uint32 Entries(ChangeTracker *t, bool write, uint32 first, uint32 n, uint32 *entries)
{
    std::vector<uint8> raw(4 * (size_t)n);
    if (write) {
        for (uint32 i = 0; i < n; i++) {
            Wr32(&raw[4 * i], entries[i]);
        }
    }
    uint32 err = Io(t, write, CTK_HEADER_SIZE + 4 * (uint64)first, raw.data(), raw.size());
    if (!write && err == OK) {
        for (uint32 i = 0; i < n; i++) {
            entries[i] = Rd32(&raw[4 * i]);
        }
    }
    return err;
}

// Refreshes the header in memory from the tracker's fields and writes it. With clean false and no
// other flag set, the flag word becomes 0, which Load's clean check reports as UNCLEAN; that is
// how a tracker that was never closed shows up.
uint32 WriteHeader(ChangeTracker *t, bool clean)
{
    // Load reads the fields back from these same offsets, so both have to change together.
    uint8 *h = t->header;
    Wr32(h, CTK_MAGIC);
    Wr32(h + 4, 1);
    Wr32(h + 8, 0);
    Wr32(h + 12, CTK_HEADER_SIZE);
    Wr64(h + 16, t->capacity);
    Wr32(h + 24, t->currentEpoch);
    Wr32(h + 28, t->lastChangedEpoch);
    // Flags other than these two survive, among them the one set by
    // ChangeTracker_SetTracksSinceCreation.
    uint32 flags = Rd32(h + 32) & ~(uint32)(CTK_FLAG_CLEAN | CTK_FLAG_IN_USE);
    Wr32(h + 32, flags | (clean ? CTK_FLAG_CLEAN : 0));
    Wr32(h + 36, (uint32)t->blockSize);
    Wr32(h + 40, t->blockCount);
    UUID_ConvertToBin(h + 44, t->changeUuid);
    // The first fsync puts the map entries on disk before a header that vouches for them; the
    // second makes the header itself durable before success is reported.
    if (fsync(t->fd) != 0 || Io(t, true, 0, h, CTK_HEADER_SIZE) != OK || fsync(t->fd) != 0) {
        return IOERR;
    }
    return OK;
}

// Starts at epoch 0 with no change set and no open file, which fd -1 marks. A NULL fileName makes
// a tracker that lives in memory only.
ChangeTracker *NewTracker(const char *fileName, uint64 capacity, Bool readOnly)
{
    ChangeTracker *t = (ChangeTracker *)Util_SafeCalloc(1, sizeof *t);
    t->fileName = fileName != NULL ? Util_SafeStrdup(fileName) : NULL;
    t->fd = -1;
    t->capacity = capacity;
    t->readOnly = readOnly;
    t->flushCountdown = CTK_FLUSH_COUNTDOWN;
    return t;
}

// Writes nothing: whoever wants the pending changes in the file has to flush first.
void FreeTracker(ChangeTracker *t)
{
    while (t->changeSets != NULL) {
        ChangeTrackerChangeSet *next = t->changeSets->next;
        ChangeTracker_FreeChangeSet(t->changeSets);
        t->changeSets = next;
    }
    if (t->fd >= 0) {
        close(t->fd);
    }
    free(t->fileName);
    free(t);
}

// Takes a set out of the tracker's list without freeing it; the caller owns it afterwards. Not to
// be confused with unlink, which removes files. Going through the address of each pointer lets the
// head be removed like any other set.
void Unlink(ChangeTracker *t, ChangeTrackerChangeSet *set)
{
    for (ChangeTrackerChangeSet **at = &t->changeSets; *at != NULL; at = &(*at)->next) {
        if (*at == set) {
            *at = set->next;
            set->next = NULL;
            return;
        }
    }
}

// Prepares a set for leaving the list, and must run while it is still in it, since EndOf depends
// on the neighbours. Writes not yet in the file are passed to the older neighbour, whose end
// becomes this set's end once it is gone: with starts 7, 4, 2, retiring 4 makes 2 end at 7. The
// next flush thus still records them under epoch 7.
void Retire(ChangeTracker *t, ChangeTrackerChangeSet *set)
{
    uint32 end = EndOf(t, set);
    set->unflushedCount = 0;
    if (end > t->flushedEpoch) {
        // Adds the counts of this and the older unflushed sets, so a block present in two of them
        // counts twice. This comes before the merge, which raises the neighbour's count.
        set->unflushedCount = set->count;
        for (ChangeTrackerChangeSet *o = set->next; o != NULL && EndOf(t, o) > t->flushedEpoch;
             o = o->next) {
            set->unflushedCount += o->count;
        }
        if (set->next != NULL) {
            Merge(set->next, set);
        }
    }
    // The present epoch rather than the set's own end, because a commit goes on to merge all newer
    // sets into it.
    set->endEpoch = t->currentEpoch;
}

ChangeTrackerChangeSet *FindSet(ChangeTracker *t, uint32 epoch)
{
    // At most one set can match, as ChangeTracker_NewChangeId gives each set its own start epoch.
    for (ChangeTrackerChangeSet *s = t->changeSets; s != NULL; s = s->next) {
        if (s->startEpoch == epoch) {
            return s;
        }
    }
    return NULL;
}

// The live change set of a change ID.
uint32 FindChangeId(ChangeTracker *t, const char *uuid, uint32 epoch, ChangeTrackerChangeSet **set)
{
    // Compares the full fixed size, so uuid must point to a buffer of CTK_UUID_TEXT_SIZE bytes
    // even if the text is shorter. An ID from another tracker ends here.
    if (memcmp(uuid, t->changeUuid, CTK_UUID_TEXT_SIZE) != 0) {
        return BADUUID;
    }
    *set = FindSet(t, epoch);
    return *set != NULL ? (uint32)OK : (uint32)BADEPOCH;
}

// Writes each changed block's newest end epoch into the map, then the header, then starts a fresh
// change set unless closing. For example, with flushedEpoch 5 and one set from 5 to 6, a write to
// block 3 makes entry 3 a 6, flushedEpoch becomes 6, and the next set runs from 6 to 7.
uint32 Flush(ChangeTracker *t, bool closing)
{
    std::vector<uint32> values(kChunk), entries(kChunk);
    bool anyRose = false;
    for (uint32 c = 0; c < t->blockCount; c += kChunk) {
        uint32 n = std::min(kChunk, t->blockCount - c);
        std::fill(values.begin(), values.begin() + n, 0);
        bool rose = false;
        for (ChangeTrackerChangeSet *s = t->changeSets; s != NULL; s = s->next) {
            uint32 end = EndOf(t, s);
            // Sets that ended by the flushed epoch are in the map already.
            if (end <= t->flushedEpoch || s->startEpoch >= t->currentEpoch) {
                continue;
            }
            for (uint32 i = 0; i < n && c + i < s->blockCount; i++) {
                // With several sets holding the block, the highest end wins.
                if (TestBit(s->bitmap, c + i) && values[i] < end) {
                    values[i] = end;
                    rose = true;
                }
            }
        }
        if (!rose) {
            // A chunk without changes costs no file access.
            continue;
        }
        anyRose = true;
        // Blocks not touched since the last flush must keep their older epochs, so the chunk is
        // read, patched and written back.
        uint32 err = Entries(t, false, c, n, entries.data());
        if (err == OK) {
            for (uint32 i = 0; i < n; i++) {
                entries[i] = values[i] != 0 ? values[i] : entries[i];
            }
            err = Entries(t, true, c, n, entries.data());
        }
        if (err != OK) {
            return err;
        }
    }
    uint32 oldFlushed = t->flushedEpoch;
    t->flushedEpoch = t->currentEpoch;
    if (anyRose) {
        t->lastChangedEpoch = t->currentEpoch;
    }
    uint32 err = WriteHeader(t, closing);
    if (err != OK) {
        // Put back so that the same sets still count as unflushed and the next flush tries them
        // again.
        t->flushedEpoch = oldFlushed;
        return err;
    }
    if (!closing) {
        // Whatever was written, writes from now on go to a change set that ends after the
        // flushed epoch, so that the next flush finds them.
        ChangeTrackerChangeSet *old = FindSet(t, oldFlushed);
        // Stays NULL unless the commit succeeds, and ChangeTracker_FreeChangeSet accepts NULL.
        ChangeTrackerChangeSet *committed = NULL;
        if (old == NULL || ChangeTracker_CommitChangeId(t, t->changeUuid, oldFlushed,
                                                        &committed) != OK) {
            ChangeTracker_NewChangeId(t, NULL, NULL);
        }
        ChangeTracker_FreeChangeSet(committed);
    }
    return OK;
}

uint32 CreateFile(ChangeTracker *t, const char *descriptorPath)
{
    // Names the stage reached, for the log line on failure.
    const char *step = "create";
    uint32 err = OPENFILE;
    bool created = false;
    if (DISKLIB_IS_SUCCESS(DiskLibCreateFile(t->fileName, descriptorPath, TRUE))) {
        created = true;
        step = "open";
        t->fd = open(t->fileName, O_RDWR);
        if (t->fd >= 0) {
            step = "set size";
            err = IOERR;
            // Cutting to 0 first and then extending leaves every map entry zero, meaning no
            // recorded change.
            if (ftruncate(t->fd, 0) == 0 &&
                ftruncate(t->fd, CTK_HEADER_SIZE + 4 * (off_t)t->blockCount) == 0) {
                step = "update tracker header";
                // Not clean, because the tracker is in use from now on.
                err = WriteHeader(t, false);
            }
        }
    }
    if (err != OK) {
        Log(CTK "Failed to %s tracker file \"%s\".\n", step, t->fileName);
        // Removes the file only if this call made it. The open descriptor is left to FreeTracker.
        if (created) {
            unlink(t->fileName);
        }
    }
    return err;
}

// A request of 0 means automatic: the minimum size is doubled until the bitmap fits. An explicit
// size is raised to the minimum if needed but never enlarged to fit; it fails with TOOBIG instead.
uint32 ChooseBlockSize(uint64 capacity, uint64 requested, uint64 *blockSize)
{
    if (requested == 0) {
        uint64 b = CTK_MIN_BLOCK_SIZE;
        while (MapTooBig(capacity, b)) {
            b *= 2;
        }
        Log(CTK "Auto blocksize for size %lld is %lld.\n", (long long)capacity, (long long)b);
        *blockSize = b;
        return OK;
    }
    if (requested < CTK_MIN_BLOCK_SIZE) {
        requested = CTK_MIN_BLOCK_SIZE;
        Log(CTK "Rounding block size up to minimum of %lld sectors.\n", (long long)requested);
    }
    // The header stores the block size in 32 bits, hence the second limit.
    if (MapTooBig(capacity, requested) || requested > 0xFFFFFFFFull) {
        return TOOBIG;
    }
    *blockSize = requested;
    return OK;
}

uint32 CreateTracker(const char *fileName, const char *descriptorPath, uint64 capacity,
                     uint64 requested, ChangeTracker **out)
{
    *out = NULL;
    uint64 blockSize;
    uint32 err = ChooseBlockSize(capacity, requested, &blockSize);
    if (err != OK) {
        return err;
    }
    ChangeTracker *t = NewTracker(fileName, capacity, FALSE);
    t->blockSize = blockSize;
    // Has to be set before the first change set is made, because NewSet sizes its bitmap from it.
    t->blockCount = BlocksFor(capacity, blockSize);
    // With a fresh UUID, change IDs handed out by an earlier tracker of the same disk are refused
    // as BADUUID instead of matching an unrelated epoch.
    char *uuid = UUID_CreateRandom();
    Str_Strcpy(t->changeUuid, uuid, sizeof t->changeUuid);
    free(uuid);
    // Comes before the file is made: the first set starts at epoch 0 and currentEpoch becomes 1,
    // which is what the first header records.
    err = ChangeTracker_NewChangeId(t, NULL, NULL);
    if (err == OK && fileName != NULL) {
        err = CreateFile(t, descriptorPath);
    }
    if (err != OK) {
        FreeTracker(t);
        return err;
    }
    *out = t;
    return OK;
}

// Opens and checks the file: a header that does not describe the file is unclean.
uint32 Load(ChangeTracker *t, bool cleanCheck)
{
    t->fd = open(t->fileName, t->readOnly ? O_RDONLY : O_RDWR);
    if (t->fd < 0) {
        // A missing file counts as unclean, so a writable open creates it anew; any other open
        // error is returned as it is.
        if (errno == ENOENT) {
            Log(CTK "Change tracking file %s is missing.\n", t->fileName);
            return UNCLEAN;
        }
        Log(CTK "Could not open tracking file. File open returned IO error %d.\n", errno);
        return OPENFILE;
    }
    uint8 *h = t->header;
    if (Io(t, false, 0, h, CTK_HEADER_SIZE) != OK) {
        return UNCLEAN;
    }
    if (Rd32(h) != CTK_MAGIC) {
        return BADMAGIC;
    }
    if (Rd32(h + 4) > 1) {
        return BADVERSION;
    }
    uint32 flags = Rd32(h + 32);
    // Callers that copy or keep a file still in use pass false, since its header is not marked
    // clean.
    if (cleanCheck && ((flags & CTK_FLAG_IN_USE) || flags == 0)) {
        return UNCLEAN;
    }
    uint64 capacity = Rd64(h + 16);
    uint64 blockSize = Rd32(h + 36);
    uint32 blockCount = Rd32(h + 40);
    struct stat st;
    // The zero test must come first, as the next two divide by blockSize. The file size has to
    // match exactly, so a file cut short is not taken for a map.
    if (blockSize == 0 || MapTooBig(capacity, blockSize) ||
        blockCount != BlocksFor(capacity, blockSize) || fstat(t->fd, &st) != 0 ||
        (uint64)st.st_size != CTK_HEADER_SIZE + 4 * (uint64)blockCount) {
        Log(CTK "Change tracking file \"%s\" does not match its header.\n", t->fileName);
        return UNCLEAN;
    }
    t->blockSize = blockSize;
    t->blockCount = blockCount;
    char *uuid = UUID_ConvertToText(h + 44);
    Str_Strcpy(t->changeUuid, uuid, sizeof t->changeUuid);
    free(uuid);
    // Everything in the file is flushed by definition, so both epochs resume from the stored
    // value.
    t->currentEpoch = t->flushedEpoch = Rd32(h + 24);
    t->lastChangedEpoch = Rd32(h + 28);
    if (!t->readOnly) {
        // Takes the clean mark off before any new write is tracked.
        uint32 err = WriteHeader(t, false);
        if (err != OK) {
            return err;
        }
    }
    // A map made for another capacity does not describe this disk's blocks.
    if (capacity != t->capacity) {
        Log(CTK "Change tracking info size mismatch. Need re-init\n");
        return UNCLEAN;
    }
    return OK;
}

// A tracker that failed to open goes; an unclean file is made anew in its place.
uint32 DropOrReinit(ChangeTracker *t, uint32 err, const char *descriptorPath, ChangeTracker **out)
{
    // Copied first, because FreeTracker releases the name together with the tracker.
    std::string fileName = t->fileName;
    uint64 capacity = t->capacity;
    FreeTracker(t);
    if (err == UNCLEAN) {
        Log(CTK "Re-initializing change tracking.\n");
        // The new file gets a new UUID and an automatic block size, so earlier change IDs no
        // longer match.
        return CreateTracker(fileName.c_str(), descriptorPath, capacity, 0, out);
    }
    return err;
}

}  // namespace

// Puts "-ctk" before the last extension and keeps the directory: "a.b.vmdk" becomes
// "a.b-ctk.vmdk", and "disk" becomes "disk-ctk". The caller frees the result.
char *ChangeTrackerFileName(const char *descriptorPath)
{
    char *dir = NULL;
    char *base = NULL;
    DiskLibSplitPath(descriptorPath, &dir, &base);
    std::string stem = base != NULL ? base : "";
    std::string ext;
    size_t dot = stem.rfind('.');
    if (dot != std::string::npos) {
        ext = stem.substr(dot + 1);
        stem = stem.substr(0, dot);
    }
    std::string name = stem + "-ctk" + (dot != std::string::npos ? "." + ext : "");
    // Only a relative name without a directory stays bare; an absolute path always gets its slash
    // back, even when the directory part is empty.
    bool bare = descriptorPath[0] != '/' && (dir == NULL || dir[0] == '\0');
    std::string path = bare ? name : std::string(dir != NULL ? dir : "") + "/" + name;
    free(dir);
    free(base);
    return Util_SafeStrdup(path.c_str());
}

// A NULL descriptorPath gives a tracker without a file, whose changes last only as long as it
// does.
uint32 ChangeTracker_Create(const char *descriptorPath, uint64 capacity, uint64 blockSize,
                            ChangeTracker **tracker)
{
    char *name = descriptorPath != NULL ? ChangeTrackerFileName(descriptorPath) : NULL;
    uint32 err = CreateTracker(name, descriptorPath, capacity, blockSize, tracker);
    free(name);
    return err;
}

// Three outcomes: a good file is resumed, an unclean one is rebuilt when writable, and an unclean
// one opened read-only is still returned with OK but marked invalid, so that queries report
// UNCLEAN.
uint32 ChangeTracker_Open(const char *fileName, const char *descriptorPath, Bool readOnly,
                          uint64 capacity, ChangeTracker **out)
{
    *out = NULL;
    ChangeTracker *t = NewTracker(fileName, capacity, readOnly);
    uint32 err = Load(t, true);
    if (err != OK) {
        Log(CTK "Could not open change tracking file \"%s\": %s.\n", fileName,
            ChangeTracker_Err2String(err));
        if (t->fd >= 0) {
            close(t->fd);
            // Keeps later calls on an invalid tracker away from the file.
            t->fd = -1;
        }
        // A temporary copy of this name can be left behind by ChangeTracker_EndCombine if it was
        // interrupted.
        std::string tmp = std::string(fileName) + "-tmp";
        unlink(tmp.c_str());
        t->invalid = err == UNCLEAN;
    }
    if (err == OK) {
        if (!readOnly) {
            // Writes are recorded in the newest set, so a writable tracker needs one from the
            // start. A read-only tracker has none, and ChangeTracker_RecordWrite does nothing on
            // it.
            err = ChangeTracker_NewChangeId(t, NULL, NULL);
        }
        if (err == OK) {
            *out = t;
            return OK;
        }
    }
    if (err == UNCLEAN && readOnly) {
        Log(CTK "Change tracking info is unclean. Queries will fail.\n");
        *out = t;
        return OK;
    }
    return DropOrReinit(t, err, descriptorPath, out);
}

// Frees the tracker even when the flush fails, so t must not be used again whatever is returned.
uint32 ChangeTracker_Close(ChangeTracker *t)
{
    uint32 err = OK;
    if (!t->readOnly && t->fileName != NULL && t->fd >= 0 && !t->invalid) {
        // Closing marks the header clean, which lets the next open accept the file.
        err = Flush(t, true);
        if (err != OK) {
            Log(CTK "Could not flush change tracking info into file \"%s\".\n", t->fileName);
        }
    }
    FreeTracker(t);
    return err;
}

// Drops unflushed changes along with the file. The tracker is freed even if the file could not be
// removed.
uint32 ChangeTracker_Delete(ChangeTracker *t)
{
    uint32 err = OK;
    if (t->fd >= 0) {
        close(t->fd);
        t->fd = -1;
    }
    if (t->fileName != NULL && unlink(t->fileName) != 0) {
        Log(CTK "Could not unlink tracking file \"%s\".\n", t->fileName);
        err = UNLINK;
    }
    FreeTracker(t);
    return err;
}

uint32 ChangeTracker_Rename(ChangeTracker *t, const char *descriptorPath, Bool overwrite)
{
    if (t->fileName == NULL) {
        return OK;
    }
    char *target = ChangeTrackerFileName(descriptorPath);
    uint32 err = OK;
    if (!overwrite && access(target, F_OK) == 0) {
        err = EXISTS;
    } else if (rename(t->fileName, target) != 0) {
        // The open descriptor stays valid through a rename, so nothing has to be reopened on
        // success.
        err = RENAME;
    }
    if (err == OK) {
        free(t->fileName);
        // The tracker takes over the new name; on failure it keeps the old one and the new name is
        // freed.
        t->fileName = target;
    } else {
        free(target);
    }
    return err;
}

uint32 ChangeTracker_Resize(ChangeTracker *t, uint64 capacity)
{
    bool withFile = t->fileName != NULL && t->fd >= 0;
    if (withFile && !t->readOnly) {
        // The live changes go into the map under the old block size first, so the merging below
        // sees them too.
        uint32 err = Flush(t, false);
        if (err != OK) {
            return err;
        }
    }
    uint64 blockSize = t->blockSize;
    while (MapTooBig(capacity, blockSize)) {
        // Only ever doubled, so each new block covers a whole number of old ones.
        blockSize *= 2;
    }
    if (!withFile) {
        return OK;
    }
    uint32 factor = (uint32)(blockSize / t->blockSize);
    if (factor > 1) {
        // Groups of factor entries become one entry holding their maximum, in place.
        std::vector<uint32> in(kChunk), out(kChunk);
        uint32 written = 0, filled = 0, merged = 0;
        uint32 err = OK;
        for (uint32 c = 0; c < t->blockCount && err == OK; c += kChunk) {
            uint32 n = std::min(kChunk, t->blockCount - c);
            err = Entries(t, false, c, n, in.data());
            for (uint32 i = 0; i < n && err == OK; i++) {
                merged = std::max(merged, in[i]);
                // A group also closes at the last entry, which may leave it short: with factor 2,
                // the entries 5, 0, 7, 9, 3 become 5, 9, 3.
                if ((c + i + 1) % factor == 0 || c + i + 1 == t->blockCount) {
                    out[filled++] = merged;
                    merged = 0;
                    if (filled == kChunk) {
                        // Cannot overwrite entries that are still to be read: filling one output
                        // chunk takes at least two input chunks, so writing stays behind reading.
                        err = Entries(t, true, written, filled, out.data());
                        written += filled;
                        filled = 0;
                    }
                }
            }
        }
        if (err == OK && filled > 0) {
            err = Entries(t, true, written, filled, out.data());
            written += filled;
        }
        // The old entries behind the merged ones would name the wrong blocks.
        std::fill(out.begin(), out.end(), 0);
        for (uint32 c = written; c < t->blockCount && err == OK; c += kChunk) {
            err = Entries(t, true, c, std::min(kChunk, t->blockCount - c), out.data());
        }
        if (err != OK) {
            Log(CTK "Reblocking change info failed: %s.\n", ChangeTracker_Err2String(err));
            return err;
        }
        Log(CTK "Resized change tracking block size from %lld to %lld\n", (long long)t->blockSize,
            (long long)blockSize);
    }
    uint32 blockCount = BlocksFor(capacity, blockSize);
    // The live change sets follow the new blocks, so no write lands past their end.
    for (ChangeTrackerChangeSet *s = t->changeSets; s != NULL; s = s->next) {
        uint64 *bits = (uint64 *)Util_SafeCalloc((size_t)blockCount / 64 + 1, sizeof(uint64));
        uint32 count = 0;
        for (uint32 i = 0; i < s->blockCount; i++) {
            uint32 j = i / factor;
            // Several old blocks can fall into one new block, which counts once. Blocks beyond a
            // smaller capacity are dropped.
            if (TestBit(s->bitmap, i) && j < blockCount && !TestBit(bits, j)) {
                SetBit(bits, j);
                count++;
            }
        }
        free(s->bitmap);
        s->bitmap = bits;
        s->blockCount = blockCount;
        s->blockSize = blockSize;
        s->capacity = capacity;
        s->count = count;
    }
    // Changed only now, because the loops above still needed the old block count.
    t->blockSize = blockSize;
    t->capacity = capacity;
    t->blockCount = blockCount;
    t->currentEpoch++;
    // With the flushed epoch at the current one, no set made so far counts as unflushed any more;
    // the next flush begins with the set started below.
    t->flushedEpoch = t->lastChangedEpoch = t->currentEpoch;
    // Growing the file adds zero entries, so new blocks start out as unchanged.
    if (ftruncate(t->fd, CTK_HEADER_SIZE + 4 * (off_t)blockCount) != 0) {
        Log(CTK "Could not extend tracking info to %d, invalidating.\n", (int)blockCount);
        // The map no longer fits the tracker, so queries return UNCLEAN from here on and flushes
        // are skipped.
        t->invalid = TRUE;
        return IOERR;
    }
    uint32 err = WriteHeader(t, false);
    if (err == OK && !t->readOnly) {
        err = ChangeTracker_NewChangeId(t, NULL, NULL);
    }
    return err;
}

// Marks blocks in the newest set only. Older sets stay as they are, and EndOf later tells which
// epoch the write belongs to.
void ChangeTracker_RecordWrite(ChangeTracker *t, uint64 firstSector, uint64 numSectors)
{
    ChangeTrackerChangeSet *s = t->changeSets;
    if (s == NULL || numSectors == 0) {
        return;
    }
    uint64 first = firstSector / t->blockSize;
    // The last sector, not the one behind it: with blocks of 128, a write of 128 sectors at 0
    // marks block 0 alone, while 50 sectors at 100 mark blocks 0 and 1.
    uint64 last = (firstSector + numSectors - 1) / t->blockSize;
    for (uint64 b = first; b <= last && b < s->blockCount; b++) {
        // count is the number of distinct blocks, so a repeated write does not raise it.
        if (!TestBit(s->bitmap, (uint32)b)) {
            SetBit(s->bitmap, (uint32)b);
            s->count++;
        }
    }
}

// Meant to be called regularly: starting from a countdown of 3, two calls do nothing and the third
// flushes. Trackers with no writable file succeed without doing anything.
uint32 ChangeTracker_PeriodicFlush(ChangeTracker *t, Bool force)
{
    if (t->readOnly || t->fileName == NULL || t->fd < 0 || t->invalid) {
        return OK;
    }
    if (force) {
        Log(CTK "Forcing flush of change info for \"%s\".\n", t->fileName);
    } else if (t->flushCountdown-- == 1) {
        Log(CTK "Periodic flush was triggered for \"%s\".\n", t->fileName);
    } else {
        return OK;
    }
    // Reset after a forced flush as well, and before the outcome is known, so a failed flush is
    // not repeated on the very next call.
    t->flushCountdown = CTK_FLUSH_COUNTDOWN;
    return Flush(t, false);
}

// Puts a new set at the head of the list. A change ID is the tracker's UUID plus the set's start
// epoch; uuid and epoch may be NULL if the caller does not want it. When memory runs out, nothing
// has changed.
uint32 ChangeTracker_NewChangeId(ChangeTracker *t, char *uuid, uint32 *epoch)
{
    ChangeTrackerChangeSet *s = NewSet(t);
    if (s == NULL) {
        return NOMEM;
    }
    s->startEpoch = t->currentEpoch;
    s->next = t->changeSets;
    t->changeSets = s;
    // The previous newest set ended at the old currentEpoch, which is now the new set's start, so
    // its end stays the same.
    t->currentEpoch++;
    if (uuid != NULL) {
        memcpy(uuid, t->changeUuid, CTK_UUID_TEXT_SIZE);
    }
    if (epoch != NULL) {
        *epoch = s->startEpoch;
    }
    return OK;
}

// Gives the epoch up to which the file's map is complete, not the start of the newest set.
uint32 ChangeTracker_GetCurrentChangeId(ChangeTracker *t, char *uuid, uint32 *epoch)
{
    if (t->invalid) {
        return UNCLEAN;
    }
    memcpy(uuid, t->changeUuid, CTK_UUID_TEXT_SIZE);
    *epoch = t->flushedEpoch;
    return OK;
}

// Finds blocks whose end epoch lies above from and up to and including to. Flushed changes come
// from the file's map and later ones from the live sets. The caller frees the returned set.
uint32 ChangeTracker_QueryChanges(ChangeTracker *t, const char *uuid, uint32 from, uint32 to,
                                  ChangeTrackerChangeSet **out)
{
    *out = NULL;
    if (t->invalid) {
        return UNCLEAN;
    }
    if (memcmp(uuid, t->changeUuid, CTK_UUID_TEXT_SIZE) != 0) {
        return BADUUID;
    }
    if (from > to) {
        return BADRANGE;
    }
    // Epoch 0 asks for everything since the disk was made, which only a tracker with that flag can
    // answer.
    if (from == 0 && !(Rd32(t->header + 32) & CTK_FLAG_SINCE_CREATION)) {
        return BADEPOCH;
    }
    ChangeTrackerChangeSet *r = NewSet(t);
    if (r == NULL) {
        return NOMEM;
    }
    r->startEpoch = from;
    r->endEpoch = to;
    // No map entry is higher than the flushed epoch, so from there on the file has nothing to add.
    if (from < t->flushedEpoch && t->fd >= 0) {
        std::vector<uint32> entries(kChunk);
        for (uint32 c = 0; c < t->blockCount; c += kChunk) {
            uint32 n = std::min(kChunk, t->blockCount - c);
            if (Entries(t, false, c, n, entries.data()) != OK) {
                ChangeTracker_FreeChangeSet(r);
                return IOERR;
            }
            for (uint32 i = 0; i < n; i++) {
                // With from 3 and to 6, the entries 2, 4, 6 and 7 select the second and third
                // block.
                if (entries[i] > from && entries[i] <= to) {
                    SetBit(r->bitmap, c + i);
                    r->count++;
                }
            }
        }
    }
    if (to >= t->flushedEpoch) {
        for (ChangeTrackerChangeSet *s = t->changeSets; s != NULL; s = s->next) {
            // Takes every live set whose span overlaps the asked range.
            if (EndOf(t, s) > from && s->startEpoch < to) {
                uint32 before = r->count;
                r->unflushedCount += Merge(r, s);
                // Merge raised count, but count is to hold the blocks found in the map alone; the
                // extra blocks from memory go to unflushedCount.
                r->count = before;
            }
        }
    }
    *out = r;
    return OK;
}

// Ends a change ID and hands its set to the caller, who frees it. The set covers all writes from
// its start until now, including those in newer sets, which themselves stay live.
uint32 ChangeTracker_CommitChangeId(ChangeTracker *t, const char *uuid, uint32 epoch,
                                    ChangeTrackerChangeSet **out)
{
    *out = NULL;
    ChangeTrackerChangeSet *set;
    uint32 err = FindChangeId(t, uuid, epoch, &set);
    if (err != OK) {
        return err;
    }
    // Must precede the merge below: Retire passes the set's own bits to the older neighbour, and
    // after merging it would pass newer writes on under too early an epoch.
    Retire(t, set);
    for (ChangeTrackerChangeSet *s = t->changeSets; s != set; s = s->next) {
        Merge(set, s);
    }
    Unlink(t, set);
    // The new set starts exactly at the endEpoch of the returned one, so no later write falls
    // between them.
    if (ChangeTracker_NewChangeId(t, NULL, NULL) != OK) {
        ChangeTracker_FreeChangeSet(set);
        return NOMEM;
    }
    *out = set;
    return OK;
}

// Ends a change ID when its changes are not wanted. Retire still hands unflushed bits to an older
// neighbour before the set is freed.
uint32 ChangeTracker_ReleaseChangeId(ChangeTracker *t, const char *uuid, uint32 epoch)
{
    ChangeTrackerChangeSet *set;
    uint32 err = FindChangeId(t, uuid, epoch, &set);
    if (err != OK) {
        return err;
    }
    Retire(t, set);
    Unlink(t, set);
    ChangeTracker_FreeChangeSet(set);
    return OK;
}

// Turns runs of set bits into sector ranges, at most maxAreas per call. To go on, call again with
// start + covered until the capacity is reached.
uint32 ChangeTracker_GetChangedAreas(const ChangeTrackerChangeSet *set, uint64 start,
                                     uint32 maxAreas, ChangeTrackerArea *areas, uint32 *numAreas,
                                     uint64 *covered)
{
    if (start >= set->capacity) {
        return PASTEND;
    }
    uint64 cur = start;
    uint32 n = 0;
    while (n < maxAreas && cur < set->capacity) {
        uint64 b = cur / set->blockSize;
        while (b < set->blockCount && !TestBit(set->bitmap, (uint32)b)) {
            b++;
        }
        if (b >= set->blockCount) {
            // No changed block follows, so the whole rest counts as covered although it yields no
            // area.
            cur = set->capacity;
            break;
        }
        uint64 e = b;
        while (e < set->blockCount && TestBit(set->bitmap, (uint32)e)) {
            e++;
        }
        uint64 areaStart = b * set->blockSize;
        // The last block may reach past the disk: with blocks of 128 and capacity 500, bits 1 to 3
        // give start 128 and length 372.
        uint64 areaEnd = std::min(e * set->blockSize, set->capacity);
        areas[n++] = ChangeTrackerArea{areaStart, areaEnd - areaStart};
        cur = areaEnd;
    }
    *numAreas = n;
    *covered = cur - start;
    return OK;
}

uint32 ChangeTracker_MarkAreas(ChangeTrackerChangeSet *set, const ChangeTrackerArea *areas,
                               uint32 numAreas, Bool setBits)
{
    // All areas are checked before the first bit changes, so a refused call leaves the set as it
    // was.
    for (uint32 a = 0; a < numAreas; a++) {
        const ChangeTrackerArea &area = areas[a];
        if (area.length == 0 || area.start >= set->capacity ||
            area.length > set->capacity - area.start) {
            return BADRANGE;
        }
    }
    for (uint32 a = 0; a < numAreas; a++) {
        uint64 first = areas[a].start / set->blockSize;
        uint64 count = (areas[a].length - 1) / set->blockSize + 1;
        for (uint64 b = first; b < first + count && b < set->blockCount; b++) {
            if (setBits) {
                SetBit(set->bitmap, (uint32)b);
            } else {
                ClearBit(set->bitmap, (uint32)b);
            }
        }
    }
    return OK;
}

// Does not follow next, so a set still in a tracker's list has to be taken out first.
void ChangeTracker_FreeChangeSet(ChangeTrackerChangeSet *set)
{
    if (set != NULL) {
        free(set->bitmap);
        free(set);
    }
}

// Changes only the header in memory, which queries consult directly; the next header write carries
// the flag into the file.
void ChangeTracker_SetTracksSinceCreation(ChangeTracker *t)
{
    Wr32(t->header + 32, Rd32(t->header + 32) | CTK_FLAG_SINCE_CREATION);
}

/*
 * Trackers for another disk: children, copies and combined links.
 */

namespace {

// Copies the whole of from into the open descriptor to, from offset 0, and syncs it.
bool CopyFileInto(const char *from, int to)
{
    int in = open(from, O_RDONLY);
    if (in < 0) {
        return false;
    }
    std::vector<uint8> buf(1 << 16);
    // Removes the old contents first, or a longer old file would keep its tail.
    bool ok = ftruncate(to, 0) == 0;
    off_t at = 0;
    while (ok) {
        ssize_t got = pread(in, buf.data(), buf.size(), at);
        if (got <= 0) {
            // Zero bytes mean the end of the source and success; a negative result is a read
            // error.
            ok = got == 0;
            break;
        }
        // A short write ends the copy as a failure.
        ok = pwrite(to, buf.data(), (size_t)got, at) == got;
        at += got;
    }
    close(in);
    // The target stays open for the caller to close.
    return ok && fsync(to) == 0;
}

// Opens fileName read-write without the clean check; a file that does not fit is
// re-initialised with an automatic block size.
uint32 OpenKept(const char *fileName, const char *descriptorPath, uint64 capacity,
                ChangeTracker **out)
{
    *out = NULL;
    ChangeTracker *t = NewTracker(fileName, capacity, FALSE);
    uint32 err = Load(t, false);
    if (err == OK) {
        err = ChangeTracker_NewChangeId(t, NULL, NULL);
    }
    if (err == OK) {
        *out = t;
        return OK;
    }
    return DropOrReinit(t, err, descriptorPath, out);
}

}  // namespace

// Gives another disk its own tracker with the same history. The copied header carries the UUID, so
// change IDs of the source stay valid for the copy. It never replaces an existing tracking file.
uint32 ChangeTracker_CopyForDisk(ChangeTracker *t, const char *descriptorPath,
                                 ChangeTracker **out)
{
    *out = NULL;
    bool withFile = t->fileName != NULL && t->fd >= 0;
    if (withFile && !t->readOnly) {
        // The copy is made from the file, so changes held only in memory have to get there first.
        uint32 err = Flush(t, false);
        if (err != OK) {
            return err;
        }
    }
    char *target = ChangeTrackerFileName(descriptorPath);
    if (access(target, F_OK) == 0) {
        free(target);
        return EXISTS;
    }
    uint32 err = OPENFILE;
    if (!withFile) {
        // Without a file there is no history to copy, so the new disk gets an empty tracker with
        // the same block size.
        err = CreateTracker(target, descriptorPath, t->capacity, t->blockSize, out);
    } else if (DISKLIB_IS_SUCCESS(DiskLibCreateFile(target, descriptorPath, FALSE))) {
        int fd = open(target, O_RDWR);
        bool copied = fd >= 0 && CopyFileInto(t->fileName, fd);
        if (fd >= 0) {
            close(fd);
        }
        if (copied) {
            ChangeTracker *copy = NewTracker(target, t->capacity, FALSE);
            // The source is still open and its header not marked clean, so the clean check would
            // refuse every such copy.
            err = Load(copy, false);
            if (err == OK) {
                err = ChangeTracker_NewChangeId(copy, NULL, NULL);
            }
            if (err == OK) {
                *out = copy;
            } else {
                FreeTracker(copy);
            }
        }
    }
    if (err != OK) {
        // The name was free when this call began, so whatever stands there now is a failed
        // attempt.
        unlink(target);
    }
    free(target);
    return err;
}

// When t has a file, keep opens the one already beside the new descriptor and takes precedence
// over create, which makes an empty one. With neither, out stays NULL and the result is OK.
uint32 ChangeTracker_DeriveForDisk(ChangeTracker *t, const char *descriptorPath, Bool create,
                                   Bool keep, ChangeTracker **out)
{
    *out = NULL;
    char *name = ChangeTrackerFileName(descriptorPath);
    uint32 err = OK;
    if (t != NULL && t->fileName != NULL) {
        if (keep) {
            err = OpenKept(name, descriptorPath, t->capacity, out);
        } else if (create) {
            err = CreateTracker(name, descriptorPath, t->capacity, t->blockSize, out);
        }
    } else if (keep) {
        // The disk is not tracked in a file, so one lying beside the new descriptor is removed.
        unlink(name);
    }
    free(name);
    return err;
}

// The combined link's tracking file becomes a copy of the disk's: the copy is made under
// the temporary name and renamed over the old file, which stays until then.
uint32 ChangeTracker_EndCombine(ChangeTracker *s, ChangeTracker *other, Bool succeeded)
{
    Log(CTK "End Combine\n");
    if (s->fd >= 0) {
        // Closed without a flush, since the file is to be replaced as a whole. s is freed at the
        // end in every case, while other stays with its owner.
        close(s->fd);
        s->fd = -1;
    }
    uint32 err = OK;
    if (succeeded && s->fileName != NULL) {
        // The copy must hold the writes the disk's tracker keeps only in memory so far.
        if (other != NULL) {
            ChangeTracker_PeriodicFlush(other, TRUE);
        }
        std::string tmp = std::string(s->fileName) + "-tmp";
        err = OPENFILE;
        if (other != NULL && other->fileName != NULL &&
            DISKLIB_IS_SUCCESS(DiskLibCreateFile(tmp.c_str(), s->fileName, TRUE))) {
            Log(CTK "Copying %s into tmp file: %s\n", other->fileName, tmp.c_str());
            ChangeTracker *copy = NewTracker(tmp.c_str(), s->capacity, FALSE);
            copy->fd = open(tmp.c_str(), O_RDWR);
            if (copy->fd >= 0 && CopyFileInto(other->fileName, copy->fd)) {
                // Load opens the file by name and stores a new descriptor, so the one used for
                // copying must be closed first or it would leak.
                close(copy->fd);
                copy->fd = -1;
                Log(CTK "resuming %s\n", tmp.c_str());
                // Load leaves the header unmarked, so it is written once more as clean; otherwise
                // the next open would see the combined link's file as unclean.
                if (Load(copy, false) == OK && WriteHeader(copy, true) == OK) {
                    Log(CTK "Renaming: %s -> %s\n", tmp.c_str(), s->fileName);
                    err = File_ReplaceEx(s->fileName, tmp.c_str(), FALSE) ? OK : OPENFILE;
                }
            }
            // Writes nothing, so the clean header stays in place.
            FreeTracker(copy);
        }
        if (err != OK) {
            Log(CTK "Attempting unlink of %s\n", tmp.c_str());
            unlink(tmp.c_str());
        }
    }
    FreeTracker(s);
    return err;
}

// A state must come before every later write: when the newest change set holds writes
// already (or starts at epoch 0, which queries refuse), a new one starts, and the state is
// the start of the newest change set.
uint32 ChangeTracker_GetState(ChangeTracker *t, char *uuid, uint32 *epoch)
{
    if (t->invalid) {
        return UNCLEAN;
    }
    // An empty newest set is reused, so repeated calls without writes in between return the same
    // epoch.
    if (t->changeSets != NULL && (t->changeSets->count > 0 || t->changeSets->startEpoch == 0)) {
        uint32 err = ChangeTracker_NewChangeId(t, NULL, NULL);
        if (err != OK) {
            return err;
        }
    }
    // Any later write lands in a set that ends above the returned epoch, so a query from that
    // epoch finds it.
    Str_Strcpy(uuid, t->changeUuid, CTK_UUID_TEXT_SIZE);
    *epoch = t->changeSets != NULL ? t->changeSets->startEpoch : t->currentEpoch;
    return OK;
}
