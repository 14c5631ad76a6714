/*
 * Drives the extent back ends through their operation tables as a link layer would: open,
 * transfer, describe, create and close. Transfers enter at RWvMap with TestLink as the chain; its
 * Dispatch records the span mode and calls the extent's RWv, and the outcome reaches Done through
 * the request's completion. Flat extents are compared with the bytes of real files in a temporary
 * directory, and descriptor lines are written and parsed back. The fixture initializes the library
 * and prepares the link before a test runs, and a test closes the extents it opened.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "aioMgrTest.h"
#include "crypto.h"
#include "encryption.h"
#include "extentOps.h"
#include "logCapture.h"
#include "sectorCipher.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

// A link that does what the link layer's re-entry does with a span of mode 0: the extent's
// own transfer. It records the modes it sees.
struct TestLink {
    // Must stay the first member: Dispatch receives a pointer to this layer and casts it back to
    // TestLink.
    DiskLibLayer layer;
    std::vector<int32> modes;

    static DiskLibError Dispatch(DiskLibLayer *link, DiskLibLayer *chain, DiskLibExtent *extent,
                                 VMIOVec *iov, DiskLibIOCompletion *completion, int32 mode,
                                 SparseSpanHandler *, uint32 flags)
    {
        ((TestLink *)link)->modes.push_back(mode);
        // The whole request goes on unsplit, with the caller's completion, so what the back end
        // returns and reports is what the test sees.
        return DiskLibExtentGetOps(extent)->RWv(extent, chain, iov, completion, flags);
    }
};

const DiskLibLinkOps testLinkOps = {"testLink", TestLink::Dispatch};

// Counts calls as well as keeping the result, because a completion that runs twice is as wrong as
// one that does not run.
struct Done {
    int calls = 0;
    DiskLibError result = 0;
    static void Routine(void *data, DiskLibError result)
    {
        Done *d = (Done *)data;
        d->calls++;
        d->result = result;
    }
};

class ExtentTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(DiskLib_Init());
        // The back ends reach Dispatch through these two fields, so they are set before a transfer
        // starts.
        link_.layer.kind = DISKLIB_LAYER_LINK;
        link_.layer.ops = &testLinkOps;
    }
    void TearDown() override { DiskLib_Exit(); }

    // One request of count sectors at sector through the extent's RWvMap.
    Done Transfer(DiskLibExtent *e, bool read, uint64 sector, std::string *data)
    {
        VMIOVec iov = {};
        struct iovec entries[2];
        // Splits the data at a sector border to make two entries: 1536 bytes become 512 + 1024.
        // For a single sector half is 0, so the first entry is empty.
        size_t half = data->size() / 2 / 512 * 512;
        entries[0] = {&(*data)[0], half};
        entries[1] = {&(*data)[half], data->size() - half};
        iov.read = read;
        iov.startSector = sector;
        iov.numSectors = data->size() / 512;
        iov.numBytes = data->size();
        iov.numEntries = 2;
        iov.entries = entries;
        Done done;
        DiskLibIOCompletion completion = {};
        // Starts at the full size of the request. Finished parts are taken off this count, and the
        // routine runs when nothing is left.
        completion.bytesOutstanding = data->size();
        completion.routine = Done::Routine;
        completion.data = &done;
        // The vector, the entries and the completion live in this stack frame. The transfer must
        // therefore have completed before the function returns, even though the back end answers
        // DISKLIB_ASYNC.
        EXPECT_EQ(DiskLibExtentGetOps(e)->RWvMap(e, &link_.layer, NULL, &iov, &completion, NULL, 0),
                  (DiskLibError)DISKLIB_ASYNC);
        return done;
    }

    // The defaults give a buffered, unencrypted extent at link sector 0. The start argument is the
    // extent's first sector within the link, which is separate from the file offset in the
    // location string and matters for encryption.
    DiskLibError OpenFlat(const std::string &location, uint64 length, DiskLibExtent **e,
                          uint32 flags = DISKLIB_OPEN_BUFFERED, SectorCipher *key = NULL,
                          uint64 start = 0)
    {
        return flatExtentOps.Open(flags, 2, location.c_str(), dir_.path().c_str(),
                                  sizeof(DiskLibExtentNode), start, length, key, e);
    }

    // The recorded modes pile up over the transfers of one test; each test gets a fresh link with
    // its fixture.
    TestLink link_ = {};
    TempDir dir_;
};

struct TableCase {
    int32 type;
    const char *name;  // NULL: refused
    // Expected category of the lookup's error, 0 for the types that have a back end.
    uint32 category;
};

TEST_F(ExtentTest, EveryDescriptorTypeFindsItsBackEndOrIsRefused)
{
    // The names must match the tables' own name fields letter for letter, odd spellings included.
    // Refusals are tried inside the range (9), just above it (16 and 17) and below it (-1).
    const TableCase cases[] = {
        {0, "sparse", 0},                      {1, "flat", 0},
        {2, "Zero", 0},                        {3, "zeldra", 0},
        {4, "vpcSparse", 0},                   {5, "nbd", 0},
        {6, "vpcFlat", 0},                     {7, "zeldraLegacy", 0},
        {8, "zeldraSparse", 0},                {9, NULL, DISKLIB_INVALIDDISK},
        {10, "zeldraRDM", 0},                  {11, "zeldraRaw", 0},
        {12, "zeldraFlatDelta", 0},            {13, "zeldraLegacySparse", 0},
        {14, "zeldraLegacyRDM", 0},            {15, "parallelsSprase", 0},
        {16, NULL, DISKLIB_INVALIDDISK},       {17, NULL, DISKLIB_INVALIDDISK},
        {-1, NULL, DISKLIB_INVALIDDISK},
    };
    for (const TableCase &c : cases) {
        SCOPED_TRACE(c.type);
        const DiskLibExtentOps *ops;
        DiskLibError err = DiskLibExtentOpsForType(c.type, &ops);
        EXPECT_EQ(DISKLIB_ERR_CATEGORY(err), c.category);
        // The output pointer is looked at for accepted types alone, since a refused lookup has no
        // table to offer.
        if (c.name != NULL) {
            ASSERT_NE(ops, nullptr);
            EXPECT_STREQ(ops->name, c.name);
        }
    }
}

// Every slot the link layer may call on an open extent is filled.
TEST_F(ExtentTest, OpenableBackEndsFillEverySlot)
{
    for (const DiskLibExtentOps *ops : {&flatExtentOps, &zeroExtentOps}) {
        SCOPED_TRACE(ops->name);
        // Reads the table as an array of pointers that begins at Open, which relies on 26
        // pointer-sized members lying side by side from there. Adding or removing an operation
        // means changing the count, or a new slot goes unchecked. The message numbers Open as slot
        // 1.
        const void *const *slot = (const void *const *)&ops->Open;
        for (int i = 0; i < 26; i++) {
            EXPECT_NE(slot[i], nullptr) << "slot " << i + 1;
        }
    }
}

TEST_F(ExtentTest, ClusterFileSystemKindsAreNeitherOpenedNorCreated)
{
    LogCapture log;
    DiskLibExtentCreateParam param = {};
    for (int i = 0; i < 7; i++) {
        const DiskLibExtentOps *ops = &zeldraFamilyOps[i];
        // A non-null marker, so the check below shows that a refused open clears the output
        // pointer.
        DiskLibExtent *e = (DiskLibExtent *)1;
        EXPECT_EQ(ops->Open(0, 2, "\"x\"", ".", 40, 0, 8, NULL, &e),
                  (DiskLibError)DISKLIB_NOTSUPPORTED);
        EXPECT_EQ(e, nullptr);
        EXPECT_EQ(ops->CheckCreateParam(&param), (DiskLibError)DISKLIB_NOTSUPPORTED);
    }
    // One message for each of the seven refused opens; the parameter check adds none of these.
    EXPECT_EQ(log.count("ZeldraExtentOpen: Zeldra not supported on this product.\n"), 7u);
    param.backingFile = (char *)"/vm/a.raw";
    param.type = DISKLIB_EXTENT_ZELDRA;
    char *line;
    // Describing an extent works even though opening one is refused. The file lies in the
    // descriptor's directory, so the line holds the bare name, and this type carries no offset.
    ASSERT_EQ(zeldraExtentOps.MakeExtentLine(&param, "/vm", &line), 0u);
    EXPECT_EQ(TakeString(line), "ZELDRA \"a.raw\"\n");
    param.type = DISKLIB_EXTENT_ZELDRARDM;
    param.u.flat.backingFileOffset = 7;
    // Outside the descriptor's directory the full path is kept. This type is written with the FLAT
    // keyword and its offset, 7.
    ASSERT_EQ(zeldraExtentOps.MakeExtentLine(&param, "/elsewhere", &line), 0u);
    EXPECT_EQ(TakeString(line), "FLAT \"/vm/a.raw\" 7\n");
}

TEST_F(ExtentTest, ZeroExtentReadsZerosAndDropsWrites)
{
    LogCapture log;
    DiskLibExtent *e;
    ASSERT_EQ(zeroExtentOps.Open(0, 2, NULL, ".", sizeof(DiskLibExtentNode), 0, 100, NULL, &e), 0u);
    // Open was given the size of a DiskLibExtentNode, and the client area must hold such a node
    // pointing back to its extent.
    EXPECT_EQ(((DiskLibExtentNode *)e->layer.client)->extent, e);
    std::string data(1536, 'x');
    // The write is dropped but still completes once, so a caller that waits for it does not hang.
    // The log line is the trace it leaves.
    Done w = Transfer(e, false, 5, &data);
    EXPECT_EQ(w.calls, 1);
    EXPECT_EQ(log.count("DISKLIB-ZERO  : Writing to Zero extent!\n"), 1u);
    Done r = Transfer(e, true, 5, &data);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.result, 0u);
    // The buffer was full of 'x', so the zeros must have been filled in by the read.
    EXPECT_EQ(data, std::string(1536, '\0'));
    // The zero extent offers its range as present data for both directions, not as a hole, so the
    // link hands the request straight back to the extent.
    EXPECT_EQ(link_.modes, (std::vector<int32>{DISKLIB_SPAN_PRESENT, DISKLIB_SPAN_PRESENT}));
    char *line;
    ASSERT_EQ(zeroExtentOps.MakeExtentLine(NULL, ".", &line), 0u);
    EXPECT_EQ(TakeString(line), "ZERO\n");
    // With no file behind it the extent returns an empty string, not null.
    EXPECT_EQ(TakeString(zeroExtentOps.GetFileName(e)), "");
    EXPECT_EQ(zeroExtentOps.Close(e), 0u);
}

// Defragmenting or shrinking a link whose extents use the shared defaults completes with
// every extent's whole size, the zero extent's included.
TEST_F(ExtentTest, WholeDefaultsReportEveryExtentsSize)
{
    dir_.write("flat.img", std::string(4 * 512, '\0'));
    DiskLibExtent *zero, *flat;
    ASSERT_EQ(zeroExtentOps.Open(0, 2, NULL, ".", 40, 0, 100, NULL, &zero), 0u);
    ASSERT_EQ(OpenFlat("\"flat.img\" 0", 4, &flat), 0u);
    for (bool shrink : {false, true}) {
        Done done;
        DiskLibIOCompletion completion = {};
        // One completion is shared by both extents: 100 + 4 sectors, 53248 bytes. Each operation
        // must take off its extent's whole size, because a missing share would leave the count
        // above 0 and the routine uncalled.
        completion.bytesOutstanding = (100 + 4) * 512;
        completion.routine = Done::Routine;
        completion.data = &done;
        for (DiskLibExtent *e : {zero, flat}) {
            const DiskLibExtentOps *ops = DiskLibExtentGetOps(e);
            // DISKLIB_ASYNC is expected from both extents although the defaults have no real work
            // to do; the outcome is reported through the completion.
            EXPECT_EQ(shrink ? ops->Shrink(e, &completion, NULL, FALSE, 0)
                             : ops->Defragment(e, &completion, NULL),
                      (DiskLibError)DISKLIB_ASYNC);
        }
        EXPECT_EQ(done.calls, 1);
        EXPECT_EQ(done.result, 0u);
    }
    // Start at 7 to show that both outputs are written.
    int32 fragmented = 7, total = 7;
    EXPECT_EQ(flatExtentOps.Fragmentation(flat, &fragmented, &total), 0u);
    EXPECT_EQ(fragmented + total, 0);
    // A non-null marker again: a check that finds nothing to report has to hand back null.
    void *result = (void *)1;
    EXPECT_EQ(flatExtentOps.Check(flat, 0, &result), 0u);
    EXPECT_EQ(result, nullptr);
    uint64 dataSize = 7;
    // The call succeeds and sets the size to 0, so callers have to look at the value and not just
    // at the return code.
    EXPECT_TRUE(flatExtentOps.GetDataSize(NULL, flat, &dataSize));
    EXPECT_EQ(dataSize, 0u);
    EXPECT_EQ(flatExtentOps.InvalidateGrains(flat, 128, NULL, NULL), (DiskLibError)DISKLIB_INVAL);
    zeroExtentOps.Close(zero);
    flatExtentOps.Close(flat);
}

struct LineCase {
    const char *params;
    const char *file;  // NULL: fails with reason
    uint64 offset;
    // Has two meanings: for lines that parse it is the expected partition UUID, with NULL for
    // none, and for lines that fail it is the expected reason.
    const char *uuidOrReason;
};

TEST(FlatExtentLineTest, ParametersParseOrNameTheirFault)
{
    // A quoted path runs to the last quote, so quotes inside it are kept. Without quotes a blank
    // ends the path and must be written as |20. Words after the partition UUID are ignored, while
    // the keyword without a UUID is an error, as is a negative offset.
    const LineCase cases[] = {
        {"\"disk-flat.vmdk\" 0", "disk-flat.vmdk", 0, NULL},
        {"disk-flat.vmdk 63", "disk-flat.vmdk", 63, NULL},
        {"\"name with \"quotes\" and blanks\" 5", "name with \"quotes\" and blanks", 5, NULL},
        {"my|20disk 9 partitionUUID abc-1 ignored", "my disk", 9, "abc-1"},
        {"\"/dev/sdb\" 0 partitionUUID", NULL, 0, "Missing partition UUID"},
        {"\"open 0", NULL, 0, "Missing double-quote after file path"},
        {"\"f\"", NULL, 0, "Missing offset"},
        {"\"f\" twelve", NULL, 0, "Invalid offset"},
        {"\"f\" -1", NULL, 0, "Invalid offset"},
        {"", NULL, 0, "Missing file path"},
        // A broken escape ends the tokens: the offset after it is missing.
        {"bad|zz 0", NULL, 0, "Missing file path"},
        {"\"f\" bad|z 0", NULL, 0, "Missing offset"},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.params);
        // Zeroed first, because FlatExtentLineFree also runs after a failed parse.
        FlatExtentLine line = {};
        const char *reason = "";
        Bool ok = FlatExtentParseExtentLine(c.params, &line, &reason);
        ASSERT_EQ(ok, c.file != NULL) << reason;
        if (c.file != NULL) {
            EXPECT_STREQ(line.file, c.file);
            EXPECT_EQ(line.offset, c.offset);
            if (c.uuidOrReason != NULL) {
                EXPECT_STREQ(line.partitionUUID, c.uuidOrReason);
            } else {
                // A line without a partition UUID leaves the field null instead of an empty
                // string.
                EXPECT_EQ(line.partitionUUID, nullptr);
            }
        } else {
            EXPECT_STREQ(reason, c.uuidOrReason);
        }
        FlatExtentLineFree(&line);
    }
}

TEST_F(ExtentTest, WrittenParametersParseBackToTheSameFile)
{
    // The names contain what could break a line apart: blanks, quotes, a newline, the escape sign
    // itself and a subdirectory.
    for (std::string name : {"plain.img", "with blank.img", "with \"quote\".img",
                             "new\nline|pipe.img", "sub/dir.img"}) {
        SCOPED_TRACE(name);
        std::string path = dir_.file(name);
        dir_.write(name, std::string(512 * 10, '\0'));
        DiskLibExtent *e;
        DiskLibExtentCreateParam param = {};
        param.backingFile = (char *)path.c_str();
        param.u.flat.backingFileOffset = 3;
        char *line;
        ASSERT_EQ(flatExtentOps.MakeExtentLine(&param, dir_.path().c_str(), &line), 0u);
        std::string text = TakeString(line);
        ASSERT_EQ(text.compare(0, 5, "FLAT "), 0);
        // Open takes the parameters without keyword and newline, so 5 leading characters and 1
        // trailing one go. For FLAT "plain.img" 3 the line has 19 characters, and 13 are passed
        // on. Offset 3 and length 7 use exactly the file's 10 sectors.
        ASSERT_EQ(OpenFlat(text.substr(5, text.size() - 6), 7, &e), 0u) << text;
        // GetFileName returns the whole parameter text, offset included, and the caller frees it.
        char *params = flatExtentOps.GetFileName(e);
        EXPECT_EQ(std::string(params) + "\n", text.substr(5));
        FlatExtentLine parsed = {};
        const char *reason;
        ASSERT_TRUE(FlatExtentParseExtentLine(params, &parsed, &reason));
        // The line may hold a relative or an absolute path; both must lead to the same file.
        EXPECT_EQ(parsed.file[0] == '/' ? parsed.file : dir_.path() + "/" + parsed.file, path);
        EXPECT_EQ(parsed.offset, 3u);
        FlatExtentLineFree(&parsed);
        free(params);
        flatExtentOps.Close(e);
    }
}

TEST_F(ExtentTest, FlatOpenChecksTheStoreHoldsTheExtent)
{
    LogCapture log;
    dir_.write("110.img", std::string(110 * 512, '\0'));
    dir_.write("109.img", std::string(109 * 512, '\0'));
    dir_.write("empty.img", "");
    DiskLibExtent *e;
    // Offset 10 and length 100 fit the 110-sector file exactly. The 109-sector file below is one
    // sector short and has to be refused.
    ASSERT_EQ(OpenFlat("\"110.img\" 10", 100, &e), 0u);
    DiskLibExtentInfo *info;
    ASSERT_EQ(flatExtentOps.GetInfo(e, &info), 0u);
    EXPECT_EQ(std::string(info->fileName), dir_.file("110.img"));
    // The size is the extent's own length, not the 110 sectors of the file.
    EXPECT_EQ(info->size, 100u);
    EXPECT_EQ(info->type, DISKLIB_EXTENT_FLAT);
    DiskLibExtentInfoFree(info);
    flatExtentOps.Close(e);
    EXPECT_EQ(OpenFlat("110.img 10", 100, &e), 0u);
    flatExtentOps.Close(e);
    EXPECT_EQ(OpenFlat("\"109.img\" 10", 100, &e), (DiskLibError)DISKLIB_INVALIDDISK);
    EXPECT_EQ(e, nullptr);
    EXPECT_TRUE(log.contains("failed to open (15): Size of extent in descriptor file larger "
                             "than real size.\n"));
    // The offset is the largest 64-bit value, so adding the length 2 wraps around to 1. A plain
    // comparison of that sum with the 110 sectors would pass, so the check must withstand
    // overflow.
    EXPECT_EQ(OpenFlat("\"110.img\" 18446744073709551615", 2, &e),
              (DiskLibError)DISKLIB_INVALIDDISK);
    // A store of size 0 is taken as it is.
    EXPECT_EQ(OpenFlat("\"empty.img\" 0", 100, &e), 0u);
    flatExtentOps.Close(e);
    EXPECT_EQ(OpenFlat("\"missing.img\" 0", 1, &e), (DiskLibError)DISKLIB_FILENOTFOUND);
    // A malformed line is an invalid disk, which keeps it apart from a well-formed line whose file
    // is missing.
    EXPECT_EQ(OpenFlat("\"open 0", 1, &e), (DiskLibError)DISKLIB_INVALIDDISK);
    EXPECT_TRUE(log.contains("DISKLIB-FLAT  : FlatExtentParseExtentLine: Missing double-quote "
                             "after file path\n"));
}

TEST_F(ExtentTest, FlatTransfersLandAtTheOffset)
{
    std::string path = dir_.write("disk.img", std::string(20 * 512, '.'));
    DiskLibExtent *e;
    // The extent begins at sector 4 of the file, so its sector 2 is file sector 6, at byte 3072.
    // Flags of 0 ask for unbuffered access.
    ASSERT_EQ(OpenFlat("\"disk.img\" 4", 16, &e, 0), 0u);
    std::string data(3 * 512, 'w');
    // Byte 600 falls into the second entry that Transfer builds, so swapped or repeated entries
    // would show.
    data[600] = 'X';
    Done w = Transfer(e, false, 2, &data);
    EXPECT_EQ(w.calls, 1);
    EXPECT_EQ(w.result, 0u);
    std::string onDisk = ReadFile(path);
    EXPECT_EQ(onDisk.substr(6 * 512, 3 * 512), data);
    // The byte just before the target must be untouched, which catches a transfer that starts too
    // early.
    EXPECT_EQ(onDisk[6 * 512 - 1], '.');
    std::string back(3 * 512, '\0');
    Done r = Transfer(e, true, 2, &back);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(back, data);
    // Beyond the extent: refused, nothing written.
    std::string past(2 * 512, 'p');
    // Sector 15 is the extent's last, so the second sector of this request lies outside. The
    // request is refused as a whole, not shortened, and the error comes through the completion.
    Done bad = Transfer(e, false, 15, &past);
    EXPECT_EQ(bad.result, (DiskLibError)DISKLIB_INVAL);
    EXPECT_EQ(ReadFile(path), onDisk);
    flatExtentOps.Close(e);
}

TEST_F(ExtentTest, EncryptedFlatDataIsStoredEncryptedUnderTheLinkSector)
{
    CryptoKey *key;
    const CryptoCipher *aes;
    ASSERT_EQ(CryptoCipher_FromString("AES-128", &aes), 0);
    ASSERT_EQ(CryptoKey_Generate(aes, &key), 0);
    uint8 seed[16] = {1, 2, 3};
    SectorCipher *cipher = SectorCipher_Create(key, seed, sizeof seed);
    CryptoKey_Free(key);
    std::string path = dir_.write("enc.img", std::string(8 * 512, '\0'));
    DiskLibExtent *a, *b;
    // Both extents share one file and one cipher but begin at link sectors 100 and 200. Their
    // first sectors are thus encrypted under different numbers, although each is sector 0 of its
    // own extent.
    ASSERT_EQ(OpenFlat("\"enc.img\" 0", 4, &a, DISKLIB_OPEN_BUFFERED, cipher, 100), 0u);
    ASSERT_EQ(OpenFlat("\"enc.img\" 4", 4, &b, DISKLIB_OPEN_BUFFERED, cipher, 200), 0u);
    std::string plain(512, 'p');
    Transfer(a, false, 0, &plain);
    Transfer(b, false, 0, &plain);
    std::string onDisk = ReadFile(path);
    EXPECT_EQ(onDisk.find(std::string(64, 'p')), std::string::npos);
    // The same plain text at different link sectors never gives the same bytes.
    EXPECT_NE(onDisk.substr(0, 512), onDisk.substr(4 * 512, 512));
    std::string back(512, '\0');
    // Reading through b has to derive the same link sector, 200, or the text would not come back.
    Transfer(b, true, 0, &back);
    EXPECT_EQ(back, plain);
    flatExtentOps.Close(a);
    flatExtentOps.Close(b);
    // Released after both extents are closed, since they were opened with this cipher.
    SectorCipher_Release(cipher);
}

TEST_F(ExtentTest, FlatOpenChoosesItsManager)
{
    LogCapture log;
    AIOMgrTest_Register();
    // The unbuffered manager is replaced by one whose open fails, so an unbuffered open has to
    // fall back while a buffered one does not touch it.
    AIOMgrTest_Config()->failOpen = TRUE;
    DiskLib_Tunables()->unbufAioMgr = "Test";
    dir_.write("f.img", std::string(4096, '\0'));
    DiskLibExtent *e;
    ASSERT_EQ(OpenFlat("\"f.img\" 0", 8, &e, DISKLIB_OPEN_BUFFERED), 0u);
    flatExtentOps.Close(e);
    EXPECT_FALSE(log.contains("Opening unbuffered failed"));
    // The unbuffered manager fails once; "Simple" takes over.
    ASSERT_EQ(OpenFlat("\"f.img\" 0", 8, &e, 0), 0u);
    flatExtentOps.Close(e);
    EXPECT_EQ(log.count("DISKLIB-FLAT  : Opening unbuffered failed; trying Simple\n"), 1u);
    // The tunable is set back before the manager is unregistered, so it does not go on naming a
    // manager that is gone.
    DiskLib_Tunables()->unbufAioMgr = "Unbuf";
    AIOMgrTest_Unregister();

    // There is no further fallback behind the simple manager. Its name is restored right after the
    // open, ahead of the checks.
    DiskLib_Tunables()->simpleAioMgr = "Missing";
    DiskLibError err = OpenFlat("\"f.img\" 0", 8, &e, DISKLIB_OPEN_BUFFERED);
    DiskLib_Tunables()->simpleAioMgr = "Simple";
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(err), (uint32)DISKLIB_IOMGR);
    EXPECT_TRUE(log.contains("DISKLIB-FLAT  : aiomgr 'Missing' not registered\n"));
}

struct CreateCase {
    const char *name;
    int32 allocate;
    bool skipLastSector;
    uint64 offset;
    uint64 length;
    // In bytes, while offset and length are in sectors.
    int64 expectedSize;
    std::string expectedTail;  // the last bytes written, when any
};

TEST_F(ExtentTest, FlatCreateWritesByTheAllocationType)
{
    // On demand, the file reaches offset plus length: 2 + 2048 sectors. With skipLastSector
    // nothing extends it and it stays at 0 bytes.
    const CreateCase cases[] = {
        {"onDemand", DISKLIB_ALLOC_ON_DEMAND, false, 2, 2048, (2 + 2048) * 512, std::string(512, '\0')},
        {"skipLast", DISKLIB_ALLOC_ON_DEMAND, true, 0, 2048, 0, ""},
        {"zeroed", DISKLIB_ALLOC_ZERO, false, 0, 300, 300 * 512, std::string(300 * 512, '\0')},
    };
    for (const CreateCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_.file(std::string(c.name) + ".img");
        DiskLibExtentCreateParam param = {};
        param.backingFile = (char *)path.c_str();
        param.create = TRUE;
        param.length = c.length;
        param.type = DISKLIB_EXTENT_FLAT;
        param.u.flat.allocate = c.allocate;
        param.u.flat.skipLastSector = c.skipLastSector;
        param.u.flat.backingFileOffset = c.offset;
        ASSERT_EQ(flatExtentOps.CheckCreateParam(&param), 0u);
        ASSERT_EQ(flatExtentOps.Create(&param, NULL, 0, NULL), 0u);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, c.expectedSize);
        if (c.allocate == DISKLIB_ALLOC_ON_DEMAND) {
            // st_blocks counts units of 512 bytes, so 64 allows 32 KiB. A fully written file would
            // need about 2050, which proves that on-demand space is not allocated.
            EXPECT_LE(st.st_blocks, 64);
        }
    }
    DiskLibExtentCreateParam param = {};
    param.u.flat.allocate = DISKLIB_ALLOC_ZERO;
    // Parameters with nothing but the allocation type filled in are refused by the check, without
    // a call to Create.
    EXPECT_EQ(flatExtentOps.CheckCreateParam(&param), (DiskLibError)DISKLIB_INVAL);
}

TEST_F(ExtentTest, CancelledCreateRemovesTheNewFile)
{
    std::string path = dir_.file("cancel.img");
    DiskLibExtentCreateParam param = {};
    param.backingFile = (char *)path.c_str();
    param.create = TRUE;
    param.length = 1024;
    param.u.flat.allocate = DISKLIB_ALLOC_ZERO;
    DiskLibProgress progress = {};
    progress.total = 1024;
    progress.interval = 128;
    // Returning false cancels. A report of 128 lets the work go on and one of 256 or more stops
    // it, so the file already exists but is incomplete.
    progress.callback = [](void *, uint64 done, uint64) -> Bool { return done < 256; };
    EXPECT_EQ(flatExtentOps.Create(&param, NULL, 0, &progress), (DiskLibError)DISKLIB_CANCELLED);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    // An existing file is never replaced.
    dir_.write("exists.img", "keep");
    std::string existing = dir_.file("exists.img");
    param.backingFile = (char *)existing.c_str();
    // The create flag is still set, so an existing file is an error here. The cleanup seen above
    // must not run for it, or it would delete a file that this call did not make.
    EXPECT_NE(flatExtentOps.Create(&param, NULL, 0, NULL), 0u);
    EXPECT_EQ(ReadFile(existing), "keep");
}

TEST_F(ExtentTest, ClusterExtentOverAnExistingFileLosesOnlyItsExtraSector)
{
    std::string path = dir_.write("z.img", std::string(9 * 512, 'z'));
    DiskLibExtentCreateParam param = {};
    param.backingFile = (char *)path.c_str();
    // The create flag stays false, so Create takes over the existing file. At 9 sectors it is one
    // longer than the extent, and that one sector is cut off.
    param.length = 8;
    param.type = DISKLIB_EXTENT_ZELDRA;
    ASSERT_EQ(zeldraExtentOps.Create(&param, NULL, 0, NULL), 0u);
    EXPECT_EQ(ReadFile(path), std::string(8 * 512, 'z'));
    LogCapture log;
    dir_.write("z.img", std::string(10 * 512, 'z'));
    // Two extra sectors, 1024 bytes, are not the expected surplus: the file is left at full
    // length, the difference is logged and Create still succeeds.
    ASSERT_EQ(zeldraExtentOps.Create(&param, NULL, 0, NULL), 0u);
    EXPECT_EQ(ReadFile(path).size(), 10u * 512);
    EXPECT_TRUE(log.contains("DISKLIB-FLAT  : Create: unexpected size diff: 1024"));
}

// A host device with a mounted file system is refused, never unmounted.
TEST_F(ExtentTest, MountedDeviceIsRefused)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a loop device";
    }
    std::string image = dir_.write("dev.img", std::string());
    // 8 << 20 bytes is 8 MiB, enough room for a small file system on the loop device.
    ASSERT_EQ(truncate(image.c_str(), 8 << 20), 0);
    std::string dev;
    if (RunCommand("losetup -f --show " + image, &dev) != 0 || dev.empty()) {
        GTEST_SKIP() << "no loop device";
    }
    // The command output ends in a newline, which would split the shell commands built from the
    // name.
    dev.erase(dev.find_last_not_of("\n") + 1);
    std::string mnt = dir_.file("mnt");
    mkdir(mnt.c_str(), 0755);
    std::string out;
    bool mounted = RunCommand("mkfs.ext4 -q " + dev + " && mount " + dev + " " + mnt, &out) == 0;
    DiskLibExtent *e = NULL;
    // Kept in a variable and checked at the very end, so that the unmount and the detach below run
    // whatever the result is.
    DiskLibError whileMounted = OpenFlat("\"" + dev + "\" 0", 8, &e);
    if (mounted) {
        RunCommand("umount " + mnt, &out);
    }
    // The same device must open once it is unmounted, which ties the earlier refusal to the mount.
    DiskLibError afterwards = OpenFlat("\"" + dev + "\" 0", 8, &e, DISKLIB_OPEN_BUFFERED);
    if (DISKLIB_IS_SUCCESS(afterwards)) {
        DiskLibExtentInfo *info;
        flatExtentOps.GetInfo(e, &info);
        // The size is the requested length of 8 sectors, not that of the whole device.
        EXPECT_EQ(info->size, 8u);
        DiskLibExtentInfoFree(info);
        flatExtentOps.Close(e);
    }
    RunCommand("losetup -d " + dev, &out);
    // Skips after the cleanup, since without a mount the first open says nothing about the
    // refusal.
    if (!mounted) {
        GTEST_SKIP() << "could not mount a file system";
    }
    EXPECT_EQ(whileMounted, DiskLibMakeErrorFromErrno(EBUSY));
    EXPECT_EQ(afterwards, 0u);
}

}  // namespace
