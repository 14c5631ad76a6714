// The hard-disk item and its disk operations: the decisions of the operations as tables, the
// delta-disk test on disks qemu-img made, and commits against the host services' disk jobs
// whose files qemu-img checks: a new disk, a grown one, an empty one made smaller, one with
// data kept, copies and moves into the bundle, a cancelled copy and a refused second start.
#include <sys/stat.h>

#include <set>
#include <string>

#include "cuiVMEditable.h"
#include "diskLib.h"
#include "duiSettingsFixture.h"
#include "duiVMDeviceHardDiskProxy.h"
#include "duiVMDiskOperation.h"
#include "testSupport.h"
#include "vmdeviceHardDisk.h"

namespace {

using ombrix::test::CommitDelegate;
using ombrix::test::RunTool;
using ombrix::test::RunToolLine;
using ombrix::test::SettingsTest;

// The size is cut to two decimals before it is turned into bytes, and the bytes are cut again. For
// 1.999 GB that gives 1.99 GB, or 2136746229.76 bytes, stored as 2136746229. Likewise 0.1 GB is
// 107374182.4 bytes and loses its fraction.
TEST(DuiVMDiskOperationTest, CommittedCapacitiesTruncateToHundredths)
{
    struct Case {
        double gb;
        uint64 bytes;
    } cases[] = {{20.0, 21474836480ull},
                 {2.5, 2684354560ull},
                 {1.999, 2136746229ull},
                 {0.1, 107374182ull},
                 {950.0, 1020054732800ull}};
    for (const Case &c : cases) {
        EXPECT_EQ(c.bytes, DUIVMDiskCommittedCapacity(c.gb)) << c.gb;
    }
}

TEST(DuiVMDiskOperationTest, DecisionsOfTheStates)
{
    // The two flags contribute independently: starting from 2, the first adds 1 and the second
    // adds 5, so both together give 8.
    EXPECT_EQ(8, DUIVMDiskCreateType(true, true));
    EXPECT_EQ(3, DUIVMDiskCreateType(true, false));
    EXPECT_EQ(7, DUIVMDiskCreateType(false, true));
    EXPECT_EQ(2, DUIVMDiskCreateType(false, false));

    // A disk that does not exist yet starts in state 5 for both operations tried. For an existing
    // one the operation decides: 0 stays at state 0, 2 is the only one to give 7, and 1, 3 and 4
    // share state 6.
    struct Start {
        bool exists;
        int operation;
        int state;
    } starts[] = {{false, 0, 5}, {false, 2, 5}, {true, 0, 0}, {true, 1, 6},
                  {true, 2, 7},  {true, 3, 6},  {true, 4, 6}};
    for (const Start &s : starts) {
        EXPECT_EQ(s.state, DUIVMDiskInitialState(s.exists, s.operation))
            << s.exists << " " << s.operation;
    }

    const int64 gb = 1ll << 30;
    // The flags before each size describe the layout on that side, and the third one says that the
    // disk is empty. Growing from 10 to 20 GB in the same layout needs no conversion, while a
    // change of either layout flag does, even for an empty disk whose size stays the same.
    EXPECT_FALSE(DUIVMDiskNeedsMigrate(true, false, false, 10 * gb, true, false, 20 * gb));
    EXPECT_TRUE(DUIVMDiskNeedsMigrate(true, false, false, 10 * gb, false, false, 20 * gb));
    EXPECT_TRUE(DUIVMDiskNeedsMigrate(false, false, true, 10 * gb, false, true, 10 * gb));
    // An empty disk that gets smaller is re-created in the new layout, not converted.
    EXPECT_FALSE(DUIVMDiskNeedsMigrate(false, false, true, 20 * gb, true, false, 10 * gb));

    // Growing never depends on the last argument, but getting smaller does: 20 to 10 GB re-creates
    // an empty disk and keeps one with data. An equal size keeps the file even when the disk is
    // empty, so nothing is re-created without need.
    EXPECT_EQ(DUIVMDiskSizeGrow, DUIVMDiskSizeActionFor(10 * gb, 20 * gb, false));
    EXPECT_EQ(DUIVMDiskSizeRecreate, DUIVMDiskSizeActionFor(20 * gb, 10 * gb, true));
    EXPECT_EQ(DUIVMDiskSizeKeep, DUIVMDiskSizeActionFor(20 * gb, 10 * gb, false));
    EXPECT_EQ(DUIVMDiskSizeKeep, DUIVMDiskSizeActionFor(20 * gb, 20 * gb, true));

    const int64 needed = 5 * gb;
    // 41943040 is 40 * 1024 * 1024. The limit belongs to mode 1, and mode 2 starts one byte above
    // it.
    EXPECT_EQ(1, DUIVMDiskShrinkMode(needed + 41943040, needed)) << "exactly 40 MiB more";
    EXPECT_EQ(2, DUIVMDiskShrinkMode(needed + 41943041, needed));
    EXPECT_EQ(1, DUIVMDiskShrinkMode(0, needed));

    // A total of 0 has to be caught before the division.
    EXPECT_EQ(100, DUIVMDiskCopyPercent(0, 0)) << "an empty copy is complete";
    EXPECT_EQ(50, DUIVMDiskCopyPercent(1, 2));
    EXPECT_EQ(100, DUIVMDiskCopyPercent(7, 7));
    // Multiplying 2^62 by 100 first would not fit into 64 bits. The exact result is 33.3 percent,
    // which is cut to 33.
    EXPECT_EQ(33, DUIVMDiskCopyPercent(1ull << 62, 3ull << 62)) << "no overflow";
}

// The extension decides without regard to case, and only the last one counts: "base.vhd.vmdk" is
// an ordinary parent. A name without a dot, such as "vhd" or "novhd", has no extension at all. A
// foreign extension on the disk itself gives kind 2 even without a parent.
TEST(DuiVMDiskKindTest, ParentsAndForeignFormats)
{
    struct Case {
        const char *path;
        const char *parent;
        int kind;
    } cases[] = {{"a.vmdk", nullptr, 0},
                 {"a.vmdk", "base.vmdk", 1},
                 {"a.vmdk", "base.vhd", 2},
                 {"a.vmdk", "BASE.VHDP", 2},
                 {"a.vmdk", "dir.vhd/base.hdd", 2},
                 {"a.vmdk", "base.vhd.vmdk", 1},
                 {"a.VHD", nullptr, 2},
                 {"vhd", nullptr, 0},
                 {"a.vmdk", "novhd", 1}};
    for (const Case &c : cases) {
        EXPECT_EQ(c.kind, DUIVMDeviceHardDiskKind(c.path, c.parent))
            << c.path << " " << (c.parent ? c.parent : "(none)");
    }
    // Starts as true so that the check below proves the call writes its answer even for a null
    // path.
    bool thirdParty = true;
    EXPECT_FALSE(DUIVMDeviceHardDiskIsCOWDisk(nullptr, &thirdParty));
    EXPECT_FALSE(thirdParty);
}

// A progress delegate that answers each percent with go (and counts them).
class CopyDelegate : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        // Built once on first use and shared by the instances. The table ties the selector to the
        // function; in "@@:@" the first character says that the method returns an object, the last
        // that it takes one.
        static const NSClassInfo info(
            "DuiHardDiskCopyDelegate", &NSObject::Class(),
            {{"updateProgress:", "@@:@", [](id self, NSInvocation &inv) {
                  auto *d = static_cast<CopyDelegate *>(self);
                  // Anything but a number leaves percent null and records -1, so a wrong argument
                  // shows up in the test's comparison instead of crashing.
                  auto *percent = dynamic_cast<NSNumber *>(inv.arguments()[0].object);
                  d->last = percent != nullptr ? percent->intValue() : -1;
                  d->calls++;
                  // The answer has to be a boxed boolean, because the method is declared to return
                  // an object.
                  return NSArgument::Object(NSNumber::numberWithBool(d->go));
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    bool go = true;
    int calls = 0;
    int last = -1;
};

// Keeps the names and the context of the one extents answer.
class ExtentsTarget : public NSObject, public DUITrackable {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "DuiHardDiskExtentsTarget", &NSObject::Class(),
            {{"extents:", "v@:@", [](id self, NSInvocation &inv) {
                  auto *t = static_cast<ExtentsTarget *>(self);
                  // The argument is an array of two entries, the names first and the caller's
                  // context second. Both casts tolerate a wrong type, which then leaves the name
                  // set unchanged.
                  auto *args = dynamic_cast<NSArray *>(inv.arguments()[0].object);
                  t->answers++;
                  auto *names =
                      dynamic_cast<NSArray *>(args != nullptr ? args->objectAtIndex(0) : nullptr);
                  for (CFIndex i = 0; names && i < names->count(); i++) {
                      // A set takes the names, so tests compare which files are reported and not
                      // their sequence.
                      t->names.insert(names->objectAtIndex(i)->description());
                  }
                  t->hasContext = args != nullptr && args->count() == 2;
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    DUITrackableProxy *trackableProxy() override { return DUITrackableProxyGet(this, &proxy); }
    void invalidateTrackableProxy() override { DUITrackableProxyInvalidate(&proxy); }
    // Whoever still holds the tracking proxy must stop reaching this object before its memory goes
    // away.
    ~ExtentsTarget() override { invalidateTrackableProxy(); }

    int answers = 0;
    bool hasContext = false;
    std::set<std::string> names;

private:
    DUITrackableProxySlot proxy;
};

class DuiVMDeviceHardDiskProxyTest : public SettingsTest {
protected:
    std::string Folder() { return home.dir().file("Virtual Machines/vm1.ombrixvm"); }
    std::string Outside() { return home.dir().file("elsewhere"); }
    // The bundle's disk replaced by a qemu-img disk of that size and subformat.
    void MakeDisk(const std::string &path, const std::string &size,
                  const std::string &subformat = "monolithicSparse")
    {
        // The path stands in single quotes because the folder names contain blanks. qemu-img
        // replaces a file already at that path, so tests call this before they build the item that
        // reads it.
        RunTool("qemu-img create -q -f vmdk -o subformat=" + subformat + " '" + path + "' " + size);
    }
    std::string Info(const std::string &path, const std::string &field)
    {
        // The field is a Python expression evaluated on the parsed output, held in d. Its keys
        // need double quotes, since the script itself is passed in single quotes.
        return RunToolLine("qemu-img info --output=json '" + path +
                           "' | python3 -c "
                           "'import json,sys; d=json.load(sys.stdin); print(" +
                           field + ")'");
    }
    std::string VirtualSize(const std::string &path) { return Info(path, "d[\"virtual-size\"]"); }
    std::string CreateType(const std::string &path)
    {
        return Info(path, "d[\"format-specific\"][\"data\"][\"create-type\"]");
    }
    void ExpectClean(const std::string &path)
    {
        std::string out;
        // qemu-img check ends with a non-zero status for errors and for leaked clusters alike; its
        // output is collected only for the failure message.
        EXPECT_EQ(0, ombrix::test::RunCommand("qemu-img check -q '" + path + "' 2>&1", &out))
            << out;
    }
    // The item of the bundle's disk once its file's size is known.
    DUIVMDeviceHardDiskProxy *Disk()
    {
        auto *disk = Make<DUIVMDeviceHardDiskProxy>(vm, "ide0:0", "Hard Disk", 4, true);
        disk->autorelease();
        // The size arrives some time after the item is made. Tests compare and edit sizes at once,
        // so they must not get the item earlier.
        EXPECT_TRUE(RunUntil([&] { return disk->interimSizeGB() > 0; })) << "no size";
        return disk;
    }
    // Commits and waits for the outcome; true for done.
    bool Commit(DUIVMDeviceHardDiskProxy *disk, id *abortContext = nullptr)
    {
        // The delegate writes to these two locals through pointers. They stay valid for as long as
        // this method waits, which is why the delegate is released only after both waits.
        int dones = 0, aborts = 0;
        auto *delegate = new CommitDelegate(&dones, &aborts);
        EXPECT_TRUE(disk->commitWithTarget(delegate, CommitDelegate::Done(),
                                           CommitDelegate::Aborted(),
                                           NSMutableDictionary::dictionary()));
        EXPECT_TRUE(RunUntil([&] { return dones + aborts > 0; })) << "no answer";
        // The answer can come while the operation is still winding down. Waiting for its end as
        // well lets callers look at the files and edit the item again straight away.
        EXPECT_TRUE(RunUntil([&] { return !disk->isDiskOperationRunning(); }));
        // The context is retained because releasing the delegate may take its own reference along.
        // A caller that asks for it has to release it.
        if (abortContext != nullptr) {
            *abortContext = NSRetain(delegate->context);
        }
        delegate->release();
        // Exactly one answer is demanded: a done sent twice, or followed by an abort, counts as a
        // failure.
        return dones == 1 && aborts == 0;
    }
    // A missing context, one that is no dictionary and one without an error all give "(none)", so
    // the text can be used in failure messages unconditionally.
    static std::string AbortText(id context)
    {
        auto *info = dynamic_cast<NSDictionary *>(context);
        auto *error = info != nullptr
                          ? dynamic_cast<NSError *>(info->objectForKey(DUICBInfoAbortError))
                          : nullptr;
        return error != nullptr ? error->domain() + ": " + error->localizedDescription() : "(none)";
    }
    // While this is on, several setters can be applied as one change instead of being committed
    // one by one. The switch does not belong to an item, so each Hold needs its Release; the tests
    // let go before they commit.
    void Hold() { DUISetAutocommitDisabled(true); }
    void Release() { DUISetAutocommitDisabled(false); }
};

// A new disk of 2.5 GB is created at that size on the free bus, clean, and named in the ".rux".
TEST_F(DuiVMDeviceHardDiskProxyTest, ANewDiskIsCreatedAtItsSize)
{
    Open();
    Hold();
    DUIVMDeviceHardDiskProxy *disk = DUIVMDeviceHardDiskProxy::addedHardDiskWithEditableFactory(vm);
    ASSERT_NE(nullptr, disk);
    EXPECT_EQ(Folder() + "/Virtual Disk.vmdk", TextOrNil(disk->defaultFilename()));
    EXPECT_EQ("Virtual Disk.vmdk", TextOrNil(disk->fileBackend()))
        << "stored relative to the bundle";
    EXPECT_TRUE(disk->isSplitIntoMultipleFiles());
    EXPECT_DOUBLE_EQ(20.0, disk->interimSizeGB());
    EXPECT_EQ("ide1:0", TextOrNil(disk->key())) << "ide0 holds the disk and the CD/DVD drive";
    EXPECT_TRUE(disk->isEditableProperty("size"));
    EXPECT_TRUE(disk->isEditableProperty("fileBackend"));
    // 2.5 GB is 2684354560 bytes, the size qemu-img has to report for the file after the commit.
    disk->setInterimSizeGB(2.5);
    disk->setSplitIntoMultipleFiles(false);
    EXPECT_TRUE(disk->isEditableProperty("writeCaching"));
    EXPECT_TRUE(disk->isEditableProperty("mode"));
    // The file stores the opposite sense: caching switched off becomes writeThrough = "TRUE".
    disk->setWriteCaching(false);
    // This value is written as "independent-persistent", as checked after the commit.
    disk->setMode(4);
    Release();
    ombrix::test::RuxEntries before = Rux();
    ASSERT_TRUE(Commit(disk));
    std::set<std::string> keys = ombrix::test::DiffRux(before, Rux()).Keys();
    // The full set is compared, so an additional entry written for the new disk, or a change to
    // another device, would fail as well.
    EXPECT_EQ((std::set<std::string>{"ide1:0.fileName", "ide1:0.present", "ide1:0.mode",
                                     "ide1:0.writeThrough"}),
              keys);
    EXPECT_EQ("independent-persistent", Rux()["ide1:0.mode"]);
    EXPECT_EQ("TRUE", Rux()["ide1:0.writeThrough"]);
    std::string file = Folder() + "/Virtual Disk.vmdk";
    EXPECT_EQ("2684354560", VirtualSize(file));
    EXPECT_EQ("monolithicSparse", CreateType(file));
    ExpectClean(file);
    EXPECT_EQ("Virtual Disk.vmdk", Rux()["ide1:0.fileName"]);
    EXPECT_EQ("TRUE", Rux()["ide1:0.present"]);
    // The first name is taken now, so the suggestion moves on to the next number.
    EXPECT_EQ(Folder() + "/Virtual Disk 2.vmdk", TextOrNil(disk->defaultFilename()));
}

// 10 GB grown to 20 in place; a layout change converts the file first.
TEST_F(DuiVMDeviceHardDiskProxyTest, AnExistingDiskGrowsAndChangesLayout)
{
    Open();
    std::string file = Folder() + "/vm1.vmdk";
    // Written before the item is built, so that it reads 10 GB and the single-file layout as its
    // starting point.
    MakeDisk(file, "10G");
    DUIVMDeviceHardDiskProxy *disk = Disk();
    EXPECT_DOUBLE_EQ(10.0, disk->interimSizeGB());
    Hold();
    disk->setInterimSizeGB(20.0);
    // Combined with the new size, this makes the commit do two steps on one file: the conversion
    // to the split layout, then the growth to 20 * 2^30 = 21474836480 bytes.
    disk->setSplitIntoMultipleFiles(true);
    Release();
    ASSERT_TRUE(Commit(disk));
    EXPECT_EQ("21474836480", VirtualSize(file));
    EXPECT_EQ("twoGbMaxExtentSparse", CreateType(file));
    ExpectClean(file);
}

// An empty disk made smaller is re-created; one holding data keeps its size.
TEST_F(DuiVMDeviceHardDiskProxyTest, ASmallerSizeRecreatesOnlyAnEmptyDisk)
{
    Open();
    std::string file = Folder() + "/vm1.vmdk";
    // Made by the disk library, which records that nothing has been written to it.
    unlink(file.c_str());
    // The capacity is counted in sectors. With 512 bytes each, 2^21 of them make 1 GB, so 20 << 21
    // stands for 20 GB.
    DiskLibCreateParam param =
        TestCreateParam(DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, file, 20ull << 21);
    ASSERT_EQ((DiskLibError)DISKLIB_SUCCESS, DiskLib_Create(&param, NULL, NULL));
    DUIVMDeviceHardDiskProxy *disk = Disk();
    // Written as a float on purpose: 0.1f widened to double differs from the double 0.1 by more
    // than this comparison allows.
    EXPECT_DOUBLE_EQ(0.1f, disk->minimumSizeGB()) << "nothing written yet";
    Hold();
    disk->setInterimSizeGB(10.0);
    Release();
    ASSERT_TRUE(Commit(disk));
    EXPECT_EQ("10737418240", VirtualSize(file));
    ExpectClean(file);

    MakeDisk(file, "20G");
    // 64 KB of non-zero data are enough for the disk to count as used.
    RunTool("qemu-io -f vmdk -c 'write -P 0x5a 0 64k' '" + file + "' > /dev/null");
    DUIVMDeviceHardDiskProxy *full = Disk();
    EXPECT_DOUBLE_EQ(20.0, full->minimumSizeGB()) << "a disk with data only grows";
    Hold();
    full->setInterimSizeGB(10.0);
    Release();
    // The smaller size is not an error. The commit ends normally and the file simply stays at 20
    // GB, which matches the keep decision for a disk with data.
    ASSERT_TRUE(Commit(full));
    EXPECT_EQ("21474836480", VirtualSize(file));
    ExpectClean(file);
}

// A copy leaves the source; a move on the same volume renames it; the item names the result.
TEST_F(DuiVMDeviceHardDiskProxyTest, CopiesAndMovesIntoTheBundle)
{
    Open();
    // The sources lie beside the bundle, so a file operation is really needed to bring them in.
    mkdir(Outside().c_str(), 0755);
    struct Case {
        int operation;
        const char *name;
        bool sourceStays;
    } cases[] = {{DUIVMHardDiskFileCopy, "copied.vmdk", true},
                 {DUIVMHardDiskFileMove, "moved.vmdk", false}};
    for (const Case &c : cases) {
        std::string source = Outside() + "/" + c.name;
        MakeDisk(source, "8M");
        RunTool("qemu-io -f vmdk -c 'write -P 0x33 4096 8k' '" + source + "' > /dev/null");
        // The reference is taken before the commit because a move leaves no source to compare
        // with.
        RunTool("cp '" + source + "' '" + Outside() + "/reference.vmdk'");
        // In the second round this item already names copied.vmdk, the result of the first one.
        DUIVMDeviceHardDiskProxy *disk = Disk();
        auto *progress = new CopyDelegate;
        Hold();
        disk->setFileBackend(String(source), c.operation, progress);
        Release();
        EXPECT_EQ(c.operation, disk->scheduledFileOperation());
        ombrix::test::RuxEntries before = Rux();
        ASSERT_TRUE(Commit(disk)) << c.operation;
        // The disk stays on its node and only its file name changes. The entry is relative, as the
        // new file lies in the bundle.
        EXPECT_EQ((std::set<std::string>{"ide0:0.fileName"}),
                  ombrix::test::DiffRux(before, Rux()).Keys())
            << c.operation;
        std::string copy = Folder() + "/" + c.name;
        EXPECT_EQ(copy, disk->absolutePath()) << c.operation;
        RunTool("qemu-img compare -q '" + Outside() + "/reference.vmdk' '" + copy + "'");
        ExpectClean(copy);
        struct stat st;
        EXPECT_EQ(c.sourceStays, stat(source.c_str(), &st) == 0) << c.operation;
        EXPECT_EQ(c.name, Rux()["ide0:0.fileName"]) << c.operation;
        // A rename transfers no data, so percentages are demanded only of the copy, which must
        // have ended at 100.
        if (c.operation == DUIVMHardDiskFileCopy) {
            EXPECT_GT(progress->calls, 0);
            EXPECT_EQ(100, progress->last);
        }
        progress->release();
        // Clears the source that a copy leaves behind. After a move the file is already gone and
        // the failing call is ignored.
        unlink(source.c_str());
    }
}

// A copy of a delta disk consolidates it; a move of one copies and deletes the source only after
// the copy has ended.
TEST_F(DuiVMDeviceHardDiskProxyTest, ADeltaDiskIsCopiedWholeAndAMoveDeletesItAfter)
{
    Open();
    mkdir(Outside().c_str(), 0755);
    std::string base = Outside() + "/base.vmdk";
    std::string child = Outside() + "/child.vmdk";
    MakeDisk(base, "8M");
    RunTool("qemu-io -f vmdk -c 'write -P 0x11 0 4k' '" + base + "' > /dev/null");
    RunTool("qemu-img create -q -f vmdk -b '" + base + "' -F vmdk '" + child + "'");
    // The two patterns lie at different offsets, 0 in the parent and 8192 in the child. Reading
    // both from the result shows that it was put together from the whole chain.
    RunTool("qemu-io -f vmdk -c 'write -P 0x22 8192 4k' '" + child + "' > /dev/null");
    bool thirdParty = true;
    EXPECT_TRUE(DUIVMDeviceHardDiskIsCOWDisk(String(child), &thirdParty));
    EXPECT_FALSE(thirdParty);
    // The second argument may be null when the caller does not care whether the format is foreign.
    EXPECT_FALSE(DUIVMDeviceHardDiskIsCOWDisk(String(base), nullptr));

    DUIVMDeviceHardDiskProxy *disk = Disk();
    Hold();
    disk->setFileBackend(String(child), DUIVMHardDiskFileMove, nullptr);
    Release();
    // The item replaces the requested move by a variant of its own. Renaming the child would leave
    // it dependent on a parent outside the bundle.
    EXPECT_EQ(DUIVMHardDiskFileMoveByCopy, disk->scheduledFileOperation());
    ASSERT_TRUE(Commit(disk));
    std::string copy = Folder() + "/child.vmdk";
    EXPECT_FALSE(DUIVMDeviceHardDiskIsCOWDisk(String(copy), nullptr)) << "the copy stands alone";
    struct stat st;
    EXPECT_NE(0, stat(child.c_str(), &st)) << "the moved source is gone";
    EXPECT_EQ(0, stat(base.c_str(), &st)) << "its parent stays";
    ExpectClean(copy);
    // Both the parent's and the child's data are in the copy.
    EXPECT_EQ("",
              RunToolLine("qemu-io -f vmdk -r -c 'read -P 0x11 0 4k' -c 'read -P 0x22 8192 4k' '" +
                          copy + "' | grep -i 'fail\\|error' || true"));
}

// The files of a split disk, the disk itself first; an unreadable disk gives only its own path.
TEST_F(DuiVMDeviceHardDiskProxyTest, TheExtentsOfADisk)
{
    mkdir(Outside().c_str(), 0755);
    std::string split = Outside() + "/split.vmdk";
    // At no more than 2 GB per extent, 5 GB need three files: 2, 2 and 1 GB. Together with the
    // descriptor that makes four names.
    MakeDisk(split, "5G", "twoGbMaxExtentSparse");
    auto *target = new ExtentsTarget;
    DUIVMDeviceHardDiskExtentsOfDisk(String(split), target, sel_registerName("extents:"),
                                     NSString::stringWithUTF8String("context"));
    // The answer is there as soon as the call returns, so no waiting is needed here.
    EXPECT_EQ(1, target->answers);
    EXPECT_TRUE(target->hasContext);
    EXPECT_EQ(
        (std::set<std::string>{split, Outside() + "/split-s001.vmdk",
                               Outside() + "/split-s002.vmdk", Outside() + "/split-s003.vmdk"}),
        target->names);
    // The set collects over several answers and has to be emptied, while the counter runs on and
    // reaches 2 below.
    target->names.clear();
    DUIVMDeviceHardDiskExtentsOfDisk(String(Outside() + "/missing.vmdk"), target,
                                     sel_registerName("extents:"), nullptr);
    EXPECT_EQ(2, target->answers);
    EXPECT_EQ((std::set<std::string>{Outside() + "/missing.vmdk"}), target->names);
    target->release();
}

// A delta disk chosen for a new disk warns that it is copied whole and that its settings are
// fixed until clean-up; the copy is its own, consolidated.
TEST_F(DuiVMDeviceHardDiskProxyTest, ADeltaDiskForANewDiskWarns)
{
    Open();
    mkdir(Outside().c_str(), 0755);
    std::string base = Outside() + "/base.vmdk";
    std::string child = Outside() + "/child.vmdk";
    MakeDisk(base, "8M");
    RunTool("qemu-img create -q -f vmdk -b '" + base + "' -F vmdk '" + child + "'");
    Hold();
    DUIVMDeviceHardDiskProxy *disk = DUIVMDeviceHardDiskProxy::addedHardDiskWithEditableFactory(vm);
    ASSERT_NE(nullptr, disk);
    disk->setFileBackend(String(child), DUIVMHardDiskFileCopy, nullptr);
    // As with the move, the item notices the parent and schedules a different operation from the
    // one requested. The warnings checked below belong to this state.
    EXPECT_EQ(DUIVMHardDiskFileCopyDelta, disk->scheduledFileOperation());
    EXPECT_EQ(child, TextOrNil(disk->fileBackend())) << "outside the bundle: stored absolute";
    EXPECT_EQ(
        "The disk you have selected is a snapshot.  It will be copied and consolidated "
        "before it is added to this VM.\n\nThese settings cannot be changed while disk "
        "cleanup is recommended. To make these changes, first click the Clean Up Disk "
        "button.",
        TextOrNil(disk->warnings()));
    NSMutableArray *errors = nullptr;
    EXPECT_TRUE(disk->validate(&errors)) << "the library opens it with its parent";
    Release();
    ASSERT_TRUE(Commit(disk));
    // The stored name switches from the absolute source path to the copy inside the bundle, on the
    // node a new disk gets.
    EXPECT_EQ("child.vmdk", Rux()["ide1:0.fileName"]);
    EXPECT_FALSE(DUIVMDeviceHardDiskIsCOWDisk(String(Folder() + "/child.vmdk"), nullptr));
    struct stat st;
    EXPECT_EQ(0, stat(child.c_str(), &st)) << "a copy leaves the source";
}

// The answer of the delta-disk test follows the file, not the path: a disk replaced in place is
// read again.
TEST_F(DuiVMDeviceHardDiskProxyTest, TheDeltaAnswerFollowsTheFileAtThePath)
{
    mkdir(Outside().c_str(), 0755);
    std::string base = Outside() + "/base.vmdk";
    std::string disk = Outside() + "/disk.vmdk";
    MakeDisk(base, "4M");
    RunTool("qemu-img create -q -f vmdk -b '" + base + "' -F vmdk '" + disk + "'");
    EXPECT_TRUE(DUIVMDeviceHardDiskIsCOWDisk(String(disk), nullptr));
    // The consolidated file is written under another name and then moved over the old one, so the
    // path stays the same while the file behind it is a different one. An answer remembered by
    // path alone would still say delta disk.
    RunTool("qemu-img convert -O vmdk '" + disk + "' '" + disk + ".new' && mv '" + disk +
            ".new' '" + disk + "'");
    EXPECT_FALSE(DUIVMDeviceHardDiskIsCOWDisk(String(disk), nullptr)) << "consolidated";
    // A file the library cannot read is no delta disk, unless its name says it is foreign.
    home.dir().write("elsewhere/broken.vmdk", "# Disk DescriptorFile\nparentCID=");
    // The descriptor breaks off after its second line, so the library cannot open it. That counts
    // as "no" here and as an invalid disk in the next check.
    EXPECT_FALSE(DUIVMDeviceHardDiskIsCOWDisk(String(Outside() + "/broken.vmdk"), nullptr));
    EXPECT_FALSE(DUIVMDeviceHardDiskIsValidDisk(String(Outside() + "/broken.vmdk")));
    // Eight bytes are no usable disk. The name alone, in capitals, has to give both a positive
    // answer and the foreign flag.
    home.dir().write("elsewhere/OLD.VHD", "conectix");
    bool thirdParty = false;
    EXPECT_TRUE(DUIVMDeviceHardDiskIsCOWDisk(String(Outside() + "/OLD.VHD"), &thirdParty));
    EXPECT_TRUE(thirdParty);
    EXPECT_TRUE(DUIVMDeviceHardDiskIsValidDisk(String(base)));
}

// A progress delegate that answers NO ends the copy: the abort carries the disk library's error,
// nothing is committed, the source stays and the item can be edited again.
TEST_F(DuiVMDeviceHardDiskProxyTest, CancellingACopyEndsIt)
{
    Open();
    mkdir(Outside().c_str(), 0755);
    std::string source = Outside() + "/big.vmdk";
    MakeDisk(source, "64M");
    // Gives the copy 32 MB of real data to work through, so that the delegate is asked while there
    // is still something to stop.
    RunTool("qemu-io -f vmdk -c 'write -P 0x44 0 32M' '" + source + "' > /dev/null");
    DUIVMDeviceHardDiskProxy *disk = Disk();
    auto *progress = new CopyDelegate;
    progress->go = false;
    Hold();
    disk->setFileBackend(String(source), DUIVMHardDiskFileCopy, progress);
    Release();
    // Remembered so that the comparison after the abort can show that the VM's settings were not
    // committed.
    int generation = Generation();
    id context = nullptr;
    EXPECT_FALSE(Commit(disk, &context));
    EXPECT_EQ(1, progress->calls) << "the first refusal stops it";
    // Only the domain and the separator are looked for, because the text after them comes from the
    // disk library.
    EXPECT_NE(std::string::npos,
              AbortText(context).find("com.ombrix.halvar.dui.devices.harddisk: "))
        << AbortText(context);
    // Balances the reference that Commit retained for the caller.
    NSRelease(context);
    EXPECT_EQ(generation, Generation());
    EXPECT_TRUE(disk->modifiable());
    struct stat st;
    EXPECT_EQ(0, stat(source.c_str(), &st));
    progress->release();
}

// A second commit while one runs is refused at once; the first one ends normally.
TEST_F(DuiVMDeviceHardDiskProxyTest, ASecondStartWhileOneRunsIsRefused)
{
    Open();
    std::string file = Folder() + "/vm1.vmdk";
    MakeDisk(file, "1G");
    DUIVMDeviceHardDiskProxy *disk = Disk();
    Hold();
    disk->setInterimSizeGB(2.0);
    Release();
    // The Commit helper waits for the end, but this test has to look at the item and the VM while
    // the operation runs. It therefore starts the commit itself and keeps separate counters for
    // the two callers.
    int dones = 0, aborts = 0;
    auto *first = new CommitDelegate(&dones, &aborts);
    ASSERT_TRUE(disk->commitWithTarget(first, CommitDelegate::Done(), CommitDelegate::Aborted(),
                                       NSMutableDictionary::dictionary()));
    EXPECT_TRUE(disk->isDiskOperationRunning());
    EXPECT_FALSE(disk->modifiable());
    EXPECT_TRUE(vm->busy()) << "power operations are held";
    int secondDones = 0, secondAborts = 0;
    auto *second = new CommitDelegate(&secondDones, &secondAborts);
    disk->commitWithTarget(second, CommitDelegate::Done(), CommitDelegate::Aborted(),
                           NSMutableDictionary::dictionary());
    // Checked without running the loop, so the refusal must be delivered before the call returns.
    EXPECT_EQ(1, secondAborts) << "refused at once";
    // The clean-up takes the abort selector before the done selector, the reverse of
    // commitWithTarget. Swapping them would count a refusal as a success.
    disk->cleanupDiskWithTarget(second, CommitDelegate::Aborted(), CommitDelegate::Done());
    // The counter adds up both refusals, the second commit and the clean-up.
    EXPECT_EQ(2, secondAborts);
    EXPECT_EQ(0, secondDones);
    ASSERT_TRUE(RunUntil([&] { return dones + aborts > 0; }));
    EXPECT_EQ(1, dones);
    EXPECT_EQ("2147483648", VirtualSize(file));
    // Editing is given back after the done message, not necessarily before it, so this has to be
    // waited for. The refused calls must not have added a hold of their own, or the VM would
    // remain busy.
    EXPECT_TRUE(RunUntil([&] { return disk->modifiable(); }));
    EXPECT_FALSE(vm->busy()) << "held once, let go once";
    first->release();
    second->release();
}

// Clean-up of a VM without snapshots compacts the disk and keeps its contents.
TEST_F(DuiVMDeviceHardDiskProxyTest, CleanUpCompactsTheDisk)
{
    Open();
    std::string file = Folder() + "/vm1.vmdk";
    MakeDisk(file, "64M");
    // The zeros take up room in the file without carrying information, which gives the compaction
    // something to drop. The 64 KB at 32 MB are the data that must survive.
    RunTool("qemu-io -f vmdk -c 'write -P 0 0 16M' -c 'write -P 0x66 32M 64k' '" + file +
            "' > /dev/null");
    RunTool("cp '" + file + "' '" + Folder() + "/reference.vmdk'");
    DUIVMDeviceHardDiskProxy *disk = Disk();
    EXPECT_EQ(DUIVMHardDiskCleanupCompact, disk->diskCleanupRecommendation());
    // Whether a clean-up is allowed is known only after a while, so the test waits for it before
    // it starts one.
    EXPECT_TRUE(RunUntil([&] { return disk->isEditableProperty("cleanup"); }));
    int dones = 0, aborts = 0;
    auto *delegate = new CommitDelegate(&dones, &aborts);
    disk->cleanupDiskWithTarget(delegate, CommitDelegate::Aborted(), CommitDelegate::Done());
    ASSERT_TRUE(RunUntil([&] { return dones + aborts > 0; }));
    EXPECT_EQ(1, dones) << AbortText(delegate->context);
    ExpectClean(file);
    // Compares what a guest would read, not the files byte by byte, as compaction is free to
    // rearrange the file.
    RunTool("qemu-img compare -q '" + Folder() + "/reference.vmdk' '" + file + "'");
    delegate->release();
}

TEST_F(DuiVMDeviceHardDiskProxyTest, ValidationOfNamesAndSizes)
{
    Open();
    DUIVMDeviceHardDiskProxy *disk = Disk();
    // The limits themselves are valid: 255 characters and 0.1 GB pass, while 256 characters and
    // 0.05 GB give an error. 2000 GB gives none, because the setter has already cut the value
    // before the validation sees it.
    struct Case {
        std::string name;
        double gb;
        std::set<std::string> errors;
    } cases[] = {
        {"vm1.vmdk", 10, {}},
        {"", 10, {"The hard disk file name cannot be empty."}},
        {std::string(255, 'n'), 10, {}},
        {std::string(256, 'n'), 10, {"The file name must be less than 255 characters."}},
        {"vm1.vmdk", 0.05, {"The size of the disk (0.05 GB) is too small or too large."}},
        {"vm1.vmdk", 0.1, {}},
        {"vm1.vmdk", 2000, {}},  // cut to 950
    };
    for (const Case &c : cases) {
        Hold();
        disk->setFileBackend(String(c.name));
        disk->setInterimSizeGB(c.gb);
        Release();
        // Starts as null in each round, so errors of an earlier case cannot be counted again.
        NSMutableArray *errors = nullptr;
        EXPECT_EQ(c.errors.empty(), disk->validate(&errors)) << c.name.size() << " " << c.gb;
        std::set<std::string> got;
        for (CFIndex i = 0; errors != nullptr && i < errors->count(); i++) {
            auto *error = static_cast<NSError *>(errors->objectAtIndex(i));
            EXPECT_EQ("com.ombrix.halvar.dui.devices.hardDisk", error->domain());
            EXPECT_EQ(-10, error->code());
            got.insert(error->localizedDescription());
        }
        EXPECT_EQ(c.errors, got) << c.name.size() << " " << c.gb;
    }
    EXPECT_DOUBLE_EQ(950.0, disk->interimSizeGB());
    // The last case has left its name and size pending in the item; they are dropped instead of
    // being saved.
    disk->discard();
}

// A size answered before the large-file query ends forces no split: the NO is only a default.
TEST_F(DuiVMDeviceHardDiskProxyTest, ASizeBeforeTheLargeFileAnswerKeepsTheLayout)
{
    Open();
    MakeDisk(Folder() + "/vm1.vmdk", "20G");
    // Built without the Disk helper, since its wait runs the loop and could let the answer about
    // large files in before the size is set.
    auto *disk = Make<DUIVMDeviceHardDiskProxy>(vm, "ide0:0", "Hard Disk", 4, true);
    disk->autorelease();
    Hold();
    disk->setInterimSizeGB(20.0);
    EXPECT_FALSE(disk->mustSplitDisk());
    EXPECT_FALSE(disk->isSplitIntoMultipleFiles());
    // The same two checks are repeated once the real answer is in, so neither the default nor its
    // replacement may switch the layout to split.
    EXPECT_TRUE(RunUntil([&] { return disk->hostSupportsLargeFiles(); }));
    EXPECT_FALSE(disk->mustSplitDisk());
    EXPECT_FALSE(disk->isSplitIntoMultipleFiles());
    Release();
    disk->discard();
}

// The size rules: splitting forced from 3.9 GB without large-file support, dirty only after a
// change of more than 1 MiB, and the derived texts.
TEST_F(DuiVMDeviceHardDiskProxyTest, SizeRulesAndDerivedValues)
{
    Open();
    DUIVMDeviceHardDiskProxy *disk = Disk();
    // The host's own answer has to be in first. If it came later, it would overwrite the false set
    // by hand below.
    EXPECT_TRUE(RunUntil([&] { return disk->hostSupportsLargeFiles(); }));
    Hold();
    disk->setSplitIntoMultipleFiles(false);
    disk->updateLargeFileSupport(false);
    // Just under the limit the layout remains a free choice. At exactly 3.9 GB the split is
    // forced, and the property is locked so that the user cannot undo it.
    disk->setInterimSizeGB(3.89);
    EXPECT_FALSE(disk->mustSplitDisk());
    EXPECT_FALSE(disk->isSplitIntoMultipleFiles());
    disk->setInterimSizeGB(3.9);
    EXPECT_TRUE(disk->mustSplitDisk());
    EXPECT_TRUE(disk->isSplitIntoMultipleFiles());
    EXPECT_FALSE(disk->isEditableProperty("splitIntoMultipleFiles"));
    disk->updateLargeFileSupport(true);
    // The compulsion is worked out from the current support, so it ends as soon as large files are
    // possible again, without a new size.
    EXPECT_FALSE(disk->mustSplitDisk());
    Release();
    disk->discard();

    DUIVMDeviceHardDiskProxy *fresh = Disk();
    auto *hd = fresh->deviceHardDisk();
    ASSERT_NE(nullptr, hd);
    EXPECT_FALSE(hd->IsDirty());
    // 0.0009 GB is about 0.92 MiB and stays below the threshold; the 0.01 GB added next is about
    // 10.24 MiB and exceeds it.
    fresh->setInterimSizeGB(fresh->interimSizeGB() + 0.0009);  // under 1 MiB
    EXPECT_FALSE(hd->IsDirty());
    Hold();
    fresh->setInterimSizeGB(fresh->interimSizeGB() + 0.01);
    Release();
    EXPECT_TRUE(hd->IsDirty());
    EXPECT_EQ("IDE Disk", TextOrNil(fresh->busTypeName()));
    EXPECT_EQ("ide0:0", TextOrNil(fresh->nodeName()));
    EXPECT_EQ("hardDisk", TextOrNil(fresh->imageName()));
    EXPECT_EQ("statusbar-harddisk", TextOrNil(fresh->statusBarImageName()));
    EXPECT_FALSE(fresh->isEditableProperty("hardwareVersion"));
    EXPECT_FALSE(fresh->isEditableProperty("busType")) << "not new";
    fresh->discard();
}

}  // namespace
