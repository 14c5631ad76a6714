// Links made from custom create parameters, identities written back, and the maintenance
// operations that links and chains pass to their extents.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "bitvector.h"
#include "chain.h"
#include "completionRecorder.h"
#include "createParam.h"
#include "diskLibInt.h"
#include "file.h"
#include "logCapture.h"
#include "sparseHarness.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

constexpr uint64 kSectors = 4096;

uint32 Category(DiskLibError err)
{
    return DISKLIB_ERR_CATEGORY(err);
}

std::string Quote(const std::string &s)
{
    return "'" + s + "'";
}

DiskLibExtentCreateParam Flat(const std::string &file, uint64 length, int32 perm = 2)
{
    DiskLibExtentCreateParam x = {};
    x.backingFile = strdup(file.c_str());
    x.perm = perm;
    x.length = length;
    x.create = TRUE;
    x.type = DISKLIB_EXTENT_FLAT;
    x.u.flat.allocate = DISKLIB_ALLOC_ON_DEMAND;
    return x;
}

DiskLibExtentCreateParam Sparse(const std::string &file, uint64 length, int32 legacyKind,
                                uint64 embedded = 0)
{
    DiskLibExtentCreateParam x = {};
    x.backingFile = strdup(file.c_str());
    x.perm = 2;
    x.length = length;
    x.type = DISKLIB_EXTENT_SPARSE;
    x.u.sparse.grainSize = 128;
    x.u.sparse.sparseLegacyType = legacyKind;
    x.u.sparse.embeddedDescSize = embedded;
    static DiskLibLegacyMagic legacyHeader = {};
    x.u.sparse.legacyMagic = legacyKind == 1 ? NULL : &legacyHeader;
    return x;
}

// A custom create parameter that owns its texts.
struct Custom {
    DiskLibCreateParam param = {};
    std::vector<DiskLibExtentCreateParam> extents;

    Custom(const std::string &descriptor, std::vector<DiskLibExtentCreateParam> list)
        : extents(std::move(list))
    {
        param.adapterType = 1;
        param.createType = 1;
        param.fileName = descriptor.empty() ? NULL : strdup(descriptor.c_str());
        param.u.custom.numExtents = (int32)extents.size();
        param.u.custom.extents = extents.empty() ? NULL : extents.data();
    }
    ~Custom()
    {
        free(param.fileName);
        for (DiskLibExtentCreateParam &x : extents) {
            free(x.backingFile);
        }
    }
};

class LinkOpsTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(DiskLib_Init()); }
    void TearDown() override { DiskLib_Exit(); }

    DiskChain *OpenChain(const std::string &path, uint32 flags = DISKLIB_OPEN_PARENTS)
    {
        DiskChain *chain = NULL;
        EXPECT_EQ(DiskChainOpen(path.c_str(), flags, NULL, &chain), (DiskLibError)DISKLIB_SUCCESS);
        return chain;
    }
    std::string QemuSparse(const std::string &name)
    {
        std::string path = dir_.file(name);
        RunTool("qemu-img create -q -f vmdk " + Quote(path) + " 2M");
        RunTool("qemu-io -f vmdk -c 'write -P 0x11 0 64k' -c 'write -P 0x22 1000k 64k' " +
                Quote(path) + " >/dev/null");
        return path;
    }
    std::string ReadAll(DiskChain *chain)
    {
        std::string data(chain->capacity * 512, '\0');
        VMIOVec iov = {};
        struct iovec entry = {&data[0], data.size()};
        iov.read = TRUE;
        iov.startSector = 0;
        iov.numSectors = chain->capacity;
        iov.numBytes = data.size();
        iov.numEntries = 1;
        iov.entries = &entry;
        Done done;
        DiskLibIOCompletion completion = {data.size(), DISKLIB_SUCCESS, Done::Routine, &done,
                                          FALSE,       FALSE,           FALSE};
        DiskChainRWv(chain, &iov, &completion, 0);
        EXPECT_EQ(done.calls, 1);
        EXPECT_EQ(done.result, (DiskLibError)DISKLIB_SUCCESS);
        return data;
    }

    TempDir dir_;
};

TEST_F(LinkOpsTest, CustomParametersAreValidated)
{
    struct Case {
        const char *name;
        bool descriptorFile;
        std::vector<DiskLibExtentCreateParam> extents;
        uint32 category;
        const char *line;
    };
    std::string f = "/nonexistent/x.bin";
    DiskLibExtentCreateParam noFile = Flat(f, 8);
    free(noFile.backingFile);
    noFile.backingFile = NULL;
    Case cases[] = {
        {"no extents", true, {}, DISKLIB_INVAL, "Invalid # of custom extents"},
        {"no backing file", true, {Flat(f, 8), noFile}, DISKLIB_INVAL,
         "Invalid backing file for extent 1\n"},
        {"bad access", true, {Flat(f, 8, 4)}, DISKLIB_INVAL, "Invalid permission for extent 0 (4)"},
        {"empty extent", true, {Flat(f, 8), Flat(f, 0)}, DISKLIB_INVAL,
         "Invalid length for extent 1\n"},
        {"flat without descriptor file", false, {Flat(f, 8)}, DISKLIB_INVAL,
         "Invalid/ambiguous descriptor specified (1, 0)"},
        {"embedded room beside a descriptor file", true, {Sparse(f, 128, 1, 20)}, DISKLIB_INVAL,
         "Invalid/ambiguous descriptor specified (0)"},
        {"flat after legacy sparse", true, {Sparse(f, 128, 2), Flat(f, 8)}, DISKLIB_INVAL,
         "Inconsistent legacy usage (1, 0)"},
        {"legacy sparse after flat", true, {Flat(f, 8), Sparse(f, 128, 2)}, DISKLIB_INVAL,
         "Inconsistent legacy usage\n"},
        {"embedded descriptor", false, {Sparse(f, 128, 1, 20), Flat(f, 8)}, DISKLIB_SUCCESS, ""},
        {"two flat extents", true, {Flat(f, 8), Flat(f, 16, 1)}, DISKLIB_SUCCESS, ""},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        Custom custom(c.descriptorFile ? dir_.file("d.vmdk") : "", std::move(c.extents));
        LogCapture log;
        EXPECT_EQ(Category(DiskLinkValidateCreateParams(&custom.param)), c.category);
        EXPECT_TRUE(log.contains(c.line)) << log.text();
    }
    Custom missingArray(dir_.file("d.vmdk"), {});
    missingArray.param.u.custom.numExtents = 1;
    LogCapture log;
    EXPECT_EQ(Category(DiskLinkValidateCreateParams(&missingArray.param)), (uint32)DISKLIB_INVAL);
    EXPECT_TRUE(log.contains("Invalid custom extent descriptor list"));
}

TEST_F(LinkOpsTest, CreateMakesADiskThatOpensAndNeverOverwrites)
{
    std::string desc = dir_.file("made.vmdk");
    {
        Custom custom(desc, {Flat(dir_.file("a.bin"), 16), Flat(dir_.file("b.bin"), 32)});
        DiskLibSpaceNeeded *space = NULL;
        Bool fits = FALSE;
        ASSERT_EQ(DiskLinkCheckCreateSpace(&custom.param, &space, &fits),
                  (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_TRUE(fits);
        // One sector each: the descriptor file and the two extents allocated on demand.
        uint64 listed = 0;
        for (DiskLibSpaceNeeded *s = space; s != NULL; s = s->next) {
            listed += s->sectors;
        }
        EXPECT_EQ(listed, 3u);
        DiskLibSpaceNeededFree(space);
        ASSERT_EQ(DiskLinkCreate(&custom.param, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    }
    DiskChain *chain = OpenChain(desc);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->capacity, 48u);
    EXPECT_EQ(DiskChainNumLinks(chain), 1);
    EXPECT_TRUE(ReadAll(chain) == std::string(48 * 512, '\0'));
    EXPECT_EQ(DiskChainClose(chain), (DiskLibError)DISKLIB_SUCCESS);

    // A second create over the same names refuses before touching anything.
    std::string before = ReadFile(desc);
    dir_.write("a.bin", "keep");
    Custom again(desc, {Flat(dir_.file("c.bin"), 8), Flat(dir_.file("a.bin"), 8)});
    LogCapture log;
    EXPECT_EQ(DiskLinkCreate(&again.param, NULL, NULL), DiskLib_MakeError(DISKLIB_FILEIO, 3));
    EXPECT_TRUE(log.contains("File '" + dir_.file("a.bin") + "' already exists."));
    EXPECT_FALSE(File_Exists(dir_.file("c.bin").c_str()));
    EXPECT_EQ(ReadFile(dir_.file("a.bin")), "keep");
    EXPECT_EQ(ReadFile(desc), before);
}

TEST_F(LinkOpsTest, FailedCreateRemovesTheFilesItMade)
{
    Custom custom(dir_.file("half.vmdk"),
                  {Flat(dir_.file("first.bin"), 16), Flat(dir_.file("no/such/dir/second.bin"), 16)});
    EXPECT_FALSE(DISKLIB_IS_SUCCESS(DiskLinkCreate(&custom.param, NULL, NULL)));
    EXPECT_FALSE(File_Exists(dir_.file("first.bin").c_str()));
    EXPECT_FALSE(File_Exists(dir_.file("half.vmdk").c_str()));
}

TEST_F(LinkOpsTest, SetInfoWritesTheIdentityBack)
{
    std::string disk = QemuSparse("base.vmdk");
    DiskChain *chain = OpenChain(disk, 0);
    ASSERT_NE(chain, nullptr);
    DiskLibLinkInfo *info = NULL;
    ASSERT_EQ(DiskLinkGetInfo(chain->top, &info), (DiskLibError)DISKLIB_SUCCESS);
    info->cid = 0x1234abcd;
    info->parentCid = 0x0badf00d;
    info->parentFileNameHint = strdup("elsewhere.vmdk");
    ASSERT_EQ(DiskLinkSetInfo(chain->top, info), (DiskLibError)DISKLIB_SUCCESS);
    DiskLinkFreeInfo(info);
    DiskChainClose(chain);

    chain = OpenChain(disk, 0);
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(DiskLinkGetInfo(chain->top, &info), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(info->cid, 0x1234abcdu);
    EXPECT_EQ(info->parentCid, 0x0badf00du);
    ASSERT_NE(info->parentFileNameHint, nullptr);
    EXPECT_STREQ(info->parentFileNameHint, "elsewhere.vmdk");
    DiskLinkFreeInfo(info);
    DiskChainClose(chain);
    // The peer tool still reads the rewritten image.
    RunTool("qemu-img info -f vmdk " + Quote(disk) + " >/dev/null");
}

TEST_F(LinkOpsTest, MaintenanceKeepsTheDataAndRespectsReadOnlyLinks)
{
    std::string disk = QemuSparse("data.vmdk");
    DiskChain *chain = OpenChain(disk);
    ASSERT_NE(chain, nullptr);
    std::string before = ReadAll(chain);

    DiskChainCheckResult *results = NULL;
    EXPECT_EQ(DiskChainCheck(chain, 0, &results), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(results, nullptr);

    Done defrag;
    EXPECT_EQ(DiskChainDefragment(chain, NULL, NULL, Done::Routine, &defrag),
              (DiskLibError)DISKLIB_ASYNC);
    EXPECT_EQ(defrag.calls, 1);
    EXPECT_EQ(defrag.result, (DiskLibError)DISKLIB_SUCCESS);
    Done shrink;
    EXPECT_EQ(DiskChainShrink(chain, NULL, NULL, Done::Routine, &shrink, 0),
              (DiskLibError)DISKLIB_ASYNC);
    EXPECT_EQ(shrink.calls, 1);
    EXPECT_EQ(shrink.result, (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_TRUE(ReadAll(chain) == before);

    // Grains holding data: the first 64 KiB, and 64 KiB at 1000 KiB across grains 15 and 16.
    BitVector *bits = BitVector_Alloc(kSectors / 128);
    uint64 overhead = 0;
    EXPECT_EQ(DiskChainGetMaxRange(chain, 0, 1, 128, bits, &overhead),
              (DiskLibError)DISKLIB_SUCCESS);
    std::vector<uint32> set;
    for (uint32 at = 0, i = 0; BitVector_NextBit(bits, at, TRUE, &i); at = i + 1) {
        set.push_back(i);
    }
    EXPECT_EQ(set, (std::vector<uint32>{0, 15, 16}));
    EXPECT_EQ(Category(DiskChainGetMaxRange(chain, 0, 2, 128, bits, NULL)), (uint32)DISKLIB_INVAL);
    BitVector_Free(bits);
    EXPECT_EQ(Category(DiskLinkRekey(chain->top, NULL, NULL)), (uint32)DISKLIB_NOTENCRYPTED);
    EXPECT_EQ(DiskChainClose(chain), (DiskLibError)DISKLIB_SUCCESS);
    RunTool("qemu-img check -q -f vmdk " + Quote(disk));

    chain = OpenChain(disk, DISKLIB_OPEN_READ_ONLY);
    ASSERT_NE(chain, nullptr);
    Done refused;
    DiskChainDefragment(chain, NULL, NULL, Done::Routine, &refused);
    EXPECT_EQ(refused.calls, 1);
    EXPECT_EQ(Category(refused.result), (uint32)DISKLIB_RDONLY);
    DiskChainShrink(chain, NULL, NULL, Done::Routine, &refused, 0);
    EXPECT_EQ(refused.calls, 2);
    EXPECT_EQ(Category(refused.result), (uint32)DISKLIB_RDONLY);
    bits = BitVector_Alloc(kSectors / 128);
    EXPECT_EQ(Category(DiskChainInvalidateGrains(chain, 0, 1, 128, NULL, NULL, bits)),
              (uint32)DISKLIB_INVAL);
    BitVector_Free(bits);
    EXPECT_EQ(Category(DiskLinkRekey(chain->top, NULL, NULL)), (uint32)DISKLIB_RDONLY);
    EXPECT_EQ(Category(DiskLinkRepair(chain->top, NULL)), (uint32)DISKLIB_RDONLY);
    DiskChainClose(chain);
}

TEST_F(LinkOpsTest, DumpShowsTheChainBottomFirst)
{
    std::string base = QemuSparse("base.vmdk");
    RunTool("qemu-img create -q -f vmdk -b base.vmdk -F vmdk " + Quote(dir_.file("child.vmdk")));
    DiskChain *chain = OpenChain(dir_.file("child.vmdk"));
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(DiskChainNumLinks(chain), 2);
    LogCapture log;
    DiskChainDump(chain);
    std::string rule = "----------------------------------------\n";
    std::string expected = "DISKLIB-CHAIN :  /" + rule + "DISKLIB-CHAIN :  |  " + base + "\n" +
                           "DISKLIB-CHAIN : ,\\" + rule + "DISKLIB-CHAIN : |\n" +
                           "DISKLIB-CHAIN : `/" + rule + "DISKLIB-CHAIN :  |  " +
                           dir_.file("child.vmdk") + "\nDISKLIB-CHAIN :  \\" + rule;
    EXPECT_NE(log.text().find(expected), std::string::npos) << log.text();
    DiskChainClose(chain);
}

}  // namespace

namespace {

TEST_F(LinkOpsTest, GrowAppendsExtentsAndKeepsTheData)
{
    std::string desc = dir_.file("grow.vmdk");
    {
        Custom custom(desc, {Flat(dir_.file("g1.bin"), 16)});
        ASSERT_EQ(DiskLinkCreate(&custom.param, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    }
    dir_.write("g1.bin", std::string(16 * 512, 'd'));
    DiskChain *chain = OpenChain(desc);
    ASSERT_NE(chain, nullptr);
    {
        // A new extent file that exists stops the grow before anything changes.
        dir_.write("taken.bin", "x");
        std::string before = ReadFile(desc);
        Custom taken("", {Flat(dir_.file("taken.bin"), 8)});
        EXPECT_EQ(DiskLinkGrow(chain->top, NULL, taken.extents.data(), 1, 1, FALSE, NULL, NULL),
                  DiskLib_MakeError(DISKLIB_FILEIO, 3));
        EXPECT_EQ(ReadFile(desc), before);

        Custom more("", {Flat(dir_.file("g2.bin"), 32)});
        ASSERT_EQ(DiskLinkGrow(chain->top, NULL, more.extents.data(), 1, 1, FALSE, NULL, NULL),
                  (DiskLibError)DISKLIB_SUCCESS);
    }
    DiskChainClose(chain);
    EXPECT_FALSE(File_Exists((desc + DiskLib_Tunables()->tmpShrinkDefragExtension).c_str()));

    chain = OpenChain(desc);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->capacity, 48u);
    EXPECT_TRUE(ReadAll(chain) == std::string(16 * 512, 'd') + std::string(32 * 512, '\0'));
    DiskChainClose(chain);

    // A descriptor inside its extent is never replaced by a file of its own.
    std::string mono = QemuSparse("mono.vmdk");
    chain = OpenChain(mono);
    ASSERT_NE(chain, nullptr);
    Custom more("", {Flat(dir_.file("m2.bin"), 32)});
    EXPECT_EQ(Category(DiskLinkGrow(chain->top, NULL, more.extents.data(), 1, 1, FALSE, NULL, NULL)),
              (uint32)DISKLIB_NOTSUPPORTED);
    DiskChainClose(chain);
    RunTool("qemu-img check -q -f vmdk " + Quote(mono));
}

}  // namespace

namespace {

class ChainCopyTest : public LinkOpsTest {
protected:
    // base.vmdk with data and child.vmdk over it holding data of its own.
    DiskChain *SourceChain()
    {
        QemuSparse("base.vmdk");
        std::string child = dir_.file("child.vmdk");
        RunTool("qemu-img create -q -f vmdk -b base.vmdk -F vmdk " + Quote(child));
        RunTool("qemu-io -f vmdk -c 'write -P 0x44 32k 64k' -c 'write -P 0x55 1500k 4k' " +
                Quote(child) + " >/dev/null");
        return OpenChain(child);
    }
    std::string FlatRoot(const std::string &name, char fill)
    {
        std::string desc = dir_.file(name + ".vmdk");
        Custom custom(desc, {Flat(dir_.file(name + ".bin"), kSectors)});
        EXPECT_EQ(DiskLinkCreate(&custom.param, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
        dir_.write(name + ".bin", std::string(kSectors * 512, fill));
        return desc;
    }
    static Bool StopAtOnce(void *, uint64, uint64) { return FALSE; }
    // Runs a copy and drives both chains until it has ended.
    Done Copy(DiskChain *source, DiskChain *dest, Bool full, DiskLibProgressFunc progress = NULL)
    {
        Done done;
        EXPECT_EQ(DiskChainCopy(source, dest, progress, NULL, Done::Routine, &done, full),
                  (DiskLibError)DISKLIB_ASYNC);
        for (int pass = 0; pass < 100 && done.calls == 0; pass++) {
            DiskChainSync(source);
            DiskChainSync(dest);
        }
        EXPECT_EQ(done.calls, 1);
        return done;
    }
};

TEST_F(ChainCopyTest, FullCopiesShowTheSameDiskWhateverTheDestinationHeld)
{
    DiskChain *source = SourceChain();
    ASSERT_NE(source, nullptr);
    std::string expected = ReadAll(source);
    struct Case {
        const char *name;
        std::string dest;
    };
    std::string sparseDest = dir_.file("sparse.vmdk");
    RunTool("qemu-img create -q -f vmdk " + Quote(sparseDest) + " 2M");
    Case cases[] = {{"empty sparse root", sparseDest}, {"flat root full of garbage", FlatRoot("flat", 'g')}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DiskChain *dest = OpenChain(c.dest);
        ASSERT_NE(dest, nullptr);
        Done done = Copy(source, dest, TRUE);
        EXPECT_EQ(done.result, (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_TRUE(ReadAll(dest) == expected);
        DiskChainClose(dest);
    }
    DiskChainClose(source);
    RunTool("qemu-img compare -q -f vmdk -F vmdk " + Quote(dir_.file("child.vmdk")) + " " +
            Quote(sparseDest));
}

TEST_F(ChainCopyTest, ChildCopiesTakeOnlyTheChildsOwnData)
{
    DiskChain *source = SourceChain();
    ASSERT_NE(source, nullptr);
    std::string expected = ReadAll(source);
    std::string twin = dir_.file("twin.vmdk");
    RunTool("qemu-img create -q -f vmdk -b base.vmdk -F vmdk " + Quote(twin));
    DiskChain *dest = OpenChain(twin);
    ASSERT_NE(dest, nullptr);
    Done done = Copy(source, dest, FALSE);
    EXPECT_EQ(done.result, (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_TRUE(ReadAll(dest) == expected);
    DiskChainClose(dest);
    DiskChainClose(source);

    // Alone, the twin holds the child's grains (the tool filled their heads from the base) and
    // nothing of the base's own.
    DiskChain *alone = OpenChain(twin, 0);
    ASSERT_NE(alone, nullptr);
    std::string own = ReadAll(alone);
    EXPECT_TRUE(own.substr(32 * 1024, 64 * 1024) == std::string(64 * 1024, 0x44));
    EXPECT_TRUE(own.substr(1500 * 1024, 4096) == std::string(4096, 0x55));
    EXPECT_TRUE(own.substr(1000 * 1024, 64 * 1024) == std::string(64 * 1024, '\0'));
    DiskChainClose(alone);
}

TEST_F(ChainCopyTest, AProgressThatAsksToStopCancelsTheCopy)
{
    DiskChain *source = SourceChain();
    ASSERT_NE(source, nullptr);
    DiskChain *dest = OpenChain(FlatRoot("flat", 'g'));
    ASSERT_NE(dest, nullptr);
    Done done = Copy(source, dest, TRUE, StopAtOnce);
    EXPECT_EQ(Category(done.result), (uint32)DISKLIB_CANCELLED);
    DiskChainClose(dest);
    DiskChainClose(source);
}

}  // namespace

namespace {

class ChainCombineTest : public ChainCopyTest {
protected:
    uint32 Cid(DiskLink *link)
    {
        DiskLibLinkInfo *info = NULL;
        EXPECT_EQ(DiskLinkGetInfo(link, &info), (DiskLibError)DISKLIB_SUCCESS);
        uint32 cid = info != NULL ? info->cid : 0;
        DiskLinkFreeInfo(info);
        return cid;
    }
    std::string Alone(const std::string &name)
    {
        DiskChain *alone = OpenChain(dir_.file(name), 0);
        std::string data = alone != NULL ? ReadAll(alone) : "";
        if (alone != NULL) {
            DiskChainClose(alone);
        }
        return data;
    }
    static void CountChunk(void *data, DiskLibError) { (*(int *)data)++; }
};

TEST_F(ChainCombineTest, TheChildFoldsIntoItsBase)
{
    struct Case {
        const char *name;
        Bool chunked;
    };
    for (const Case &c : {Case{"whole disk at once", FALSE}, Case{"chunk by chunk", TRUE}}) {
        SCOPED_TRACE(c.name);
        File_UnlinkIfExists(dir_.file("base.vmdk").c_str());
        File_UnlinkIfExists(dir_.file("child.vmdk").c_str());
        DiskChain *probe = SourceChain();
        ASSERT_NE(probe, nullptr);
        DiskChainClose(probe);
        DiskChain *chain = OpenChain(dir_.file("child.vmdk"),
                                     DISKLIB_OPEN_PARENTS | DISKLIB_OPEN_PARENTS_SAME_ACCESS);
        ASSERT_NE(chain, nullptr);
        ASSERT_EQ(DiskLinkDBSet(chain->top, "note", "from the child"), (DiskLibError)DISKLIB_SUCCESS);
        std::string expected = ReadAll(chain);
        uint32 childCid = Cid(chain->top);
        DiskLib_Tunables()->combineSize = 512;
        Done done;
        int chunks = 0;
        DiskChainCombine(chain, 0, 2, NULL, NULL, Done::Routine, &done, CountChunk, &chunks,
                         c.chunked, FALSE);
        for (int pass = 0; pass < 100 && done.calls == 0; pass++) {
            DiskChainSync(chain);
            if (chunks > 0 && chain->combine != NULL) {
                chunks = 0;
                DiskChainCombineNextChunk(chain);
            }
        }
        EXPECT_EQ(done.calls, 1);
        EXPECT_EQ(done.result, (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_EQ(Cid(chain->top->parent), childCid);
        char *note = NULL;
        DiskLinkDBGet(chain->top->parent, "note", &note);
        EXPECT_STREQ(note, "from the child");
        free(note);
        EXPECT_EQ(Category(DiskChainCombineNextChunk(chain)), (uint32)DISKLIB_INVAL);
        EXPECT_EQ(Category(DiskChainCombineCancel(chain)), (uint32)DISKLIB_INVAL);
        DiskChainClose(chain);
        EXPECT_TRUE(Alone("base.vmdk") == expected);
        RunTool("qemu-img check -q -f vmdk " + Quote(dir_.file("base.vmdk")));
        // The child still names its parent by content ID.
        chain = OpenChain(dir_.file("child.vmdk"));
        ASSERT_NE(chain, nullptr);
        EXPECT_TRUE(ReadAll(chain) == expected);
        DiskChainClose(chain);
    }
}

TEST_F(ChainCombineTest, TheTopCanReceiveInstead)
{
    DiskChain *chain = SourceChain();
    ASSERT_NE(chain, nullptr);
    DiskChainClose(chain);
    std::string base = ReadFile(dir_.file("base.vmdk"));
    chain = OpenChain(dir_.file("child.vmdk"));
    ASSERT_NE(chain, nullptr);
    std::string expected = ReadAll(chain);
    uint32 childCid = Cid(chain->top);
    EXPECT_EQ(Category(DiskChainCombine(chain, 0, 3, NULL, NULL, NULL, NULL, NULL, NULL, FALSE,
                                        TRUE)),
              (uint32)DISKLIB_INVAL);
    Done done;
    DiskChainCombine(chain, 0, 2, NULL, NULL, Done::Routine, &done, NULL, NULL, FALSE, TRUE);
    for (int pass = 0; pass < 100 && done.calls == 0; pass++) {
        DiskChainSync(chain);
    }
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(done.result, (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(Cid(chain->top), childCid);
    DiskChainClose(chain);
    EXPECT_TRUE(Alone("child.vmdk") == expected);
    EXPECT_TRUE(ReadFile(dir_.file("base.vmdk")) == base);
}

}  // namespace

namespace {

TEST_F(LinkOpsTest, DescriptorsAreReencryptedOnlyWhereTheyAreText)
{
    std::string vhd = dir_.file("disk.vhd");
    RunTool("qemu-img create -q -f vpc " + Quote(vhd) + " 2M");
    std::string flat = dir_.file("flat.vmdk");
    Custom custom(flat, {Flat(dir_.file("flat.bin"), 16)});
    ASSERT_EQ(DiskLinkCreate(&custom.param, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    struct Case {
        std::string path;
        uint32 category;
    } cases[] = {{flat, DISKLIB_SUCCESS}, {vhd, DISKLIB_NOTNORMAL}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        DiskChain *chain = OpenChain(c.path);
        ASSERT_NE(chain, nullptr);
        LogCapture log;
        EXPECT_EQ(Category(DiskChainReencryptDescriptor(chain, NULL)), c.category);
        EXPECT_EQ(log.contains("link ReencryptDescriptor failed"), c.category != DISKLIB_SUCCESS);
        DiskChainClose(chain);
    }
    RunTool("qemu-img info -f vpc " + Quote(vhd) + " >/dev/null");

    // Without a key list the keys come from the parents, which a partial chain lacks.
    RunTool("qemu-img create -q -f vmdk -b flat.vmdk -F vmdk " + Quote(dir_.file("child.vmdk")));
    DiskChain *partial = OpenChain(dir_.file("child.vmdk"), 0);
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(Category(DiskChainRekey(partial, NULL, NULL)), (uint32)DISKLIB_PARTIALCHAIN);
    DiskChainClose(partial);
}

}  // namespace
