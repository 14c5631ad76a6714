// Sparse extents made by a third-party disk-image tool read as that tool reads them, and
// extents we write pass its checks and compare equal.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "logCapture.h"
#include "sparseHarness.h"

using namespace ombrix::test;
using namespace sparsetest;

namespace {

// Checks the sparse code against qemu-img and qemu-io in both directions. For reading, the tool
// makes an image, ReadExtent reads it through the library, and the bytes are compared with the
// tool's own conversion in ToRaw. For writing, each change goes through the extent and into a
// plain string; after the close the tool checks the image and compares it with that string saved
// as a raw file. The harness has no parent here, so absent grains read as zeros. The close has to
// come before the tool's check, since a writable open leaves the header marked unclean.
class SparseInteropTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(DiskLib_Init()); }
    void TearDown() override { DiskLib_Exit(); }

    std::string Path(const std::string &name) { return dir_.file(name); }

    // A 4 MiB raw disk with data at a few places, some of it not grain aligned.
    std::string MakeReference(const std::string &name, const std::string &size = "4M",
                              const std::string &writes = kWrites)
    {
        // The writes must fit in the size, so a caller that passes a smaller disk has to pass its
        // own writes too.
        std::string raw = Path(name);
        RunTool("qemu-img create -q -f raw " + Quote(raw) + " " + size);
        RunTool("qemu-io -f raw " + writes + " " + Quote(raw) + " >/dev/null");
        return raw;
    }
    // With 64 KiB grains, the first write fills grain 1 exactly, the second lies inside grain 15
    // (960k to 1024k), and the third fills grain 48 and 36 KiB of grain 49.
    static constexpr const char *kWrites =
        "-c 'write -P 0xab 64k 64k' -c 'write -P 0x5c 1000k 4k' -c 'write -P 0x11 3M 100k'";

    std::string ToRaw(const std::string &image)
    {
        // Appended to the full image name, so x.vmdk gives x.vmdk.raw and does not overwrite a
        // reference called x.raw.
        std::string raw = image + ".raw";
        RunTool("qemu-img convert -O raw " + Quote(image) + " " + Quote(raw));
        return ReadFile(raw);
    }

    std::string ReadExtent(const std::string &path,
                           uint32 flags = DISKLIB_OPEN_READ_ONLY | DISKLIB_OPEN_BUFFERED)
    {
        DiskLibExtent *e = nullptr;
        EXPECT_EQ(Open(path, &e, flags), (DiskLibError)DISKLIB_SUCCESS) << path;
        // A failed open is already recorded above; the empty result makes the caller's comparison
        // fail as well, without touching a null extent.
        if (e == nullptr) {
            return "";
        }
        std::string data = ReadAll(&harness_, e);
        EXPECT_EQ(SparseClose(e), (DiskLibError)DISKLIB_SUCCESS);
        return data;
    }

    void ExpectCheckClean(const std::string &image)
    {
        // The tool's error output is captured too, so that a failure shows what it complained
        // about.
        std::string out;
        EXPECT_EQ(RunCommand("qemu-img check -f vmdk " + Quote(image) + " 2>&1", &out), 0) << out;
    }

    TempDir dir_;
    Harness harness_;
};

// One image to convert: options go to qemu-img's -o, and a null writes selects kWrites.
struct ReadCase {
    const char *name;
    const char *options;
    const char *size;
    const char *writes;
};

// Compares two readers of one image, for plain, zeroed-grain and stream layouts. The streamOdd
// disk has 512000 bytes, or 1000 sectors: seven grains of 128 cover 896 and the last holds just
// 104. It brings its own write because kWrites reaches beyond that size.
TEST_F(SparseInteropTest, ForeignImagesReadAsTheToolReadsThem)
{
    const ReadCase cases[] = {
        {"monolithic", "subformat=monolithicSparse", "4M", nullptr},
        {"zeroedGrain", "subformat=monolithicSparse,zeroed_grain=on", "4M", nullptr},
        {"stream", "subformat=streamOptimized", "4M", nullptr},
        // The last grain of a disk that ends inside it is compressed short.
        {"streamOdd", "subformat=streamOptimized", "512000", "-c 'write -P 0x77 0 512000'"},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string raw = MakeReference(std::string(c.name) + ".raw", c.size,
                                        c.writes != nullptr ? c.writes : kWrites);
        std::string image = Path(std::string(c.name) + ".vmdk");
        RunTool(std::string("qemu-img convert -f raw -O vmdk -o ") + c.options + " " + Quote(raw) +
                " " + Quote(image));
        // Taken before the library opens the image, so that the last check can show that not a
        // byte changed.
        std::string before = ReadFile(image);
        EXPECT_TRUE(ReadExtent(image) == ToRaw(image));
        EXPECT_TRUE(ReadFile(image) == before) << "a read-only open changed the file";
    }
}

TEST_F(SparseInteropTest, ZeroGrainsOfTheToolReadAsZeros)
{
    std::string image = Path("z.vmdk");
    RunTool("qemu-img create -q -f vmdk -o zeroed_grain=on " + Quote(image) + " 2M");
    // The second command zeroes 128 KiB inside data already written, which is grains 4 and 5 at 64
    // KiB each. They must read as zeros although the grains around them hold 0x77.
    RunTool("qemu-io -f vmdk -c 'write -P 0x77 0 1M' -c 'write -z 256k 128k' " + Quote(image) +
            " >/dev/null");
    std::string data = ReadExtent(image);
    EXPECT_TRUE(data == ToRaw(image));
    // Checked against literal zeros as well, so the result does not rest on the tool's conversion
    // alone.
    EXPECT_TRUE(data.substr(256 * 1024, 128 * 1024) == std::string(128 * 1024, '\0'));
}

TEST_F(SparseInteropTest, SplitExtentsReadAtTheirStartSectors)
{
    std::string image = Path("split.vmdk");
    RunTool("qemu-img create -q -f vmdk -o subformat=twoGbMaxExtentSparse " + Quote(image) + " 3M");
    RunTool("qemu-io -f vmdk -c 'write -P 0x21 1M 64k' " + Quote(image) + " >/dev/null");
    std::string expected = ToRaw(image);
    // The extent file is opened directly; split.vmdk is used only by the tool.
    std::string extent = Path("split-s001.vmdk");
    DiskLibExtent *e = nullptr;
    ASSERT_EQ(Open(extent, &e, DISKLIB_OPEN_READ_ONLY | DISKLIB_OPEN_BUFFERED, 0),
              (DiskLibError)DISKLIB_SUCCESS);
    // The conversion covers the whole disk, so it is cut to the sectors this extent holds.
    EXPECT_TRUE(ReadAll(&harness_, e) == expected.substr(0, AsSparse(e)->capacity * 512));
    SparseClose(e);
}

// A write across the boundary of two extents of a split disk reads back from both, each
// extent opened at its first sector in the disk.
TEST_F(SparseInteropTest, SplitExtentsAddUpToTheDisk)
{
    std::string image = Path("big.vmdk");
    RunTool("qemu-img create -q -f vmdk -o subformat=twoGbMaxExtentSparse " + Quote(image) + " 5G");
    RunTool("qemu-io -f vmdk -c 'write -P 0x33 4095M 2M' " + Quote(image) + " >/dev/null");
    // A shift by 11 turns MiB into 512-byte sectors, 2048 to each. The window is 4 MiB long and
    // leaves 1 MiB of untouched disk on either side of the write.
    const uint64 first = 4094ull << 11, last = 4098ull << 11;  // sectors around the write
    std::string seen;
    uint64 start = 0;
    for (const char *name : {"big-s001.vmdk", "big-s002.vmdk", "big-s003.vmdk"}) {
        DiskLibExtent *e = nullptr;
        ASSERT_EQ(Open(Path(name), &e, DISKLIB_OPEN_READ_ONLY | DISKLIB_OPEN_BUFFERED, start),
                  (DiskLibError)DISKLIB_SUCCESS);
        uint64 end = start + AsSparse(e)->capacity;
        // Clips the window to this extent; the first one ends before the window and is skipped.
        // The second starts at sector 4194304 and is read from its own sector 4190208 to its end,
        // the third from its sector 0, 4096 sectors each.
        uint64 from = std::max(start, first), to = std::min(end, last);
        if (from < to) {
            std::string data;
            EXPECT_EQ(Read(&harness_, e, from - start, to - from, &data),
                      (DiskLibError)DISKLIB_SUCCESS);
            seen += data;
        }
        SparseClose(e);
        // The next extent begins where this one's capacity ends, so a wrong capacity would shift
        // all later reads.
        start = end;
    }
    // 5 GiB in sectors: the capacities must add up to the whole disk, with nothing left over.
    EXPECT_EQ(start, 5ull << 21);
    std::string expected =
        std::string(1 << 20, '\0') + std::string(2 << 20, '\x33') + std::string(1 << 20, '\0');
    EXPECT_TRUE(seen == expected);
}

// Writes through our extent and the same writes through the tool on a raw copy.
struct WriteStep {
    uint64 sector;
    uint64 sectors;
    uint8 seed;
};

// Runs the same steps on two image variants. The steps mix new and existing grains: sectors 100 to
// 399 touch grains 0 to 3, of which the reference already filled grain 1, and sectors 2000 to 2003
// replace half of its 4 KiB write, so the other half must survive.
TEST_F(SparseInteropTest, ImagesWeWritePassTheToolsCheckAndCompareEqual)
{
    const WriteStep steps[] = {
        {0, 1, 1},        // one sector at the start
        {100, 300, 2},    // across a grain boundary
        {2000, 4, 3},     // inside an allocated grain of the reference
        {4096, 1280, 4},  // ten whole grains in a row
        {8191, 1, 5},     // the disk's last sector
    };
    std::string raw = MakeReference("w.raw");
    // The second pass goes through the unbuffered manager with the callers' unaligned buffers.
    const struct {
        const char *options;
        uint32 flags;
    } passes[] = {{"subformat=monolithicSparse", DISKLIB_OPEN_BUFFERED},
                  {"subformat=monolithicSparse,zeroed_grain=on", 0}};
    for (const auto &pass : passes) {
        const char *options = pass.options;
        SCOPED_TRACE(options);
        std::string image = Path("w.vmdk");
        std::string expected = Path("expected.raw");
        RunTool("cp " + Quote(raw) + " " + Quote(expected));
        // Both passes use the same file name, so the old image is removed and a new one converted
        // from raw, which the steps leave unchanged.
        RunTool("rm -f " + Quote(image) + " && qemu-img convert -f raw -O vmdk -o " + options +
                " " + Quote(raw) + " " + Quote(image));
        DiskLibExtent *e = nullptr;
        ASSERT_EQ(Open(image, &e, pass.flags), (DiskLibError)DISKLIB_SUCCESS);
        std::string contents = ReadFile(expected);
        for (const WriteStep &w : steps) {
            std::string data = Pattern(w.sectors * 512, w.seed);
            EXPECT_EQ(Write(&harness_, e, w.sector, data), (DiskLibError)DISKLIB_SUCCESS);
            // Mirrors each write in the same order, since later steps may overlap earlier ones.
            contents.replace(w.sector * 512, data.size(), data);
        }
        // Read while the extent is still open, which tests its own view of the writes; the tool
        // looks at the file only after the close.
        EXPECT_TRUE(ReadAll(&harness_, e) == contents);
        EXPECT_EQ(SparseClose(e), (DiskLibError)DISKLIB_SUCCESS);
        dir_.write("expected.raw", contents);
        ExpectCheckClean(image);
        EXPECT_EQ(
            RunToolLine("qemu-img compare -f vmdk -F raw " + Quote(image) + " " + Quote(expected)),
            "Images are identical.");
    }
}

// Writes to a compressed image. Sector 1024 starts grain 8, which kWrites leaves empty, so the
// first write adds a whole grain; the second changes 8 sectors in the middle of it, and the other
// 120 must keep the first pattern.
TEST_F(SparseInteropTest, StreamImagesOfTheToolTakeNewGrains)
{
    std::string raw = MakeReference("s.raw");
    std::string image = Path("s.vmdk");
    RunTool("qemu-img convert -f raw -O vmdk -o subformat=streamOptimized " + Quote(raw) + " " +
            Quote(image));
    std::string contents = ReadFile(raw);
    DiskLibExtent *e = nullptr;
    ASSERT_EQ(Open(image, &e), (DiskLibError)DISKLIB_SUCCESS);
    // A grain of its own and a write into the last block of the file.
    std::string first = Pattern(128 * 512, 6), second = Pattern(8 * 512, 7);
    EXPECT_EQ(Write(&harness_, e, 1024, first), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(Write(&harness_, e, 1024 + 40, second), (DiskLibError)DISKLIB_SUCCESS);
    contents.replace(1024 * 512, first.size(), first);
    // Has to follow the replacement above, because it overwrites part of the same range.
    contents.replace((1024 + 40) * 512, second.size(), second);
    EXPECT_EQ(SparseClose(e), (DiskLibError)DISKLIB_SUCCESS);
    std::string expected = dir_.write("s-expected.raw", contents);
    ExpectCheckClean(image);
    EXPECT_EQ(
        RunToolLine("qemu-img compare -f vmdk -F raw " + Quote(image) + " " + Quote(expected)),
        "Images are identical.");
}

TEST_F(SparseInteropTest, AWritableOpenMarksTheHeaderUncleanUntilClose)
{
    std::string image = Path("u.vmdk");
    RunTool("qemu-img create -q -f vmdk " + Quote(image) + " 1M");
    DiskLibExtent *e = nullptr;
    ASSERT_EQ(Open(image, &e), (DiskLibError)DISKLIB_SUCCESS);
    // Byte 72 of the file is the header's unclean mark. It is read from the file while the extent
    // is open, so the mark must have been written at open time and not merely kept in memory.
    EXPECT_EQ(ReadFile(image)[72], 1);
    EXPECT_EQ(SparseClose(e), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(ReadFile(image)[72], 0);
    ExpectCheckClean(image);
}

// A file we create, with a descriptor the tool can read written into its embedded area.
TEST_F(SparseInteropTest, ExtentsWeCreateOpenInTheTool)
{
    for (bool stream : {false, true}) {
        SCOPED_TRACE(stream);
        std::string image = Path(stream ? "ours-stream.vmdk" : "ours.vmdk");
        DiskLibExtentCreateParam p = {};
        p.backingFile = (char *)image.c_str();
        p.length = 8192;
        p.u.sparse.grainSize = 128;
        p.u.sparse.embeddedDescSize = 20;
        p.u.sparse.sparseLegacyType = DISKLIB_SPARSE_NEW;
        p.u.sparse.streamOptimized = stream;
        p.u.sparse.compression = stream ? GRAIN_COMPRESSION_DEFLATE : 0;
        ASSERT_EQ(SparseCreate(&p, nullptr, 0, nullptr), (DiskLibError)DISKLIB_SUCCESS);
        std::string descriptor =
            std::string(
                "# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\n"
                "createType=\"") +
            (stream ? "streamOptimized" : "monolithicSparse") +
            "\"\n\nRW 8192 SPARSE \"x.vmdk\"\n\nddb.virtualHWVersion = \"4\"\n"
            "ddb.adapterType = \"ide\"\n";
        std::string file = ReadFile(image);
        // The descriptor goes to sector 1, right after the header. It is far shorter than the 20
        // sectors reserved for it, and replacing an equal number of bytes keeps everything behind
        // it in place.
        file.replace(512, descriptor.size(), descriptor);
        dir_.write(stream ? "ours-stream.vmdk" : "ours.vmdk", file);
        std::string contents(8192 * 512, '\0');
        DiskLibExtent *e = nullptr;
        ASSERT_EQ(Open(image, &e), (DiskLibError)DISKLIB_SUCCESS);
        // The 8192 sectors make 64 grains: these are the first, two neighbours and the last, with
        // gaps between them that must read as zeros in the tool.
        for (uint64 grain : {0, 5, 6, 63}) {
            std::string data = Pattern(128 * 512, (uint8)grain);
            EXPECT_EQ(Write(&harness_, e, grain * 128, data), (DiskLibError)DISKLIB_SUCCESS);
            contents.replace(grain * 128 * 512, data.size(), data);
        }
        EXPECT_EQ(SparseClose(e), (DiskLibError)DISKLIB_SUCCESS);
        std::string expected = dir_.write("ours.raw", contents);
        ExpectCheckClean(image);
        EXPECT_EQ(
            RunToolLine("qemu-img compare -f vmdk -F raw " + Quote(image) + " " + Quote(expected)),
            "Images are identical.");
    }
}

}  // namespace
