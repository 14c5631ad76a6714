/*
 * Drives the built plug-in through a host object, from the selection handed in to the menu shown
 * and the application started. Most cases make bundles in a temporary folder, wrap their paths as
 * aliases, compare the menu as text and then choose a command id. Choosing relies on the paths
 * stored by the examination before it, so each such case builds its menu first and cleans up last.
 * A recorder script stands in for the disk application, except in the live case, which mounts real
 * disks. The remaining cases check the host and device conditions, the exported symbols and the
 * reference counts.
 */
#include "hdDiskPlugIn.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "dmLiveDisks.h"
#include "foundationUserDefaults.h"
#include "fuseMount.h"
#include "launchServices.h"
#include "testSupport.h"

namespace {

using ombrix::test::LiveDisks;
using ombrix::test::LiveDisksMissingFacility;
using ombrix::test::ReadFile;
using ombrix::test::RunTool;
using ombrix::test::SandboxHome;
using ombrix::test::TempDir;

// The host as the file browser: its identifier while the test runs, the plug-in loaded.
class FinderPlugInTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The identifier is state of the whole process, so the old one is saved and put back in
        // TearDown.
        saved_ = NSBundle_MainBundleIdentifier();
        NSBundle_SetMainBundleIdentifier(kHalvarDiskHostIdentifier);
        std::string error;
        ASSERT_TRUE(
            host_.Load(OMBRIX_FINDERPLUGIN_BUNDLE, kHalvarDiskPlugInFactoryIDString, &error))
            << error;
    }
    void TearDown() override
    {
        host_.Unload();
        NSBundle_SetMainBundleIdentifier(saved_.c_str());
        // Registrations would otherwise outlive the case and could receive the disks of a later
        // one.
        LaunchServices_ForgetApplications();
    }

    // A selection of aliases, one per path.
    static AEDescList Selection(const std::vector<std::string> &paths)
    {
        AEDescList list;
        AECreateList(NULL, 0, false, &list);
        for (const std::string &p : paths) {
            AEDesc alias;
            AppleEvents_CreateAlias(p.c_str(), &alias);
            AEPutDesc(&list, 0, &alias);
            AEDisposeDesc(&alias);
        }
        return list;
    }

    // The submenu's items as "title:id:attributes", or empty when no submenu was added.
    std::vector<std::string> MenuOf(const AEDesc *selection)
    {
        // Examining also fills the plug-in's stored paths, so a case calls this before it chooses
        // an id, even when it needs only the size.
        std::vector<FinderMenuItem> menu = host_.Examine(selection);
        std::vector<std::string> lines;
        if (menu.empty()) {
            return lines;
        }
        EXPECT_EQ(1u, menu.size());
        EXPECT_EQ("Mount Virtual Disk", menu[0].title);
        for (const FinderMenuItem &item : menu[0].submenu) {
            lines.push_back(item.title + ":" + std::to_string(item.commandID) + ":" +
                            std::to_string(item.attributes));
        }
        return lines;
    }

    // Makes a bundle folder with the given files, whose names may contain subfolders, and returns
    // its path.
    std::string Bundle(const std::string &name, const std::vector<std::string> &files)
    {
        for (const std::string &f : files) {
            dir_.write(name + "/" + f, "# Disk DescriptorFile\n");
        }
        // Needed for a bundle without files; otherwise the folder is there already and the failing
        // call changes nothing.
        mkdir(dir_.file(name).c_str(), 0755);
        return dir_.file(name);
    }

    // An application registered for ".vmdk" that writes the files it is opened with, one a
    // line, to its folder's "opened" file.
    std::string RegisterRecorder()
    {
        const std::string app = dir_.file("Recorder.app");
        dir_.write("Recorder.app/Contents/Info.plist",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>CFBundleIdentifier</key><string>com.example.recorder</string>"
                   "<key>CFBundleExecutable</key><string>Recorder</string></dict></plist>\n");
        // The script writes to a temporary name and renames it when done, so a test that sees
        // "opened" reads the whole list and not half of it.
        const std::string exe = dir_.write(
            "Recorder.app/Contents/MacOS/Recorder",
            "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + dir_.file("opened.tmp") + "\"\nmv \"" +
                dir_.file("opened.tmp") + "\" \"" + dir_.file("opened") + "\"\n");
        chmod(exe.c_str(), 0755);
        LaunchServices_RegisterApplication("com.example.recorder", app.c_str());
        LaunchServices_RegisterDocumentExtension("vmdk", "com.example.recorder");
        return dir_.file("opened");
    }

    // Polls up to 500 times at 10 ms, about five seconds, because the application runs in a
    // process of its own. On a timeout the file is read anyway and the caller's comparison fails.
    static std::string WaitFor(const std::string &path)
    {
        for (int i = 0; i < 500 && access(path.c_str(), F_OK) != 0; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return ReadFile(path);
    }

    TempDir dir_;
    FinderContextualMenuPlugIn host_;
    std::string saved_;
};

// The same host with real disks in a sandbox home, which also holds the process table; the
// disks and whatever the case started are taken down after it, pass or fail.
class FinderPlugInLiveTest : public FinderPlugInTest {
protected:
    void SetUp() override
    {
        FinderPlugInTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function only, so the failure has
        // to be checked here before going on.
        if (HasFatalFailure()) {
            return;
        }
        const std::string missing = LiveDisksMissingFacility();
        if (!missing.empty()) {
            GTEST_SKIP() << missing;
        }
        // Set only once the base is ready and the facilities are there, so TearDown leaves the
        // disks alone after a skip or a failed start.
        active_ = true;
    }
    void TearDown() override
    {
        // The disks go down before the base unloads the plug-in, and the log is printed first,
        // while what it describes still exists.
        if (active_) {
            if (HasFailure()) {
                disks_.PrintLog();
            }
            disks_.Cleanup();
        }
        FinderPlugInTest::TearDown();
    }

    // Declared before the disks because they are built from it; being destroyed in reverse order,
    // they go first.
    SandboxHome home_;
    LiveDisks disks_{home_};
    bool active_ = false;
};

// Each case gives the bundles, the loose files selected beside them and the menu lines expected.
// Only the bundle's path is selected, never the files inside, so the plug-in must find them
// itself.
TEST_F(FinderPlugInTest, OffersTheTopLevelDisksOfTheSelectedBundlesOnly)
{
    const std::string one = std::to_string(kHalvarDiskOpenOne);
    const std::string two = std::to_string(kHalvarDiskOpenOne + 1);
    const std::string all = std::to_string(kHalvarDiskOpenAll);
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::vector<std::string>>> bundles;
        std::vector<std::string> loose;
        std::vector<std::string> menu;
    } cases[] = {
        {"a lone descriptor", {}, {"disk.vmdk"}, {}},
        {"a split extent beside its descriptor",
         {{"a.ombrixvm", {"disk.vmdk", "disk-s001.vmdk", "a.rux"}}},
         {},
         {"disk.vmdk:" + one + ":0"}},
        {"a disk in a subfolder", {{"a.ombrixvm", {"sub/disk.vmdk"}}}, {}, {}},
        {"two bundles",
         {{"a.ombrixvm", {"a.vmdk"}}, {"b.ombrixvm", {"b.vmdk"}}},
         {},
         {"a.vmdk:" + one + ":0", "b.vmdk:" + two + ":0", "-:0:64", "Mount All:" + all + ":0"}},
        {"a bundle and a descriptor beside it",
         {{"a.ombrixvm", {"a.vmdk"}}},
         {"loose.vmdk"},
         {"a.vmdk:" + one + ":0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case keeps one case's bundles out of the next.
        TempDir dir;
        std::vector<std::string> paths;
        for (const auto &[name, files] : c.bundles) {
            for (const std::string &f : files) {
                dir.write(name + "/" + f, "x");
            }
            paths.push_back(dir.file(name));
        }
        for (const std::string &f : c.loose) {
            paths.push_back(dir.write(f, "x"));
        }
        // Every selection also ends with a bundle that does not exist, which must neither add an
        // item nor spoil the others.
        paths.push_back(dir.file("gone.ombrixvm"));
        AEDescList selection = Selection(paths);
        EXPECT_EQ(c.menu, MenuOf(&selection));
        host_.Cleanup();
        AEDisposeDesc(&selection);
    }
}

// Here the descriptor is the bare alias, not a list holding it, which takes the path through the
// coercion to a list.
TEST_F(FinderPlugInTest, AnAliasAloneIsTakenAsASelectionOfOne)
{
    AEDesc alias;
    ASSERT_EQ(noErr, AppleEvents_CreateAlias(Bundle("a.ombrixvm", {"disk.vmdk"}).c_str(), &alias));
    EXPECT_EQ(std::vector<std::string>{"disk.vmdk:" + std::to_string(kHalvarDiskOpenOne) + ":0"},
              MenuOf(&alias));
    AEDisposeDesc(&alias);
}

// Eleven is one more than a bulk read returns, so the last disk arrives in a second read. Losing
// either the rest after the first read or the names that come with the end status would shorten
// the menu.
TEST_F(FinderPlugInTest, ABundleOfElevenEntriesIsReadWhole)
{
    std::vector<std::string> files;
    for (int i = 0; i < 11; i++) {
        // The zero padding makes the sorted order the numeric one; without it "d10" would come
        // before "d2".
        files.push_back("d" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".vmdk");
    }
    AEDescList selection = Selection({Bundle("big.ombrixvm", files)});
    std::vector<std::string> menu = MenuOf(&selection);
    // Eleven disks, the separator and "Mount All". Index 10 holds the disk from the second read,
    // with an id that carries on from the first.
    ASSERT_EQ(13u, menu.size());
    EXPECT_EQ("d10.vmdk:" + std::to_string(kHalvarDiskOpenOne + 10) + ":0", menu[10]);
    AEDisposeDesc(&selection);
}

TEST_F(FinderPlugInTest, HugeBundlesAndLinkLoopsAreReadFlat)
{
    std::vector<std::string> files;
    for (int i = 0; i < 10000; i++) {
        // Every thousandth name is a disk, which makes ten among 10000 entries.
        files.push_back("e" + std::to_string(i) + (i % 1000 == 0 ? ".vmdk" : ".log"));
    }
    const std::string huge = Bundle("huge.ombrixvm", files);
    const std::string loop = Bundle("loop.ombrixvm", {"a.vmdk"});
    // A link back to the bundle from inside it would never end if the folder were walked
    // recursively. The second link points to itself and cannot be opened, yet counts as a disk
    // because names alone decide.
    ASSERT_EQ(0, symlink(loop.c_str(), (loop + "/self.ombrixvm").c_str()));
    ASSERT_EQ(0, symlink("l.vmdk", (loop + "/l.vmdk").c_str()));
    ASSERT_EQ(0, symlink(loop.c_str(), dir_.file("link.ombrixvm").c_str()));
    AEDescList selection = Selection({huge, loop, dir_.file("link.ombrixvm")});
    std::vector<std::string> menu = MenuOf(&selection);
    // 10 disks of the huge bundle, then a.vmdk and the looping l.vmdk twice (the bundle and
    // the link to it), the separator and "Mount All".
    ASSERT_EQ(16u, menu.size());
    // Ids run on across the bundles: the huge one takes offsets 0 to 9, the loop bundle 10 and 11,
    // and the link to it 12 and 13.
    EXPECT_EQ("a.vmdk:" + std::to_string(kHalvarDiskOpenOne + 10) + ":0", menu[10]);
    EXPECT_EQ("l.vmdk:" + std::to_string(kHalvarDiskOpenOne + 13) + ":0", menu[13]);
    AEDisposeDesc(&selection);
}

TEST_F(FinderPlugInTest, MountAllOpensEveryDiskWithTheDefaultApplication)
{
    const std::string opened = RegisterRecorder();
    const std::string a = Bundle("a.ombrixvm", {"a.vmdk"});
    const std::string b = Bundle("b.ombrixvm", {"b.vmdk"});
    AEDescList selection = Selection({a, b});
    ASSERT_EQ(4u, MenuOf(&selection).size());
    EXPECT_EQ(noErr, host_.Choose(&selection, kHalvarDiskOpenAll));
    // The script overwrites its file on each run, so finding both paths in it, in menu order,
    // shows that one launch received both.
    EXPECT_EQ(a + "/a.vmdk\n" + b + "/b.vmdk\n", WaitFor(opened));
    host_.Cleanup();
    AEDisposeDesc(&selection);
}

TEST_F(FinderPlugInTest, ADiskItemOpensThatDiskAloneAndAnIdPastTheListIsRefused)
{
    const std::string opened = RegisterRecorder();
    const std::string a = Bundle("a.ombrixvm", {"a.vmdk"});
    const std::string b = Bundle("b.ombrixvm", {"b.vmdk"});
    AEDescList selection = Selection({a, b});
    ASSERT_EQ(4u, MenuOf(&selection).size());
    // Two disks take offsets 0 and 1, so offset 2 lies in the range of disk ids but past the list
    // and is refused. The next two ids lie outside the plug-in's ranges and are ignored without an
    // error.
    EXPECT_EQ(paramErr, host_.Choose(&selection, kHalvarDiskOpenOne + 2));
    EXPECT_EQ(noErr, host_.Choose(&selection, 0x30000));
    EXPECT_EQ(noErr, host_.Choose(&selection, 0));
    EXPECT_EQ(noErr, host_.Choose(&selection, kHalvarDiskOpenOne + 1));
    // The wait returns at the first file written, so a disk opened by one of the earlier ids would
    // most likely show up here.
    EXPECT_EQ(b + "/b.vmdk\n", WaitFor(opened));
    // After the menu is gone no id refers to a disk.
    host_.Cleanup();
    EXPECT_EQ(paramErr, host_.Choose(&selection, kHalvarDiskOpenOne));
    AEDisposeDesc(&selection);
}

// "Mount All" on two bundles of real disks: launch services starts the mounter with both,
// it mounts their partitions, and ejecting both lets it quit.
TEST_F(FinderPlugInLiveTest, MountAllMountsBothDisksThroughTheMounterAndEjectingThemQuitsIt)
{
    const char kMounterID[] = "com.ombrix.halvar.DiskMounter";
    LaunchServices_RegisterApplication(kMounterID, OMBRIX_MOUNTER_BUNDLE);
    LaunchServices_RegisterDocumentExtension("vmdk", kMounterID);
    const std::string a = disks_.MakeDisk("a.ombrixvm/a.vmdk");
    const std::string b = disks_.MakeDisk("b.ombrixvm/b.vmdk");
    AEDescList selection =
        Selection({home_.dir().file("a.ombrixvm"), home_.dir().file("b.ombrixvm")});
    const std::vector<std::string> menu = {
        "a.vmdk:" + std::to_string(kHalvarDiskOpenOne) + ":0",
        "b.vmdk:" + std::to_string(kHalvarDiskOpenOne + 1) + ":0", "-:0:64",
        "Mount All:" + std::to_string(kHalvarDiskOpenAll) + ":0"};
    EXPECT_EQ(menu, MenuOf(&selection));
    // The result is kept and asserted only after the clean-up, because a fatal assertion returns
    // at once and would leave the selection undisposed.
    const OSStatus chosen = host_.Choose(&selection, kHalvarDiskOpenAll);
    host_.Cleanup();
    AEDisposeDesc(&selection);
    ASSERT_EQ(noErr, chosen);

    // Each disk's ext4 partition is a volume.
    ASSERT_TRUE(ombrix::test::WaitFor(
        [&] { return disks_.Mounted("a.vmdk") && disks_.Mounted("b.vmdk"); }));
    for (const char *disk : {"a.vmdk", "b.vmdk"}) {
        EXPECT_EQ(0, access((disks_.Volume(disk) + "/lost+found").c_str(), F_OK)) << disk;
    }
    std::vector<pid_t> mounters;
    for (const LSRunningApplication &app : LaunchServices_RunningApplications()) {
        // The test's own process is left out, so that only a launched mounter is counted.
        if (app.bundleIdentifier == kMounterID && app.pid != getpid()) {
            mounters.push_back(app.pid);
        }
    }
    ASSERT_EQ(1u, mounters.size()) << "one mounter gets both disks";
    const pid_t mounter = mounters[0];

    // The disk watch has to see the volumes mounted before it can see them go.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Unmounting the first disk's volume ejects it; the second keeps the mounter running.
    RunTool("umount '" + disks_.Volume("a.vmdk") + "'");
    ASSERT_TRUE(ombrix::test::WaitFor([&] { return !FuseMount_IsMounted(NULL, a.c_str()); }));
    int status = -1;
    // With WNOHANG, 0 means the child exists and has not ended, so the mounter is still running
    // with one disk left.
    EXPECT_EQ(0, waitpid(mounter, &status, WNOHANG));

    // Detaching the second disk's loop device and unmounting its volume: the last disk went.
    FuseDiskHandle *handle = NULL;
    ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMount_OpenMountedDisk(NULL, b.c_str(), &handle));
    // The device name is copied into a string before the handle that holds it is closed.
    const std::string device = handle->rootBSDDev != NULL ? handle->rootBSDDev : "";
    FuseMount_CloseHandle(handle);
    ASSERT_FALSE(device.empty());
    RunTool("/usr/sbin/losetup -d " + device);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    RunTool("umount '" + disks_.Volume("b.vmdk") + "'");
    // The successful waitpid also reaps the mounter and fills in the status checked next, so it
    // must not be repeated once it has returned the pid.
    EXPECT_TRUE(ombrix::test::WaitFor([&] {
        return waitpid(mounter, &status, WNOHANG) == mounter;
    })) << "the mounter quits once its last disk went";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(FuseMount_IsMounted(NULL, b.c_str()));
}

// The same selection gives no menu under another identifier and a menu again under the right one,
// so the host alone makes the difference. A null selection gives none either.
TEST_F(FinderPlugInTest, NoMenuInAnotherHost)
{
    AEDescList selection = Selection({Bundle("a.ombrixvm", {"a.vmdk"})});
    NSBundle_SetMainBundleIdentifier("com.example.other");
    EXPECT_TRUE(host_.Examine(&selection).empty());
    NSBundle_SetMainBundleIdentifier(kHalvarDiskHostIdentifier);
    EXPECT_FALSE(host_.Examine(&selection).empty());
    EXPECT_TRUE(host_.Examine(NULL).empty());
    AEDisposeDesc(&selection);
}

TEST_F(FinderPlugInTest, NoMenuWithoutTheFuseDevice)
{
    if (getuid() != 0) {
        GTEST_SKIP() << "hiding /dev/fuse needs root (a private mount namespace)";
    }
    AEDescList selection = Selection({Bundle("a.ombrixvm", {"a.vmdk"})});
    // The device is hidden in a child so that the test's own process keeps its view of /dev. The
    // exit code carries the answer: 0 for no menu, 1 for a menu, 2 when the device could not be
    // hidden.
    const pid_t child = fork();
    if (child == 0) {
        // A private /dev without the device, in this child only.
        const bool hidden = unshare(CLONE_NEWNS) == 0 &&
                            mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) == 0 &&
                            mount("tmpfs", "/dev", "tmpfs", 0, NULL) == 0;
        // _exit ends the child without running the exit handlers it inherited from the test
        // process.
        _exit(!hidden ? 2 : host_.Examine(&selection).empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) {
        AEDisposeDesc(&selection);
        GTEST_SKIP() << "no private mount namespace here";
    }
    EXPECT_EQ(0, WEXITSTATUS(status));
    // The parent still sees the device, so a menu here shows that the selection was a valid one.
    EXPECT_FALSE(host_.Examine(&selection).empty());
    AEDisposeDesc(&selection);
}

TEST_F(FinderPlugInTest, TheObjectExportsOnlyItsFactory)
{
    EXPECT_NE(nullptr, host_.Symbol("HalvarDiskPlugIn_Factory"));
    // The plain names and one C++ mangled name are looked up, since the functions have C++ linkage
    // and would be exported under the mangled form.
    for (const char *name : {"PlugInExamineContext", "PlugInBuildMenu", "PlugInCollectDisks",
                             "_Z20PlugInExamineContextPvPK6AEDescPS0_"}) {
        EXPECT_EQ(nullptr, host_.Symbol(name)) << name;
    }
    FinderContextualMenuPlugIn other;
    std::string error;
    // An interface id is passed where a factory id belongs; the bundle does not list it, so
    // loading must fail with this message.
    EXPECT_FALSE(other.Load(OMBRIX_FINDERPLUGIN_BUNDLE, kContextualMenuInterfaceIDString, &error));
    EXPECT_EQ("the bundle names no such factory", error);
}

// Follows two separate counts: the instances registered with the factory, and the references on
// one instance.
TEST_F(FinderPlugInTest, ReferenceCounts)
{
    CFUUIDRef factory = CFUUIDCreateFromString(NULL, kHalvarDiskPlugInFactoryIDString);
    CFUUIDRef menuType = CFUUIDCreateFromString(NULL, kContextualMenuTypeIDString);
    CFUUIDRef otherType = CFUUIDCreateFromString(NULL, kContextualMenuInterfaceIDString);
    ASSERT_EQ(1, CFPlugIn_InstanceCount(factory));  // the host's
    // Refused types must not register an instance, which the unchanged count of 1 confirms.
    EXPECT_EQ(nullptr, host_.Factory()(NULL, otherType));
    EXPECT_EQ(nullptr, host_.Factory()(NULL, NULL));
    EXPECT_EQ(1, CFPlugIn_InstanceCount(factory));

    void *instance = host_.Factory()(NULL, menuType);
    ASSERT_NE(nullptr, instance);
    EXPECT_EQ(2, CFPlugIn_InstanceCount(factory));
    // The first field of an instance is the pointer to its function table, which is how a host
    // reaches the functions.
    ContextualMenuInterfaceStruct *table = *(ContextualMenuInterfaceStruct **)instance;
    EXPECT_EQ(nullptr, table->reserved);
    struct Case {
        const char *iid;
        HRESULT result;
        ULONG countAfter;
    } cases[] = {
        {kContextualMenuInterfaceIDString, S_OK, 2},
        {kIUnknownUUIDString, S_OK, 3},
        {kContextualMenuTypeIDString, E_NOINTERFACE, 3},
        {"00000000-0000-0000-0000-000000000000", E_NOINTERFACE, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.iid);
        CFUUIDRef iid = CFUUIDCreateFromString(NULL, c.iid);
        // Starts as a non-null pointer, so a refusal that failed to clear it would be noticed.
        void *out = (void *)&c;
        EXPECT_EQ(c.result, table->QueryInterface(instance, CFUUIDGetUUIDBytes(iid), &out));
        EXPECT_EQ(c.result == S_OK ? instance : nullptr, out);
        CFRelease(iid);
        // The count is not readable directly, so an AddRef and Release pair shows it: after the
        // first query, 3 and then 2.
        EXPECT_EQ(c.countAfter + 1, table->AddRef(instance));
        EXPECT_EQ(c.countAfter, table->Release(instance));
    }
    // Three references remain: the factory's and two from the queries. The instance stays
    // registered until the third release, when the factory's count falls from 2 back to the host's
    // 1.
    EXPECT_EQ(2u, table->Release(instance));
    EXPECT_EQ(1u, table->Release(instance));
    EXPECT_EQ(2, CFPlugIn_InstanceCount(factory));
    EXPECT_EQ(0u, table->Release(instance));
    EXPECT_EQ(1, CFPlugIn_InstanceCount(factory));
    // Unloading drops the host's own instance, which brings the factory's count to 0.
    host_.Unload();
    EXPECT_EQ(0, CFPlugIn_InstanceCount(factory));
    CFRelease(factory);
    CFRelease(menuType);
    CFRelease(otherType);
}

}  // namespace
