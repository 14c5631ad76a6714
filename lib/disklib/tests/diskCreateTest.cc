// Creating disks of every creatable type and child disks, checked by reopening them and by
// qemu-img, which must report the same size and format.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "chain.h"
#include "createHelper.h"
#include "createParam.h"
#include "diskLibInt.h"
#include "file.h"
#include "logCapture.h"
#include "testSupport.h"
#include "vmdkCheck.h"

using namespace ombrix::test;

namespace {

std::string Sectors(char fill, size_t count)
{
    return std::string(count * 512, fill);
}

uint32 Category(DiskLibError err)
{
    return DISKLIB_ERR_CATEGORY(err);
}

std::set<std::string> FilesIn(const std::string &dir)
{
    std::set<std::string> names;
    DIR *d = opendir(dir.c_str());
    for (dirent *e; d != NULL && (e = readdir(d)) != NULL;) {
        if (e->d_name[0] != '.') {
            names.insert(e->d_name);
        }
    }
    if (d != NULL) {
        closedir(d);
    }
    return names;
}

// A value of qemu-img's JSON answer: the text after "key": up to the next comma or brace.
std::string JsonValue(const std::string &json, const std::string &key)
{
    size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) {
        return "";
    }
    at = json.find_first_not_of(" ", at + key.size() + 3);
    size_t end = json.find_first_of(",}\n", at);
    std::string v = json.substr(at, end - at);
    if (!v.empty() && v.front() == '"') {
        v = v.substr(1, v.size() - 2);
    }
    return v;
}

// A folder of its own in memory (/dev/shm) when the host has one, else the fallback; the one
// it made is removed with what it holds.
class MemoryFolder {
public:
    explicit MemoryFolder(const std::string &fallback)
    {
        char name[] = "/dev/shm/diskCreateXXXXXX";
        made_ = mkdtemp(name) != NULL;
        path_ = made_ ? name : fallback;
    }
    ~MemoryFolder()
    {
        if (made_) {
            std::filesystem::remove_all(path_);
        }
    }
    MemoryFolder(const MemoryFolder &) = delete;
    MemoryFolder &operator=(const MemoryFolder &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
    bool made_;
};

class DiskCreateTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(DiskLib_Init()); }
    void TearDown() override { DiskLib_Exit(); }

    DiskLibCreateParam Param(int32 type, uint64 capacity, const std::string &name,
                             const std::string &folder = "")
    {
        path_ = folder.empty() ? dir_.file(name) : folder + "/" + name;
        return TestCreateParam(type, path_, capacity);
    }
    std::string DB(DiskHandle h, const char *key)
    {
        char *value = NULL;
        EXPECT_EQ(DiskLib_DBGet(h, key, &value), (DiskLibError)DISKLIB_SUCCESS);
        return TakeString(value);
    }
    DiskHandle Open(const std::string &path, uint32 flags = DISKLIB_OPEN_PARENTS)
    {
        DiskHandle h = NULL;
        EXPECT_EQ(DiskLib_Open(path.c_str(), flags, NULL, &h), (DiskLibError)DISKLIB_SUCCESS);
        return h;
    }

    TempDir dir_;
    std::string path_;
};

// A sparse extent holds less than 2 TiB: creating a larger one, and opening or checking one
// made elsewhere (a repair opens it the same way), fails with an error that says so rather
// than calling for a repair.
TEST_F(DiskCreateTest, SparseDisksOverTwoTebibytesAreRefusedSayingSo)
{
    const uint64 over = (2ull << 40) / 512 + 2048;
    for (int32 type : {DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, DISKLIB_CREATETYPE_STREAM_OPTIMIZED}) {
        SCOPED_TRACE(type);
        DiskLibCreateParam p = Param(type, over, "big.vmdk");
        DiskLibError err = DiskLib_Create(&p, NULL, NULL);
        EXPECT_EQ(Category(err), (uint32)DISKLIB_RAWTOOBIG);
        EXPECT_NE(std::string::npos, std::string(DiskLib_Err2String(err)).find("2TB"));
        EXPECT_TRUE(FilesIn(dir_.path()).empty());
    }
    // One made by another tool, its header and descriptor saying 3 TiB.
    std::string big = dir_.file("other.vmdk");
    VmdkMakeSparseClaiming(big, (3ull << 40) / 512);
    DiskHandle h = NULL;
    EXPECT_EQ(Category(DiskLib_Open(big.c_str(), 0, NULL, &h)), (uint32)DISKLIB_RAWTOOBIG);
    EXPECT_EQ(nullptr, h);
    DiskLibCheckResult *result = NULL;
    EXPECT_EQ(Category(DiskLib_Check(big.c_str(), NULL, &result)), (uint32)DISKLIB_RAWTOOBIG);
    EXPECT_EQ(nullptr, result);  // nothing for a repair to act on
    DiskLib_FreeCheckResult(result);
}

// One limit for create, open, check and repair: a sparse extent holds fewer than 2^32
// sectors. A disk of 2^32 - 1 sectors is made, opens and checks clean; its header and
// descriptor changed to claim 2^32 or 2^32 + 1 sectors, every one of them refuses it alike.
// The disk has the largest grains the library makes, so that its tables are a few MiB rather
// than 256: the limit counts sectors, whatever the grain. Its files are in memory where the
// host has a memory file system: the create syncs those tables, which on a disk busy with the
// rest of the suite took nearly all of the case's time limit.
TEST_F(DiskCreateTest, SparseLimitIsOneForCreateOpenCheckAndRepair)
{
    const uint64 limit = 1ull << 32;
    MemoryFolder memory(dir_.path());
    DiskLibCreateParam p = Param(DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, limit - 1, "edge.vmdk",
                                 memory.path());
    p.u.sparse.grainSize = 4096;
    ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    std::string edge = path_;
    DiskHandle h = Open(edge, 0);
    ASSERT_NE(h, nullptr);
    DiskLib_Close(h);
    DiskLibCheckResult *result = NULL;
    ASSERT_EQ(DiskLib_Check(edge.c_str(), NULL, &result), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_FALSE(result->needsRepair);
    DiskLib_FreeCheckResult(result);
    RunTool("qemu-img check -q -f vmdk '" + edge + "'");
    std::string bytes = ReadFile(edge);

    for (uint64 sectors : {limit, limit + 1}) {
        SCOPED_TRACE(sectors);
        DiskLibCreateParam big =
            Param(DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, sectors, "big.vmdk", memory.path());
        EXPECT_EQ(Category(DiskLib_Create(&big, NULL, NULL)), (uint32)DISKLIB_RAWTOOBIG);
        EXPECT_FALSE(File_Exists(path_.c_str()));

        std::string claimed = bytes;
        for (int i = 0; i < 8; i++) {
            claimed[12 + i] = (char)(sectors >> (8 * i));
        }
        size_t line = claimed.find("RW " + std::to_string(limit - 1) + " SPARSE");
        ASSERT_NE(line, std::string::npos);
        claimed.replace(line + 3, 10, std::to_string(sectors));
        std::string over = memory.path() + "/over.vmdk";
        ASSERT_TRUE(WriteFile(over, claimed));

        DiskHandle none = NULL;
        EXPECT_EQ(Category(DiskLib_Open(over.c_str(), 0, NULL, &none)), (uint32)DISKLIB_RAWTOOBIG);
        EXPECT_EQ(none, nullptr);
        DiskLibCheckResult *found = NULL;
        EXPECT_EQ(Category(DiskLib_Check(over.c_str(), NULL, &found)), (uint32)DISKLIB_RAWTOOBIG);
        EXPECT_EQ(found, nullptr);
        // A repair planned before the header changed meets the same refusal and writes
        // nothing.
        DiskLibCheckResult planned = {};
        planned.needsRepair = TRUE;
        planned.results = (DiskChainCheckResult *)calloc(1, sizeof *planned.results);
        EXPECT_EQ(Category(DiskLib_Repair(over.c_str(), NULL, &planned)),
                  (uint32)DISKLIB_RAWTOOBIG);
        DiskChainFreeCheckResults(planned.results);
        EXPECT_TRUE(ReadFile(over) == claimed);
    }
}

// Every create type that qemu-img knows gives a disk of the same size and subformat.
TEST_F(DiskCreateTest, EveryTypeIsReadByQemuWithItsSizeAndFormat)
{
    struct Case {
        int32 type;
        uint64 capacity;
        const char *qemuType;
    } cases[] = {
        {DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, 20480, "monolithicSparse"},
        {DISKLIB_CREATETYPE_MONOLITHIC_FLAT, 4096, "monolithicFlat"},
        {DISKLIB_CREATETYPE_2GBMAX_SPARSE, 20480, "twoGbMaxExtentSparse"},
        {DISKLIB_CREATETYPE_2GBMAX_FLAT, 4096, "twoGbMaxExtentFlat"},
        {DISKLIB_CREATETYPE_STREAM_OPTIMIZED, 20480, "streamOptimized"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.qemuType);
        std::string name = std::string(c.qemuType) + ".vmdk";
        DiskLibCreateParam p = Param(c.type, c.capacity, name);
        ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
        std::string info = RunTool("qemu-img info -f vmdk --output=json '" + path_ + "'");
        EXPECT_EQ(JsonValue(info, "virtual-size"), std::to_string(c.capacity * 512));
        EXPECT_EQ(JsonValue(info, "create-type"), c.qemuType);
        if (c.type != DISKLIB_CREATETYPE_MONOLITHIC_FLAT &&
            c.type != DISKLIB_CREATETYPE_2GBMAX_FLAT) {
            RunTool("qemu-img check -q -f vmdk '" + path_ + "'");
        }
        DiskHandle h = Open(path_);
        ASSERT_NE(h, nullptr);
        DiskLibInfo *di = NULL;
        ASSERT_EQ(DiskLib_GetInfo(h, &di), (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_EQ(di->capacity, c.capacity);
        EXPECT_EQ(di->createType, c.type);
        EXPECT_EQ(di->parentContentID, 0xffffffffu);
        DiskLib_FreeInfo(di);
        DiskLib_Close(h);
    }
}

// Every create type that takes its size from the request, at a small, a middle and the
// largest sparse size: a disk that is made has that size as the tool reads it, and each of
// its flat files is as long as its share of the disk (an 8 MiB "zeldra" disk once got a file
// of 6 TiB); a type that cannot be made leaves no file.
TEST_F(DiskCreateTest, EveryCreateTypeAtEverySizeHasItsSize)
{
    const uint64 sizes[] = {8ull << 11, 1ull << 21, (1ull << 32) - 1};
    // QEMU: the tool reads the disk; FLAT: and its flat files; ZELDRA: the tool does not know
    // the descriptor's type, so the flat file alone; OWN: the tool refuses the legacy sparse
    // header, so only the size this library reads back.
    enum Judge { REFUSED, QEMU, FLAT, ZELDRA, OWN };
    struct Case {
        int32 type;
        Judge judge;
        uint32 refusal;       // category when refused
        uint64 refusedAbove;  // sectors over which a type otherwise made is refused
    } cases[] = {
        {DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, QEMU, 0, ~0ull},
        {DISKLIB_CREATETYPE_MONOLITHIC_FLAT, FLAT, 0, ~0ull},
        {DISKLIB_CREATETYPE_LEGACY_SPARSE, OWN, DISKLIB_INVAL, 0x10000000},
        {DISKLIB_CREATETYPE_LEGACY_PLAIN, REFUSED, DISKLIB_INVAL, 0},
        {DISKLIB_CREATETYPE_LEGACY_SAFE_RAW, REFUSED, DISKLIB_INVAL, 0},
        {DISKLIB_CREATETYPE_2GBMAX_SPARSE, QEMU, 0, ~0ull},
        {DISKLIB_CREATETYPE_2GBMAX_FLAT, FLAT, 0, ~0ull},
        {DISKLIB_CREATETYPE_ZELDRA, ZELDRA, 0, ~0ull},
        {DISKLIB_CREATETYPE_ZELDRA_SPARSE, REFUSED, DISKLIB_NOTSUPPORTED, 0},
        {DISKLIB_CREATETYPE_ZELDRA_LEGACY, REFUSED, DISKLIB_NOTSUPPORTED, 0},
        {DISKLIB_CREATETYPE_ZELDRA_LEGACY_SPARSE, REFUSED, DISKLIB_NOTSUPPORTED, 0},
        {DISKLIB_CREATETYPE_ZELDRA_UNNAMED, REFUSED, DISKLIB_NOTSUPPORTED, 0},
        {DISKLIB_CREATETYPE_ZELDRA_FLAT_DELTA, REFUSED, DISKLIB_NOTSUPPORTED, 0},
        {DISKLIB_CREATETYPE_VPC_FLAT, REFUSED, DISKLIB_NOTSUPPORTED, 0},
        {DISKLIB_CREATETYPE_VPC_SPARSE, REFUSED, DISKLIB_NOTSUPPORTED, 0},
        {DISKLIB_CREATETYPE_STREAM_OPTIMIZED, QEMU, 0, ~0ull},
        {DISKLIB_CREATETYPE_PARALLELS, REFUSED, DISKLIB_NOTSUPPORTED, 0},
        {DISKLIB_CREATETYPE_PLUGIN, REFUSED, DISKLIB_INVAL, 0},
    };
    for (const Case &c : cases) {
        for (uint64 sectors : sizes) {
            SCOPED_TRACE(std::to_string(c.type) + " at " + std::to_string(sectors));
            TempDir dir;
            std::string path = dir.file("d.vmdk");
            DiskLibCreateParam p = TestCreateParam(c.type, path, sectors);
            if (c.type == DISKLIB_CREATETYPE_LEGACY_SPARSE) {
                p.adapterType = DISKLIB_ADAPTER_IDE;
            }
            DiskLibError err = DiskLib_Create(&p, NULL, NULL);
            if (c.judge == REFUSED || sectors > c.refusedAbove) {
                EXPECT_EQ(Category(err), c.refusal);
                EXPECT_TRUE(FilesIn(dir.path()).empty());
                continue;
            }
            ASSERT_EQ(err, (DiskLibError)DISKLIB_SUCCESS);
            DiskHandle h = Open(path, 0);
            ASSERT_NE(h, nullptr);
            DiskLibInfo *di = NULL;
            ASSERT_EQ(DiskLib_GetInfo(h, &di), (DiskLibError)DISKLIB_SUCCESS);
            uint64 capacity = di->capacity;
            DiskLib_FreeInfo(di);
            DiskLib_Close(h);
            if (c.type == DISKLIB_CREATETYPE_LEGACY_SPARSE) {
                // Legacy disks round to their geometry, never up by a cylinder or more.
                EXPECT_LE(capacity, sectors);
                EXPECT_GT(capacity + 16 * 63, sectors);
            } else {
                EXPECT_EQ(capacity, sectors);
            }
            if (c.judge == QEMU || c.judge == FLAT) {
                std::string info = RunTool("qemu-img info -f vmdk --output=json '" + path + "'");
                EXPECT_EQ(JsonValue(info, "virtual-size"), std::to_string(capacity * 512));
            }
            if (c.judge == QEMU || c.judge == OWN) {
                continue;
            }
            // Each flat file holds its share of the disk, no more, as the tool reads it raw
            // (the first and the last of a split disk's thousand extents).
            std::vector<std::string> flats;
            for (const std::string &name : FilesIn(dir.path())) {
                if (name != "d.vmdk") {
                    flats.push_back(dir.file(name));
                }
            }
            uint64 total = 0;
            for (size_t i = 0; i < flats.size(); i++) {
                struct stat st = {};
                ASSERT_EQ(stat(flats[i].c_str(), &st), 0);
                total += (uint64)st.st_size;
                if (i == 0 || i + 1 == flats.size()) {
                    std::string info =
                        RunTool("qemu-img info -f raw --output=json '" + flats[i] + "'");
                    EXPECT_EQ(JsonValue(info, "virtual-size"), std::to_string(st.st_size));
                }
            }
            EXPECT_EQ(total, capacity * 512);
        }
    }
    // The automation API's thick "zeldra" disk: the whole file written, of the disk's size.
    DiskLibCreateParam p = Param(DISKLIB_CREATETYPE_ZELDRA, 16384, "thick.vmdk");
    p.u.zeldra.allocateType = DISKLIB_ALLOC_ZEROEDTHICK;
    ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    struct stat st = {};
    ASSERT_EQ(stat(dir_.file("thick-flat.vmdk").c_str(), &st), 0);
    EXPECT_EQ((uint64)st.st_size, 16384ull * 512);
    EXPECT_GE((uint64)st.st_blocks, 16384ull);
}

// The identity of a new disk: content IDs, long content ID, uuid, geometry and adapter.
TEST_F(DiskCreateTest, NewDiskCarriesItsIdentity)
{
    DiskLibCreateParam p = Param(DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, 20480, "id.vmdk");
    ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    DiskHandle h = Open(path_);
    ASSERT_NE(h, nullptr);
    std::string longCid = DB(h, "longContentID");
    EXPECT_EQ(longCid.size(), 32u);
    EXPECT_EQ(longCid.substr(24), "fffffffe");
    EXPECT_EQ(DB(h, "uuid").substr(0, 10), "60 00 A8 3");
    EXPECT_EQ(DB(h, "adapterType"), "lsilogic");
    DiskGeometry geo = {};
    ASSERT_TRUE(DiskGeo_FromCapacity(DISKLIB_ADAPTER_LSILOGIC, 20480, FALSE, &geo));
    EXPECT_EQ(DB(h, "geometry.cylinders"), std::to_string(geo.cylinders));
    EXPECT_EQ(DB(h, "geometry.heads"), std::to_string(geo.heads));
    EXPECT_EQ(DB(h, "geometry.sectors"), std::to_string(geo.sectors));
    EXPECT_EQ(DB(h, "thinProvisioned"), "(null)");
    uint32 cid = 0;
    EXPECT_EQ(DiskLib_GetContentID(h, &cid), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(cid, 0xfffffffeu);
    DiskLib_Close(h);
}

TEST_F(DiskCreateTest, FlatDiskIsThinOnlyWithOnDemandAllocation)
{
    for (int32 alloc : {DISKLIB_ALLOC_ON_DEMAND, DISKLIB_ALLOC_ZEROEDTHICK}) {
        DiskLibCreateParam p = Param(DISKLIB_CREATETYPE_MONOLITHIC_FLAT, 2048,
                                     "flat" + std::to_string(alloc) + ".vmdk");
        p.u.monolithicFlat.allocateType = alloc;
        ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
        DiskHandle h = Open(path_);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(DB(h, "thinProvisioned"), alloc == DISKLIB_ALLOC_ON_DEMAND ? "1" : "(null)");
        EXPECT_EQ(DiskLibIsThinProvisioned(h), alloc == DISKLIB_ALLOC_ON_DEMAND);
        DiskLib_Close(h);
    }
}

TEST_F(DiskCreateTest, SplitSparseExtentsFollowTheSplitSize)
{
    uint64 split = DiskLib_Tunables()->twoGBSparseExtentSize;
    struct Case {
        uint64 capacity;
        std::set<std::string> files;
    } cases[] = {
        {2 * split, {"s.vmdk", "s-s001.vmdk", "s-s002.vmdk"}},
        {2 * split + 1, {"s.vmdk", "s-s001.vmdk", "s-s002.vmdk", "s-s003.vmdk"}},
    };
    for (const Case &c : cases) {
        TempDir dir;
        DiskLibCreateParam p = Param(DISKLIB_CREATETYPE_2GBMAX_SPARSE, c.capacity, "x");
        std::string path = dir.file("s.vmdk");
        p.fileName = (char *)path.c_str();
        ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_EQ(FilesIn(dir.path()), c.files);
        std::string text = ReadFile(path);
        EXPECT_NE(text.find("RW " + std::to_string(split) + " SPARSE \"s-s001.vmdk\""),
                  std::string::npos);
        if (c.capacity % split != 0) {
            EXPECT_NE(text.find("RW 1 SPARSE \"s-s003.vmdk\""), std::string::npos) << text;
        }
    }
}

// Legacy disks: the capacity is rounded to whole cylinders and the size is limited.
TEST_F(DiskCreateTest, LegacySparseLimitsAndRounding)
{
    LogCapture log;
    DiskLibCreateParam big = Param(DISKLIB_CREATETYPE_LEGACY_SPARSE, 268435457, "big.dsk");
    EXPECT_EQ(DiskLib_Create(&big, NULL, NULL), (DiskLibError)DISKLIB_INVAL);
    EXPECT_TRUE(log.contains("Too big a disk for legacy use (268435457)"));
    DiskLibCreateParam scsi = Param(DISKLIB_CREATETYPE_LEGACY_SPARSE, 4096, "scsi.dsk");
    scsi.adapterType = DISKLIB_ADAPTER_LSILOGIC;
    EXPECT_EQ(DiskLib_Create(&scsi, NULL, NULL), (DiskLibError)DISKLIB_INVAL);

    DiskLibCreateParam p = Param(DISKLIB_CREATETYPE_LEGACY_SPARSE, 10000, "legacy.dsk");
    ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_LE(p.u.legacySparse.capacity, 10000u);
    EXPECT_GT(p.u.legacySparse.capacity, 0u);
    DiskHandle h = Open(path_);
    ASSERT_NE(h, nullptr);
    DiskLibInfo *info = NULL;
    ASSERT_EQ(DiskLib_GetInfo(h, &info), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(info->createType, DISKLIB_CREATETYPE_LEGACY_SPARSE);
    EXPECT_EQ(info->capacity, p.u.legacySparse.capacity);
    DiskLib_FreeInfo(info);
    DiskLibCreateParam child = {};
    ASSERT_EQ(DiskLib_GetCreateParam(h, dir_.file("c.dsk").c_str(), &child),
              (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(child.createType, DISKLIB_CREATETYPE_LEGACY_SPARSE);
    EXPECT_EQ(child.u.sparse.grainSize, 0u);
    child.changeTracking = 1;
    ASSERT_EQ(DiskLib_CreateChild(h, &child, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(child.adapterType, DISKLIB_ADAPTER_IDE);
    DiskLib_Close(h);
    h = Open(child.fileName);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(DiskLib_NumLinks(h), 2);
    std::string data = Sectors(0x3c, 8);
    ASSERT_EQ(DiskLib_Write(h, 8, 8, data.data(), NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    DiskLib_Close(h);
    h = Open(child.fileName);
    std::string back(8 * 512, '\0');
    ASSERT_EQ(DiskLib_Read(h, 8, 8, &back[0], NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(back, data);
    DiskLib_Close(h);
    free(child.fileName);
}

// A child opened as the read-cache link keeps what reads fetch from its parent: once read, a
// later change of the parent no longer shows through those sectors.
TEST_F(DiskCreateTest, AReadCacheLinkKeepsWhatIsReadThroughIt)
{
    DiskLibCreateParam p = Param(DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, 1024, "base.vmdk");
    ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    std::string base = path_;
    DiskHandle h = Open(base);
    ASSERT_NE(h, nullptr);
    std::string old = Sectors(0x11, 256);
    ASSERT_EQ(DiskLib_Write(h, 128, 256, old.data(), NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    DiskLibCreateParam child = {};
    ASSERT_EQ(DiskLib_GetCreateParam(h, dir_.file("cache.vmdk").c_str(), &child),
              (DiskLibError)DISKLIB_SUCCESS);
    ASSERT_EQ(DiskLib_CreateChild(h, &child, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    DiskLib_Close(h);

    // Read-only or I/O-less opens cannot fill a cache.
    for (uint32 extra : {DISKLIB_OPEN_READ_ONLY, DISKLIB_OPEN_NO_IO}) {
        DiskHandle refused = NULL;
        EXPECT_EQ(Category(DiskLib_Open(child.fileName,
                                        DISKLIB_OPEN_PARENTS | DISKLIB_OPEN_READ_CACHE_LINK | extra,
                                        NULL, &refused)),
                  (uint32)DISKLIB_INVAL);
    }
    h = Open(child.fileName, DISKLIB_OPEN_PARENTS | DISKLIB_OPEN_READ_CACHE_LINK);
    ASSERT_NE(h, nullptr);
    std::string back(3 * 512, '\0');
    ASSERT_EQ(DiskLib_Read(h, 130, 3, &back[0], NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_TRUE(back == Sectors(0x11, 3));
    DiskLib_Close(h);

    // Change the whole range in the parent alone, keeping its content ID.
    h = Open(base, DISKLIB_OPEN_PARENTS | DISKLIB_OPEN_NO_CONTENT_ID_UPDATE);
    ASSERT_NE(h, nullptr);
    std::string fresh = Sectors(0x77, 256);
    ASSERT_EQ(DiskLib_Write(h, 128, 256, fresh.data(), NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    DiskLib_Close(h);
    h = Open(child.fileName);
    ASSERT_NE(h, nullptr);
    std::string all(256 * 512, '\0');
    ASSERT_EQ(DiskLib_Read(h, 128, 256, &all[0], NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    // The grain around the sectors read is the child's now (the rest of it copied from the
    // parent when it was written); the next grain was never read through the cache.
    EXPECT_TRUE(all.substr(0, 128 * 512) == Sectors(0x11, 128));
    EXPECT_TRUE(all.substr(128 * 512) == Sectors(0x77, 128));
    DiskLib_Close(h);
    free(child.fileName);
}

// Legacy disks are rounded to whole legacy cylinders and split into extents of at most
// 4192256 sectors.
TEST_F(DiskCreateTest, LegacySparseSplitsIntoExtentsOfTheLegacySize)
{
    for (uint64 capacity : {4194304ull, 4194304ull + 4096, 8388608ull + 8192}) {
        SCOPED_TRACE(capacity);
        uint32 rounded = 0;
        DiskGeometry geo;
        ASSERT_TRUE(DiskGeo_LegacyFromCapacity(DISKLIB_ADAPTER_BUSLOGIC, capacity, &rounded, &geo));
        TempDir dir;
        std::string path = dir.file("l.dsk");
        DiskLibCreateParam p = TestCreateParam(DISKLIB_CREATETYPE_LEGACY_SPARSE, path, capacity);
        p.adapterType = DISKLIB_ADAPTER_BUSLOGIC;
        ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_EQ(p.u.legacySparse.capacity, rounded);
        std::set<std::string> files = {"l.dsk"};
        for (uint64 i = 1; i * 4192256 < rounded; i++) {
            files.insert("l-0" + std::to_string(i + 1) + ".dsk");
        }
        EXPECT_EQ(FilesIn(dir.path()), files);
        DiskHandle h = Open(path);
        ASSERT_NE(h, nullptr);
        DiskLibInfo *info = NULL;
        ASSERT_EQ(DiskLib_GetInfo(h, &info), (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_EQ(info->capacity, rounded);
        DiskLib_FreeInfo(info);
        DiskLib_Close(h);
    }
}

// A custom disk is exactly the extents the caller lists, stamped like every other disk.
TEST_F(DiskCreateTest, CustomDiskHasTheListedExtents)
{
    std::string flat = dir_.file("c-data.bin");
    DiskLibExtentCreateParam extents[2] = {};
    extents[0].backingFile = (char *)flat.c_str();
    extents[0].perm = 2;
    extents[0].length = 2048;
    extents[0].create = TRUE;
    extents[0].type = DISKLIB_EXTENT_FLAT;
    extents[0].u.flat.allocate = DISKLIB_ALLOC_ON_DEMAND;
    extents[1] = extents[0];
    extents[1].type = DISKLIB_EXTENT_ZERO;
    extents[1].create = FALSE;
    extents[1].length = 1024;
    DiskLibCreateParam p = Param(DISKLIB_CREATETYPE_CUSTOM, 0, "c.vmdk");
    p.u.custom.numExtents = 2;
    p.u.custom.extents = extents;
    ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(FilesIn(dir_.path()), (std::set<std::string>{"c.vmdk", "c-data.bin"}));
    DiskHandle h = Open(path_);
    ASSERT_NE(h, nullptr);
    DiskLibInfo *info = NULL;
    ASSERT_EQ(DiskLib_GetInfo(h, &info), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(info->capacity, 3072u);
    EXPECT_EQ(info->createType, DISKLIB_CREATETYPE_CUSTOM);
    DiskLib_FreeInfo(info);
    EXPECT_EQ(DB(h, "adapterType"), "lsilogic");
    DiskLib_Close(h);
}

// Requests that are refused leave nothing behind.
TEST_F(DiskCreateTest, BadRequestsAreRefusedWithoutFiles)
{
    struct Case {
        const char *name;
        int32 type;
        int32 adapter;
        int32 tracking;
        uint64 capacity;
        uint32 category;
        const char *line;
    } cases[] = {
        {"type 0", 0, 3, 1, 2048, DISKLIB_INVAL, "Invalid create type (0)"},
        {"type 25", 25, 3, 1, 2048, DISKLIB_INVAL, "Invalid create type (25)"},
        {"legacyPlain", 5, 3, 1, 2048, DISKLIB_INVAL, "Unsupported create type (5)"},
        {"adapter 5", 2, 5, 1, 2048, DISKLIB_INVAL, "Invalid adapter type (5)"},
        {"keep tracking", 2, 3, 3, 2048, DISKLIB_INVAL, "BLOCKTRACK_KEEP"},
        {"tracking 4", 2, 3, 4, 2048, DISKLIB_INVAL,
         "Requested change tracking type 4 is not supported"},
        {"capacity 0", 2, 3, 1, 0, DISKLIB_INVAL, "Invalid disk size of 0 sectors specified"},
        {"plugin", 24, 3, 1, 2048, DISKLIB_INVAL, "backed by plugins is not supported"},
        {"parallels", 23, 3, 1, 2048, DISKLIB_NOTSUPPORTED, ""},
        {"legacy zeldra", 13, 3, 1, 2048, DISKLIB_NOTSUPPORTED,
         "creation of legacy disks not supported"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        DiskLibCreateParam p = Param(DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, c.capacity, "bad.vmdk");
        p.createType = c.type;
        p.adapterType = c.adapter;
        p.changeTracking = c.tracking;
        EXPECT_EQ(Category(DiskLib_Create(&p, NULL, NULL)), c.category);
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        EXPECT_TRUE(FilesIn(dir_.path()).empty());
    }
    EXPECT_EQ(DiskLib_Create(NULL, NULL, NULL), (DiskLibError)DISKLIB_INVAL);
}

// A disk whose finishing fails (here its tracking file cannot be made) is removed, so a
// retry is not blocked by its files.
TEST_F(DiskCreateTest, FailedFinishingRemovesTheNewFiles)
{
    ASSERT_EQ(mkdir(dir_.file("t-ctk.vmdk").c_str(), 0700), 0);
    DiskLibCreateParam p = Param(DISKLIB_CREATETYPE_2GBMAX_SPARSE, 2048, "t.vmdk");
    p.changeTracking = 2;
    EXPECT_FALSE(DISKLIB_IS_SUCCESS(DiskLib_Create(&p, NULL, NULL)));
    EXPECT_EQ(FilesIn(dir_.path()), std::set<std::string>{"t-ctk.vmdk"});
}

TEST_F(DiskCreateTest, MissingAllocationTypeBecomesZeroedThick)
{
    LogCapture log;
    DiskLibCreateParam p = Param(DISKLIB_CREATETYPE_ZELDRA, 2048, "z.vmdk");
    p.u.zeldra.capacity = 2048;
    p.u.zeldra.allocateType = 0;
    EXPECT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(p.u.zeldra.allocateType, DISKLIB_ALLOC_ZEROEDTHICK);
    EXPECT_TRUE(log.contains("Invalid allocation type: switching to zeroedthick."));
    EXPECT_EQ(FilesIn(dir_.path()), (std::set<std::string>{"z.vmdk", "z-flat.vmdk"}));
}

TEST_F(DiskCreateTest, RawDeviceMapCapacityComesFromTheDevice)
{
    std::string empty = dir_.write("empty.raw", "");
    struct Case {
        int32 type;
        uint64 capacity;
    } cases[] = {{DISKLIB_CREATETYPE_ZELDRA_RDMP, 8192}, {DISKLIB_CREATETYPE_ZELDRA_RDM, 0}};
    for (const Case &c : cases) {
        LogCapture log;
        DiskLibCreateParam p = Param(DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, 0, "rdm.vmdk");
        p.createType = c.type;
        p.u.zeldraDevice.capacity = 0;
        p.u.zeldraDevice.allocateType = DISKLIB_ALLOC_ZEROEDTHICK;
        p.u.zeldraDevice.devicePath = (char *)empty.c_str();
        EXPECT_FALSE(DISKLIB_IS_SUCCESS(DiskLib_Create(&p, NULL, NULL)));
        EXPECT_EQ(p.u.zeldraDevice.capacity, c.capacity);
        if (c.capacity == 0) {
            EXPECT_TRUE(log.contains("Invalid disk size of 0 sectors specified"));
        }
    }
    EXPECT_EQ(FilesIn(dir_.path()), std::set<std::string>{"empty.raw"});
}

TEST_F(DiskCreateTest, FreeSpaceIsCheckedBeforeAnythingIsWritten)
{
    uint64 saved = DiskLib_Tunables()->createSpaceSafetyMargin;
    DiskLib_Tunables()->createSpaceSafetyMargin = ~0ull / 1024;
    DiskLibCreateParam p = Param(DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, 2048, "full.vmdk");
    EXPECT_EQ(Category(DiskLib_Create(&p, NULL, NULL)), (uint32)DISKLIB_NOSPACE);
    DiskLib_Tunables()->createSpaceSafetyMargin = saved;
    EXPECT_TRUE(FilesIn(dir_.path()).empty());

    std::string missing = dir_.file("no/such/dir/x.vmdk");
    p = Param(DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, 2048, "x");
    p.fileName = (char *)missing.c_str();
    EXPECT_FALSE(DISKLIB_IS_SUCCESS(DiskLib_Create(&p, NULL, NULL)));
}

class ChildCreateTest : public DiskCreateTest {
protected:
    void SetUp() override
    {
        DiskCreateTest::SetUp();
        DiskLibCreateParam p = Param(DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, 20480, "base.vmdk");
        ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
        base_ = path_;
        RunTool("qemu-io -f vmdk -c 'write -P 0x5a 0 64k' '" + base_ + "' >/dev/null");
    }
    std::string base_;
};

// A child names its parent by file name in the same folder and by full path elsewhere, and
// takes the parent's content ID; qemu-img reads it through its parent.
TEST_F(ChildCreateTest, ChildNamesItsParentAndSharesItsContent)
{
    mkdir(dir_.file("sub").c_str(), 0700);
    struct Case {
        const char *name;
        bool bare;
    } cases[] = {{"child.vmdk", true}, {"sub/child.vmdk", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DiskHandle parent = Open(base_);
        ASSERT_NE(parent, nullptr);
        uint32 parentCid = 0;
        ASSERT_EQ(DiskLib_GetContentID(parent, &parentCid), (DiskLibError)DISKLIB_SUCCESS);
        std::string child = dir_.file(c.name);
        DiskLibCreateParam p = {};
        ASSERT_EQ(DiskLib_GetCreateParam(parent, child.c_str(), &p), (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_EQ(p.createType, DISKLIB_CREATETYPE_MONOLITHIC_SPARSE);
        p.changeTracking = 1;
        ASSERT_EQ(DiskLib_CreateChild(parent, &p, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_EQ(p.adapterType, DISKLIB_ADAPTER_IDE);
        free(p.fileName);
        DiskLib_Close(parent);

        DiskHandle alone = Open(child, 0);
        ASSERT_NE(alone, nullptr);
        DiskLibInfo *info = NULL;
        ASSERT_EQ(DiskLib_GetInfo(alone, &info), (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_EQ(info->numLinks, 1);
        EXPECT_EQ(std::string(info->parentFileNameHint), c.bare ? "base.vmdk" : base_);
        EXPECT_EQ(info->parentContentID, parentCid);
        EXPECT_EQ(info->contentID, parentCid);
        EXPECT_TRUE(info->contentUnchanged);
        DiskLib_FreeInfo(info);
        DiskLib_Close(alone);

        DiskHandle chain = Open(child);
        ASSERT_NE(chain, nullptr);
        ASSERT_EQ(DiskLib_GetInfo(chain, &info), (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_EQ(info->numLinks, 2);
        EXPECT_EQ(info->parentFileNameHint, nullptr);
        EXPECT_EQ(info->parentContentID, 0xffffffffu);
        EXPECT_EQ(info->createType, DISKLIB_CREATETYPE_MONOLITHIC_SPARSE);
        DiskLib_FreeInfo(info);
        std::string data(512, '\0');
        ASSERT_EQ(DiskLib_Read(chain, 0, 1, &data[0], NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_EQ(data, std::string(512, '\x5a'));
        DiskLib_Close(chain);
        RunTool("qemu-img check -q '" + child + "'");
        RunTool("qemu-io -f vmdk -c 'read -P 0x5a 0 64k' '" + child + "' >/dev/null");
    }
}

TEST_F(ChildCreateTest, ChildRequestsThatMakeNoSenseAreRefused)
{
    DiskHandle parent = Open(base_);
    ASSERT_NE(parent, nullptr);
    std::string child = dir_.file("c.vmdk");
    struct Case {
        const char *name;
        int32 type;
        int32 tracking;
        Bool genLink;
        uint32 category;
        const char *line;
    } cases[] = {
        {"flat child", DISKLIB_CREATETYPE_MONOLITHIC_FLAT, 1, FALSE, DISKLIB_INVAL,
         "Child type makes no sense (3)"},
        {"legacy child of a new disk", DISKLIB_CREATETYPE_LEGACY_SPARSE, 1, FALSE, DISKLIB_INVAL,
         "Invalid child type (4)"},
        {"tracking 4", DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, 4, FALSE, DISKLIB_INVAL,
         "Requested change tracking type 4 is not supported"},
        {"no generation link", DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, 1, TRUE, DISKLIB_INVGENCREATE,
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        DiskLibCreateParam p = {};
        p.createType = c.type;
        p.changeTracking = c.tracking;
        p.genLink = c.genLink;
        p.fileName = (char *)child.c_str();
        EXPECT_EQ(Category(DiskLib_CreateChild(parent, &p, NULL, NULL)), c.category);
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        EXPECT_FALSE(File_Exists(child.c_str()));
    }
    EXPECT_EQ(DiskLib_CreateChild(NULL, NULL, NULL, NULL), (DiskLibError)DISKLIB_INVAL);
    DiskLib_Close(parent);
}

// A child asked to track changes gets its own tracking file.
TEST_F(ChildCreateTest, ChildWithNewTrackingHasATrackingFile)
{
    DiskHandle parent = Open(base_);
    ASSERT_NE(parent, nullptr);
    std::string child = dir_.file("t.vmdk");
    DiskLibCreateParam p = {};
    p.createType = DISKLIB_CREATETYPE_2GBMAX_SPARSE;
    p.changeTracking = 2;
    p.fileName = (char *)child.c_str();
    ASSERT_EQ(DiskLib_CreateChild(parent, &p, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(p.u.sparse.grainSize, 128u);
    DiskLib_Close(parent);
    EXPECT_TRUE(File_Exists(dir_.file("t-ctk.vmdk").c_str()));
    EXPECT_NE(ReadFile(child).find("changeTrackPath=\"t-ctk.vmdk\""), std::string::npos);
    DiskHandle h = Open(child);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(DiskLib_BlockTrackIsActive(h));
    DiskLib_Close(h);
}

// A child whose finishing fails (its tracking file cannot be made) is removed by name.
TEST_F(ChildCreateTest, FailedChildIsRemoved)
{
    LogCapture log;
    ASSERT_EQ(mkdir(dir_.file("c-ctk.vmdk").c_str(), 0700), 0);
    DiskHandle parent = Open(base_);
    ASSERT_NE(parent, nullptr);
    std::string child = dir_.file("c.vmdk");
    DiskLibCreateParam p = {};
    p.createType = DISKLIB_CREATETYPE_2GBMAX_SPARSE;
    p.changeTracking = 2;
    p.fileName = (char *)child.c_str();
    EXPECT_FALSE(DISKLIB_IS_SUCCESS(DiskLib_CreateChild(parent, &p, NULL, NULL)));
    DiskLib_Close(parent);
    EXPECT_TRUE(log.contains("Encountered error in DiskLibPostCreateChild"));
    EXPECT_EQ(FilesIn(dir_.path()), (std::set<std::string>{"base.vmdk", "c-ctk.vmdk"}));
}

}  // namespace

namespace {

// A new sparse disk of 2048 sectors, open for the test.
class OpenDiskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string path = dir.file("disk.vmdk");
        ASSERT_TRUE(DiskLib_Init());
        DiskLibCreateParam param =
            TestCreateParam(DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, path, 2048);
        ASSERT_TRUE(DISKLIB_IS_SUCCESS(DiskLib_Create(&param, NULL, NULL)));
        ASSERT_TRUE(DISKLIB_IS_SUCCESS(DiskLib_Open(path.c_str(), 0, NULL, &handle)));
    }
    void TearDown() override
    {
        if (handle != NULL) {
            DiskLib_Close(handle);
        }
        DiskLib_Exit();
    }
    TempDir dir;
    DiskHandle handle = NULL;
};

using DiskLibTraceTest = OpenDiskTest;
using DiskLibRequestTest = OpenDiskTest;

// Each trace level adds its lines to the lower levels' for every finished request.
TEST_F(DiskLibTraceTest, TraceLevelsLogRequestsAndTheirData)
{
    std::string sector(512, 'Z');
    struct Case {
        int level;
        std::vector<std::string> present, absent;
    } cases[] = {
        {0, {}, {"TRACE:"}},
        {1, {"TRACE: write s: 3    n: 1 : 1\n"}, {"TRACE: [0]", "CHECKSUM"}},
        {2, {"TRACE: [0]: "}, {"CHECKSUM"}},
        {3, {"CHECKSUM: write s: 3    n: 1 : "}, {"CHECKSUM:  sector"}},
        {4, {"CHECKSUM:  sector: 3     :     "}, {"5a 5a"}},
        {5, {"5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a ZZZZZZZZZZZZZZZZ\n"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        DiskLib_Tunables()->traceLevel = c.level;
        LogCapture log;
        ASSERT_TRUE(DISKLIB_IS_SUCCESS(DiskLib_Write(handle, 3, 1, sector.data(), NULL, NULL)));
        for (const std::string &line : c.present) {
            EXPECT_TRUE(log.contains(line)) << line << log.text();
        }
        for (const std::string &line : c.absent) {
            EXPECT_FALSE(log.contains(line)) << line;
        }
        if (c.level == 5) {
            EXPECT_EQ(log.count("ZZZZZZZZZZZZZZZZ\n"), 32u);
        }
    }
    // A failed request is logged with its number whatever the level.
    DiskLib_Tunables()->traceLevel = 0;
    LogCapture log;
    std::vector<char> buf(512);
    EXPECT_FALSE(DISKLIB_IS_SUCCESS(DiskLib_Read(handle, 4096, 1, buf.data(), NULL, NULL)));
    EXPECT_TRUE(log.contains("RWv failed ioId: #")) << log.text();
}

// Every request that reached the chain is counted once when it ends, whether it ended at once
// or later on its callback; requests that never reached it are not. A vector longer than a
// record holds inline is copied whole, so the caller's may go while the request runs.
TEST_F(DiskLibRequestTest, EndedRequestsAreCountedOnce)
{
    std::vector<char> buf(200 * 512, 'q');
    struct Done {
        int calls = 0;
        DiskLibError result = DISKLIB_ASYNC;
    } done;
    auto onDone = [](void *data, DiskLibError result) {
        static_cast<Done *>(data)->calls++;
        static_cast<Done *>(data)->result = result;
    };
    struct Case {
        const char *name;
        std::function<DiskLibError()> run;
        int counted;
    } cases[] = {
        {"synchronous write", [&] { return DiskLib_Write(handle, 0, 1, buf.data(), NULL, NULL); },
         1},
        {"read past the end", [&] { return DiskLib_Read(handle, 4096, 1, buf.data(), NULL, NULL); },
         1},
        {"write with a callback",
         [&] { return DiskLib_Write(handle, 8, 2, buf.data(), onDone, &done); }, 1},
        {"read of no sectors", [&] { return DiskLib_Read(handle, 0, 0, buf.data(), NULL, NULL); },
         0},
        {"read without a buffer", [&] { return DiskLib_Read(handle, 0, 1, NULL, NULL, NULL); }, 0},
        {"write of 200 one-sector entries",
         [&] {
             std::vector<struct iovec> entries(200);
             for (size_t i = 0; i < entries.size(); i++) {
                 entries[i] = {buf.data() + i * 512, 512};
             }
             VMIOVec iov = {};
             iov.startSector = 100;
             iov.numSectors = 200;
             iov.numBytes = 200 * 512;
             iov.numEntries = 200;
             iov.entries = entries.data();
             return DiskLibIOV(handle, &iov, NULL, NULL);
         },
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int32 before = DiskLibNumFinishedRequests();
        LogCapture log;
        DiskLibError err = c.run();
        if (err == DISKLIB_ASYNC) {
            DiskLibWaitForIO(handle);
            EXPECT_EQ(1, done.calls);
            err = done.result;
        }
        EXPECT_EQ(c.counted, DiskLibNumFinishedRequests() - before) << DiskLib_Err2String(err);
    }
    std::vector<char> back(200 * 512);
    ASSERT_TRUE(DISKLIB_IS_SUCCESS(DiskLib_Read(handle, 100, 200, back.data(), NULL, NULL)));
    EXPECT_EQ(buf, back);
    // The library's last exit says how many requests the process finished.
    DiskLib_Close(handle);
    handle = NULL;
    const int32 finished = DiskLibNumFinishedRequests();
    {
        LogCapture log;
        DiskLib_Exit();
        EXPECT_TRUE(log.contains("DISKLIB-LIB   : " + std::to_string(finished) +
                                 " requests finished.\n"))
            << log.text();
    }
    ASSERT_TRUE(DiskLib_Init());
}

}  // namespace
