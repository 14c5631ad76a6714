// The local whole-disk operations of the disk access library on disks made and checked by
// qemu-img: create, child, combine, local copy, grow, shrink, defragment, rename, delete,
// the space a copy needs, check and repair.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file.h"
#include "quibDiskLib.h"
#include "quibDiskLibInt.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

// Text of the library's messages in the running test. SetUp empties it before QuibDiskLib_Init, so
// start-up lines are in it too, and the combine test prints it when its call fails.
std::string gLog;

void Collect(const char *fmt, va_list args)
{
    char line[4096];
    // vsnprintf stops at 4095 characters and still writes the zero byte, so a longer message is
    // cut and the append below stays within the buffer.
    vsnprintf(line, sizeof line, fmt, args);
    gLog += line;
}

// Percentages reported to the caller's progress function.
std::vector<int> gPercents;

// Ignores its context pointer, for which the tests pass NULL, and answers TRUE to each report.
// Tests that look at gPercents after a later call clear it first, so that old reports do not
// count.
Bool Record(void *, int percent)
{
    gPercents.push_back(percent);
    return TRUE;
}

// Gives each test a started library, a local connection and a folder. Disks are made with QemuDisk
// or the library, then looked at from both sides: Probe reads through the library, QemuChecks
// through qemu-img.
class QuibDiskOps : public ::testing::Test {
protected:
    void SetUp() override
    {
        gLog.clear();
        gPercents.clear();
        // A failed ASSERT here skips the test body but not TearDown, which is why local begins as
        // NULL and not as an unset pointer.
        ASSERT_EQ(QUIB_OK, QuibDiskLib_Init(1, 2, Collect, Collect, Collect, NULL));
        ASSERT_EQ(QUIB_OK, QuibDiskLib_Connect(NULL, &local));
    }
    void TearDown() override
    {
        // The connection is given back while the library is still started; Exit then balances the
        // one Init of SetUp.
        QuibDiskLib_Disconnect(local);
        QuibDiskLib_Exit();
        LogToStderr();
    }

    // A qemu-img disk of 1 MiB whose sectors 8-15 hold 0x5a.
    std::string QemuDisk(const char *name, const char *subformat = "monolithicSparse")
    {
        std::string path = dir.file(name);
        // The subformat and the path are joined into the command without quotes, so names given
        // here must hold no spaces.
        RunTool(std::string("qemu-img create -q -f vmdk -o subformat=") + subformat + " " + path +
                " 1M");
        // Offset 4096 / 512 is sector 8, and 4096 bytes are 8 sectors. Sector 100 stays unwritten
        // and reads as zero, so the pair of a fresh disk is 0x5a and 0.
        RunTool("qemu-io -f vmdk -c 'write -P 0x5a 4096 4096' " + path);
        return path;
    }
    QuibDiskLibHandle Open(const std::string &path, uint32 flags = 0)
    {
        QuibDiskLibHandle h = NULL;
        // ASSERT cannot be used in a function that returns a value, so a failed open is recorded
        // and NULL is returned. Callers must test the handle before they use it.
        EXPECT_EQ(QUIB_OK, QuibDiskLib_Open(local, path.c_str(), flags, &h)) << path;
        return h;
    }
    // The byte of sector 8 and of sector 100 as the library reads them.
    std::pair<int, int> Probe(const std::string &path)
    {
        QuibDiskLibHandle h = Open(path, QUIBDISKLIB_FLAG_OPEN_READ_ONLY);
        if (h == NULL) {
            // Bytes lie between 0 and 255, so this pair equals no expected one: the caller's
            // comparison fails without a read through a NULL handle.
            return {-1, -1};
        }
        std::vector<uint8> a(512), b(512);
        EXPECT_EQ(QUIB_OK, QuibDiskLib_Read(h, 8, 1, a.data()));
        EXPECT_EQ(QUIB_OK, QuibDiskLib_Read(h, 100, 1, b.data()));
        QuibDiskLib_Close(h);
        // The first byte stands for its whole sector.
        return {a[0], b[0]};
    }
    bool QemuChecks(const std::string &path)
    {
        // The tool's own output is thrown away and echo runs only after exit status 0, so the text
        // "ok" carries the exit status back.
        std::string command = "qemu-img check -f vmdk " + path + " >/dev/null 2>&1 && echo ok";
        return CommandOutput(command) == "ok";
    }
    // ls sorts the names, so a test can compare the whole folder with one string; an empty folder
    // gives an empty string.
    std::string Files() { return CommandOutput("ls " + dir.path()); }

    QuibDiskLibConnection local = NULL;
    TempDir dir;
};

TEST_F(QuibDiskOps, CreatesEachDiskTypeThatQemuReads)
{
    // The number goes into the create parameters; the text is what qemu-img must then print as the
    // create type.
    struct {
        uint32 diskType;
        const char *createType;
    } cases[] = {
        {1, "monolithicSparse"},   {2, "monolithicFlat"},  {3, "twoGbMaxExtentSparse"},
        {4, "twoGbMaxExtentFlat"}, {6, "streamOptimized"},
    };
    for (const auto &c : cases) {
        std::string path = dir.file("new" + std::to_string(c.diskType) + ".vmdk");
        // 2048 sectors of 512 bytes are the 1 MiB that qemu-img must report, and the 7 must come
        // back below as the metadata value virtualHWVersion.
        QuibDiskLibCreateParams params = {c.diskType, QUIBDISKLIB_ADAPTER_LSILOGIC, 7, 2048};
        // Emptied for each type, so the range check below sees the reports of this creation and
        // not those of the type before.
        gPercents.clear();
        ASSERT_EQ(QUIB_OK, QuibDiskLib_Create(local, path.c_str(), &params, Record, NULL))
            << c.createType;
        for (int p : gPercents) {
            EXPECT_TRUE(p >= 0 && p <= 100) << p;
        }
        std::string info = CommandOutput("qemu-img info -f vmdk " + path);
        EXPECT_NE(std::string::npos, info.find("virtual size: 1 MiB")) << info;
        EXPECT_NE(std::string::npos, info.find(std::string("create type: ") + c.createType))
            << info;
        QuibDiskLibHandle h = Open(path);
        ASSERT_NE(nullptr, h);
        char value[16];
        EXPECT_EQ(QUIB_OK,
                  QuibDiskLib_ReadMetadata(h, "virtualHWVersion", value, sizeof value, NULL));
        EXPECT_STREQ("7", value);
        QuibDiskLibInfo *facts;
        ASSERT_EQ(QUIB_OK, QuibDiskLib_GetInfo(h, &facts));
        EXPECT_EQ(2048u, facts->capacity);
        EXPECT_EQ((uint32)QUIBDISKLIB_ADAPTER_LSILOGIC, facts->adapterType);
        // The record was handed out by GetInfo and goes back through FreeInfo, separately from the
        // handle.
        QuibDiskLib_FreeInfo(facts);
        QuibDiskLib_Close(h);
        if (c.diskType != 6) {  // qemu-img checks no stream-optimized image
            EXPECT_TRUE(QemuChecks(path)) << c.createType;
        }
    }
}

TEST_F(QuibDiskOps, CreateRefusesWithoutMakingFiles)
{
    // A copy on the stack with the remote mark set. The real connection stays local for the other
    // cases and for TearDown, and the copy is not disconnected.
    QuibDiskLibConnectionInt remote = *local;
    remote.isRemote = 1;
    QuibDiskLibCreateParams params = {1, 1, 7, 2048};
    std::string path = dir.file("x.vmdk");
    struct {
        QuibDiskLibConnection conn;
        const char *path;
        uint32 diskType;
        QuibError want;
    } cases[] = {
        {local, path.c_str(), 7, QUIB_E_INVALID_ARG},  // remote only
        {local, path.c_str(), 0, QUIB_E_INVALID_ARG},
        {local, path.c_str(), 256, QUIB_E_INVALID_ARG},
        {local, "", 1, QUIB_E_INVALID_ARG},
        {local, NULL, 1, QUIB_E_INVALID_ARG},
        {&remote, path.c_str(), 1, QUIB_E_INVALID_ARG},
        {NULL, path.c_str(), 1, QUIB_E_DISK_INVALID_CONNECTION},
    };
    for (const auto &c : cases) {
        // The cases share one parameter record; its type is replaced for each, while adapter and
        // capacity stay valid, so the refusal comes from the type, path or connection under test.
        params.diskType = c.diskType;
        EXPECT_EQ(c.want, QuibDiskLib_Create(c.conn, c.path, &params, NULL, NULL)) << c.diskType;
    }
    EXPECT_EQ(QUIB_E_INVALID_ARG, QuibDiskLib_Create(local, path.c_str(), NULL, NULL, NULL));
    // The disk library's own refusal: an existing file stays as it was.
    std::string taken = dir.write("taken.vmdk", "mine");
    params.diskType = 1;
    // Any error will do here, because the code comes from the layer below; what counts is the
    // unchanged content.
    EXPECT_NE(QUIB_OK, QuibDiskLib_Create(local, taken.c_str(), &params, NULL, NULL));
    EXPECT_EQ("mine", ReadFile(taken));
    // One listing at the end covers all the calls above: had any refused create left x.vmdk or an
    // extent behind, it would show here.
    EXPECT_EQ("taken.vmdk", Files());
}

TEST_F(QuibDiskOps, ChildTakesWritesAndCombinesIntoItsParent)
{
    std::string base = QemuDisk("base.vmdk");
    std::string child = dir.file("child.vmdk");
    QuibDiskLibHandle parent = Open(base, QUIBDISKLIB_FLAG_OPEN_READ_ONLY);
    ASSERT_NE(nullptr, parent);
    EXPECT_EQ(QUIB_E_INVALID_ARG, QuibDiskLib_CreateChild(parent, child.c_str(), 7, NULL, NULL));
    EXPECT_EQ(QUIB_E_INVALID_HANDLE, QuibDiskLib_CreateChild(NULL, child.c_str(), 1, NULL, NULL));
    ASSERT_EQ(QUIB_OK, QuibDiskLib_CreateChild(parent, child.c_str(), 1, NULL, NULL));
    QuibDiskLib_Close(parent);

    QuibDiskLibHandle h = Open(child);
    ASSERT_NE(nullptr, h);
    std::vector<uint8> ones(512, 0x11);
    // Sector 100 is byte 100 * 512 = 51200, the offset at which qemu-io reads it back further
    // down.
    ASSERT_EQ(QUIB_OK, QuibDiskLib_Write(h, 100, 1, ones.data()));
    QuibDiskLibInfo *facts;
    ASSERT_EQ(QUIB_OK, QuibDiskLib_GetInfo(h, &facts));
    // The chain is the child and its parent. The child was given no size of its own and has the
    // parent's 2048 sectors.
    EXPECT_EQ(2u, facts->numLinks);
    EXPECT_EQ(2048u, facts->capacity);
    QuibDiskLib_FreeInfo(facts);
    QuibDiskLib_Close(h);
    // 0x5a shows through from the parent and 0x11 comes from the child; the parent still reads 0
    // at sector 100, so the write stayed in the child.
    EXPECT_EQ(std::make_pair(0x5a, 0x11), Probe(child));
    EXPECT_EQ(std::make_pair(0x5a, 0), Probe(base));
    // The child alone names its parent.
    h = Open(child, QUIBDISKLIB_FLAG_OPEN_UNBUFFERED | QUIBDISKLIB_FLAG_OPEN_READ_ONLY);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(QUIB_OK, QuibDiskLib_GetInfo(h, &facts));
    // Opened with these flags the handle covers one link where the plain open above gave two. The
    // parent hint is a bare file name although the parent was opened by its path in the folder.
    EXPECT_EQ(1u, facts->numLinks);
    EXPECT_STREQ("base.vmdk", facts->parentFileNameHint);
    QuibDiskLib_FreeInfo(facts);
    QuibDiskLib_Close(h);
    // qemu follows the chain the child names.
    std::string read = CommandOutput("qemu-io -f vmdk -c 'read -P 0x11 51200 512' " + child);
    EXPECT_NE(std::string::npos, read.find("read 512/512")) << read;

    // Combining the child into its parent: the parent then reads as the chain did, and the
    // handle still works afterwards.
    std::string expected = dir.file("expected.raw");
    // Taken before the combine, while the data is still spread over two files; the parent alone is
    // compared with it afterwards.
    RunTool("qemu-img convert -f vmdk -O raw " + child + " " + expected);
    h = Open(child);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(QUIB_E_INVALID_HANDLE, QuibDiskLib_Combine(NULL, 0, 2, NULL, NULL));
    gPercents.clear();
    ASSERT_EQ(QUIB_OK, QuibDiskLib_Combine(h, 0, 2, Record, NULL)) << gLog;
    // back() on an empty vector is undefined, so the test must stop here if no progress was
    // reported.
    ASSERT_FALSE(gPercents.empty());
    EXPECT_EQ(100, gPercents.back());
    std::vector<uint8> sector(512);
    EXPECT_EQ(QUIB_OK, QuibDiskLib_Read(h, 100, 1, sector.data()));
    EXPECT_EQ(0x11, sector[0]);
    QuibDiskLib_Close(h);
    // With -q the compare prints nothing and tells the result by its exit status, so the output is
    // "same" only if the images match.
    EXPECT_EQ("same", CommandOutput("qemu-img compare -q -f raw -F vmdk " + expected + " " + base +
                                    " && echo same"));
    // Sector 100 of the parent was 0 before the combine and is now 0x11.
    EXPECT_EQ(std::make_pair(0x5a, 0x11), Probe(base));
    EXPECT_TRUE(QemuChecks(base));
    EXPECT_TRUE(QemuChecks(child));
}

// A handle opened read-only cannot write into its parents.
TEST_F(QuibDiskOps, ReadOnlyChainRefusesToCombine)
{
    std::string base = QemuDisk("base.vmdk");
    std::string child = dir.file("child.vmdk");
    RunTool("qemu-img create -q -f vmdk -b " + base + " -F vmdk " + child);
    RunTool("qemu-io -f vmdk -c 'write -P 0x11 51200 512' " + child);
    QuibDiskLibHandle h = Open(child, QUIBDISKLIB_FLAG_OPEN_READ_ONLY);
    ASSERT_NE(nullptr, h);
    QuibError err = QuibDiskLib_Combine(h, 0, 2, NULL, NULL);
    // The upper half of the error carries the disk library's own error, whose low byte is the
    // code. The comparison looks at that byte alone, so the rest may vary.
    EXPECT_EQ((uint32)DISKLIB_RDONLY, QUIB_ERROR_EXTRA(err) & 0xFF) << err;
    QuibDiskLib_Close(h);
    EXPECT_EQ(std::make_pair(0x5a, 0x11), Probe(child));
    EXPECT_EQ(std::make_pair(0x5a, 0), Probe(base));
}

TEST_F(QuibDiskOps, CopiesLocallyIntoOtherTypes)
{
    std::string source = QemuDisk("src.vmdk");
    // The capacity is 0, yet the copies must equal the 1 MiB source, so their size does not come
    // from this field.
    QuibDiskLibCreateParams params = {2, 1, 7, 0};
    std::string flat = dir.file("flat.vmdk");
    ASSERT_EQ(QUIB_OK, QuibDiskLib_Clone(local, flat.c_str(), local, source.c_str(), &params,
                                         Record, NULL, FALSE));
    ASSERT_FALSE(gPercents.empty());
    EXPECT_EQ(100, gPercents.back());
    params.diskType = 3;
    std::string split = dir.file("split.vmdk");
    ASSERT_EQ(QUIB_OK, QuibDiskLib_Clone(local, split.c_str(), local, source.c_str(), &params, NULL,
                                         NULL, FALSE));
    // Both copies are checked after both were made, so the second clone is also shown to have left
    // the first one intact.
    for (const std::string &copy : {flat, split}) {
        std::string same = CommandOutput("qemu-img compare -f vmdk -F vmdk " + source + " " + copy);
        EXPECT_NE(std::string::npos, same.find("Images are identical")) << copy << same;
        EXPECT_TRUE(QemuChecks(copy)) << copy;
    }

    // An existing destination stays, with overWrite too (the disk library makes only new
    // disks); a missing source makes nothing.
    std::string before = ReadFile(flat);
    EXPECT_EQ(
        QUIB_E_FILE_ALREADY_EXISTS,
        QuibDiskLib_Clone(local, flat.c_str(), local, source.c_str(), &params, NULL, NULL, FALSE));
    EXPECT_EQ(before, ReadFile(flat));
    // With overWrite the error comes with extra detail in its upper half, so only its code is
    // compared; the call above returns the bare code.
    EXPECT_EQ(QUIB_E_FILE_ALREADY_EXISTS,
              QUIB_ERROR_CODE(QuibDiskLib_Clone(local, flat.c_str(), local, source.c_str(), &params,
                                                NULL, NULL, TRUE)));
    EXPECT_EQ(before, ReadFile(flat));
    std::string none = dir.file("none.vmdk"), out = dir.file("out.vmdk");
    EXPECT_NE(QUIB_OK, QuibDiskLib_Clone(local, out.c_str(), local, none.c_str(), &params, NULL,
                                         NULL, FALSE));
    params.diskType = 7;
    EXPECT_EQ(QUIB_E_INVALID_ARG, QuibDiskLib_Clone(local, out.c_str(), local, source.c_str(),
                                                    &params, NULL, NULL, FALSE));
    // Both failed clones, the one with a missing source and the one with type 7, aimed at this
    // path, so one check covers both.
    EXPECT_FALSE(File_Exists(out.c_str()));
}

TEST_F(QuibDiskOps, SpaceNeededForACopy)
{
    std::string source = QemuDisk("src.vmdk");
    QuibDiskLibHandle h = Open(source, QUIBDISKLIB_FLAG_OPEN_READ_ONLY);
    ASSERT_NE(nullptr, h);
    uint64 flat = 0, same = 0, sparse = 0;
    EXPECT_EQ(QUIB_OK, QuibDiskLib_SpaceNeededForClone(h, 2, &flat));
    // The result is in bytes: a flat copy needs at least the full 1024 * 1024, however little of
    // the source is written.
    EXPECT_GE(flat, 1024u * 1024u);
    EXPECT_EQ(QUIB_OK, QuibDiskLib_SpaceNeededForClone(h, 256, &same));
    EXPECT_EQ(QUIB_OK, QuibDiskLib_SpaceNeededForClone(h, 1, &sparse));
    // The source is monolithicSparse, which is type 1, and 256 gives the same figure.
    // QuibDiskLib_Create refuses 256, so the two calls accept different sets of types.
    EXPECT_EQ(same, sparse);
    EXPECT_GT(sparse, 0u);
    for (uint32 type : {0u, 7u, 8u, 9u}) {
        EXPECT_EQ(QUIB_E_INVALID_ARG, QuibDiskLib_SpaceNeededForClone(h, type, &flat)) << type;
    }
    EXPECT_EQ(QUIB_E_INVALID_ARG, QuibDiskLib_SpaceNeededForClone(h, 1, NULL));
    EXPECT_EQ(QUIB_E_INVALID_HANDLE, QuibDiskLib_SpaceNeededForClone(NULL, 1, &flat));
    QuibDiskLib_Close(h);
}

TEST_F(QuibDiskOps, GrowShrinkAndDefragmentKeepTheData)
{
    std::string path = QemuDisk("disk.vmdk");
    QuibDiskLibConnectionInt remote = *local;
    remote.isRemote = 1;
    // Grow answers a remote connection with "not supported", where Create answers with "invalid
    // argument".
    EXPECT_EQ(QUIB_E_NOT_SUPPORTED,
              QuibDiskLib_Grow(&remote, path.c_str(), 4096, FALSE, NULL, NULL));
    EXPECT_EQ(QUIB_E_INVALID_ARG, QuibDiskLib_Grow(local, NULL, 4096, FALSE, NULL, NULL));
    // The new size is the total in sectors, not an addition: 4096 * 512 is the 2 MiB that qemu-img
    // reports below.
    ASSERT_EQ(QUIB_OK, QuibDiskLib_Grow(local, path.c_str(), 4096, TRUE, NULL, NULL));
    std::string info = CommandOutput("qemu-img info -f vmdk " + path);
    EXPECT_NE(std::string::npos, info.find("virtual size: 2 MiB")) << info;
    EXPECT_TRUE(QemuChecks(path));
    EXPECT_EQ(std::make_pair(0x5a, 0), Probe(path));

    // Zeroed data leaves grains that a shrink gives back.
    RunTool("qemu-io -f vmdk -c 'write -P 0x33 512k 256k' -c 'write -z 512k 256k' " + path);
    // The range just written, 512k to 768k, is sectors 1024 to 1535, away from the sectors 8 and
    // 100 that Probe reads at the end.
    QuibDiskLibHandle h = Open(path);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(QUIB_OK, QuibDiskLib_Defragment(h, NULL, NULL));
    EXPECT_EQ(QUIB_OK, QuibDiskLib_Shrink(h, Record, NULL));
    // Closed before qemu-img and Probe look at the file, so they see its finished state.
    QuibDiskLib_Close(h);
    EXPECT_EQ(QUIB_E_INVALID_HANDLE, QuibDiskLib_Shrink(NULL, NULL, NULL));
    EXPECT_EQ(QUIB_E_INVALID_HANDLE, QuibDiskLib_Defragment(NULL, NULL, NULL));
    EXPECT_TRUE(QemuChecks(path));
    EXPECT_EQ(std::make_pair(0x5a, 0), Probe(path));
}

TEST_F(QuibDiskOps, RenamesAndDeletesEveryFileOfADisk)
{
    // This subformat makes two files, a descriptor and an extent ending in -s001, so rename and
    // delete have to follow the descriptor to the second file.
    std::string a = QemuDisk("a.vmdk", "twoGbMaxExtentSparse");
    std::string b = dir.file("b.vmdk");
    EXPECT_EQ(QUIB_E_INVALID_ARG, QuibDiskLib_Rename(a.c_str(), NULL));
    ASSERT_EQ(QUIB_OK, QuibDiskLib_Rename(a.c_str(), b.c_str()));
    EXPECT_EQ("b-s001.vmdk\nb.vmdk", Files());
    // Reading data through the new name works only if the descriptor now names the renamed extent.
    EXPECT_EQ(std::make_pair(0x5a, 0), Probe(b));
    EXPECT_TRUE(QemuChecks(b));

    // A taken name refuses and changes neither disk.
    std::string c = QemuDisk("c.vmdk");
    std::string before = ReadFile(c);
    EXPECT_NE(QUIB_OK, QuibDiskLib_Rename(b.c_str(), c.c_str()));
    EXPECT_EQ(before, ReadFile(c));
    EXPECT_EQ(std::make_pair(0x5a, 0), Probe(b));

    EXPECT_EQ(QUIB_OK, QuibDiskLib_Unlink(local, b.c_str()));
    EXPECT_EQ(QUIB_OK, QuibDiskLib_Unlink(local, c.c_str()));
    // b-s001.vmdk is gone too, although only the descriptor's path was given to Unlink.
    EXPECT_EQ("", Files());
    EXPECT_NE(QUIB_OK, QuibDiskLib_Unlink(local, b.c_str()));
}

// Sets the first grain-table entry of a qemu-made sparse disk past the end of its file.
void PointGrainPastTheEnd(const std::string &path)
{
    // Mode "r+b" changes bytes in place; a "w" mode would empty the disk first.
    FILE *f = fopen(path.c_str(), "r+b");
    ASSERT_NE(nullptr, f);
    uint64 gdOffset = 0;
    uint32 gt = 0, far = 0x00ffffff;
    // At byte 56 the header holds the place of the grain directory as a 64-bit sector number,
    // hence the multiplication by 512 in the next seek. The first directory entry then gives the
    // sector of the first grain table.
    ASSERT_EQ(0, fseek(f, 56, SEEK_SET));
    ASSERT_EQ(1u, fread(&gdOffset, sizeof gdOffset, 1, f));
    ASSERT_EQ(0, fseek(f, (long)(gdOffset * 512), SEEK_SET));
    ASSERT_EQ(1u, fread(&gt, sizeof gt, 1, f));
    // gt is widened before the multiplication, so the product is not formed in 32 bits. The seek
    // is also needed because an update stream must be repositioned between a read and a write.
    ASSERT_EQ(0, fseek(f, (long)gt * 512, SEEK_SET));
    // 0x00ffffff is sector 16777215, almost 8 GiB into a file whose disk holds 1 MiB.
    ASSERT_EQ(1u, fwrite(&far, sizeof far, 1, f));
    fclose(f);
}

TEST_F(QuibDiskOps, ChecksAndRepairs)
{
    std::string good = QemuDisk("good.vmdk");
    EXPECT_EQ(QUIB_OK, QuibDiskLib_CheckRepair(local, good.c_str(), FALSE));
    EXPECT_EQ(QUIB_E_INVALID_ARG, QuibDiskLib_CheckRepair(local, NULL, FALSE));
    EXPECT_EQ(QUIB_E_DISK_INVALID_CONNECTION, QuibDiskLib_CheckRepair(NULL, good.c_str(), FALSE));

    std::string bad = QemuDisk("bad.vmdk");
    PointGrainPastTheEnd(bad);
    std::string before = ReadFile(bad);
    // Without the repair argument the damage is reported and the file stays byte for byte as it
    // was; the call with TRUE then mends it, and a second plain check must find nothing.
    EXPECT_EQ(QUIB_E_DISK_NEEDSREPAIR, QuibDiskLib_CheckRepair(local, bad.c_str(), FALSE));
    EXPECT_EQ(before, ReadFile(bad));
    EXPECT_EQ(QUIB_OK, QuibDiskLib_CheckRepair(local, bad.c_str(), TRUE));
    EXPECT_EQ(QUIB_OK, QuibDiskLib_CheckRepair(local, bad.c_str(), FALSE));
    EXPECT_TRUE(QemuChecks(bad));

    // Not a disk: the library's error with its text; the file unchanged.
    std::string junk = dir.write("junk.vmdk", std::string(3000, 'j'));
    QuibError err = QuibDiskLib_CheckRepair(local, junk.c_str(), TRUE);
    EXPECT_NE(QUIB_OK, err);
    char *text = QuibDiskLib_GetErrorText(err, NULL);
    EXPECT_NE('\0', text[0]);
    QuibDiskLib_FreeErrorText(text);
    EXPECT_EQ(std::string(3000, 'j'), ReadFile(junk));
}

// Without the fixture there is exactly one start, so this Exit is the last one. Inside the fixture
// the Init of SetUp would keep the library running.
TEST(QuibDiskLibStop, TheLastExitEndsTheDiskLibrary)
{
    ASSERT_EQ(QUIB_OK, QuibDiskLib_Init(1, 2, Collect, Collect, Collect, NULL));
    EXPECT_TRUE(DiskLib_IsInitialized());
    QuibDiskLib_Exit();
    EXPECT_FALSE(DiskLib_IsInitialized());
    LogToStderr();
}

}  // namespace
