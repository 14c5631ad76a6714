// A disk's files as one unit: renaming, deleting, listing, identifiers, checks and whether a
// chain has a sparse link.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "createParam.h"
#include "diskOpsFixture.h"
#include "encryption.h"
#include "keySafe.h"
#include "logCapture.h"
#include "sparseHarness.h"

using namespace diskops;
using ombrix::test::LogCapture;

namespace {

// Runs the library's whole-disk calls on real files in a temporary folder and judges them by what
// is left there: which names exist, what the descriptor text says and which bytes a reader gets
// back. The fixture builds disks either with the disk tool or by hand from three sparse extents. A
// test usually takes the content or text first, makes the call by path, then compares. Handles are
// opened to set up state or look at a result, and closed before the next call by path. The last
// tests damage a disk beforehand or kill a rename midway, where the files must stay as they were.
class DiskFilesTest : public DiskOpsTest {
protected:
    // Three sparse extents under one descriptor, with data in each.
    std::string ThreeExtentDisk()
    {
        // The descriptor is written by hand, so the sector count in each extent line has to match
        // the 2048 given to Create. Three extents make a disk of 6144 sectors.
        std::string lines;
        for (int i = 1; i <= 3; i++) {
            std::string name = "disk-s00" + std::to_string(i) + ".vmdk";
            EXPECT_EQ(sparsetest::Create(Path(name), 2048), (DiskLibError)DISKLIB_SUCCESS);
            lines += "RW 2048 SPARSE \"" + name + "\"\n";
        }
        std::string disk = dir_.write(
            "disk.vmdk", "# Disk DescriptorFile\nversion=1\nCID=12345678\nparentCID=ffffffff\n"
                         "createType=\"twoGbMaxExtentSparse\"\n\n" +
                             lines + "\nddb.virtualHWVersion = \"4\"\nddb.adapterType = \"ide\"\n");
        DiskHandle h = Open(disk, 0);
        std::string data(128 * 512, 'x');
        // The offsets are chosen to reach all three extents. 128 sectors at 2000 end at 2128, so
        // 48 land in the first extent and 80 in the second; 5000 is sector 904 of the third, which
        // starts at 4096.
        for (uint64 at : {0ull, 2000ull, 5000ull}) {
            // Each write gets its own letter, so bytes from a wrong extent or offset show up in a
            // comparison: 0 gives 'a', 2000 % 26 = 24 gives 'y', 5000 % 26 = 8 gives 'i'.
            data.assign(data.size(), (char)('a' + at % 26));
            EXPECT_EQ(DiskLib_Write(h, at, 128, data.data(), NULL, NULL),
                      (DiskLibError)DISKLIB_SUCCESS);
        }
        // Closed before the path is returned, so callers start with no handle open on the disk.
        DiskLib_Close(h);
        return disk;
    }
    // Builds disk.vmdk of the given create type with data near its start and near its end. A kind
    // other than the two named here gives the three-extent disk, which brings its own data and
    // does not use these writes.
    std::string MakeDisk(const std::string &kind)
    {
        const char *writes = "-c 'write -P 0x31 0 64k' -c 'write -P 0x32 1500k 8k'";
        if (kind == "monolithicSparse") {
            return ToolDisk("disk.vmdk", writes);
        }
        if (kind == "monolithicFlat") {
            return ToolDisk("disk.vmdk", writes, "-o subformat=monolithicFlat");
        }
        return ThreeExtentDisk();
    }
};

// One create type with the extent files it has before and after the rename. The lists are empty
// when the descriptor and the data share one file.
struct RenameCase {
    const char *kind;
    std::vector<std::string> oldFiles;  // besides disk.vmdk
    std::vector<std::string> newFiles;  // besides new.vmdk
};

class Rename : public DiskFilesTest, public testing::WithParamInterface<RenameCase> {};

// Every file moves to its new name, the descriptor names the new files, and both this
// library and the disk tool read the same bytes under the new name.
TEST_P(Rename, MovesEveryFileAndKeepsTheData)
{
    const RenameCase &c = GetParam();
    std::string disk = MakeDisk(c.kind);
    std::string before = OurView(disk);
    // OurView gives an empty string for a disk that does not open. Without this check, two failed
    // opens would compare as equal below.
    ASSERT_FALSE(before.empty());
    std::string dst = Path("new.vmdk");
    ASSERT_EQ(DiskLib_Rename(disk.c_str(), dst.c_str(), NULL), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_FALSE(Exists(disk));
    for (const auto &f : c.oldFiles) {
        EXPECT_FALSE(Exists(Path(f))) << f;
    }
    // For a disk in one file this reads the whole image, but the loop below has no names to look
    // for then.
    std::string text = ReadFile(dst);
    for (const auto &f : c.newFiles) {
        EXPECT_TRUE(Exists(Path(f))) << f;
        // The quotes are part of the search, so the complete file name has to stand in the extent
        // line and a longer name that merely contains it does not match.
        EXPECT_NE(text.find("\"" + f + "\""), std::string::npos) << f;
    }
    // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would try to print megabytes
    // of disk content.
    EXPECT_TRUE(OurView(dst) == before);
    EXPECT_TRUE(ToolRaw(dst) == before);
}

// The create type doubles as the test's name suffix, so it may hold only letters, digits and
// underscores and must differ from case to case.
INSTANTIATE_TEST_SUITE_P(
    CreateTypes, Rename,
    testing::Values(RenameCase{"monolithicSparse", {}, {}},
                    RenameCase{"monolithicFlat", {"disk-flat.vmdk"}, {"new-flat.vmdk"}},
                    RenameCase{"twoGbMaxExtentSparse",
                               {"disk-s001.vmdk", "disk-s002.vmdk", "disk-s003.vmdk"},
                               {"new-s001.vmdk", "new-s002.vmdk", "new-s003.vmdk"}}),
    [](const auto &info) { return std::string(info.param.kind); });

// A rename that fails halfway takes back what it made: the source opens as before.
TEST_F(DiskFilesTest, FailedRenameLeavesTheSourceOpenable)
{
    std::string disk = ThreeExtentDisk();
    std::string before = OurView(disk);
    std::string text = ReadFile(disk);
    // A dangling link takes the name the third extent needs. A check that follows links would find
    // nothing there and think the name free, yet the directory entry exists.
    ASSERT_EQ(symlink("nowhere", Path("new-s003.vmdk").c_str()), 0);
    std::string dst = Path("new.vmdk");
    EXPECT_NE(DiskLib_Rename(disk.c_str(), dst.c_str(), NULL), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_FALSE(Exists(dst));
    // The first two new extent names were free, so these lines catch a rename that stops at the
    // third and leaves earlier ones behind.
    EXPECT_FALSE(Exists(Path("new-s001.vmdk")));
    EXPECT_FALSE(Exists(Path("new-s002.vmdk")));
    // The descriptor text is compared as well as the content, since a source that still opens
    // could have been rewritten in part.
    EXPECT_TRUE(ReadFile(disk) == text);
    EXPECT_TRUE(OurView(disk) == before);
}

// Three reasons to refuse, each with its own error: the destination exists, the create type is
// custom, or the image is not in this library's own format. In each case the source has to stay
// where it was.
TEST_F(DiskFilesTest, RenameRefusals)
{
    std::string disk = ToolDisk("disk.vmdk", "");
    std::string other = ToolDisk("other.vmdk", "");
    std::string text = ReadFile(disk);
    EXPECT_EQ(DiskLib_Rename(disk.c_str(), other.c_str(), NULL),
              (DiskLibError)DISKLIB_FILEEXISTS);
    // The refusal must come before the source's descriptor is touched.
    EXPECT_TRUE(ReadFile(disk) == text);

    // 1M is 2048 sectors of 512 bytes, the size the extent line below states, so the custom disk
    // is refused for its type and not for a size that does not fit.
    RunTool("qemu-img create -q -f raw " + Quote(Path("custom.raw")) + " 1M");
    std::string custom = dir_.write(
        "custom.vmdk", "# Disk DescriptorFile\nversion=1\nCID=12345678\nparentCID=ffffffff\n"
                       "createType=\"custom\"\n\nRW 2048 FLAT \"custom.raw\" 0\n");
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(
                  DiskLib_Rename(custom.c_str(), Path("moved.vmdk").c_str(), NULL)),
              (uint32)DISKLIB_INVAL);
    EXPECT_TRUE(Exists(custom));
    EXPECT_TRUE(Exists(Path("custom.raw")));
    EXPECT_FALSE(Exists(Path("moved.vmdk")));

    // Foreign images have no naming rule of ours.
    std::string vhd = Path("disk.vhd");
    RunTool("qemu-img create -q -f vpc " + Quote(vhd) + " 1M");
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_Rename(vhd.c_str(), Path("moved.vhd").c_str(), NULL)),
              (uint32)DISKLIB_NOTSUPPORTED);
    EXPECT_TRUE(Exists(vhd));
    EXPECT_FALSE(Exists(Path("moved.vhd")));
}

// Tracking follows the disk to its new name.
TEST_F(DiskFilesTest, RenameTakesTheTrackingFileAlong)
{
    std::string disk = ToolDisk("disk.vmdk", "-c 'write 0 4k'");
    DiskHandle h = Open(disk, 0);
    ASSERT_EQ(DiskLib_BlockTrackEnable(h, 0, TRUE), (DiskLibError)DISKLIB_SUCCESS);
    DiskLib_Close(h);
    // Makes sure that enabling tracking did create the file; otherwise the check for its absence
    // after the rename would pass for nothing.
    ASSERT_TRUE(Exists(Path("disk-ctk.vmdk")));
    std::string dst = Path("new.vmdk");
    ASSERT_EQ(DiskLib_Rename(disk.c_str(), dst.c_str(), NULL), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_FALSE(Exists(Path("disk-ctk.vmdk")));
    EXPECT_TRUE(Exists(Path("new-ctk.vmdk")));
    // A file under the new name does not show that the disk uses it. Opening the renamed disk and
    // asking for tracking tests the reference in the descriptor too.
    h = Open(dst, 0);
    EXPECT_TRUE(DiskLib_BlockTrackIsActive(h));
    DiskLib_Close(h);
}

// A value for the disk's deletable entry and the error category that unlinking must then give.
struct UnlinkCase {
    const char *deletable;  // NULL: no entry
    uint32 category;
};

class Unlink : public DiskFilesTest, public testing::WithParamInterface<UnlinkCase> {};

TEST_P(Unlink, FollowsTheDeletableEntry)
{
    // The flat format keeps descriptor and data in two files, so the test can see that both go or
    // both stay.
    std::string disk = ToolDisk("disk.vmdk", "", "-o subformat=monolithicFlat");
    if (GetParam().deletable != NULL) {
        DiskHandle h = Open(disk, 0);
        // The key is given without its prefix; in the descriptor text the entry reads
        // ddb.deletable.
        ASSERT_EQ(DiskLib_DBSet(h, "deletable", GetParam().deletable),
                  (DiskLibError)DISKLIB_SUCCESS);
        DiskLib_Close(h);
    }
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_Unlink(disk.c_str(), NULL)), GetParam().category);
    // Only success may remove files. With "FALSE" or "maybe" both must still be there afterwards.
    bool deleted = GetParam().category == DISKLIB_SUCCESS;
    EXPECT_EQ(Exists(disk), !deleted);
    EXPECT_EQ(Exists(Path("disk-flat.vmdk")), !deleted);
}

// A missing entry means the disk may be deleted, and the value is matched without regard to case.
// Text that is neither true nor false is an error of its own and does not count as permission.
INSTANTIATE_TEST_SUITE_P(Entries, Unlink,
                         testing::Values(UnlinkCase{NULL, DISKLIB_SUCCESS},
                                         UnlinkCase{"True", DISKLIB_SUCCESS},
                                         UnlinkCase{"FALSE", DISKLIB_MARKEDASNODELETE},
                                         UnlinkCase{"maybe", DISKLIB_INVALIDDISK}));

TEST_F(DiskFilesTest, UnlinkRemovesTheTrackingFile)
{
    std::string disk = ToolDisk("disk.vmdk", "", "-o subformat=monolithicFlat");
    DiskHandle h = Open(disk, 0);
    ASSERT_EQ(DiskLib_BlockTrackEnable(h, 0, TRUE), (DiskLibError)DISKLIB_SUCCESS);
    DiskLib_Close(h);
    ASSERT_TRUE(Exists(Path("disk-ctk.vmdk")));
    EXPECT_EQ(DiskLib_Unlink(disk.c_str(), NULL), (DiskLibError)DISKLIB_SUCCESS);
    for (const char *f : {"disk.vmdk", "disk-flat.vmdk", "disk-ctk.vmdk"}) {
        EXPECT_FALSE(Exists(Path(f))) << f;
    }
}

// A disk whose extent file is already gone no longer opens, yet its descriptor still names
// what to delete: the other extents, its tracking and generation files, the descriptor. A
// disk marked not deletable stays whole all the same.
TEST_F(DiskFilesTest, UnlinkOfADiskWithAMissingExtentDeletesWhatExists)
{
    std::string disk = ThreeExtentDisk();
    ASSERT_EQ(DiskLib_CreateGenFile(disk.c_str(), 0, NULL), (DiskLibError)DISKLIB_SUCCESS);
    DiskHandle h = Open(disk, 0);
    ASSERT_EQ(DiskLib_BlockTrackEnable(h, 0, TRUE), (DiskLibError)DISKLIB_SUCCESS);
    // Set while the disk still opens, because DiskLib_DBSet needs a handle and the missing extent
    // will rule that out.
    ASSERT_EQ(DiskLib_DBSet(h, "deletable", "false"), (DiskLibError)DISKLIB_SUCCESS);
    DiskLib_Close(h);
    // The second extent is left out of the list because the test removes that file itself.
    const char *files[] = {"disk.vmdk", "disk-s001.vmdk", "disk-s003.vmdk", "disk-gen.vmdk",
                           "disk-ctk.vmdk"};
    for (const char *f : files) {
        ASSERT_TRUE(Exists(Path(f))) << f;
    }
    ASSERT_EQ(unlink(Path("disk-s002.vmdk").c_str()), 0);
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_Unlink(disk.c_str(), NULL)),
              (uint32)DISKLIB_MARKEDASNODELETE);
    for (const char *f : files) {
        EXPECT_TRUE(Exists(Path(f))) << f;
    }

    // The disk no longer opens, so the entry is taken out by editing the descriptor as text. The
    // erased length runs up to and including the newline, which leaves no blank line behind.
    std::string text = ReadFile(disk);
    size_t at = text.find("ddb.deletable");
    ASSERT_NE(at, std::string::npos);
    text.erase(at, text.find('\n', at) - at + 1);
    dir_.write("disk.vmdk", text);
    // The same call on the same files now succeeds, so the entry alone was what held it back.
    EXPECT_EQ(DiskLib_Unlink(disk.c_str(), NULL), (DiskLibError)DISKLIB_SUCCESS);
    for (const char *f : files) {
        EXPECT_FALSE(Exists(Path(f))) << f;
    }
}

// A disk whose descriptor is encrypted opens for deleting and reparenting only with its ring;
// without it nothing changes.
TEST_F(DiskFilesTest, UnlinkAndReparentOfAnEncryptedDiskUseTheRing)
{
    KeySafeUserRing *ring = nullptr;
    ASSERT_EQ(KeySafeUserRing_Create(&ring), KEYSAFE_SUCCESS);
    // The ring needs a key before the parameters that carry it can be used to create the encrypted
    // child.
    ASSERT_EQ(KeySafeUserRing_AddPassphrase(ring, "secret", "AES-128"), KEYSAFE_SUCCESS);
    DiskLibEncryptionParams *params = DiskLib_EncryptionParamsCreate(1);
    DiskLib_EncryptionParamsSetKeySafe(params, ring);
    std::string base = ToolDisk("base.vmdk", "");
    std::string child = Path("child.vmdk");
    DiskHandle parent = Open(base, DISKLIB_OPEN_READ_ONLY);
    DiskLibCreateParam param = {};
    ASSERT_EQ(DiskLib_GetCreateParam(parent, child.c_str(), &param), (DiskLibError)DISKLIB_SUCCESS);
    // The parameters taken from the parent describe a child of it; the encryption is added before
    // the child is created.
    param.encryption = params;
    ASSERT_EQ(DiskLib_CreateChild(parent, &param, nullptr, nullptr), (DiskLibError)DISKLIB_SUCCESS);
    // The file name inside the parameters is heap memory that the test has to free after the child
    // is made.
    free(param.fileName);
    DiskLib_Close(parent);
    // A byte for byte copy has the same content identifier as the base, so it fits the child as a
    // new parent.
    RunTool("cp " + Quote(base) + " " + Quote(Path("other.vmdk")));

    // Taken before the two calls without a key, so the comparison after them covers both refusals.
    std::string before = ReadFile(child);
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_Reparent(child.c_str(), Path("other.vmdk").c_str(),
                                                    nullptr)),
              (uint32)DISKLIB_NEEDKEY);
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_Unlink(child.c_str(), nullptr)),
              (uint32)DISKLIB_NEEDKEY);
    EXPECT_EQ(ReadFile(child), before);

    ASSERT_EQ(DiskLib_Reparent(child.c_str(), Path("other.vmdk").c_str(), params),
              (DiskLibError)DISKLIB_SUCCESS);
    DiskHandle h = nullptr;
    ASSERT_EQ(DiskLib_Open(child.c_str(), DISKLIB_OPEN_PARENTS, params, &h),
              (DiskLibError)DISKLIB_SUCCESS);
    DiskLibInfo *info = nullptr;
    ASSERT_EQ(DiskLib_GetInfo(h, &info), (DiskLibError)DISKLIB_SUCCESS);
    // Reparenting rewrites the descriptor, and it must be encrypted again afterwards.
    EXPECT_TRUE(info->descriptorEncrypted);
    // Fatal on a mismatch because the next line reads index 1. Index 0 is the child itself and 1
    // its parent.
    ASSERT_EQ(info->numLinks, 2);
    EXPECT_EQ(std::string(info->linkFileNames[1]), Path("other.vmdk"));
    DiskLib_FreeInfo(info);
    DiskLib_Close(h);

    // Unlink takes the ring itself, where Reparent and Open take the parameters that hold it. It
    // deletes only the child and not the disks under it.
    ASSERT_EQ(DiskLib_Unlink(child.c_str(), ring), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_FALSE(Exists(child));
    EXPECT_TRUE(Exists(base));
    DiskLib_EncryptionParamsFree(params);
    KeySafeUserRing_Destroy(ring);
}

// Callback that gathers extent names in the vector passed as data. Comparing the index with the
// number of names so far requires the calls to come as 0, 1, 2 without gaps or repeats. The count
// of 3 ties it to the three-extent disk.
void CollectName(void *data, const char *fileName, int32 numExtents, int32 index)
{
    auto *names = (std::vector<std::string> *)data;
    EXPECT_EQ(numExtents, 3);
    EXPECT_EQ(index, (int32)names->size());
    names->push_back(fileName);
}

TEST_F(DiskFilesTest, EnumExtentFilesListsThemInOrder)
{
    std::string disk = ThreeExtentDisk();
    std::vector<std::string> names;
    ASSERT_EQ(DiskLib_EnumExtentFiles(disk.c_str(), NULL, CollectName, &names),
              (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(names, (std::vector<std::string>{Path("disk-s001.vmdk"), Path("disk-s002.vmdk"),
                                               Path("disk-s003.vmdk")}));
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_EnumExtentFiles(disk.c_str(), NULL, NULL, NULL)),
              (uint32)DISKLIB_INVAL);
}

// Cuts the identifier out of the descriptor text, or gives an empty string when there is none. The
// search text is 12 characters long, and the value is 47: 32 hex digits for 16 bytes and 15
// separators.
std::string Uuid(DiskOpsTest *, const std::string &disk)
{
    std::string text = ReadFile(disk);
    size_t at = text.find("ddb.uuid = \"");
    return at == std::string::npos ? "" : text.substr(at + 12, 47);
}

// Covers the checks on the argument and the disk first, then what the last argument does: FALSE
// keeps an identifier that is already there, TRUE replaces it.
TEST_F(DiskFilesTest, AddUuidOnlyToBaseDisks)
{
    const char *given = "60 00 A8 30 11 22 33 44-55 66 77 88 99 aa bb cc";
    // Differs from the first in a single digit, 30 against 3f, so the comparisons below need the
    // full text to tell them apart.
    const char *other = "60 00 A8 3f 11 22 33 44-55 66 77 88 99 aa bb cc";
    std::string base = ToolDisk("base.vmdk", "", "-o subformat=monolithicFlat");
    std::string child = ToolChild("child.vmdk", "base.vmdk", "");
    LogCapture log;
    // 46 of the 47 characters drop the last hex digit, which leaves the final byte incomplete.
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_AddUUID(base.c_str(), std::string(given, 46).c_str(),
                                                   TRUE)),
              (uint32)DISKLIB_INVAL);
    EXPECT_TRUE(log.contains("UUID is invalid"));
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_AddUUID(child.c_str(), given, TRUE)),
              (uint32)DISKLIB_INVAL);
    EXPECT_TRUE(log.contains("UUID can be added to base disks only"));

    EXPECT_EQ(DiskLib_AddUUID(base.c_str(), given, FALSE), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(Uuid(this, base), given);
    // Keeping the existing identifier counts as success, so the return value does not tell a
    // caller whether the new one was stored.
    EXPECT_EQ(DiskLib_AddUUID(base.c_str(), other, FALSE), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(Uuid(this, base), given);
    EXPECT_EQ(DiskLib_AddUUID(base.c_str(), other, TRUE), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(Uuid(this, base), other);
    // With NULL the library makes up an identifier. Its value can't be known here, so the test
    // looks at its length and that it replaced the old one.
    EXPECT_EQ(DiskLib_AddUUID(base.c_str(), NULL, TRUE), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(Uuid(this, base).size(), 47u);
    EXPECT_NE(Uuid(this, base), other);
}

TEST_F(DiskFilesTest, CheckAndRepair)
{
    std::string disk = ToolDisk("disk.vmdk", "-c 'write 0 64k'");
    DiskLibCheckResult *result = NULL;
    ASSERT_EQ(DiskLib_Check(disk.c_str(), NULL, &result), (DiskLibError)DISKLIB_SUCCESS);
    ASSERT_NE(result, nullptr);
    EXPECT_FALSE(result->needsRepair);
    // Repairing with a result that has no findings is allowed and succeeds.
    EXPECT_EQ(DiskLib_Repair(disk.c_str(), NULL, result), (DiskLibError)DISKLIB_SUCCESS);
    DiskLib_FreeCheckResult(result);
    // Nothing to repair: the disk is not even opened.
    DiskLibCheckResult clean = {};
    EXPECT_EQ(DiskLib_Repair(Path("absent.vmdk").c_str(), NULL, &clean),
              (DiskLibError)DISKLIB_SUCCESS);
    // Built by hand to reach the refusal: findings exist but are marked as beyond repair. The
    // results pointer only has to be non-null and does not point at real results, so this struct
    // must not go to DiskLib_FreeCheckResult.
    DiskLibCheckResult broken = {};
    broken.needsRepair = TRUE;
    broken.unrepairable = TRUE;
    broken.results = (DiskChainCheckResult *)&broken;  // never walked
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_Repair(disk.c_str(), NULL, &broken)),
              (uint32)DISKLIB_INVAL);
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_Check(disk.c_str(), NULL, NULL)),
              (uint32)DISKLIB_INVAL);
}

// The summary adds up what the extent checkers found; a repair leaves nothing to find.
TEST_F(DiskFilesTest, CheckSummarisesTheFindingsOfEveryExtent)
{
    std::string disk = ThreeExtentDisk();
    // 100 stray bytes after the end of two of the three extents are a finding that repair can
    // mend. The middle extent stays clean so that the count has something to leave out.
    for (const char *name : {"disk-s001.vmdk", "disk-s003.vmdk"}) {
        dir_.write(name, ReadFile(Path(name)) + std::string(100, 'x'));
    }
    DiskLibCheckResult *result = NULL;
    ASSERT_EQ(DiskLib_Check(disk.c_str(), NULL, &result), (DiskLibError)DISKLIB_SUCCESS);
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->needsRepair);
    EXPECT_FALSE(result->unrepairable);
    EXPECT_FALSE(result->corruption);
    EXPECT_FALSE(result->headerUnusable);
    // Two extents have findings, but both belong to the one link of this disk, so the link count
    // is 1.
    EXPECT_EQ(result->extentsWithFindings, 2u);
    EXPECT_EQ(result->linksWithFindings, 1u);
    ASSERT_EQ(DiskLib_Repair(disk.c_str(), NULL, result), (DiskLibError)DISKLIB_SUCCESS);
    // Freed before the second check stores a new result in the same pointer.
    DiskLib_FreeCheckResult(result);
    ASSERT_EQ(DiskLib_Check(disk.c_str(), NULL, &result), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_FALSE(result->needsRepair);
    EXPECT_EQ(result->extentsWithFindings, 0u);
    DiskLib_FreeCheckResult(result);
}

// What the sparse checker says of an extent reaches the summary: grains that no table
// names are corruption, which a repair can mend.
TEST_F(DiskFilesTest, CheckSummaryCarriesTheSparseFindings)
{
    // Three separate 64 KiB writes fill the first three entries of table 0. The third is kept, so
    // the table still names one grain after the patch.
    std::string disk = ToolDisk("orphans.vmdk",
                                "-c 'write -P 0x31 0 64k' "
                                "-c 'write -P 0x32 64k 64k' "
                                "-c 'write -P 0x33 128k 64k'");
    // Table 0's first two entries, in both copies, forget their grains.
    SparseHeader h;
    memcpy(&h, ReadFile(disk).data(), sizeof h);
    // Both directories have to be followed, since a table copy left intact would still name the
    // grains. Offsets in the header and in the directory count sectors, hence the factor 512.
    for (uint64 dir : {h.gdOffset, h.rgdOffset}) {
        uint32 table;
        memcpy(&table, ReadFile(disk).data() + dir * 512, 4);
        // Widened before multiplying: a 32-bit product would wrap from table sector 8388608 on.
        sparsetest::PatchU32(disk, (uint64)table * 512, 0);
        sparsetest::PatchU32(disk, (uint64)table * 512 + 4, 0);
    }
    DiskLibCheckResult *result = NULL;
    ASSERT_EQ(DiskLib_Check(disk.c_str(), NULL, &result), (DiskLibError)DISKLIB_SUCCESS);
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->needsRepair);
    EXPECT_TRUE(result->corruption);
    EXPECT_FALSE(result->unrepairable);
    EXPECT_FALSE(result->headerUnusable);
    EXPECT_EQ(result->extentsWithFindings, 1u);
    EXPECT_EQ(result->linksWithFindings, 1u);
    ASSERT_EQ(DiskLib_Repair(disk.c_str(), NULL, result), (DiskLibError)DISKLIB_SUCCESS);
    DiskLib_FreeCheckResult(result);
    ASSERT_EQ(DiskLib_Check(disk.c_str(), NULL, &result), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_FALSE(result->corruption);
    DiskLib_FreeCheckResult(result);
}

// The child is sparse over a flat base, so one sparse link is enough for the answer to be true.
TEST_F(DiskFilesTest, HasSparseLink)
{
    std::string base = ToolDisk("base.vmdk", "", "-o subformat=monolithicFlat");
    std::string child = ToolChild("child.vmdk", "base.vmdk", "");
    for (const auto &[path, sparse] : {std::pair{base, false}, std::pair{child, true}}) {
        DiskHandle h = Open(path);
        // Starts as the opposite of the expected answer, so a call that succeeds without storing
        // anything fails the test.
        Bool has = !sparse;
        EXPECT_EQ(DiskLib_HasSparseLink(h, &has), (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_EQ(has, (Bool)sparse) << path;
        DiskLib_Close(h);
    }
    Bool has;
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_HasSparseLink(NULL, &has)), (uint32)DISKLIB_INVAL);
}

}  // namespace

namespace {

// A way to damage a good disk in place, with the name that the test instance carries.
struct HostileCase {
    const char *name;
    std::function<void(const std::string &path)> spoil;
};

class HostileDisk : public DiskFilesTest, public testing::WithParamInterface<HostileCase> {};

// Damaged or crafted files are refused with the library's error by every operation on the
// disk's files, and none of them changes a byte or leaves a file behind.
TEST_P(HostileDisk, IsRefusedAndLeftAsItWas)
{
    std::string disk = ToolDisk("disk.vmdk", "-c 'write 0 64k'");
    GetParam().spoil(disk);
    // Read after the damage, since the damaged bytes are what must survive.
    std::string before = ReadFile(disk);
    std::string dst = Path("new.vmdk");
    EXPECT_NE(DiskLib_Rename(disk.c_str(), dst.c_str(), NULL), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_FALSE(Exists(dst));
    EXPECT_NE(DiskLib_Unlink(disk.c_str(), NULL), (DiskLibError)DISKLIB_SUCCESS);
    // On a disk that opened, this would store a fresh identifier over any old one, so an accepted
    // call would show in the file's bytes.
    EXPECT_NE(DiskLib_AddUUID(disk.c_str(), NULL, TRUE), (DiskLibError)DISKLIB_SUCCESS);
    std::vector<std::string> names;
    EXPECT_NE(DiskLib_EnumExtentFiles(disk.c_str(), NULL, [](void *, const char *, int32,
                                                             int32) {}, &names),
              (DiskLibError)DISKLIB_SUCCESS);
    DiskLibCheckResult *result = NULL;
    DiskLibError checked = DiskLib_Check(disk.c_str(), NULL, &result);
    // A check may either fail or succeed and report the damage. The order matters: result is
    // looked at only when the check succeeded.
    EXPECT_TRUE(checked != DISKLIB_SUCCESS || result->needsRepair);
    DiskLib_FreeCheckResult(result);
    EXPECT_TRUE(ReadFile(disk) == before);
    // Names a rename or tracking could leave next to the disk, including the temporary one for the
    // new descriptor.
    for (const char *f : {"new.vmdk-renametmp", "disk-ctk.vmdk", "new-ctk.vmdk"}) {
        EXPECT_FALSE(Exists(Path(f))) << f;
    }
}

// Replaces bytes in the middle of a file by rewriting all of it. The size stays the same while the
// new bytes end within the file, and an offset past its end throws.
void Overwrite(const std::string &path, size_t at, const std::string &bytes)
{
    std::string data = ReadFile(path);
    data.replace(at, bytes.size(), bytes);
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

// 1000 bytes keep the first sector but cut off most of what follows. Offset 56 is the header's
// grain directory offset; its low four bytes become 0x7fffffff, a sector about 1 TiB into a far
// smaller file.
INSTANTIATE_TEST_SUITE_P(
    Damage, HostileDisk,
    testing::Values(
        HostileCase{"Truncated", [](const std::string &p) { ASSERT_EQ(truncate(p.c_str(), 1000), 0); }},
        HostileCase{"BadMagic", [](const std::string &p) { Overwrite(p, 0, "XXXX"); }},
        HostileCase{"NotADisk",
                    [](const std::string &p) {
                        FILE *f = fopen(p.c_str(), "wb");
                        // The extent line has a negative size and a path that climbs out of the
                        // disk's folder, so neither renaming nor deleting may act on it.
                        fputs("# Disk DescriptorFile\ncreateType=\"monolithicFlat\"\nRW -5 FLAT "
                              "\"../../../etc/passwd\" 0\n",
                              f);
                        fclose(f);
                    }},
        HostileCase{"GrainDirectoryPastTheEnd",
                    [](const std::string &p) { Overwrite(p, 56, std::string("\xff\xff\xff\x7f", 4)); }}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A global because createFileFn is a plain function pointer and cannot carry the descriptor. It is
// set only in the forked child.
int holdFd = -1;

// Stands in for file creation: stops the process once the rename has made its new names.
DiskLibError HoldOnCreate(const char *, const char *, Bool)
{
    // The byte tells the waiting parent that the rename has got this far; the parent then sends
    // SIGKILL.
    char c = 'x';
    (void)!write(holdFd, &c, 1);
    // pause returns after a handled signal, so it is repeated. The function must not return, or
    // the rename would go on.
    for (;;) {
        pause();
    }
}

// A rename killed after the extents got their new names leaves the source as it was; a
// second rename clears what the first left and completes.
TEST_F(DiskFilesTest, KilledRenameLeavesTheSourceAndCanBeRepeated)
{
    std::string disk = ThreeExtentDisk();
    std::string before = OurView(disk);
    std::string dst = Path("new.vmdk");
    // The fork gives the child its own copy of the tunables and of holdFd, so the hook does not
    // reach the rename made later in this process. If the rename returns without creating a file,
    // the child exits, the pipe closes and the helper gives false.
    ASSERT_TRUE(KillChildWhenHeld([&](int fd) {
        holdFd = fd;
        DiskLib_Tunables()->createFileFn = HoldOnCreate;
        DiskLib_Rename(disk.c_str(), dst.c_str(), NULL);
    })) << "the rename ended before it was stopped";
    // Shows the kill came at the intended point: an extent already has its new name, but the new
    // descriptor does not exist yet.
    EXPECT_TRUE(Exists(Path("new-s001.vmdk")));
    EXPECT_FALSE(Exists(dst));
    EXPECT_TRUE(OurView(disk) == before);

    // The extent names left by the killed rename must not block this one, unlike the foreign link
    // in the failed rename above.
    ASSERT_EQ(DiskLib_Rename(disk.c_str(), dst.c_str(), NULL), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_FALSE(Exists(disk));
    EXPECT_FALSE(Exists(Path("disk-s001.vmdk")));
    EXPECT_TRUE(OurView(dst) == before);
}

}  // namespace
