// The mounter on real mounts: qemu-img disks with an ext4 partition, served by the FUSE engine
// and attached as loop devices. Skipped where the host lacks root, FUSE, loop devices or ext4.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "appKitApplication.h"
#include "appKitTableView.h"
#include "dmDiskMounter.h"
#include "dmLiveDisks.h"
#include "fuseMount.h"
#include "launchServices.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

class DiskMounterLiveTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string missing = LiveDisksMissingFacility();
        if (!missing.empty()) {
            GTEST_SKIP() << missing;
        }
        active = true;
    }
    void TearDown() override
    {
        if (!active) {
            return;
        }
        if (HasFailure()) {
            disks.PrintLog();
        }
        disks.Cleanup();
    }

    std::string MakeDisk(const std::string &relative, const std::string &contents = "")
    {
        return disks.MakeDisk(relative, contents);
    }
    std::string Volume(const std::string &diskName) const { return disks.Volume(diskName); }
    bool Mounted(const std::string &diskName) const { return disks.Mounted(diskName); }

    SandboxHome home;
    LiveDisks disks{home};
    bool active = false;
};

}  // namespace

TEST_F(DiskMounterLiveTest, ABundleDiskMountsAndAFailureBesideItShowsNoWindow)
{
    MakeDisk("VM.ombrixvm/disk.vmdk");
    std::string bundle = home.dir().file("VM.ombrixvm");
    home.dir().write("VM.ombrixvm/vm.rux",
                     "memsize = \"64\"\ndisplayName = \"VM\"\nguestOS = \"other\"\n"
                     "scsi0:0.present = \"TRUE\"\nscsi0:0.fileName = \"disk.vmdk\"\n");
    // A link in the bundle leads out of it: the walk does not follow it.
    symlink("/", home.dir().file("VM.ombrixvm/escape").c_str());
    std::string split = home.dir().file("disk-s001.vmdk");
    ExpectChildPassed(
        RunInChild([&] {
            NSApplication::sharedApplication();
            DiskMounter *mounter = (new DiskMounter)->initWithHelper(OMBRIX_MOUNTER_HELPER);
            CHILD_REQUIRE(mounter != nullptr);
            NSApp->setDelegate(mounter);
            mounter->applicationOpenFiles({bundle, split});
            CHILD_REQUIRE(!mounter->isWindowLoaded() || !mounter->window()->isVisible());
            auto failed = mounter->failedDisks();
            CHILD_REQUIRE(failed.size() == 1u);
            CHILD_REQUIRE(failed[0].first == split);
            CHILD_REQUIRE(Mounted("disk.vmdk"));
            // The failure stays listed for the next time the window shows.
            mounter->showError();
            CHILD_REQUIRE(mounter->diskTable()->numberOfRows() == 1);
            return 0;
        }),
        "");
}

TEST_F(DiskMounterLiveTest, AMountedDiskGetsItsPartitionsFromTheSameDaemon)
{
    std::string disk = MakeDisk("disk.vmdk");
    ExpectChildPassed(RunInChild([&] {
                          NSApplication::sharedApplication();
                          DiskMounter *mounter = (new DiskMounter)->initWithHelper(OMBRIX_MOUNTER_HELPER);
                          CHILD_REQUIRE(mounter != nullptr);
                          FuseDiskHandle *handle = NULL;
                          CHILD_REQUIRE(FuseMount_MountDisk(NULL, disk.c_str(), NULL, 0, NULL,
                                                            &handle) == FUSEMOUNT_SUCCESS);
                          std::string flatDir = handle->flatPath;
                          flatDir = flatDir.substr(0, flatDir.rfind('/'));
                          FuseMount_CloseHandle(handle);
                          std::string flatMount = MountIdAt(flatDir);
                          CHILD_REQUIRE(!flatMount.empty());
                          CHILD_REQUIRE(!Mounted("disk.vmdk"));
                          CHILD_REQUIRE(mounter->mountFile(disk));
                          CHILD_REQUIRE(Mounted("disk.vmdk"));
                          CHILD_REQUIRE(MountIdAt(flatDir) == flatMount);
                          return 0;
                      }),
                      "");
}

// A departure is told by the device's name: one told for the name of a device that holds a disk
// of ours, attached and mounted, was of the disk that had the name before (another program's,
// whose device the kernel gave ours), and leaves ours mounted.
TEST_F(DiskMounterLiveTest, ADepartureToldForTheNameOfADiskStillMountedLeavesIt)
{
    std::string disk = MakeDisk("disk.vmdk");
    ExpectChildPassed(RunInChild([&] {
                          NSApplication::sharedApplication();
                          DiskMounter *mounter = (new DiskMounter)->initWithHelper(OMBRIX_MOUNTER_HELPER);
                          CHILD_REQUIRE(mounter != nullptr);
                          CHILD_REQUIRE(mounter->mountFile(disk));
                          CHILD_REQUIRE(Mounted("disk.vmdk"));
                          FuseDiskHandle *handle = NULL;
                          CHILD_REQUIRE(FuseMount_OpenMountedDisk(NULL, disk.c_str(), &handle) ==
                                        FUSEMOUNT_SUCCESS);
                          CHILD_REQUIRE(handle->rootBSDDev != nullptr);
                          std::string name = handle->rootBSDDev;
                          FuseMount_CloseHandle(handle);
                          name = name.substr(name.rfind('/') + 1);
                          CHILD_REQUIRE(!mounter->unmountAllPartitionsForBSDDevice(name));
                          CHILD_REQUIRE(Mounted("disk.vmdk"));
                          // Not detached either: a busy loop device asked to detach goes as
                          // soon as its volume is unmounted.
                          std::string autoclear;
                          std::ifstream("/sys/block/" + name + "/loop/autoclear") >> autoclear;
                          CHILD_REQUIRE(autoclear == "0");
                          // A name no disk of ours has is none of ours either.
                          CHILD_REQUIRE(!mounter->unmountAllPartitionsForBSDDevice("loop999"));
                          CHILD_REQUIRE(Mounted("disk.vmdk"));
                          return 0;
                      }),
                      "");
}

// Opened from the desktop (through Launch Services) the mounter is an application: the first
// open starts it, a second goes to the same copy, and it quits once its disks are ejected.
TEST_F(DiskMounterLiveTest, TheApplicationTakesEachOpenAndQuitsWhenTheDisksAreEjected)
{
    const char kMounterID[] = "com.ombrix.halvar.DiskMounter";
    LaunchServices_RegisterApplication(kMounterID, OMBRIX_MOUNTER_BUNDLE);
    std::string first = MakeDisk("first.vmdk");
    std::string second = MakeDisk("second.vmdk");
    FSRef app = {};
    snprintf(app.path, sizeof app.path, "%s", OMBRIX_MOUNTER_BUNDLE);
    LSApplicationParameters params = {};
    params.flags = kLSLaunchDefaults;
    params.application = &app;
    ASSERT_EQ(noErr, LSOpenURLsWithRole({first}, kLSRolesAll, NULL, &params, NULL, 0));
    std::string firstVolume = Volume("first.vmdk");
    struct stat st;
    // The volume, then the icon the mounter copies into it.
    ASSERT_TRUE(
        WaitFor([&] { return lstat((firstVolume + "/.VolumeIcon.icns").c_str(), &st) == 0; }));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    auto mounters = [&] {
        std::vector<pid_t> pids;
        for (const LSRunningApplication &running : LaunchServices_RunningApplications()) {
            if (running.bundleIdentifier == kMounterID && running.pid != getpid()) {
                pids.push_back(running.pid);
            }
        }
        return pids;
    };
    ASSERT_EQ(1u, mounters().size());
    const pid_t mounter = mounters()[0];

    ASSERT_EQ(noErr, LSOpenURLsWithRole({second}, kLSRolesAll, NULL, &params, NULL, 0));
    ASSERT_TRUE(WaitFor([&] { return Mounted("second.vmdk"); }));
    EXPECT_EQ(std::vector<pid_t>{mounter}, mounters()) << "one mounter takes both disks";

    // The disk watch reads the loop devices every few tenths of a second: it has to see the
    // volume mounted before it can see it go.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Unmounting the second disk's volume ejects it; the first keeps the mounter running.
    RunTool("umount '" + Volume("second.vmdk") + "'");
    ASSERT_TRUE(WaitFor([&] { return !FuseMount_IsMounted(NULL, second.c_str()); }));
    int status = -1;
    EXPECT_EQ(0, waitpid(mounter, &status, WNOHANG));

    // Detaching the first disk's loop device and unmounting its volume: the last disk went.
    FuseDiskHandle *handle = NULL;
    ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMount_OpenMountedDisk(NULL, first.c_str(), &handle));
    ASSERT_NE(nullptr, handle->rootBSDDev);
    RunTool(std::string("/usr/sbin/losetup -d ") + handle->rootBSDDev);
    FuseMount_CloseHandle(handle);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    RunTool("umount '" + firstVolume + "'");
    bool ended = WaitFor([&] { return waitpid(mounter, &status, WNOHANG) == mounter; });
    if (!ended) {
        kill(mounter, SIGKILL);
        waitpid(mounter, &status, 0);
    }
    EXPECT_TRUE(ended) << "the mounter quits once its last disk went";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(FuseMount_IsMounted(NULL, first.c_str()));
}

// From a command line the mounter says where each partition went and exits; a second run on
// the mounted disk finds it mounted and leaves it so; --unmount takes it down.
TEST_F(DiskMounterLiveTest, TheCommandLineSaysWhereItMountedAndUnmountsOnRequest)
{
    const std::string disk = MakeDisk("VM.ombrixvm/disk.vmdk");
    const std::string bundle = home.dir().file("VM.ombrixvm");
    home.dir().write("VM.ombrixvm/vm.rux",
                     "memsize = \"64\"\ndisplayName = \"VM\"\nguestOS = \"other\"\n"
                     "scsi0:0.present = \"TRUE\"\nscsi0:0.fileName = \"disk.vmdk\"\n");
    const std::string program = std::string(OMBRIX_MOUNTER_BUNDLE) + "/Contents/MacOS/DiskMounter";
    const std::string volume = Volume("disk.vmdk");
    auto run = [&](const std::string &args, std::string *err) {
        const std::string errFile = home.dir().file("err");
        std::string out = CommandOutput("'" + program + "' " + args + " 2>'" + errFile +
                                        "'; echo \"exit $?\"");
        *err = ReadFile(errFile);
        return out;
    };
    std::string err;
    EXPECT_EQ(disk + ": mounted at " + volume + "\nexit 0", run("--mount '" + bundle + "'", &err));
    EXPECT_EQ("", err);
    ASSERT_TRUE(Mounted("disk.vmdk"));

    EXPECT_EQ(disk + ": already mounted at " + volume + "\nexit 0", run("--mount '" + disk + "'", &err));
    EXPECT_EQ("", err) << "nothing tries to unmount it";
    EXPECT_TRUE(Mounted("disk.vmdk"));

    EXPECT_EQ(volume + ": unmounted\nexit 0", run("--unmount '" + volume + "'", &err));
    EXPECT_EQ("", err);
    EXPECT_FALSE(Mounted("disk.vmdk"));
    EXPECT_FALSE(FuseMount_IsMounted(NULL, disk.c_str()));

    EXPECT_EQ("exit 1", run("--unmount '" + volume + "'", &err));
    EXPECT_EQ(volume + ": No disk is mounted there: " + volume + "\n", err);

    // The disk file names it as well.
    EXPECT_EQ(disk + ": mounted at " + volume + "\nexit 0", run("--mount '" + disk + "'", &err));
    EXPECT_EQ(disk + ": unmounted\nexit 0", run("--unmount '" + disk + "'", &err));
    EXPECT_FALSE(FuseMount_IsMounted(NULL, disk.c_str()));
}

TEST_F(DiskMounterLiveTest, TheVolumeIconIsNeverWrittenThroughALinkOnTheVolume)
{
    // The volume's contents come from the image: its icon may be a link to a file outside, or
    // to a place where none is yet. The program (whose bundle has the icon) mounts the disks
    // in turn; the plain one comes last, so its icon tells that the others were handled.
    const std::string victim = home.dir().write("victim", "keep");
    const std::string absent = home.dir().file("absent.icns");
    const struct {
        const char *disk;
        std::string link;  // "" for no planted link
    } cases[] = {{"existing.vmdk", victim}, {"dangling.vmdk", absent}, {"plain.vmdk", ""}};
    std::vector<std::string> disks;
    for (const auto &c : cases) {
        std::string contents = home.dir().file(std::string(c.disk) + ".contents");
        mkdir(contents.c_str(), 0755);
        if (!c.link.empty()) {
            ASSERT_EQ(0, symlink(c.link.c_str(), (contents + "/.VolumeIcon.icns").c_str()));
        }
        disks.push_back(MakeDisk(c.disk, contents));
    }
    const std::string program = std::string(OMBRIX_MOUNTER_BUNDLE) + "/Contents/MacOS/DiskMounter";
    pid_t mounter = fork();
    if (mounter == 0) {
        execl(program.c_str(), program.c_str(), disks[0].c_str(), disks[1].c_str(),
              disks[2].c_str(), (char *)NULL);
        _exit(127);
    }
    ASSERT_GT(mounter, 0);
    struct stat st;
    const std::string plainIcon = Volume("plain.vmdk") + "/.VolumeIcon.icns";
    ASSERT_TRUE(WaitFor([&] { return lstat(plainIcon.c_str(), &st) == 0 && st.st_size > 0; }));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.disk);
        ASSERT_TRUE(Mounted(c.disk));
        if (!c.link.empty()) {
            ASSERT_EQ(0, lstat((Volume(c.disk) + "/.VolumeIcon.icns").c_str(), &st));
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        }
    }
    EXPECT_EQ("keep", ReadFile(victim));
    EXPECT_NE(0, access(absent.c_str(), F_OK));
}
