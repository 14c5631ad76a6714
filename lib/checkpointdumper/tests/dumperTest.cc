/*
 * Saves checkpoints through the public Dumper calls, then checks them two ways: by reading the raw
 * bytes at computed offsets and by restoring them through the same API. SaveSimple writes a small
 * one-group file that several tests inspect, damage or restore, and ExpectSimpleReads is its
 * matching reader. Saves run BeginSave, BeginGroup, items and blocks, EndGroup, EndSave; restores
 * follow the same nesting. Damage is injected by patching a finished file or by plugging in an I/O
 * table whose reads run out. The byte offsets are written out by hand, so a layout change must be
 * carried into them.
 */
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto.h"
#include "dumper.h"
#include "logCapture.h"
#include "testSupport.h"

using ombrix::test::LogCapture;
using ombrix::test::ReadFile;
using ombrix::test::TempDir;

namespace {

// Copies through memcpy because a field may start at an unaligned offset. The value is taken in
// host byte order and pos is not checked, so the caller must know that pos + 4 lies within bytes.
uint32 U32At(const std::string &bytes, size_t pos)
{
    uint32 v = 0;
    memcpy(&v, bytes.data() + pos, 4);
    return v;
}

uint64 U64At(const std::string &bytes, size_t pos)
{
    uint64 v = 0;
    memcpy(&v, bytes.data() + pos, 8);
    return v;
}

// Gives repeatable bytes with a period of 13 (0, 7, 1, 8, 2, ...). The repetition lets zlib shrink
// them well, which the compression test relies on, and a reader can rebuild the expected data from
// the length alone.
std::vector<uint8> Pattern(size_t n)
{
    std::vector<uint8> v(n);
    for (size_t i = 0; i < n; i++) {
        v[i] = (uint8)((i * 7) % 13);
    }
    return v;
}

// Lets unique_ptr release a Dumper through Dumper_Destroy, so a test that leaves early on a failed
// ASSERT still destroys it.
struct DumperDeleter {
    void operator()(Dumper *d) const { Dumper_Destroy(d); }
};
using DumperPtr = std::unique_ptr<Dumper, DumperDeleter>;

// The key travels as the openData of the default I/O layer; NULL gives plain files.
DumperPtr NewDumper(CryptoKey *key = NULL)
{
    return DumperPtr(Dumper_Create(NULL, key));
}

// Writes a file of one group "g" with an inline int "a" and a block "b" of n bytes.
void SaveSimple(const std::string &path, Bool newFormat, int level, size_t n, uint32 maxGroups = 1)
{
    DumperPtr d = NewDumper();
    ASSERT_TRUE(Dumper_BeginSave(d.get(), maxGroups, path.c_str(), newFormat, level));
    ASSERT_TRUE(Dumper_BeginGroup(d.get(), "g"));
    int32 a = 42;
    ASSERT_TRUE(Dumper_WriteItem(d.get(), "a", -1, -1, &a, sizeof a));
    std::vector<uint8> data = Pattern(n);
    ASSERT_TRUE(Dumper_BeginWriteBlock(d.get(), "b", 1, -1, n, 0));
    ASSERT_EQ(n, Dumper_WriteBlock(d.get(), data.data(), n));
    ASSERT_TRUE(Dumper_EndWriteBlock(d.get()));
    ASSERT_TRUE(Dumper_EndGroup(d.get()));
    ASSERT_TRUE(Dumper_EndSave(d.get(), 1));
}

// Reads the block before the inline item although the file holds them the other way round. Finding
// "b" therefore has to pass over "a" and keep it, and the later ReadItem must be served from the
// pending list.
void ExpectSimpleReads(const std::string &path, size_t n)
{
    DumperPtr d = NewDumper();
    ASSERT_EQ(DUMPER_SUCCESS, Dumper_BeginRestoreComplete(d.get(), path.c_str(), FALSE));
    ASSERT_TRUE(Dumper_BeginRestoreGroup(d.get(), "g"));
    uint64 len = ~0ull;
    ASSERT_TRUE(Dumper_BeginReadBlock(d.get(), "b", 1, -1, &len));
    ASSERT_EQ(n, len);
    std::vector<uint8> got(n);
    ASSERT_EQ(n, Dumper_ReadBlock(d.get(), got.data(), n));
    EXPECT_EQ(Pattern(n), got);
    ASSERT_TRUE(Dumper_EndReadBlock(d.get()));
    int32 a = 0;
    ASSERT_TRUE(Dumper_ReadItem(d.get(), "a", -1, -1, &a, sizeof a));  // read past, now pending
    EXPECT_EQ(42, a);
    ASSERT_TRUE(Dumper_EndRestoreGroup(d.get(), "g"));
    EXPECT_TRUE(Dumper_EndRestore(d.get(), FALSE));
}

TEST(Dumper, FormatsPlaceGroupDataAfterTheReservedDescriptors)
{
    // Three descriptors are reserved and one is used, so the first item sits after the reserved
    // room, not after the used part. The new format gives 12 + 3 * 80 = 252; the old one has
    // 72-byte descriptors, giving 12 + 3 * 72 = 228.
    struct Case {
        Bool newFormat;
        uint64 firstItem;
        uint32 magic;
    } cases[] = {{TRUE, 252, DUMPER_MAGIC_NEW}, {FALSE, 228, DUMPER_MAGIC_OLD}};
    for (const Case &c : cases) {
        TempDir dir;
        std::string path = dir.file("vm.vmss");
        SaveSimple(path, c.newFormat, 0, 100, 3);
        std::string bytes = ReadFile(path);
        EXPECT_EQ(c.magic, U32At(bytes, 0));
        EXPECT_EQ(c.newFormat ? 8u : 7u, U32At(bytes, 4));
        // The header counts the groups written, 1, not the 3 reserved.
        EXPECT_EQ(1u, U32At(bytes, 8));
        EXPECT_EQ("g", std::string(bytes.data() + 12));
        // The offset follows the 64-byte name and is 8 bytes wide in the new format but 4 in the
        // old, so reading 8 from an old file would mix in the next field.
        uint64 offset = c.newFormat ? U64At(bytes, 12 + 64) : U32At(bytes, 12 + 64);
        EXPECT_EQ(c.firstItem, offset);
        ExpectSimpleReads(path, 100);
    }
}

TEST(Dumper, EmptySaveIsHeaderReservedRoomAndEndMarker)
{
    TempDir dir;
    std::string path = dir.file("e.vmsn");
    DumperPtr d = NewDumper();
    ASSERT_TRUE(Dumper_BeginSave(d.get(), 2, path.c_str(), TRUE, 0));
    ASSERT_TRUE(Dumper_EndSave(d.get(), 0));
    std::string bytes = ReadFile(path);
    // A 12-byte header, two unused 80-byte descriptors and a 2-byte end marker make 174 bytes.
    ASSERT_EQ(12u + 2 * 80 + 2, bytes.size());
    EXPECT_EQ(DUMPER_MAGIC_NEW, U32At(bytes, 0));
    EXPECT_EQ(0u, U32At(bytes, 8));
}

TEST(Dumper, GroupCountMismatchFailsWithoutHeader)
{
    TempDir dir;
    std::string path = dir.file("m.vmsn");
    LogCapture log;
    DumperPtr d = NewDumper();
    ASSERT_TRUE(Dumper_BeginSave(d.get(), 2, path.c_str(), TRUE, 0));
    ASSERT_TRUE(Dumper_BeginGroup(d.get(), "one"));
    ASSERT_TRUE(Dumper_EndGroup(d.get()));
    // One group was written but two are promised. The first word of the file must stay zero, which
    // shows that the magic is not put in place before the count has been checked; a restore then
    // cannot take the file for a finished checkpoint.
    EXPECT_FALSE(Dumper_EndSave(d.get(), 2));
    EXPECT_TRUE(log.contains("bug 49917"));
    EXPECT_EQ(0u, U32At(ReadFile(path), 0));
}

TEST(Dumper, SaveRefusesMoreGroupsThanReserved)
{
    TempDir dir;
    DumperPtr d = NewDumper();
    ASSERT_TRUE(Dumper_BeginSave(d.get(), 1, dir.file("r").c_str(), TRUE, 0));
    ASSERT_TRUE(Dumper_BeginGroup(d.get(), "one"));
    ASSERT_TRUE(Dumper_EndGroup(d.get()));
    EXPECT_FALSE(Dumper_BeginGroup(d.get(), "two"));
    // The refused group leaves the save usable: it still ends well with the one group that was
    // written.
    EXPECT_TRUE(Dumper_EndSave(d.get(), 1));
    EXPECT_FALSE(Dumper_BeginSave(d.get(), DUMPER_MAX_GROUPS + 1, dir.file("s").c_str(), TRUE, 0));
}

TEST(Dumper, BlocksAboveTenThousandBytesAreCompressed)
{
    // The sizes pin the limit from both sides: 10000 bytes are stored as they are, 10001 are
    // compressed.
    struct Case {
        size_t n;
        uint32 type;
    } cases[] = {{10000, 63}, {10001, 62}, {600000, 62}};
    for (const Case &c : cases) {
        TempDir dir;
        std::string path = dir.file("c.vmsn");
        SaveSimple(path, TRUE, 6, c.n);
        std::string bytes = ReadFile(path);
        // Group data at 92: the inline item (2 + 1 + 4 bytes), then the block's tag.
        size_t tagPos = 92 + 7;
        uint16 tag = 0;
        memcpy(&tag, bytes.data() + tagPos, 2);
        // The low six bits of the tag tell the kind of item. Inline values stop at 61 bytes, which
        // leaves 62 for a compressed block and 63 for a plain one.
        EXPECT_EQ(c.type, tag & 0x3fu) << c.n;
        // Skips the 2-byte tag, the 1-byte name "b" and the one index in use; an index of -1 takes
        // no room. With the tag at 99 the fields start at 106: stored length, then uncompressed
        // length at 114, with the data at 124.
        size_t fields = tagPos + 2 + 1 + 4;
        uint64 stored = U64At(bytes, fields);
        EXPECT_EQ(c.n, U64At(bytes, fields + 8));
        if (c.type == 62) {
            EXPECT_LT(stored, c.n);
            std::vector<uint8> plain(c.n);
            uLongf plainLen = c.n;
            // Unpacking with zlib directly, not with the Dumper, proves that the stored bytes form
            // one complete zlib stream of exactly the stored length. plainLen goes in as the room
            // available and comes back as the bytes produced.
            ASSERT_EQ(Z_OK, uncompress(plain.data(), &plainLen,
                                       (const Bytef *)bytes.data() + fields + 18, stored));
            EXPECT_EQ(Pattern(c.n), plain);
        } else {
            EXPECT_EQ(c.n, stored);
        }
        ExpectSimpleReads(path, c.n);
    }
}

TEST(Dumper, ReadItemWidensOnlyValuesThatFit)
{
    // The read length may differ from the stored one if the value survives. 5 widens from 4 to 8
    // bytes and 0x12 narrows to 1, but 0x1234 does not fit in 1 byte. 0x80000000 has its top bit
    // set, so widening it would be ambiguous between signed and unsigned, and it is refused.
    struct Case {
        uint32 stored;
        uint32 storedLen;
        uint32 readLen;
        bool ok;
        uint64 value;
        const char *log;
    } cases[] = {
        {5, 4, 8, true, 5, "upgraded"},
        {0x80000000u, 4, 8, false, 0, "size mismatch on signed value"},
        {0x1234, 4, 1, false, 0, "size mismatch on too big value"},
        {0x12, 4, 1, true, 0x12, "upgraded"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::string path = dir.file("w");
        DumperPtr d = NewDumper();
        ASSERT_TRUE(Dumper_BeginSave(d.get(), 1, path.c_str(), TRUE, 0));
        ASSERT_TRUE(Dumper_BeginGroup(d.get(), "g"));
        ASSERT_TRUE(Dumper_WriteItem(d.get(), "v", 0, 2, &c.stored, c.storedLen));
        ASSERT_TRUE(Dumper_EndGroup(d.get()));
        ASSERT_TRUE(Dumper_EndSave(d.get(), 1));
        // Capturing starts after the save, so the messages checked below come from the restore.
        LogCapture log;
        ASSERT_EQ(DUMPER_SUCCESS, Dumper_BeginRestoreComplete(d.get(), path.c_str(), FALSE));
        ASSERT_TRUE(Dumper_BeginRestoreGroup(d.get(), "g"));
        // Starts at zero because a 1-byte read fills just part of it, and because a refused read
        // must leave it untouched for the comparison with 0.
        uint64 value = 0;
        EXPECT_EQ(c.ok, (bool)Dumper_ReadItem(d.get(), "v", 0, 2, &value, c.readLen)) << c.stored;
        EXPECT_EQ(c.value, value);
        EXPECT_TRUE(log.contains(c.log)) << log.text();
        Dumper_EndRestore(d.get(), FALSE);
    }
}

TEST(Dumper, ItemsReadOutOfOrderAreFoundAndUnusedOnesLogged)
{
    TempDir dir;
    std::string path = dir.file("o");
    DumperPtr d = NewDumper();
    ASSERT_TRUE(Dumper_BeginSave(d.get(), 2, path.c_str(), TRUE, 0));
    ASSERT_TRUE(Dumper_BeginGroup(d.get(), "first"));
    for (int32 i = 0; i < 4; i++) {
        ASSERT_TRUE(Dumper_WriteItem(d.get(), "n", i, -1, &i, sizeof i));
    }
    std::vector<uint8> blk = Pattern(64);
    // The mask of 15, unlike the 0 in SaveSimple, makes this round trip cover a block saved with
    // an alignment request.
    ASSERT_TRUE(Dumper_BeginWriteBlock(d.get(), "blk", -1, -1, blk.size(), 15));
    ASSERT_EQ(blk.size(), Dumper_WriteBlock(d.get(), blk.data(), blk.size()));
    ASSERT_TRUE(Dumper_EndWriteBlock(d.get()));
    int32 last = 99;
    ASSERT_TRUE(Dumper_WriteItem(d.get(), "last", -1, -1, &last, sizeof last));
    ASSERT_TRUE(Dumper_EndGroup(d.get()));
    ASSERT_TRUE(Dumper_BeginGroup(d.get(), "second"));
    ASSERT_TRUE(Dumper_EndGroup(d.get()));
    ASSERT_TRUE(Dumper_EndSave(d.get(), 2));

    LogCapture log;
    ASSERT_EQ(DUMPER_SUCCESS, Dumper_BeginRestoreComplete(d.get(), path.c_str(), FALSE));
    ASSERT_TRUE(Dumper_BeginRestoreGroup(d.get(), "first"));
    int32 v = 0;
    // Asking for the final item first forces the reader past the four "n" items and the block, so
    // the lookups that follow are answered from the pending list.
    ASSERT_TRUE(Dumper_ReadItem(d.get(), "last", -1, -1, &v, sizeof v));
    EXPECT_EQ(99, v);
    // HasItem must not consume what it finds: the same item is read successfully further down.
    EXPECT_TRUE(Dumper_HasItem(d.get(), "n", 3, -1));
    uint64 len = ~0ull;
    ASSERT_TRUE(Dumper_BeginReadBlock(d.get(), "blk", -1, -1, &len));
    std::vector<uint8> got(64);
    ASSERT_EQ(64u, Dumper_ReadBlock(d.get(), got.data(), 64));
    EXPECT_EQ(blk, got);
    ASSERT_TRUE(Dumper_EndReadBlock(d.get()));
    ASSERT_TRUE(Dumper_ReadItem(d.get(), "n", 2, -1, &v, sizeof v));
    EXPECT_EQ(2, v);
    ASSERT_TRUE(Dumper_ReadItem(d.get(), "n", 3, -1, &v, sizeof v));
    EXPECT_EQ(3, v);
    EXPECT_FALSE(Dumper_ReadItem(d.get(), "n", 7, -1, &v, sizeof v));
    // Ending the group reports what is still pending. Items 0 and 1 were never asked for and are
    // logged, while item 2 was read and must not be.
    ASSERT_TRUE(Dumper_EndRestoreGroup(d.get(), "first"));
    EXPECT_TRUE(log.contains("DUMPER: item n [0,-1] in group first not used"));
    EXPECT_TRUE(log.contains("DUMPER: item n [1,-1] in group first not used"));
    EXPECT_FALSE(log.contains("item n [2,-1]"));
    // A group that is absent is an ordinary false result, not an I/O error, so EndRestore still
    // succeeds.
    EXPECT_FALSE(Dumper_BeginRestoreGroup(d.get(), "third"));
    EXPECT_TRUE(Dumper_EndRestore(d.get(), FALSE));
}

// Rewrites the header words of a saved file.
void PatchHeader(const std::string &path, uint32 magic, uint32 version, uint32 numGroups)
{
    FILE *f = fopen(path.c_str(), "r+b");
    ASSERT_NE(nullptr, f);
    uint32 header[3] = {magic, version, numGroups};
    fwrite(header, sizeof header, 1, f);
    fclose(f);
}

TEST(Dumper, RestoreChecksMagicAndVersion)
{
    // Each row changes the header of an otherwise good file. An in-progress magic passes just when
    // the caller allows it, a used one fails even then. 193 groups exceed the table and are
    // refused as a bad header, while 50 is a legal count whose descriptors need 50 * 80 = 4000
    // bytes, more than this small file holds, so the read itself fails.
    struct Case {
        uint32 magic;
        uint32 version;
        uint32 groups;
        Bool allowInProgress;
        DumperError result;
    } cases[] = {
        {DUMPER_MAGIC_NEW, 8, 1, FALSE, DUMPER_SUCCESS},
        {DUMPER_MAGIC_IN_PROGRESS, 8, 1, FALSE, DUMPER_ERR_BADMAGIC},
        {DUMPER_MAGIC_IN_PROGRESS, 8, 1, TRUE, DUMPER_SUCCESS},
        {DUMPER_MAGIC_USED, 8, 1, TRUE, DUMPER_ERR_BADMAGIC},
        {0x12345678, 8, 1, TRUE, DUMPER_ERR_BADMAGIC},
        {DUMPER_MAGIC_NEW, 9, 1, FALSE, DUMPER_ERR_NEWERVERSION},
        {DUMPER_MAGIC_NEW, 8, DUMPER_MAX_GROUPS + 1, FALSE, DUMPER_ERR_BADMAGIC},
        {DUMPER_MAGIC_NEW, 8, 50, FALSE, DUMPER_ERR_IO},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::string path = dir.file("h");
        SaveSimple(path, TRUE, 0, 10);
        PatchHeader(path, c.magic, c.version, c.groups);
        DumperPtr d = NewDumper();
        EXPECT_EQ(c.result, Dumper_BeginRestore(d.get(), path.c_str(), FALSE, c.allowInProgress))
            << std::hex << c.magic << " " << c.version << " " << c.groups;
        if (c.result == DUMPER_SUCCESS) {
            EXPECT_TRUE(Dumper_EndRestore(d.get(), FALSE));
        } else {
            // A failed BeginRestore must leave no open handle behind, as the caller has no restore
            // to end.
            EXPECT_EQ(nullptr, Dumper_GetHandle(d.get()));
        }
    }
    TempDir dir;
    DumperPtr d = NewDumper();
    EXPECT_EQ(DUMPER_ERR_OPEN, Dumper_BeginRestore(d.get(), dir.file("none").c_str(), 0, 0));
}

TEST(Dumper, MarkUsedMakesEveryLaterRestoreFail)
{
    TempDir dir;
    std::string path = dir.file("u");
    SaveSimple(path, TRUE, 0, 10);
    DumperPtr d = NewDumper();
    // Opened for update because marking the file as used writes to it when the restore ends.
    ASSERT_EQ(DUMPER_SUCCESS, Dumper_BeginRestoreComplete(d.get(), path.c_str(), TRUE));
    ASSERT_TRUE(Dumper_EndRestore(d.get(), TRUE));
    EXPECT_EQ(DUMPER_MAGIC_USED, U32At(ReadFile(path), 0));
    // Even with in-progress files allowed, the used mark is refused.
    EXPECT_EQ(DUMPER_ERR_BADMAGIC, Dumper_BeginRestore(d.get(), path.c_str(), FALSE, TRUE));
}

// An I/O table over a file that fails every read after a number of them.
struct FailingFile {
    FILE *file;
    int readsLeft;
};

FailingFile *FailingOf(Dumper *d)
{
    return (FailingFile *)Dumper_GetHandle(d);
}

Bool FailClose(Dumper *d)
{
    fclose(FailingOf(d)->file);
    delete FailingOf(d);
    return TRUE;
}
ssize_t FailRead(Dumper *d, void *buf, size_t n)
{
    // With 4 the calls see 4, 3, 2 and 1 and pass; the fifth sees 0 and fails. The counter goes on
    // below zero, so later calls fail too.
    if (FailingOf(d)->readsLeft-- <= 0) {
        Dumper_RecordError(d, 5);
        return -1;
    }
    return (ssize_t)fread(buf, 1, n, FailingOf(d)->file);
}
ssize_t FailWrite(Dumper *d, const void *buf, size_t n)
{
    return (ssize_t)fwrite(buf, 1, n, FailingOf(d)->file);
}
void FailSeek(Dumper *d, uint64 pos)
{
    fseek(FailingOf(d)->file, (long)pos, SEEK_SET);
}
const char *FailText(int)
{
    return "injected";
}
void *FailOpen(Dumper *d, const char *path, Bool, int, void *data)
{
    FILE *f = fopen(path, "rb");
    if (f == NULL) {
        return NULL;
    }
    // The table is installed once the file is open, so that the Dumper's later calls reach these
    // functions with the FailingFile as handle. data points to the caller's int, which is copied
    // here.
    Dumper_SetIOFunctions(d, FailClose, FailRead, FailWrite, FailSeek, NULL, FailText);
    return new FailingFile{f, *(int *)data};
}

TEST(Dumper, ReadFailureIsStickyAndEveryLaterReadFails)
{
    TempDir dir;
    std::string path = dir.file("f");
    SaveSimple(path, TRUE, 0, 100);
    int reads = 4;  // header, descriptors, then the first item's tag and name
    DumperPtr d(Dumper_Create(FailOpen, &reads));
    ASSERT_EQ(DUMPER_SUCCESS, Dumper_BeginRestoreComplete(d.get(), path.c_str(), FALSE));
    ASSERT_TRUE(Dumper_BeginRestoreGroup(d.get(), "g"));
    int32 a = 0;
    // The fifth read, for the item's value, is the one that fails.
    EXPECT_FALSE(Dumper_ReadItem(d.get(), "a", -1, -1, &a, sizeof a));
    uint64 len = ~0ull;
    EXPECT_FALSE(Dumper_BeginReadBlock(d.get(), "b", 1, -1, &len));
    EXPECT_TRUE(Dumper_HasError(d.get()));
    EXPECT_STREQ("injected", Dumper_GetErrorString(d.get()));
    // FailClose reports success, so the false result reflects the earlier read error, which
    // closing must not hide.
    EXPECT_FALSE(Dumper_EndRestore(d.get(), FALSE));
}

// Patches bytes of a saved file at an offset.
void PatchBytes(const std::string &path, long offset, const void *bytes, size_t n)
{
    FILE *f = fopen(path.c_str(), "r+b");
    ASSERT_NE(nullptr, f);
    fseek(f, offset, SEEK_SET);
    fwrite(bytes, 1, n, f);
    fclose(f);
}

// Each case damages one field of a good file. A plain block's stored and real lengths must agree,
// so 2^40 against 100 is refused. Deflate cannot expand beyond roughly 1000 to 1, so 2^50 from a
// short stream is refused before a caller sizes a buffer by it. The last case overwrites the start
// of the stream with 0xff bytes, which is no valid zlib header; the lengths still hold, so the
// fault shows up on reading.
TEST(Dumper, HostileBlocksFailWithoutHangOrHugeAllocation)
{
    // Block fields of SaveSimple's compressed block: the stored length at 106, length at 114.
    // Lengths that cannot hold are refused when the block is opened; a corrupt stream when it
    // is read.
    struct Case {
        const char *what;
        long offset;
        uint64 value;
        size_t n;
        bool refusedAtBegin;
    } cases[] = {
        {"stored length past the group", 106, 1ull << 40, 20000, true},
        {"uncompressed length beyond stored", 114, 1ull << 40, 100, true},
        {"inflated length beyond any ratio", 114, 1ull << 50, 20000, true},
        {"corrupt stream", 124, 0xffffffffffffffffull, 20000, false},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::string path = dir.file("x");
        SaveSimple(path, TRUE, 6, c.n);
        PatchBytes(path, c.offset, &c.value, sizeof c.value);
        DumperPtr d = NewDumper();
        ASSERT_EQ(DUMPER_SUCCESS, Dumper_BeginRestoreComplete(d.get(), path.c_str(), FALSE));
        ASSERT_TRUE(Dumper_BeginRestoreGroup(d.get(), "g"));
        uint64 len = ~0ull;
        bool ok = Dumper_BeginReadBlock(d.get(), "b", 1, -1, &len);
        EXPECT_EQ(!c.refusedAtBegin, ok) << c.what;
        if (ok) {
            EXPECT_EQ(c.n, len) << c.what;
            std::vector<uint8> buf(len);
            // A corrupt stream yields 0 bytes, not a partial count.
            EXPECT_EQ(0u, Dumper_ReadBlock(d.get(), buf.data(), len)) << c.what;
            Dumper_EndReadBlock(d.get());
        }
        Dumper_EndRestore(d.get(), FALSE);
    }
}

TEST(Dumper, EncryptedCheckpointNeedsItsKey)
{
    const CryptoCipher *cipher = NULL;
    CryptoKey *key = NULL;
    ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoCipher_FromString("AES-128", &cipher));
    ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Generate(cipher, &key));
    TempDir dir;
    std::string path = dir.file("enc.vmsn");
    {
        DumperPtr d = NewDumper(key);
        ASSERT_TRUE(Dumper_BeginSave(d.get(), 1, path.c_str(), TRUE, 0));
        EXPECT_FALSE(Dumper_IsUnencryptedWrite(d.get()));
        ASSERT_TRUE(Dumper_BeginGroup(d.get(), "g"));
        int32 a = 7;
        ASSERT_TRUE(Dumper_WriteItem(d.get(), "a", -1, -1, &a, sizeof a));
        ASSERT_TRUE(Dumper_EndGroup(d.get()));
        ASSERT_TRUE(Dumper_EndSave(d.get(), 1));
    }
    EXPECT_TRUE(Dumper_IsEncryptedFile(path.c_str()));
    DumperPtr plain = NewDumper();
    // Without the key the default I/O layer cannot open the file, so the result is the general
    // open error and not DUMPER_ERR_NEEDKEY.
    EXPECT_EQ(DUMPER_ERR_OPEN, Dumper_BeginRestoreComplete(plain.get(), path.c_str(), FALSE));
    DumperPtr keyed = NewDumper(key);
    ASSERT_EQ(DUMPER_SUCCESS, Dumper_BeginRestoreComplete(keyed.get(), path.c_str(), FALSE));
    ASSERT_TRUE(Dumper_BeginRestoreGroup(keyed.get(), "g"));
    int32 a = 0;
    EXPECT_TRUE(Dumper_ReadItem(keyed.get(), "a", -1, -1, &a, sizeof a));
    EXPECT_EQ(7, a);
    EXPECT_TRUE(Dumper_EndRestore(keyed.get(), FALSE));
    CryptoKey_Free(key);
}

}  // namespace
