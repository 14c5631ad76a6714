// The grain-map arithmetic, the metadata walk and the grain-table caches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aioMgrTest.h"
#include "fileIO.h"
#include "logCapture.h"
#include "sparseHarness.h"

using namespace ombrix::test;
using namespace sparsetest;

namespace {

TEST(SparseUtilTest, LayoutArithmetic)
{
    EXPECT_EQ(SparseUtil_GDSectors(8388608, 128, 512), 1u);
    EXPECT_EQ(SparseUtil_MetadataSectors(8388608, 128, 512, FALSE), 513u);
    EXPECT_EQ(SparseUtil_MetadataSectors(8388608, 128, 512, TRUE), 1u);
    // A partial end gets a table of its own.
    EXPECT_EQ(SparseUtil_MetadataSectors(8388608 + 1, 128, 512, FALSE), 2u + 129 * 4);
    EXPECT_EQ(SparseUtil_EntrySectors(512), 4u);
    EXPECT_EQ(SparseUtil_EntrySectors(4096), 32u);
    EXPECT_EQ(SparseUtil_PregeneratedGT(258, 1, 4, 3), 271u);
    struct {
        uint32 flags, version;
    } versions[] = {{0x10001, 3}, {0x3, 1}, {0x5, 2}, {0x20001, 3}, {0x10005, 3}};
    for (const auto &v : versions) {
        EXPECT_EQ(SparseUtil_VersionForFlags(v.flags), v.version) << std::hex << v.flags;
    }
}

// An extent record with just the grain map, for the caches' lookups.
struct FakeExtent {
    SparseExtent s = {};
    SparseGrainMD md = {};
    LegacyHeader legacy = {};

    FakeExtent(uint32 tables, uint32 entries, uint64 grain)
    {
        md.gtesPerGT = entries;
        md.grainSize = grain;
        GTCache_Create(tables, entries * 4, &md.gtCache);
        s.md = &md;
    }
    ~FakeExtent() { GTCache_Destroy(md.gtCache); }
};

TEST(GTCacheTest, ZeroTablesShareOneItemUntilWritten)
{
    GTCache *g;
    ASSERT_EQ(GTCache_Create(4, 2048, &g), (DiskLibError)DISKLIB_SUCCESS);
    uint32 *read = GTCache_NewTable(g, 1);
    GTCache_SetValid(g, 1);
    GTCache_DropIfZero(g, 1);
    EXPECT_TRUE(GTCache_IsCached(g, 1));
    EXPECT_EQ(g->cache->slots[1], GCACHE_ZERO_MARKER);
    EXPECT_EQ(GTCache_GetEntry(g, 1, 7), 0u);
    (void)read;
    GTCache_SetEntry(g, 1, 7, 4096);
    EXPECT_NE(g->cache->slots[1], GCACHE_ZERO_MARKER);
    EXPECT_EQ(GTCache_GetEntry(g, 1, 7), 4096u);
    EXPECT_EQ(GTCache_GetEntry(g, 1, 6), 0u);
    // A table loaded for a write keeps its own buffer; a table with data is never dropped.
    GTCache_NewTable(g, 2);
    EXPECT_NE(g->cache->slots[2], GCACHE_ZERO_MARKER);
    uint32 *data = GTCache_NewTable(g, 3);
    data[0] = 9;
    GTCache_DropIfZero(g, 3);
    EXPECT_EQ(GTCache_GetEntry(g, 3, 0), 9u);
    EXPECT_FALSE(GTCache_IsCached(g, 0));
    GTCache_Destroy(g);
}

struct Woken {
    std::vector<int> order;
};

TEST(GTCacheTest, WaitersOfATableResumeInTheOrderTheyCame)
{
    GTCache *g;
    GTCache_Create(8, 2048, &g);
    Woken woken;
    static Woken *current;
    current = &woken;
    std::vector<int> ids = {1, 2, 3, 4};
    auto wake = [](void *data) { current->order.push_back(*(int *)data); };
    GTCache_AddWaiter(g, 5, wake, &ids[0]);
    GTCache_AddWaiter(g, 6, wake, &ids[1]);
    GTCache_AddWaiter(g, 5, wake, &ids[2]);
    GTCache_AddWaiter(g, 5, wake, &ids[3]);
    GTCache_WakeWaiters(g, 5);
    EXPECT_TRUE(woken.order.empty()) << "a table still loading wakes nobody";
    GTCache_SetValid(g, 5);
    GTCache_WakeWaiters(g, 5);
    EXPECT_EQ(woken.order, (std::vector<int>{1, 3, 4}));
    EXPECT_TRUE(GTCache_HasWaiters(g, 6));
    EXPECT_FALSE(GTCache_HasWaiters(g, 5));
    GTCache_SetValid(g, 6);
    GTCache_WakeWaiters(g, 6);
    GTCache_Destroy(g);
}

TEST(GTCacheTest, LookupStatesFollowTheEntries)
{
    FakeExtent f(2, 512, 128);
    int32 state = -1;
    EXPECT_EQ(GTCache_Lookup(&f.s, 0, &state), GTCACHE_LOOKUP_NOT_CACHED);
    uint32 *table = GTCache_NewTable(f.md.gtCache, 0);
    EXPECT_EQ(GTCache_Lookup(&f.s, 0, &state), GTCACHE_LOOKUP_LOADING);
    GTCache_SetValid(f.md.gtCache, 0);
    table[0] = 0;
    table[1] = 1;
    table[2] = 4096;
    const struct {
        uint64 sector;
        int32 state;
    } cases[] = {{5, DISKLIB_SPAN_ABSENT}, {130, DISKLIB_SPAN_ZERO}, {300, DISKLIB_SPAN_PRESENT}};
    for (const auto &c : cases) {
        EXPECT_EQ(GTCache_Lookup(&f.s, c.sector, &state), GTCACHE_LOOKUP_LOADED);
        EXPECT_EQ(state, c.state) << c.sector;
    }
}

TEST(GTCacheTest, LegacyExtentsHaveTheirTableSize)
{
    FakeExtent f(1, 512, 128);
    f.s.legacy = &f.legacy;
    EXPECT_EQ(SparseUtil_GTEsPerGT(&f.s), 512u);
    f.s.zeldra = TRUE;
    EXPECT_EQ(SparseUtil_GTEsPerGT(&f.s), 4096u);
    EXPECT_EQ(SparseUtil_HeaderSectors(&f.s), 4u);
}

class SparseWalkTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(DiskLib_Init());
        saved_ = *DiskLib_Tunables();
        AIOMgrTest_Register();
        DiskLib_Tunables()->unbufAioMgr = "Test";
    }
    void TearDown() override
    {
        AIOMgrTest_Unregister();
        *DiskLib_Tunables() = saved_;
        DiskLib_Exit();
    }

    // An extent of n tables whose directory entries are patched to the given sectors.
    std::string Extent(uint32 tables, const std::vector<uint32> &gd = {})
    {
        std::string path = dir_.file("walk.vmdk");
        unlink(path.c_str());
        EXPECT_EQ(Create(path, (uint64)tables * 512 * 128), (DiskLibError)DISKLIB_SUCCESS);
        if (!gd.empty()) {
            SparseHeader h;
            memcpy(&h, ReadFile(path).data(), sizeof h);
            for (size_t i = 0; i < gd.size(); i++) {
                PatchU32(path, h.gdOffset * 512 + i * 4, gd[i]);
            }
            PatchU32(path, 2100 * 512, 0);  // room for the tables
        }
        return path;
    }

    // Tables in the order the walk reports them, and the reads it made.
    int Walk(const std::string &path, bool useCache, std::vector<uint32> *order,
             uint32 preload = ~0u)
    {
        DiskLibExtent *e = nullptr;
        EXPECT_EQ(Open(path, &e, DISKLIB_OPEN_READ_ONLY), (DiskLibError)DISKLIB_SUCCESS);
        if (e == nullptr) {
            return -1;
        }
        if (preload != ~0u) {
            EXPECT_EQ(SparseLoadTable(AsSparse(e), preload, FALSE), (DiskLibError)DISKLIB_SUCCESS);
        }
        int before = AIOMgrTest_Config()->readCalls;
        auto record = [](SparseExtent *, uint32 table, uint32 entry, const uint32 *,
                         void *data) -> DiskLibError {
            if (entry == 0) {
                ((std::vector<uint32> *)data)->push_back(table);
            }
            return DISKLIB_SUCCESS;
        };
        EXPECT_EQ(SparseUtil_ForEachGTE(AsSparse(e), useCache, record, order),
                  (DiskLibError)DISKLIB_SUCCESS);
        int reads = AIOMgrTest_Config()->readCalls - before;
        SparseClose(e);
        return reads;
    }

    TempDir dir_;
    DiskLibTunables saved_;
};

TEST_F(SparseWalkTest, TablesBackToBackAreReadTogether)
{
    struct Case {
        const char *name;
        std::vector<uint32> gd;
        uint32 preload;
        int reads;
        std::vector<uint32> order;
    } cases[] = {
        {"three together, one apart", {1000, 1004, 1008, 2000}, ~0u, 2, {0, 1, 2, 3}},
        {"absent tables cost nothing", {0, 0, 0, 0}, ~0u, 0, {0, 1, 2, 3}},
        {"a cached table ends a run and comes first", {1000, 1004, 1008, 2000}, 1, 3, {1, 0, 2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32> order;
        EXPECT_EQ(Walk(Extent(4, c.gd), true, &order, c.preload), c.reads);
        EXPECT_EQ(order, c.order);
    }
    std::vector<uint32> order;
    EXPECT_EQ(Walk(Extent(33), false, &order), 2) << "33 tables: 32 and one";
    EXPECT_EQ(order.size(), 33u);
}

TEST_F(SparseWalkTest, UnalignedMetadataWritesKeepTheirNeighbours)
{
    std::string path = dir_.write("bytes.bin", std::string(2048, 'x'));
    AIOMgrHandle *aio;
    ASSERT_EQ(AIOMgr_Open(&aio, path.c_str(), FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                          FILEIO_OPEN, "Simple"),
              0u);
    std::string data(100, 'y');
    EXPECT_EQ(SparseUtil_SectorIO(aio, data.size(), TRUE, &data[0], 512),
              (DiskLibError)DISKLIB_SUCCESS);
    std::string back(100, '\0');
    EXPECT_EQ(SparseUtil_SectorIO(aio, back.size(), FALSE, &back[0], 512),
              (DiskLibError)DISKLIB_SUCCESS);
    AIOMgr_Close(aio);
    EXPECT_EQ(back, data);
    EXPECT_EQ(ReadFile(path), std::string(512, 'x') + data + std::string(2048 - 612, 'x'));
}

TEST_F(SparseWalkTest, SetGTERewritesBothCopies)
{
    std::string path = Extent(1);
    DiskLibExtent *e = nullptr;
    ASSERT_EQ(Open(path, &e, DISKLIB_OPEN_NO_IO), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(SparseUtil_SetGTE(AsSparse(e), 0, 5, 0x1234), (DiskLibError)DISKLIB_SUCCESS);
    SparseHeader h = *AsSparse(e)->header;
    SparseClose(e);
    std::string file = ReadFile(path);
    uint32 gt, rgt;
    memcpy(&gt, file.data() + (h.gdOffset + 1) * 512 + 20, 4);
    memcpy(&rgt, file.data() + (h.rgdOffset + 1) * 512 + 20, 4);
    EXPECT_EQ(gt, 0x1234u);
    EXPECT_EQ(rgt, 0x1234u);
}

TEST(SparseDumpTest, DirectoriesAreDumpedEightEntriesALine)
{
    std::vector<uint32> entries = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    LogCapture log;
    SparseUtil_DumpGD(entries.data(), (uint32)entries.size());
    EXPECT_NE(log.text().find("\n   0:         1        2"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("\n   8:         9\n"), std::string::npos);
    EXPECT_NE(log.text().find("End of grain directory dump"), std::string::npos);
}

}  // namespace
