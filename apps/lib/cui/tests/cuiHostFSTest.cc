// The local host's file system through the host services' commands, on real files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "cuiHostFS.h"
#include "cuiHostFixture.h"
#include "cuiHostFSDUDO.h"
#include "cuiProgressMgr.h"
#include "cuiTestDb.h"
#include "dudoError.h"
#include "dudoSchema.h"
#include "logCapture.h"

namespace {

// The conversion goes through c_str(), so text after an embedded NUL byte would be dropped.
utf::string U(const std::string &s)
{
    return utf::string(s.c_str());
}

// Keeps what an abort slot was told, so a test can wait on it and read the reason afterwards.
// Nothing clears it: once called is set it stays set, and a later wait on the same object ends at
// once.
struct Abort {
    bool called = false;
    bool cancelled = false;
    std::string text;
    cui::AbortSlot Slot()
    {
        // The slot holds a pointer to this object, so the object has to outlive the command it was
        // handed to. A second abort would overwrite the first one's text.
        return [this](bool c, const cui::Error &e) {
            called = true;
            cancelled = c;
            text = e.what();
        };
    }
};

// Commands answer through slots while RunUntil turns the loop, so most tests wait for "result or
// abort" and then assert the result, printing abort.text as the reason. Waiting for the result
// alone would turn a refusal into a bare timeout with no explanation.
class CuiHostFSTest : public CuiHostModelTest {
protected:
    // The base SetUp comes first, because Local() and the home folder used here belong to the base
    // fixture. Each test works in its own "files" folder under that home.
    void SetUp() override
    {
        CuiHostModelTest::SetUp();
        fs = Local()->GetHostFS();
        dir = home.path() + "/files";
        ::mkdir(dir.c_str(), 0755);
    }
    void WriteFile(const std::string &path, const std::string &text)
    {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file, so its whole text is on disk before a command looks at it.
        std::ofstream(path) << text;
    }
    // Borrowed from the local host; the fixture does not delete it.
    cui::HostFS *fs = nullptr;
    std::string dir;
    Abort abort;
};

// There is no RunUntil here on purpose: done is checked straight after the call, so a Load that
// answered later from the loop would fail.
TEST_F(CuiHostFSTest, LoadIsDoneBeforeItReturns)
{
    bool done = false;
    fs->Load(abort.Slot(), [&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_FALSE(abort.called);
}

TEST_F(CuiHostFSTest, ListingGivesFilesAndDirectories)
{
    WriteFile(dir + "/a.rux", "x");
    ::mkdir((dir + "/sub").c_str(), 0755);
    // An optional tells "no answer yet" from "an answer with no entries"; testing the vector for
    // emptiness would wait forever on an empty folder.
    std::optional<std::vector<cui::DirEntry>> entries;
    fs->ListDir(
        U(dir), "*", [&](const std::vector<cui::DirEntry> &e) { entries = e; }, abort.Slot());
    ASSERT_TRUE(RunUntil([&] { return entries || abort.called; })) << abort.text;
    ASSERT_TRUE(entries) << abort.text;
    // Entries are looked up by name, so the test does not depend on the listing's order. The keys
    // are names relative to the listed folder, "a.rux" and not the full path.
    std::map<std::string, int> kinds;
    for (const cui::DirEntry &e : *entries) {
        kinds[e.path.c_str()] = e.kind;
    }
    EXPECT_EQ(cui::DirEntry::KIND_FILE, kinds["a.rux"]);
    EXPECT_EQ(cui::DirEntry::KIND_DIR, kinds["sub"]);
}

TEST_F(CuiHostFSTest, StatReportsTheFile)
{
    WriteFile(dir + "/five", "12345");
    std::optional<cui::StatInfo> info;
    fs->Stat(
        U(dir + "/five"), [&](const cui::StatInfo &s) { info = s; }, abort.Slot());
    ASSERT_TRUE(RunUntil([&] { return info || abort.called; }));
    ASSERT_TRUE(info) << abort.text;
    // Five characters were written without a newline, hence five bytes.
    EXPECT_EQ(5, info->size);
    EXPECT_TRUE(info->isReg);
    EXPECT_FALSE(info->isDir);
    struct stat st;
    ASSERT_EQ(0, ::stat((dir + "/five").c_str(), &st));
    // The expected time is read from the same file with stat(), in whole seconds, so no clock has
    // to be compared with the file system's.
    EXPECT_EQ(int64(st.st_mtime), info->mtime);
}

// A command that fails reports through the abort slot with cancelled false and a text to show. The
// cancelled flag is what lets a caller tell an error from a user's refusal.
TEST_F(CuiHostFSTest, AFailedCommandAbortsUncancelled)
{
    bool done = false;
    fs->Stat(
        U(dir + "/missing"), [&](const cui::StatInfo &) { done = true; }, abort.Slot());
    ASSERT_TRUE(RunUntil([&] { return done || abort.called; }));
    EXPECT_FALSE(done);
    EXPECT_TRUE(abort.called);
    EXPECT_FALSE(abort.cancelled);
    EXPECT_FALSE(abort.text.empty());
}

TEST_F(CuiHostFSTest, FreeSpaceAndParsedName)
{
    std::optional<std::pair<int64, bool>> space;
    fs->GetFreeSpace(U(dir), abort.Slot(), [&](int64 free, bool large) { space = {free, large}; });
    ASSERT_TRUE(RunUntil([&] { return space || abort.called; }));
    ASSERT_TRUE(space) << abort.text;
    EXPECT_GT(space->first, 0);

    std::optional<std::vector<std::string>> parts;
    fs->ParseFileName(
        U(dir + "/disk.rxdk"),
        [&](const utf::string &d, const utf::string &b, const utf::string &s) {
            parts = std::vector<std::string>{d.c_str(), b.c_str(), s.c_str()};
        },
        abort.Slot());
    ASSERT_TRUE(RunUntil([&] { return parts || abort.called; }));
    ASSERT_TRUE(parts) << abort.text;
    // The second part is the bare name: "disk" from "disk.rxdk", with neither the folder nor the
    // extension.
    EXPECT_EQ("disk", (*parts)[1]);
}

// The last argument is a size in bytes, and the file has to have exactly that length: 1474560
// asked for, 1474560 in st_size.
TEST_F(CuiHostFSTest, FloppyHasTheAskedSize)
{
    bool done = false;
    fs->CreateFloppy(
        U(dir + "/a.flp"), abort.Slot(), [&] { done = true; }, 1474560);
    ASSERT_TRUE(RunUntil([&] { return done || abort.called; }));
    ASSERT_TRUE(done) << abort.text;
    struct stat st;
    ASSERT_EQ(0, ::stat((dir + "/a.flp").c_str(), &st));
    EXPECT_EQ(1474560, st.st_size);
}

TEST_F(CuiHostFSTest, DiskInfoOfARealDisk)
{
    // The shell's "command -v" returns non-zero when the tool is not on the path. The test is then
    // skipped instead of failing, since the disk it needs cannot be made.
    if (std::system("command -v qemu-img >/dev/null") != 0) {
        GTEST_SKIP() << "qemu-img is not installed";
    }
    std::string disk = dir + "/d.vmdk";
    ASSERT_EQ(0, std::system(("qemu-img create -q -f vmdk '" + disk + "' 1G").c_str()));
    std::optional<cui::FileDiskInfo> info;
    fs->GetDiskInfo(U(disk), nullptr, abort.Slot(), [&](const cui::DiskInfo *d) {
        // Kind 0 is what makes the downcast below valid. An ASSERT inside a lambda leaves just the
        // lambda, so with another kind info stays unset and the wait below fails as well.
        ASSERT_EQ(0, d->kind);
        // The record is copied out because the checks run after the callback has returned.
        info = *static_cast<const cui::FileDiskInfo *>(d);
    });
    ASSERT_TRUE(RunUntil([&] { return info || abort.called; }));
    ASSERT_TRUE(info) << abort.text;
    EXPECT_EQ(1, info->numLinks);
    // A disk without a parent is a chain of one: a single link and a single file.
    ASSERT_EQ(1u, info->filesInChain.size());
    EXPECT_FALSE(info->flat);
}

TEST_F(CuiHostFSTest, ADiskIsRenamedThenDeleted)
{
    if (std::system("command -v qemu-img >/dev/null") != 0) {
        GTEST_SKIP() << "qemu-img is not installed";
    }
    std::string disk = dir + "/old.vmdk", renamed = dir + "/new.vmdk";
    ASSERT_EQ(0, std::system(("qemu-img create -q -f vmdk '" + disk + "' 64M").c_str()));
    bool done = false;
    fs->RenameDisk(U(disk), U(renamed), nullptr, abort.Slot(), [&] { done = true; });
    ASSERT_TRUE(RunUntil([&] { return done || abort.called; }));
    ASSERT_TRUE(done) << abort.text;
    struct stat st;
    EXPECT_NE(0, ::stat(disk.c_str(), &st));
    ASSERT_EQ(0, ::stat(renamed.c_str(), &st));

    // Without this reset the flag left by the rename would end the next wait before the deletion
    // had answered.
    done = false;
    fs->UnlinkDisk(U(renamed), nullptr, abort.Slot(), [&] { done = true; });
    ASSERT_TRUE(RunUntil([&] { return done || abort.called; }));
    ASSERT_TRUE(done) << abort.text;
    // A failing stat() is the proof that the file has gone; the one after the rename showed that
    // it was there.
    EXPECT_NE(0, ::stat(renamed.c_str(), &st));
}

TEST_F(CuiHostFSTest, AGrowableDiskIsCreatedWithoutQueryOrProgress)
{
    int progresses = 0;
    // Counts every progress the host adds while the disk is made; the count is read after done, so
    // one added late in the job is caught too.
    Local()->GetProgressMgr()->progressAdded.connect([&](auto) { progresses++; });
    std::string disk = dir + "/grow.vmdk";
    bool done = false;
    fs->CreateDisk(
        U(disk), nullptr, 1, 1, 1024 * 1024 * 1024, false, false, 7, false, nullptr,
        [&] { done = true; }, abort.Slot(), true);
    ASSERT_TRUE(RunUntil([&] { return done || abort.called; }));
    ASSERT_TRUE(done) << abort.text;
    EXPECT_EQ(0, progresses);
    struct stat st;
    EXPECT_EQ(0, ::stat(disk.c_str(), &st));
}

TEST_F(CuiHostFSTest, APreallocatedDiskLargerThanTheFreeSpaceIsNotCreated)
{
    std::string disk = dir + "/flat.vmdk";
    bool done = false;
    // The cast comes before the shift because shifting a 32-bit int by 60 is undefined. The
    // result, 1152921504606846976, still fits a signed 64-bit integer and is more than a test
    // machine's disk has free.
    const int64 exabyte = int64(1) << 60;
    fs->CreateDisk(
        U(disk), nullptr, 0, 0, exabyte, true, true, 7, false, nullptr, [&] { done = true; },
        abort.Slot(), true);
    ASSERT_TRUE(RunUntil([&] { return done || abort.called; }));
    EXPECT_FALSE(done);
    // Lack of space is reported as an error, not as a cancellation, and the check below makes sure
    // that no partly made file stays behind.
    EXPECT_FALSE(abort.cancelled);
    EXPECT_NE(std::string::npos, abort.text.find("is not enough to create the specified disk"))
        << abort.text;
    struct stat st;
    EXPECT_NE(0, ::stat(disk.c_str(), &st));
}

// The counterpart of the two tests above: 1 MiB passes the check for free space, and the
// preallocated disk shows exactly one progress where the growable one showed none.
TEST_F(CuiHostFSTest, APreallocatedDiskThatFitsIsCreatedWithOneProgress)
{
    int progresses = 0;
    Local()->GetProgressMgr()->progressAdded.connect([&](auto) { progresses++; });
    std::string disk = dir + "/fits.vmdk";
    bool done = false;
    fs->CreateDisk(
        U(disk), nullptr, 0, 0, 1024 * 1024, true, true, 7, false, nullptr, [&] { done = true; },
        abort.Slot(), true);
    ASSERT_TRUE(RunUntil([&] { return done || abort.called; }));
    ASSERT_TRUE(done) << abort.text;
    EXPECT_EQ(1, progresses);
    struct stat st;
    EXPECT_EQ(0, ::stat(disk.c_str(), &st));
}

bool HaveQemuImg()
{
    return std::system("command -v qemu-img >/dev/null") == 0;
}

// The virtual size qemu-img reads from a disk, in bytes; -1 when it cannot.
int64 QemuVirtualSize(const std::string &disk)
{
    // The process id keeps test programs running side by side from overwriting each other's
    // output.
    std::string out = "/tmp/qemu-info-" + std::to_string(::getpid());
    if (std::system(("qemu-img info --output=json '" + disk + "' >" + out).c_str()) != 0) {
        return -1;
    }
    std::ifstream in(out);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function named json instead of reading the stream.
    std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(out.c_str());
    size_t at = json.find("\"virtual-size\":");
    // 15 is the length of the searched text, both quotes and the colon included, so atoll starts
    // right behind the colon and skips the blank before the digits.
    return at == std::string::npos ? -1 : std::atoll(json.c_str() + at + 15);
}

TEST_F(CuiHostFSTest, AClonedDiskHasTheSourcesSizeAndOneBlockingProgress)
{
    if (!HaveQemuImg()) {
        GTEST_SKIP() << "qemu-img is not installed";
    }
    // Holding the references keeps the progress objects usable for the checks on their text and
    // blocking state.
    std::vector<cui::progress::Progress::Ref> progresses;
    Local()->GetProgressMgr()->progressAdded.connect([&](auto p) { progresses.push_back(p); });
    std::string disk = dir + "/src.vmdk", clone = dir + "/copy.vmdk";
    ASSERT_EQ(0, std::system(("qemu-img create -q -f vmdk '" + disk + "' 64M").c_str()));

    std::optional<std::pair<int64, int64>> space;
    // The callback gives the space needed first and the free space second. Both are asked for
    // before the clone exists.
    fs->GetDiskSpaceForClone(U(disk), nullptr, 0, abort.Slot(), [&](int64 needed, int64 free) {
        space = {needed, free};
    });
    ASSERT_TRUE(RunUntil([&] { return space || abort.called; }));
    ASSERT_TRUE(space) << abort.text;
    EXPECT_GT(space->first, 0);
    EXPECT_GT(space->second, 0);

    bool done = false;
    fs->CloneDisk(
        U(disk), U(clone), nullptr, nullptr, abort.Slot(), [&] { done = true; }, true);
    // Checked before the loop runs again: the progress has to be added during the CloneDisk call
    // itself, not when the copy gets going.
    ASSERT_EQ(1u, progresses.size());
    EXPECT_TRUE(progresses[0]->IsBlocking());
    EXPECT_EQ("Copying Disk...", std::string(progresses[0]->GetText().c_str()));
    ASSERT_TRUE(RunUntil([&] { return done || abort.called; }));
    ASSERT_TRUE(done) << abort.text;
    // 64 << 20 is 67108864 bytes, the 64M given to qemu-img. An outside tool reads the clone, so
    // the size does not rest on the host services' own report.
    EXPECT_EQ(64 << 20, QemuVirtualSize(clone));
}

// The source is never made, so the clone has to abort as an error and leave no file at the
// destination.
TEST_F(CuiHostFSTest, ACloneOfAMissingDiskAborts)
{
    bool done = false;
    fs->CloneDisk(
        U(dir + "/none.vmdk"), U(dir + "/copy.vmdk"), nullptr, nullptr, abort.Slot(),
        [&] { done = true; }, false);
    ASSERT_TRUE(RunUntil([&] { return done || abort.called; }));
    EXPECT_FALSE(done);
    EXPECT_FALSE(abort.cancelled);
    struct stat st;
    EXPECT_NE(0, ::stat((dir + "/copy.vmdk").c_str(), &st));
}

TEST_F(CuiHostFSTest, AConvertedDiskNamesItsNewHardwareVersion)
{
    if (!HaveQemuImg()) {
        GTEST_SKIP() << "qemu-img is not installed";
    }
    std::string disk = dir + "/hw.vmdk";
    ASSERT_EQ(0, std::system(("qemu-img create -q -f vmdk '" + disk + "' 64M").c_str()));
    // Reads the version afresh on each call, through a new optional. It uses EXPECT because an
    // ASSERT returns no value and cannot be used in a lambda that returns an int; -1 stands for no
    // answer.
    auto readHwVersion = [&] {
        std::optional<int> hwVersion;
        fs->GetDiskInfo(U(disk), nullptr, abort.Slot(),
                        [&](const cui::DiskInfo *d) { hwVersion = d->hwVersion; });
        EXPECT_TRUE(RunUntil([&] { return hwVersion || abort.called; }));
        return hwVersion.value_or(-1);
    };
    // Makes sure the disk does not start at version 7; otherwise the check after the conversion
    // would pass even if nothing had been converted.
    ASSERT_NE(7, readHwVersion()) << abort.text;
    bool done = false;
    fs->ConvertHwVersion(
        U(disk), 7, nullptr, [&] { done = true; }, abort.Slot());
    ASSERT_TRUE(RunUntil([&] { return done || abort.called; }));
    ASSERT_TRUE(done) << abort.text;
    EXPECT_EQ(7, readHwVersion()) << abort.text;
    // The conversion must change the version and leave the disk's 64M capacity as it was.
    EXPECT_EQ(64 << 20, QemuVirtualSize(disk));
}

TEST_F(CuiHostFSTest, PartitionsOfAMissingDeviceAbort)
{
    bool done = false;
    fs->GetDiskPartitions(
        U(dir + "/no-such-device"), [&](const std::vector<cui::PartitionInfo> &) { done = true; },
        abort.Slot());
    ASSERT_TRUE(RunUntil([&] { return done || abort.called; }));
    EXPECT_FALSE(done);
    EXPECT_FALSE(abort.cancelled);
}

TEST_F(CuiHostFSTest, DisplayNameOfAConfigurationFile)
{
    WriteFile(dir + "/named.rux", "config.version = \"8\"\ndisplayName = \"Build box\"\n");
    WriteFile(dir + "/unnamed.rux", "config.version = \"8\"\n");
    struct Case {
        std::string path;
        const char *name;
        const char *warning;  // null: none
    } cases[] = {
        {dir + "/named.rux", "Build box", nullptr},
        {dir + "/unnamed.rux", "", nullptr},
        {"", "", "HostFS::GetConfigFileDisplayName: Invalid cfgPath."},
        {dir + "/missing.rux", "", "HostFS::GetConfigFileDisplayName: Failed to load dictionary."},
    };
    // The name is returned directly, so no loop is run. A case with a null warning must log
    // nothing under the function's name; the others must log their own text.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // A new capture for each case, so that a warning from an earlier one is not counted again.
        ombrix::test::LogCapture log;
        EXPECT_EQ(c.name, std::string(fs->GetConfigFileDisplayName(U(c.path)).c_str()));
        bool warned = log.text().find("HostFS::GetConfigFileDisplayName") != std::string::npos;
        EXPECT_EQ(c.warning != nullptr, warned) << log.text();
        if (c.warning != nullptr) {
            EXPECT_NE(std::string::npos, log.text().find(c.warning)) << log.text();
        }
    }
}

TEST_F(CuiHostFSTest, DeletingAVMsFilesRemovesThemAndAnnouncesIt)
{
    std::string vmDir = dir + "/vm1", cfg = vmDir + "/vm1.rux";
    ::mkdir(vmDir.c_str(), 0755);
    WriteFile(cfg, "config.version = \"8\"\ndisplayName = \"Old\"\n");
    // The signal and the done slot write to the same list, which is how the test sees their order:
    // first the deleted path, then "done".
    std::vector<std::string> events;
    fs->vmDeleted.connect([&](const utf::string &path) { events.push_back(path.c_str()); });
    fs->DeleteVMFiles(U(cfg), "", abort.Slot(), [&] { events.push_back("done"); });
    // This wait ends at the first event or an abort, so a refusal is reported with its text; the
    // next one waits for the second event.
    ASSERT_TRUE(RunUntil([&] { return !events.empty() || abort.called; }));
    ASSERT_FALSE(abort.called) << abort.text;
    ASSERT_TRUE(RunUntil([&] { return events.size() == 2; }));
    EXPECT_EQ((std::vector<std::string>{cfg, "done"}), events);
    struct stat st;
    EXPECT_NE(0, ::stat(cfg.c_str(), &st));
}

// The first size is the free space and the second the space needed. The boundary is inclusive:
// free space equal to the need passes and leaves the error text empty.
TEST(HostFSFreeSpaceTest, EqualSpaceIsEnoughAndOneByteLessIsNot)
{
    const int64 size = 1610612736;
    utf::string error;
    EXPECT_TRUE(cui::HostFSDUDO::HasSpaceFor(size, size, &error));
    EXPECT_TRUE(error.empty());
    EXPECT_FALSE(cui::HostFSDUDO::HasSpaceFor(size, size + 1, &error));
    // The message quotes the free amount, not the needed one: 1610612736 bytes is 1.5 times 1024
    // cubed, shown as 1.5 GB.
    EXPECT_EQ(
        "The current amount of free space on the hard disk (1.5 GB) is not enough to create "
        "the specified disk file. Please choose a different location or specify a smaller "
        "disk size.",
        std::string(error.c_str()));
    EXPECT_FALSE(cui::HostFSDUDO::HasSpaceFor(size - 1, size, &error));
}

// The host's tree without the host services: outputs written by hand, as a host could write them.
class DiskInfoReaderTest : public ::testing::Test {
protected:
    // The host's schema has to be declared before Element() makes a command under /host2. Tests
    // then start with one fresh command as their base and may switch to another.
    void SetUp() override
    {
        DudoSchemaDeclState decl;
        DudoSchemaStep_Init(&decl, db.db);
        DudoSchema_DeclareHost(&decl);
        UseBase(Element());
    }
    // A new command element of the host's disk commands, never run.
    std::string Element()
    {
        char key[256] = "";
        EXPECT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(db.peer, "/host2/#h/util/disk/cmd/##", key));
        // The code expects the key without a leading slash and with a trailing one, which is why
        // "op" is appended directly.
        std::string element = "/" + std::string(key);
        // Choosing the operation comes before anything is written to its output, which lies
        // beneath the chosen value at op/getDiskInfo/out/.
        EXPECT_EQ(DUDO_S_OK, db.Set(element + "op", "getDiskInfo"));
        return element + "op/getDiskInfo/out/";
    }
    // Set and Read both work from this base, so switching it moves the writing and the reading
    // together.
    void UseBase(const std::string &base) { kOut = base; }
    void Set(const std::string &rel, const std::string &value)
    {
        // A refused write marks the test as failed but returns from this helper alone; the test
        // itself runs on.
        ASSERT_EQ(DUDO_S_OK, db.Set(kOut + rel, value));
    }
    void AddChainFiles(int count)
    {
        for (int i = 0; i < count; i++) {
            // Elements count from 1 while the texts count from 0: a count of 3 writes #1 as f0, #2
            // as f1 and #3 as f2.
            Set("filesInChain/#" + std::to_string(i + 1) + "/file", "f" + std::to_string(i));
        }
    }
    // Runs the reader; the record is copied for the checks.
    void Read(const std::string &file)
    {
        // The lookup handed to the reader resolves names against the root's current path, so the
        // path must be set before the reader runs.
        db.root->SetCurrentPath(U(kOut));
        cui::HostFSDUDO::ReadDiskInfo([&](const utf::string &name) { return db.root[name]; },
                                      U(file), abort.Slot(),
                                      [&](const cui::DiskInfo *d) {
                                          kind = d->kind;
                                          // This copies just the part shared by both kinds, so
                                          // controller type and capacity can be checked for
                                          // either.
                                          common = *d;
                                          if (d->kind == 0) {
                                              fileInfo = *static_cast<const cui::FileDiskInfo *>(d);
                                          } else {
                                              device = *static_cast<const cui::DeviceDiskInfo *>(d);
                                          }
                                      });
    }
    std::string kOut;
    ombrix::test::CuiTestDb db;
    Abort abort;
    // Stays unset when the reader aborts, which lets a test tell a refusal from a record.
    std::optional<int> kind;
    cui::DiskInfo common;
    std::optional<cui::FileDiskInfo> fileInfo;
    std::optional<cui::DeviceDiskInfo> device;
};

// What is kept is the smaller of the count and the elements present, with a negative count taken
// as zero: a count of 1 with 3 present keeps 1, and 2147483647 with 2 present keeps 2. The count
// comes from the host's output, so it must not set the size of the list by itself.
TEST_F(DiskInfoReaderTest, TheChainKeepsOnlyPresentElementsUpToTheCount)
{
    struct Case {
        const char *numLinks;
        int present;
        size_t kept;
    } cases[] = {
        {"-1", 3, 0}, {"0", 2, 0}, {"1", 3, 1}, {"3", 3, 3}, {"2147483647", 2, 2}, {"5", 0, 0},
    };
    for (const Case &c : cases) {
        // Each case gets its own command element. With a shared one, the last case, which writes
        // no files, would still find those of the cases before it.
        UseBase(Element());
        Set("hostif", "file");
        Set("numLinks", c.numLinks);
        AddChainFiles(c.present);
        // Clears the previous case's record, so the assertion below cannot pass on an old one.
        fileInfo.reset();
        Read("/d.vmdk");
        ASSERT_TRUE(fileInfo) << c.numLinks << " " << abort.text;
        EXPECT_EQ(c.kept, fileInfo->filesInChain.size()) << c.numLinks;
        if (c.kept > 0) {
            EXPECT_EQ("f0", std::string(fileInfo->filesInChain[0].c_str()));
        }
    }
}

// No link count, chain or sizes are written for this kind. The reader fills them in: one link, the
// asked file as the whole chain, and -1 for both space figures.
TEST_F(DiskInfoReaderTest, OtherIsASingleFileDisk)
{
    Set("hostif", "other");
    Set("ctlrType", "scsi");
    Set("capacity", "2097152");
    Read("/vms/a/d.vmdk");
    ASSERT_TRUE(fileInfo) << abort.text;
    EXPECT_EQ(0, *kind);
    EXPECT_EQ(1, fileInfo->numLinks);
    ASSERT_EQ(1u, fileInfo->filesInChain.size());
    EXPECT_EQ("/vms/a/d.vmdk", std::string(fileInfo->filesInChain[0].c_str()));
    EXPECT_EQ(-1, fileInfo->freeSpace);
    EXPECT_EQ(-1, fileInfo->spaceUsed);
    EXPECT_TRUE(fileInfo->mono);
    EXPECT_FALSE(fileInfo->flat);
    // "scsi" reads as 1 here, and "ide" as 0 in the device test below.
    EXPECT_EQ(1, common.ctlrType);
    EXPECT_EQ(2097152, common.capacity);
}

TEST_F(DiskInfoReaderTest, AnUnknownKindAbortsNamingTheFile)
{
    // The schema refuses other words; a host that wrote no kind gives the same.
    ombrix::test::LogCapture log;
    Read("/vms/a/d.vmdk");
    // An unset kind shows that the result slot did not run beside the abort slot.
    EXPECT_FALSE(kind);
    EXPECT_TRUE(abort.called);
    EXPECT_FALSE(abort.cancelled);
    EXPECT_EQ("/vms/a/d.vmdk is not a valid virtual disk file.", abort.text);
    EXPECT_NE(std::string::npos, log.text().find("Unrecognized disk type:"));
}

TEST_F(DiskInfoReaderTest, DevicePartitionsAreNumberedFromOne)
{
    Set("hostif", "device");
    Set("hostif/device/hostdev", "/dev/sdb");
    Set("hostif/device/accessType", "partition");
    // The two partitions differ in their start, 100 and 200, so the start check at the end also
    // proves that the second element was read into the second place.
    for (int i = 1; i <= 2; i++) {
        std::string p = "hostif/device/accessType/partition/#" + std::to_string(i) + "/";
        Set(p + "accessible", "1");
        Set(p + "start", std::to_string(i * 100));
        Set(p + "size", "50");
        Set(p + "type", "83");
    }
    Set("ctlrType", "ide");
    Read("/dev/sdb");
    ASSERT_TRUE(device) << abort.text;
    EXPECT_EQ(1, *kind);
    EXPECT_EQ(0, common.ctlrType);
    EXPECT_EQ("/dev/sdb", std::string(device->hostdev.c_str()));
    ASSERT_EQ(2u, device->partitions.size());
    // No name is written above; the reader makes it from the element's number, which starts at 1
    // while the vector starts at 0.
    EXPECT_EQ("Partition 1", std::string(device->partitions[0].name.c_str()));
    EXPECT_EQ("Partition 2", std::string(device->partitions[1].name.c_str()));
    EXPECT_EQ(200, device->partitions[1].start);
}

}  // namespace
