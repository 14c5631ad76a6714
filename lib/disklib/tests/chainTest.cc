// Whole disks end to end: chains of links opened by path, sector I/O through them, and the
// images the disk tool makes and reads as peers.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "chain.h"
#include "completionRecorder.h"
#include "genFile.h"
#include "logCapture.h"
#include "sparseHarness.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

// Runs whole disks through the DiskLib calls and checks them against a second source: images that
// qemu-img and qemu-io write or convert, or a byte string the test edits along with its writes.
// The fixture supplies an initialised library, a temporary directory and helpers that build a
// base, describe a child over it and open the result. A child is a text descriptor plus a sparse
// extent file, and its parentCID has to match the base's current content ID, so the base must be
// finished before the child is described. After closing a chain, several tests also look at the
// bytes of its files.
constexpr uint64 kSectors = 4096;  // 2 MiB disks

// Lets a path with spaces pass through the shell as one word; s itself must not contain a single
// quote.
std::string Quote(const std::string &s)
{
    return "'" + s + "'";
}

// Gives the disk contents as qemu-img sees them, parents included. converted.raw is replaced on
// each call, but the bytes come back as a string, so earlier results stay usable.
std::string Raw(const std::string &image, const std::string &dir)
{
    std::string raw = dir + "/converted.raw";
    RunTool("qemu-img convert -O raw " + Quote(image) + " " + Quote(raw));
    return ReadFile(raw);
}

// Accepts both spellings, key=value and key = value, and returns an empty string for a missing
// key. The newline in the search keeps CID from matching inside parentCID; it also means that a
// key on the very first line is not found.
std::string DescriptorValue(const std::string &text, const std::string &key)
{
    size_t at = text.find("\n" + key + "=");
    // Skips the newline, the key and the equals sign; the spaced form below has two characters
    // more. When the search failed this number means nothing and is replaced before use.
    size_t start = at + key.size() + 2;
    if (at == std::string::npos) {
        at = text.find("\n" + key + " = ");
        start = at + key.size() + 4;
    }
    if (at == std::string::npos) {
        return "";
    }
    std::string value = text.substr(start, text.find('\n', start) - start);
    // Drops the surrounding quotes: the 11 characters of a quoted base.vmdk become 9.
    if (!value.empty() && value.front() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

// A child descriptor of our own over one sparse extent.
std::string ChildDescriptor(const std::string &extent, const std::string &parentCid,
                            const std::string &parentHint, uint64 sectors = kSectors)
{
    // The CID is fixed at 12345678, so a test can name such a descriptor as a parent, even its
    // own, with a matching ID. Passing other sectors describes a disk of another size over the
    // same extent file.
    return "# Disk DescriptorFile\nversion=1\nCID=12345678\nparentCID=" + parentCid +
           "\ncreateType=\"twoGbMaxExtentSparse\"\nparentFileNameHint=\"" + parentHint +
           "\"\n\nRW " + std::to_string(sectors) + " SPARSE \"" + extent +
           "\"\n\nddb.virtualHWVersion = \"4\"\nddb.adapterType = \"ide\"\n";
}

// The tunables are shared by the whole process, so they are saved after DiskLib_Init and put back
// before DiskLib_Exit. Without that, a test that sets one, such as ignorePermissions, could
// influence the tests after it.
class ChainTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(DiskLib_Init());
        saved_ = *DiskLib_Tunables();
    }
    void TearDown() override
    {
        *DiskLib_Tunables() = saved_;
        DiskLib_Exit();
    }

    // A monolithic sparse base written by the disk tool, with data in a few places.
    std::string QemuBase(const std::string &name = "base.vmdk")
    {
        std::string base = dir_.file(name);
        RunTool("qemu-img create -q -f vmdk " + Quote(base) + " 2M");
        // In sectors, 0x11 fills 0 to 127, 0x22 fills 2000 to 2199 and 0x33 the last 16, 4080 to
        // 4095. The rest stays unwritten, so tests can work over both data and holes of a parent.
        RunTool("qemu-io -f vmdk -c 'write -P 0x11 0 64k' -c 'write -P 0x22 1000k 100k' "
                "-c 'write -P 0x33 2040k 8k' " +
                Quote(base) + " >/dev/null");
        return base;
    }
    std::string BaseCid(const std::string &base)
    {
        // The base carries its descriptor inside the image, behind the first 512 bytes, so the
        // search is confined to the 20 sectors that follow.
        return DescriptorValue(ReadFile(base).substr(512, 20 * 512), "CID");
    }
    // Our child of base: a sparse extent we create and a stand-alone descriptor.
    std::string OurChild(const std::string &base, const std::string &name = "child.vmdk")
    {
        // For the default name this gives child.vmdk-s001.vmdk, which another test uses directly.
        // The parent hint is fixed at base.vmdk, so base must have that name; the argument just
        // supplies the content ID.
        std::string extent = name + "-s001.vmdk";
        EXPECT_EQ(sparsetest::Create(dir_.file(extent), kSectors), (DiskLibError)DISKLIB_SUCCESS);
        return dir_.write(name, ChildDescriptor(extent, BaseCid(base), "base.vmdk"));
    }
    std::string ReadAll(DiskHandle h, uint64 sectors = kSectors)
    {
        std::string data(sectors * 512, '\0');
        // Without a callback the read is synchronous, so the data is complete on return.
        EXPECT_EQ(DiskLib_Read(h, 0, sectors, &data[0], NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
        return data;
    }
    // A failed open is recorded but does not end the test, and the handle comes back NULL. Tests
    // that look inside the handle therefore assert on it first.
    DiskHandle Open(const std::string &path, uint32 flags = DISKLIB_OPEN_PARENTS)
    {
        DiskHandle h = NULL;
        EXPECT_EQ(DiskLib_Open(path.c_str(), flags, NULL, &h), (DiskLibError)DISKLIB_SUCCESS);
        return h;
    }

    TempDir dir_;
    DiskLibTunables saved_;
};

TEST_F(ChainTest, QemuChainReadsLikeTheToolsConversion)
{
    std::string base = QemuBase();
    std::string child = dir_.file("child.vmdk");
    RunTool("qemu-img create -q -f vmdk -F vmdk -b base.vmdk " + Quote(child));
    // The first write covers sectors 64 to 191, half over the base's data and half over a hole;
    // the second covers 2100 to 2107, inside the base's 0x22 range. A correct read has to mix both
    // links.
    RunTool("qemu-io -f vmdk -c 'write -P 0x44 32k 64k' -c 'write -P 0x55 1050k 4k' " +
            Quote(child) + " >/dev/null");
    DiskHandle h = Open(child);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(DiskLib_NumLinks(h), 2);
    EXPECT_TRUE(ReadAll(h) == Raw(child, dir_.path()));

    DiskLibChainInfo *info = NULL;
    ASSERT_EQ(DiskChainGetInfo((DiskChain *)h->chain, &info), 0u);
    ASSERT_EQ(info->numLinks, 2);
    EXPECT_TRUE(info->complete);
    // links runs from the opened disk down to its root.
    const DiskLibLinkInfo *top = info->links[0], *bottom = info->links[1];
    EXPECT_EQ(std::string(top->parentFileNameHint), "base.vmdk");
    EXPECT_EQ(top->parentCid, bottom->cid);
    EXPECT_EQ(bottom->cid, strtoul(BaseCid(base).c_str(), NULL, 16));
    // The root has no parent, which shows as an ID of all ones and a null hint.
    EXPECT_EQ(bottom->parentCid, 0xFFFFFFFFu);
    EXPECT_EQ(bottom->parentFileNameHint, nullptr);
    EXPECT_EQ(bottom->createType, DISKLIB_CREATETYPE_MONOLITHIC_SPARSE);
    ASSERT_EQ(top->numExtents, 1);
    EXPECT_EQ(top->extents[0]->size, kSectors);
    EXPECT_EQ(top->capacity, kSectors);
    // With qemu-img's default grains of 64 KiB the base's writes touch five grains, 0, 15 to 17
    // and 31, and the child's touch three, 0, 1 and 16.
    EXPECT_GT(bottom->allocated, top->allocated);
    DiskChainFreeInfo(info);
    EXPECT_EQ(DiskLib_Close(h), (DiskLibError)DISKLIB_SUCCESS);
}

TEST_F(ChainTest, WritesThroughOurChildLandInTheChildOnly)
{
    std::string base = QemuBase();
    std::string child = OurChild(base);
    std::string baseBytes = ReadFile(base);
    // This string is the model of the disk: it starts as the base's contents and takes each write
    // that goes to the child, so a full read must equal it at the end.
    std::string expected = Raw(base, dir_.path());

    DiskHandle h = Open(child);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(DiskLib_NumLinks(h), 2);
    EXPECT_TRUE(ReadAll(h) == expected);
    // Partial grains over parent data and holes, one across a grain boundary.
    struct Write {
        uint64 sector, count;
        char fill;
    };
    // Sectors 120 to 139 run from the base's data across 128 into a hole, and 4000 to 4095 end
    // exactly at the end of the disk, over the base's 0x33 data. The request for 0 sectors must
    // succeed and change nothing.
    for (const Write &w : {Write{3, 5, 'a'}, Write{120, 20, 'b'}, Write{2050, 1, 'c'},
                           Write{4000, 96, 'd'}, Write{700, 0, 'e'}}) {
        std::string data(w.count * 512, w.fill);
        ASSERT_EQ(DiskLib_Write(h, w.sector, w.count, data.data(), NULL, NULL),
                  (DiskLibError)DISKLIB_SUCCESS);
        expected.replace(w.sector * 512, data.size(), data);
    }
    EXPECT_TRUE(ReadAll(h) == expected);
    EXPECT_EQ(DiskLib_Close(h), (DiskLibError)DISKLIB_SUCCESS);

    // The base must be the same byte for byte, and qemu-img must find in the child what our own
    // read returned.
    EXPECT_TRUE(ReadFile(base) == baseBytes);
    EXPECT_TRUE(Raw(child, dir_.path()) == expected);
    // The first write gave the child a new content ID and a long one that ends with it.
    std::string text = ReadFile(child);
    uint32 cid = strtoul(DescriptorValue(text, "CID").c_str(), NULL, 16);
    EXPECT_NE(cid, 0x12345678u);
    std::string longId = DescriptorValue(text, "ddb.longContentID");
    // The long ID has 32 hexadecimal digits, and the last 8, from index 24 on, repeat the CID.
    ASSERT_EQ(longId.size(), 32u) << text;
    EXPECT_EQ(strtoul(longId.substr(24).c_str(), NULL, 16), cid);
    EXPECT_EQ(strtoul(DescriptorValue(text, "parentCID").c_str(), NULL, 16),
              strtoul(BaseCid(base).c_str(), NULL, 16));
    RunTool("qemu-img check -q " + Quote(child));

    // Reopened, the chain still matches and a read changes nothing.
    h = Open(child);
    EXPECT_TRUE(ReadAll(h) == expected);
    EXPECT_EQ(DiskLib_Close(h), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(ReadFile(child), text);
}

// In a child, zeros cannot be left out as a hole, because a hole shows the parent's data. In a
// disk without a parent a hole already reads as zeros, so writing zeros there needs no space.
TEST_F(ChainTest, ZeroWritesKeepRootHolesAndHideTheParentInChildren)
{
    std::string base = QemuBase();
    std::string child = OurChild(base);
    std::string zeros(64 * 512, '\0');
    DiskHandle h = Open(child);
    ASSERT_EQ(DiskLib_Write(h, 0, 64, zeros.data(), NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    std::string all = ReadAll(h);
    EXPECT_EQ(all.substr(0, zeros.size()), zeros);
    // Sector 64 lies right behind the write and must still show the base's 0x11, although the
    // write covered just part of the base's first data range.
    EXPECT_EQ(all[64 * 512], 0x11);
    DiskLib_Close(h);

    std::string root = dir_.file("root.vmdk");
    RunTool("qemu-img create -q -f vmdk " + Quote(root) + " 2M");
    size_t before = ReadFile(root).size();
    h = Open(root);
    ASSERT_EQ(DiskLib_Write(h, 256, 64, zeros.data(), NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    DiskLib_Close(h);
    // Measured after the close, so that growth put off until then would show as well.
    EXPECT_EQ(ReadFile(root).size(), before);
}

// Chains that cannot be opened fail with their own error and leave nothing open.
TEST_F(ChainTest, BrokenChainsAreRefused)
{
    std::string base = QemuBase();
    struct Case {
        const char *name;
        std::string descriptor;  // of "disk.vmdk"
        uint32 category;
    };
    std::string cid = BaseCid(base);
    ASSERT_EQ(sparsetest::Create(dir_.file("a-s001.vmdk"), kSectors), (DiskLibError)DISKLIB_SUCCESS);
    ASSERT_EQ(sparsetest::Create(dir_.file("b-s001.vmdk"), kSectors), (DiskLibError)DISKLIB_SUCCESS);
    // Two descriptors naming each other with matching content IDs.
    dir_.write("loop.vmdk", ChildDescriptor("b-s001.vmdk", "12345678", "disk.vmdk"));
    // In the two cycle cases the parent ID is 12345678, the CID that ChildDescriptor gives out, so
    // the content IDs match and the cycle itself has to be noticed. The capacity case puts 2048
    // sectors over a parent of 4096 and expects the same category as a wrong content ID. An extent
    // of length 0 makes the disk invalid, while a generation file that is named but absent is
    // reported as a file not found.
    const Case cases[] = {
        {"missing parent", ChildDescriptor("a-s001.vmdk", cid, "gone.vmdk"), DISKLIB_OPENPARENT},
        {"itself as parent", ChildDescriptor("a-s001.vmdk", "12345678", "disk.vmdk"),
         DISKLIB_INVALIDDISK},
        {"two-disk cycle", ChildDescriptor("a-s001.vmdk", "12345678", "loop.vmdk"),
         DISKLIB_INVALIDDISK},
        {"content ID mismatch", ChildDescriptor("a-s001.vmdk", "0badc1d0", "base.vmdk"),
         DISKLIB_CID_MISMATCH},
        {"capacity mismatch", ChildDescriptor("a-s001.vmdk", cid, "base.vmdk", 2048),
         DISKLIB_CID_MISMATCH},
        {"extent of length 0", ChildDescriptor("a-s001.vmdk", cid, "base.vmdk", 0),
         DISKLIB_INVALIDDISK},
        {"missing generation file",
         ChildDescriptor("a-s001.vmdk", cid, "base.vmdk") + "genFilePath=\"disk-gen.vmdk\"\n",
         DISKLIB_FILENOTFOUND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites disk.vmdk, the name that loop.vmdk points back to, which closes the
        // two-disk cycle.
        std::string disk = dir_.write("disk.vmdk", c.descriptor);
        // Taken before the open and compared after it, as a refused open must leave the extent
        // unchanged, like the descriptor.
        std::string a = ReadFile(dir_.file("a-s001.vmdk"));
        LogCapture log;
        DiskHandle h = NULL;
        DiskLibError err = DiskLib_Open(disk.c_str(), DISKLIB_OPEN_PARENTS, NULL, &h);
        EXPECT_EQ(DISKLIB_ERR_CATEGORY(err), c.category) << log.text();
        EXPECT_EQ(h, nullptr);
        EXPECT_TRUE(log.contains("DISKLIB-LIB   : Failed to open '")) << log.text();
        EXPECT_EQ(ReadFile(disk), c.descriptor);
        EXPECT_TRUE(ReadFile(dir_.file("a-s001.vmdk")) == a);
    }
    // Everything was closed: the same files open as a sound chain.
    std::string good = dir_.write("good.vmdk", ChildDescriptor("a-s001.vmdk", cid, "base.vmdk"));
    DiskHandle h = Open(good);
    EXPECT_EQ(DiskLib_NumLinks(h), 2);
    DiskLib_Close(h);
}

TEST_F(ChainTest, OpenFlagsShapeTheChain)
{
    std::string base = QemuBase();
    std::string child = OurChild(base);
    // Without DISKLIB_OPEN_PARENTS the hint is not followed, so the child is the whole chain.
    DiskHandle h = Open(child, 0);
    EXPECT_EQ(DiskLib_NumLinks(h), 1);
    // Filled with x so that a read which leaves the buffer alone cannot pass for zeros.
    std::string buf(512, 'x');
    // A child opened alone reads its holes as zeros.
    ASSERT_EQ(DiskLib_Read(h, 0, 1, &buf[0], NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(buf, std::string(512, '\0'));
    DiskLib_Close(h);

    // A remote parent is left out of a chain opened without I/O.
    dir_.write("remote.vmdk", ChildDescriptor("child.vmdk-s001.vmdk", "1",
                                              "http://server.example/base.vmdk"));
    h = Open(dir_.file("remote.vmdk"), DISKLIB_OPEN_PARENTS | DISKLIB_OPEN_NO_IO);
    EXPECT_EQ(DiskLib_NumLinks(h), 1);
    char *value = NULL;
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_DBGet(h, "adapterType", &value)), (uint32)DISKLIB_SUCCESS);
    EXPECT_STREQ(value, "ide");
    // The value belongs to the caller, who releases it with free.
    free(value);
    // The key could still be in the parent that was left out, so the answer is a partial chain and
    // not a plain missing key.
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_DBGet(h, "nothing", &value)), (uint32)DISKLIB_PARTIALCHAIN);
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_Read(h, 0, 1, &buf[0], NULL, NULL)), (uint32)DISKLIB_NOIO);
    DiskLib_Close(h);

    struct Case {
        uint32 flags;
        const char *line;
    };
    // Both combinations are refused because of the flags, since the same child opened above. They
    // share one error category, so the log line shows which check refused them.
    for (const Case &c : {Case{DISKLIB_OPEN_PROBE, "Special flags overlap (0x1000000)?"},
                          Case{DISKLIB_OPEN_READ_CACHE_LINK | DISKLIB_OPEN_READ_ONLY,
                               "Need write access to read cache link."}}) {
        LogCapture log;
        h = NULL;
        EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_Open(child.c_str(), c.flags, NULL, &h)),
                  (uint32)DISKLIB_INVAL);
        EXPECT_TRUE(log.contains(c.line));
    }
    EXPECT_TRUE(DiskLib_IsValidDisk(child.c_str()));
    EXPECT_FALSE(DiskLib_IsValidDisk(dir_.file("none.vmdk").c_str()));
}

// The request checks of the I/O path: ranges, access, buffers and callbacks.
TEST_F(ChainTest, SectorRequestsAreCheckedAndCompletedOnce)
{
    std::string base = QemuBase();
    DiskHandle ro = Open(base, DISKLIB_OPEN_READ_ONLY);
    std::string buf(2 * 512, '\0');
    struct Case {
        bool read;
        uint64 sector, count;
        void *buffer;
        uint32 category;
    };
    // ~0 - 1 plus 2 wraps to 0, so a range check that added sector and count first would let that
    // request through. 1 << 60 sectors of 512 bytes do not fit a 64-bit byte count, and this is
    // expected as an invalid argument and not as out of range. The first two cases mark the
    // boundary: sectors 4094 and 4095 are the last that can be read, and one further fails.
    const Case cases[] = {
        {true, kSectors - 2, 2, &buf[0], DISKLIB_SUCCESS},
        {true, kSectors - 1, 2, &buf[0], DISKLIB_OUTOFRANGE},
        {true, kSectors, 1, &buf[0], DISKLIB_OUTOFRANGE},
        {true, ~0ull - 1, 2, &buf[0], DISKLIB_OUTOFRANGE},
        {true, 0, 0, &buf[0], DISKLIB_SUCCESS},
        {true, 0, 1, NULL, DISKLIB_INVAL},
        {true, 0, 1ull << 60, &buf[0], DISKLIB_INVAL},
        {false, 0, 1, &buf[0], DISKLIB_RDONLY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sector);
        DiskLibError sync = c.read ? DiskLib_Read(ro, c.sector, c.count, c.buffer, NULL, NULL)
                                   : DiskLib_Write(ro, c.sector, c.count, c.buffer, NULL, NULL);
        EXPECT_EQ(DISKLIB_ERR_CATEGORY(sync), c.category);
        Done done;
        // With a callback the call returns DISKLIB_ASYNC even for a refused request, and the real
        // result goes to the callback. calls is checked without waiting, so the one completion
        // must have happened by then.
        DiskLibError async = c.read ? DiskLib_Read(ro, c.sector, c.count, c.buffer, Done::Routine, &done)
                                    : DiskLib_Write(ro, c.sector, c.count, c.buffer, Done::Routine, &done);
        EXPECT_EQ(async, (DiskLibError)DISKLIB_ASYNC);
        EXPECT_EQ(done.calls, 1);
        EXPECT_EQ(DISKLIB_ERR_CATEGORY(done.result), c.category);
    }
    EXPECT_EQ(DiskLib_Close(ro), (DiskLibError)DISKLIB_SUCCESS);
    LogCapture log;
    // A handle that was closed already must be recognised and refused without a log line.
    EXPECT_EQ(DiskLib_Close(ro), (DiskLibError)DISKLIB_INVAL);
    EXPECT_EQ(log.text(), "");
}

// A link of three flat extents: requests are split at the extents and their access holds.
TEST_F(ChainTest, RequestsAreSplitAcrossExtentsWithTheirAccess)
{
    for (const char *name : {"f1.bin", "f2.bin", "f3.bin"}) {
        // name[1] is the digit in the file name, so the bytes read back show which extent they
        // came from.
        dir_.write(name, std::string(16 * 512, name[1]));
    }
    std::string disk = dir_.write(
        "flat.vmdk", "# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\n"
                     "createType=\"custom\"\n\nRW 16 FLAT \"f1.bin\" 0\nRDONLY 16 FLAT \"f2.bin\" 0\n"
                     "NOACCESS 16 FLAT \"f3.bin\" 0\n");
    // The extents follow each other on the disk: f1 holds sectors 0 to 15, f2 holds 16 to 31 and
    // f3 holds 32 to 47.
    DiskHandle h = Open(disk);
    std::string buf(20 * 512, '\0');
    // Sectors 6 to 25 take 10 from f1 and 10 from f2.
    ASSERT_EQ(DiskLib_Read(h, 6, 20, &buf[0], NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(buf, std::string(10 * 512, '1') + std::string(10 * 512, '2'));
    std::string w(20 * 512, 'w');
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_Write(h, 6, 20, w.data(), NULL, NULL)),
              (uint32)DISKLIB_PERMISSIONS);
    // Sectors 30 and 31 are readable, but 32 and 33 lie in the NOACCESS extent, and that fails the
    // request as a whole.
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_Read(h, 30, 4, &buf[0], NULL, NULL)),
              (uint32)DISKLIB_PERMISSIONS);
    // Sectors 10 to 15 end at the last sector of f1, so this write meets no other extent and
    // succeeds.
    ASSERT_EQ(DiskLib_Write(h, 10, 6, w.data(), NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    // Takes effect on the disk that is already open: the read refused above now succeeds. TearDown
    // sets it back.
    DiskLib_Tunables()->ignorePermissions = TRUE;
    ASSERT_EQ(DiskLib_Read(h, 30, 4, &buf[0], NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(buf.substr(0, 4 * 512), std::string(2 * 512, '2') + std::string(2 * 512, '3'));
    DiskLib_Close(h);
    // The refused write had already reached the first extent when the second refused it.
    EXPECT_EQ(ReadFile(dir_.file("f1.bin")), std::string(6 * 512, '1') + std::string(10 * 512, 'w'));
    EXPECT_EQ(ReadFile(dir_.file("f2.bin")), std::string(16 * 512, '2'));
}

TEST_F(ChainTest, CapacitiesPastTheLimitAreRefusedAtOpen)
{
    struct Case {
        std::vector<uint64> extents;
        bool opens;
    };
    // The limit applies to the sum of the extents and is itself allowed: max - 8 plus 8 opens,
    // while max plus 1 does not, whether it comes as one extent or two.
    const uint64 max = 1ull << 48;
    const Case cases[] = {
        {{max}, true},     {{max - 8, 8}, true}, {{max + 1}, false},
        {{max, 1}, false}, {{~0ull}, false},
    };
    for (const Case &c : cases) {
        std::string text =
            "# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\n"
            "createType=\"custom\"\n\n";
        for (uint64 sectors : c.extents) {
            // ZERO extents name no file, so huge disks can be described without taking space.
            text += "RW " + std::to_string(sectors) + " ZERO \n";
        }
        SCOPED_TRACE(text);
        std::string disk = dir_.write("big.vmdk", text);
        DiskHandle h = NULL;
        DiskLibError err = DiskLib_Open(disk.c_str(), DISKLIB_OPEN_PARENTS, NULL, &h);
        if (!c.opens) {
            EXPECT_EQ(DISKLIB_ERR_CATEGORY(err), (uint32)DISKLIB_INVALIDDISK);
            continue;
        }
        ASSERT_EQ(err, (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_EQ(((DiskChain *)h->chain)->capacity, max);
        // Too many chunks for one vector: refused, not wrapped into a small one.
        uint64 chunk = 0;
        BitVector *bits = NULL;
        EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_GetAllocatedChunks(h, 0, 0, &chunk, &bits)),
                  (uint32)DISKLIB_INVAL);
        std::string last(512, 'x');
        // Sector max - 1 is the last one of the disk, so this read shows that offsets near the
        // limit get through the request checks.
        EXPECT_EQ(DiskLib_Read(h, max - 1, 1, &last[0], NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_EQ(last, std::string(512, '\0'));
        DiskLib_Close(h);
    }
}

TEST_F(ChainTest, AttachAndReparent)
{
    std::string base = QemuBase();
    std::string child = OurChild(base);
    // Parent and child are opened separately as chains of one link, for DiskLib_Attach to join.
    DiskHandle parent = Open(base, DISKLIB_OPEN_READ_ONLY);
    DiskHandle alone = Open(child, 0);
    // A parent of another content ID stays open and usable.
    std::string other = QemuBase("other.vmdk");
    DiskHandle wrong = Open(other, DISKLIB_OPEN_READ_ONLY);
    // The parent comes first and the child second. other.vmdk holds the same data as the base, but
    // the child's parentCID was taken from the base.
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_Attach(wrong, alone)), (uint32)DISKLIB_CID_MISMATCH);
    EXPECT_EQ(DiskLib_NumLinks(wrong), 1);
    EXPECT_EQ(DiskLib_NumLinks(alone), 1);
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_Attach(alone, alone)), (uint32)DISKLIB_INVAL);
    ASSERT_EQ(DiskLib_Attach(parent, alone), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(DiskLib_NumLinks(alone), 2);
    EXPECT_TRUE(ReadAll(alone) == Raw(base, dir_.path()));
    // The parent is now part of the child's chain, so closing it through its former handle is
    // refused.
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_Close(parent)), (uint32)DISKLIB_INVAL);
    DiskLib_Close(alone);
    DiskLib_Close(wrong);

    // Works on paths, after the handles on both disks have been closed. The new parent is passed
    // with its directory, yet the hint holds the bare file name, as both files lie in one
    // directory.
    ASSERT_EQ(DiskLib_Reparent(child.c_str(), dir_.file("other.vmdk").c_str(), NULL),
              (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(DescriptorValue(ReadFile(child), "parentFileNameHint"), "other.vmdk");
    // Left open, the disk is closed by the library's exit.
    DiskHandle leftover = Open(base, DISKLIB_OPEN_READ_ONLY);
    EXPECT_NE(leftover, nullptr);
}

// Links with generation files: writes record the generation after their parent's, and a
// parent that changed a chunk later takes it back from the child at the next open.
TEST_F(ChainTest, GenerationLinksTakeBackChunksTheParentChangedLater)
{
    // Builds one link: a sparse extent, a generation file and a descriptor that names both. An
    // empty hint leaves out the parent line, which is how the root is made.
    auto descriptor = [&](const std::string &name, const std::string &cid,
                          const std::string &parentCid, const std::string &hint) {
        EXPECT_EQ(sparsetest::Create(dir_.file(name + "-s001.vmdk"), kSectors),
                  (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_EQ(GenFile_Create(dir_.file(name + "-gen.vmdk").c_str(), NULL), 0u);
        return dir_.write(name + ".vmdk",
                          "# Disk DescriptorFile\nversion=1\nCID=" + cid + "\nparentCID=" +
                              parentCid + "\ncreateType=\"twoGbMaxExtentSparse\"\n" +
                              (hint.empty() ? "" : "parentFileNameHint=\"" + hint + "\"\n") +
                              "genFilePath=\"" + name + "-gen.vmdk\"\n\nRW " +
                              std::to_string(kSectors) + " SPARSE \"" + name + "-s001.vmdk\"\n");
    };
    // Looks up the generation recorded for one chunk. With TRUE GenFile_UpdateEntries fills in the
    // list, while the later call with FALSE stores the values given.
    auto generation = [&](const std::string &name, uint32 chunk) {
        GenFile *f = NULL;
        EXPECT_EQ(GenFile_Open(dir_.file(name + "-gen.vmdk").c_str(), &f), 0u);
        std::vector<GenFileEntry> list = {{chunk, 0}};
        EXPECT_EQ(GenFile_UpdateEntries(f, TRUE, &list), 0u);
        GenFile_Close(f);
        return list[0].generation;
    };
    std::string base = descriptor("base", "aaaaaaaa", "ffffffff", "");
    std::string p(128 * 512, 'p'), c(128 * 512, 'c');
    DiskHandle h = Open(base);
    ASSERT_EQ(DiskLib_Write(h, 0, 128, p.data(), NULL, NULL), 0u);
    // A chunk is 128 sectors here, so this write fills chunk 3 and the one before it chunk 0.
    ASSERT_EQ(DiskLib_Write(h, 384, 128, p.data(), NULL, NULL), 0u);
    DiskLib_Close(h);
    EXPECT_EQ(generation("base", 3), 1);
    // The base's content ID is read after its writes, because writing gives a link a new ID and an
    // earlier one would no longer match.
    std::string child = descriptor("child", "bbbbbbbb", DescriptorValue(ReadFile(base), "CID"),
                                   "base.vmdk");
    h = Open(child);
    ASSERT_EQ(DiskLib_NumLinks(h), 2);
    ASSERT_EQ(DiskLib_Write(h, 0, 128, c.data(), NULL, NULL), 0u);
    ASSERT_EQ(DiskLib_Write(h, 384, 128, c.data(), NULL, NULL), 0u);
    DiskLib_Close(h);
    // The base recorded 1 for its own write, so the child records 2, one above it, and the base's
    // file stays as it was.
    EXPECT_EQ(generation("child", 3), 2);
    EXPECT_EQ(generation("base", 3), 1);

    // The parent changes chunk 3 after the child recorded it.
    GenFile *f = NULL;
    ASSERT_EQ(GenFile_Open(dir_.file("base-gen.vmdk").c_str(), &f), 0u);
    // Generation 5 is above the child's 2, so the child's copy of chunk 3 is out of date at the
    // next open. Chunk 0 is not listed and keeps the child's data. Just the generation file
    // changes, so the base's content ID still matches.
    std::vector<GenFileEntry> later = {{3, 5}};
    ASSERT_EQ(GenFile_UpdateEntries(f, FALSE, &later), 0u);
    GenFile_Close(f);
    h = Open(child);
    std::string all = ReadAll(h);
    EXPECT_EQ(all.substr(0, c.size()), c);
    EXPECT_EQ(all.substr(384 * 512, p.size()), p);
    DiskLib_Close(h);
    // The child's entry for the chunk is back to 0 in the file itself, so the reset outlasts the
    // handle that was just closed.
    EXPECT_EQ(generation("child", 3), 0);

    // A third link with a generation file is one too many.
    std::string grandchild = descriptor("grand", "cccccccc",
                                        DescriptorValue(ReadFile(child), "CID"), "child.vmdk");
    DiskHandle none = NULL;
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(
                  DiskLib_Open(grandchild.c_str(), DISKLIB_OPEN_PARENTS, NULL, &none)),
              (uint32)DISKLIB_INVGENATTACH);
}

}  // namespace
