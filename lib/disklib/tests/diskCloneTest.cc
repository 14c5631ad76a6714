// Cloning, range copies, growing and converting whole disks, checked against the data a
// third-party disk-image tool reads from the same files, and against kills mid-operation.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "chain.h"
#include "createParam.h"
#include "diskClone.h"
#include "diskReplace.h"
#include "file.h"
#include "logCapture.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

std::string Quote(const std::string &s)
{
    return "'" + s + "'";
}

uint32 Category(DiskLibError err)
{
    return DISKLIB_ERR_CATEGORY(err);
}

constexpr const char *kWrites =
    "-c 'write -P 0xab 64k 64k' -c 'write -P 0x5c 1000k 4k' -c 'write -P 0x11 3M 100k'";

class DiskCloneTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(DiskLib_Init()); }
    void TearDown() override { DiskLib_Exit(); }

    std::string Path(const std::string &name) { return dir_.file(name); }

    // A raw reference of size with data at a few places, some not grain aligned.
    std::string Raw(const std::string &name, const std::string &size = "4M")
    {
        std::string raw = Path(name);
        RunTool("qemu-img create -q -f raw " + Quote(raw) + " " + size);
        RunTool("qemu-io -f raw " + std::string(kWrites) + " " + Quote(raw) + " >/dev/null");
        return raw;
    }
    // The reference converted by the peer tool into a disk of subformat.
    std::string Qemu(const std::string &raw, const std::string &name, const std::string &subformat)
    {
        std::string disk = Path(name);
        RunTool("qemu-img convert -f raw -O vmdk -o subformat=" + subformat + " " + Quote(raw) +
                " " + Quote(disk));
        return disk;
    }
    DiskHandle Open(const std::string &path, uint32 flags = DISKLIB_OPEN_PARENTS)
    {
        DiskHandle h = NULL;
        EXPECT_EQ(DiskLib_Open(path.c_str(), flags, NULL, &h), (DiskLibError)DISKLIB_SUCCESS)
            << path;
        return h;
    }
    bool Opens(const std::string &path)
    {
        DiskHandle h = NULL;
        if (!DISKLIB_IS_SUCCESS(DiskLib_Open(path.c_str(), DISKLIB_OPEN_PARENTS, NULL, &h))) {
            return false;
        }
        DiskLib_Close(h);
        return true;
    }
    // The peer tool's verdict that both images show the same data.
    void ExpectSame(const std::string &a, const std::string &b, const std::string &bFormat = "raw")
    {
        std::string out;
        EXPECT_EQ(RunCommand("qemu-img compare -f vmdk -F " + bFormat + " " + Quote(a) + " " +
                                 Quote(b) + " 2>&1",
                             &out),
                  0)
            << out;
    }
    void ExpectCheckClean(const std::string &image)
    {
        std::string out;
        EXPECT_EQ(RunCommand("qemu-img check -f vmdk " + Quote(image) + " 2>&1", &out), 0) << out;
    }
    DiskLibError CloneTo(const std::string &source, const std::string &dest, int32 type,
                         DiskLibProgressFunc progress = NULL, void *data = NULL)
    {
        DiskHandle h = Open(source);
        if (h == NULL) {
            return DiskLib_MakeError(DISKLIB_INVAL, 0);
        }
        DiskLibCreateParam p = {};
        p.createType = type;
        p.fileName = (char *)dest.c_str();
        DiskLibError err = DiskLib_CloneEx(h, &p, progress, data);
        EXPECT_EQ(DiskLib_Close(h), (DiskLibError)DISKLIB_SUCCESS);
        return err;
    }
    std::vector<std::string> Files()
    {
        std::vector<std::string> names;
        std::string out = CommandOutput("ls -1 " + Quote(dir_.path()));
        size_t at = 0;
        while (at < out.size()) {
            size_t end = out.find('\n', at);
            end = end == std::string::npos ? out.size() : end;
            names.push_back(out.substr(at, end - at));
            at = end + 1;
        }
        return names;
    }
    std::string DBGet(const std::string &path, const char *key)
    {
        DiskHandle h = Open(path, 0);
        char *value = NULL;
        DiskLib_DBGet(h, key, &value);
        DiskLib_Close(h);
        return TakeString(value);
    }
    uint64 Capacity(const std::string &path)
    {
        DiskHandle h = Open(path, 0);
        uint64 c = h != NULL ? ((DiskChain *)h->chain)->capacity : 0;
        DiskLib_Close(h);
        return c;
    }

    TempDir dir_;
};

struct Form {
    const char *subformat;
    int32 createType;
};
const Form kForms[] = {
    {"monolithicSparse", DISKLIB_CREATETYPE_MONOLITHIC_SPARSE},
    {"monolithicFlat", DISKLIB_CREATETYPE_MONOLITHIC_FLAT},
    {"streamOptimized", DISKLIB_CREATETYPE_STREAM_OPTIMIZED},
    {"twoGbMaxExtentSparse", DISKLIB_CREATETYPE_2GBMAX_SPARSE},
    {"twoGbMaxExtentFlat", DISKLIB_CREATETYPE_2GBMAX_FLAT},
};

TEST_F(DiskCloneTest, FullCloneBetweenSparseFlatAndStreamFormsMatchesThePeer)
{
    std::string raw = Raw("ref.raw");
    for (const Form &from : kForms) {
        std::string source = Qemu(raw, std::string("src-") + from.subformat + ".vmdk", from.subformat);
        for (const Form &to : kForms) {
            SCOPED_TRACE(std::string(from.subformat) + " -> " + to.subformat);
            std::string dest = Path(std::string("dst-") + from.subformat + "-" + to.subformat + ".vmdk");
            ASSERT_EQ(CloneTo(source, dest, to.createType), (DiskLibError)DISKLIB_SUCCESS);
            ExpectSame(dest, raw);
            // The peer's own conversion of the same source shows the same data.
            std::string theirs = Path("theirs.vmdk");
            RunTool("rm -f " + Quote(dir_.path()) + "/theirs*; qemu-img convert -f vmdk -O vmdk -o subformat=" +
                    to.subformat + " " + Quote(source) + " " + Quote(theirs));
            ExpectSame(dest, theirs, "vmdk");
            if (std::string(to.subformat).find("Sparse") != std::string::npos) {
                ExpectCheckClean(dest);
            }
            EXPECT_EQ(RunToolLine("qemu-img info -f vmdk --output=json " + Quote(dest) +
                                  " | grep -o '\"create-type\": \"[A-Za-z]*\"'"),
                      std::string("\"create-type\": \"") + to.subformat + "\"");
        }
    }
}

TEST_F(DiskCloneTest, CloneKeepsTheDatabaseAndTakesTheSourceContentId)
{
    std::string raw = Raw("ref.raw");
    std::string source = Qemu(raw, "src.vmdk", "monolithicSparse");
    DiskHandle h = Open(source);
    ASSERT_EQ(DiskLib_DBSet(h, "toolsInstallType", "4"), (DiskLibError)DISKLIB_SUCCESS);
    ASSERT_EQ(DiskLib_DBSet(h, "thinProvisioned", "1"), (DiskLibError)DISKLIB_SUCCESS);
    uint32 sourceCid = ((DiskChain *)h->chain)->top->desc->cid;
    char *sourceUuid = NULL;
    DiskLib_DBGet(h, "uuid", &sourceUuid);
    DiskLibCreateParam p = {};
    p.createType = DISKLIB_CREATETYPE_MONOLITHIC_FLAT;
    std::string dest = Path("dst.vmdk");
    p.fileName = (char *)dest.c_str();
    ASSERT_EQ(DiskLib_CloneEx(h, &p, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    DiskLib_Close(h);
    // Completed in place: the source's adapter and capacity.
    EXPECT_EQ(p.adapterType, DISKLIB_ADAPTER_IDE);
    EXPECT_EQ(p.u.monolithicFlat.capacity, 8192u);
    EXPECT_EQ(DBGet(dest, "toolsInstallType"), "4");
    EXPECT_EQ(DBGet(dest, "deletable"), "true");
    EXPECT_EQ(DBGet(dest, "thinProvisioned"), "(null)");
    EXPECT_NE(DBGet(dest, "uuid"), TakeString(sourceUuid));
    DiskHandle d = Open(dest, 0);
    EXPECT_EQ(((DiskChain *)d->chain)->top->desc->cid, sourceCid);
    EXPECT_EQ(((DiskChain *)d->chain)->top->desc->parentCid, 0xFFFFFFFFu);
    DiskLib_Close(d);
}

TEST_F(DiskCloneTest, ChildCloneCopiesOnlyTheTopLinkBelowTheSameParent)
{
    std::string base = Path("base.vmdk");
    RunTool("qemu-img create -q -f vmdk " + Quote(base) + " 4M");
    RunTool("qemu-io -f vmdk -c 'write -P 1 0 1M' " + Quote(base) + " >/dev/null");
    std::string child = Path("child.vmdk");
    RunTool("qemu-img create -q -f vmdk -b base.vmdk -F vmdk " + Quote(child));
    RunTool("qemu-io -f vmdk -c 'write -P 2 512k 1M' " + Quote(child) + " >/dev/null");
    std::string before = ReadFile(base);

    DiskHandle h = Open(child);
    DiskLibCreateParam p = {};
    p.createType = DISKLIB_CREATETYPE_MONOLITHIC_SPARSE;
    std::string copy = Path("copy.vmdk");
    p.fileName = (char *)copy.c_str();
    ASSERT_EQ(DiskLib_Clone(h, &p, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    DiskLib_Close(h);
    ExpectSame(copy, child, "vmdk");
    EXPECT_EQ(ReadFile(base), before);
    // Only the child's own grains: the copy holds about 1 MiB, not the parent's data too.
    std::string map = RunTool("qemu-img map -f vmdk --output=json " + Quote(copy));
    EXPECT_NE(map.find("\"start\": 524288, \"length\": 1048576, \"depth\": 0, \"present\": true"),
              std::string::npos)
        << map;
    EXPECT_NE(map.find("\"depth\": 1"), std::string::npos) << map;
}

TEST_F(DiskCloneTest, RefusedClonesCreateNothing)
{
    std::string raw = Raw("ref.raw");
    std::string source = Qemu(raw, "src.vmdk", "monolithicSparse");
    std::string child = Path("child.vmdk");
    RunTool("qemu-img create -q -f vmdk -b src.vmdk -F vmdk " + Quote(child));
    struct Case {
        const char *name;
        std::string source;
        uint32 openFlags;
        bool full;
        int32 type;
        int32 tracking;
        uint32 category;
        const char *line;
    };
    Case cases[] = {
        {"child clone of a root", source, DISKLIB_OPEN_PARENTS, false,
         DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, 1, DISKLIB_INVAL,
         "Cannot CloneChild a link with no parent!"},
        {"partial chain", child, 0, true, DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, 1,
         DISKLIB_PARTIALCHAIN, "Failed to clone"},
        {"type out of range", source, 0, true, 25, 1, DISKLIB_INVAL, "Invalid type (25)"},
        {"type without a clone path", source, 0, true, DISKLIB_CREATETYPE_VPC_SPARSE, 1,
         DISKLIB_NOTSUPPORTED, "has no clone path"},
        {"tracking type out of range", source, 0, true, DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, 4,
         DISKLIB_INVAL, "Requested change tracking type 4 is not supported"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> before = Files();
        DiskHandle h = Open(c.source, c.openFlags);
        DiskLibCreateParam p = {};
        p.createType = c.type;
        p.changeTracking = c.tracking;
        std::string dest = Path("never.vmdk");
        p.fileName = (char *)dest.c_str();
        LogCapture log;
        DiskLibError err = c.full ? DiskLib_CloneEx(h, &p, NULL, NULL) : DiskLib_Clone(h, &p, NULL, NULL);
        EXPECT_EQ(Category(err), c.category);
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        DiskLib_Close(h);
        EXPECT_EQ(Files(), before);
    }
}

struct CancelAt {
    int calls = 0;
    int stopAt;
    static Bool Progress(void *data, uint64, uint64)
    {
        CancelAt *c = (CancelAt *)data;
        return ++c->calls < c->stopAt;
    }
};

TEST_F(DiskCloneTest, CancelledCloneRemovesItsDestination)
{
    std::string raw = Raw("ref.raw");
    std::string source = Qemu(raw, "src.vmdk", "monolithicSparse");
    for (const Form &to : kForms) {
        SCOPED_TRACE(to.subformat);
        std::vector<std::string> before = Files();
        CancelAt cancel;
        cancel.stopAt = 3;
        EXPECT_EQ(Category(CloneTo(source, Path("c.vmdk"), to.createType, CancelAt::Progress,
                                   &cancel)),
                  (uint32)DISKLIB_CANCELLED);
        EXPECT_EQ(Files(), before);
    }
}

TEST_F(DiskCloneTest, ClonedSizeOfAFlatDiskIsItsCapacity)
{
    std::string raw = Raw("ref.raw");
    std::string flat = Qemu(raw, "flat.vmdk", "monolithicFlat");
    std::string sparse = Qemu(raw, "sparse.vmdk", "monolithicSparse");
    DiskHandle h = Open(flat);
    uint64 size = 0;
    ASSERT_EQ(DiskLib_GetClonedSize(h, DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, &size),
              (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(size, 4u << 20);
    EXPECT_EQ(Category(DiskLib_GetClonedSize(h, 0, NULL)), (uint32)DISKLIB_INVAL);
    DiskLib_Close(h);
    // A sparse disk: its grains with data, its metadata and the safety margin.
    h = Open(sparse);
    ASSERT_EQ(DiskLib_GetClonedSize(h, 0, &size), (DiskLibError)DISKLIB_SUCCESS);
    uint64 grains = 1 + 1 + 2;  // 64k at 64k, 4k at 1000k, 100k at 3M spans two grains
    uint64 margin = DiskLib_Tunables()->createSpaceSafetyMargin;
    EXPECT_GE(size, (grains * 128 + margin) * 512);
    EXPECT_LT(size, (grains * 128 + margin + 1024) * 512);
    DiskLib_Close(h);
}

struct ProgressLog {
    std::vector<std::pair<uint64, uint64>> calls;
    static Bool Record(void *data, uint64 done, uint64 total)
    {
        ((ProgressLog *)data)->calls.emplace_back(done, total);
        return TRUE;
    }
};

TEST_F(DiskCloneTest, CopyDataChecksRangesAndCopiesInPieces)
{
    std::string raw = Raw("ref.raw");
    std::string source = Qemu(raw, "src.vmdk", "monolithicSparse");
    std::string dest = Path("dst.vmdk");
    RunTool("qemu-img create -q -f vmdk " + Quote(dest) + " 4M");
    DiskHandle s = Open(source);
    DiskHandle d = Open(dest);
    struct Case {
        const char *name;
        std::vector<DiskLibCopyDescriptor> copies;
        uint32 category;
    };
    Case cases[] = {
        {"overlapping sources", {{0, 10, 100}, {5, 10, 200}}, DISKLIB_INVAL},
        {"overlapping destinations", {{0, 10, 100}, {50, 10, 105}}, DISKLIB_INVAL},
        {"adjacent ranges", {{0, 10, 100}, {10, 10, 110}}, DISKLIB_SUCCESS},
        {"beyond the source", {{8190, 10, 0}}, DISKLIB_INVAL},
        {"beyond the destination", {{0, 10, 8190}}, DISKLIB_INVAL},
        {"wrapping start", {{~0ull - 4, 10, 0}}, DISKLIB_INVAL},
        {"none", {}, DISKLIB_SUCCESS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Category(DiskLib_CopyData(s, d, c.copies.data(), (int)c.copies.size(), NULL,
                                            NULL, NULL)),
                  c.category);
    }
    // 300 sectors: two whole pieces with a progress call each, then 44 without one.
    DiskLibCopyDescriptor one = {128, 300, 4000};
    ProgressLog progress;
    ASSERT_EQ(DiskLib_CopyData(s, d, &one, 1, NULL, ProgressLog::Record, &progress),
              (DiskLibError)DISKLIB_SUCCESS);
    std::vector<std::pair<uint64, uint64>> expected = {{65536, 153600}, {65536, 153600}};
    EXPECT_EQ(progress.calls, expected);
    std::vector<char> a(300 * 512), b(300 * 512);
    ASSERT_EQ(DiskLib_Read(s, 128, 300, a.data(), NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    ASSERT_EQ(DiskLib_Read(d, 4000, 300, b.data(), NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a[0], (char)0xab);
    DiskLib_Close(s);
    DiskLib_Close(d);
}

}  // namespace
