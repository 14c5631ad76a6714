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
#include <iostream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "appKitApplication.h"
#include "appKitTableView.h"
#include "dmDiskMounter.h"
#include "diskImages.h"
#include "fuseMount.h"
#include "fuseMountInt.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

std::string MissingFacility()
{
    if (geteuid() != 0) {
        return "needs root";
    }
    for (const char *path : {"/dev/fuse", "/dev/loop-control", "/usr/sbin/losetup",
                             "/usr/bin/partx", "/usr/sbin/mkfs.ext4", "/usr/sbin/sfdisk"}) {
        if (access(path, F_OK) != 0) {
            return std::string("needs ") + path;
        }
    }
    if (CommandOutput("grep -w ext4 /proc/filesystems").empty()) {
        return "needs ext4 in the kernel";
    }
    if (CommandOutput("command -v qemu-img").empty()) {
        return "needs qemu-img";
    }
    return "";
}

// The mount id of whatever is mounted at dir, or "" for nothing.
std::string MountIdAt(const std::string &dir)
{
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, parent, devs, root, point;
        fields >> id >> parent >> devs >> root >> point;
        if (point == dir) {
            return id;
        }
    }
    return "";
}

bool WaitFor(const std::function<bool()> &done, int seconds = 30)
{
    for (int i = 0; i < seconds * 20; i++) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

class DiskMounterLiveTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string missing = MissingFacility();
        if (!missing.empty()) {
            GTEST_SKIP() << missing;
        }
        active = true;
        char *root = FuseMountVolumeRoot();
        volumeRoot = root;
        free(root);
    }
    void TearDown() override
    {
        if (!active) {
            return;
        }
        if (HasFailure()) {
            std::ifstream log(home.path() + "/Library/Logs/DiskMounter/diskMounter.log");
            std::cerr << log.rdbuf();
        }
        // The disks a case left mounted, through the engine, so their daemons end.
        for (const char *disk : {"disk.vmdk", "first.vmdk", "second.vmdk"}) {
            if (Mounted(disk)) {
                FuseMount_UnmountAt(Volume(disk).c_str(), TRUE);
            }
        }
        // Whatever else a failed case left: volumes, loop devices, flat files.
        std::ifstream in("/proc/self/mountinfo");
        std::vector<std::string> points;
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string id, parent, devs, mroot, point;
            fields >> id >> parent >> devs >> mroot >> point;
            if (point.compare(0, home.path().size(), home.path()) == 0) {
                points.push_back(point);
            }
        }
        for (auto it = points.rbegin(); it != points.rend(); ++it) {
            CommandOutput("umount -l '" + *it + "' 2>/dev/null");
        }
        for (int n = 0; n < 256; n++) {
            std::string device = "/dev/loop" + std::to_string(n);
            char *backing = DiskImages_BackingFile(device.c_str());
            if (backing != NULL &&
                std::string(backing).compare(0, home.path().size(), home.path()) == 0) {
                CommandOutput("/usr/sbin/losetup -d " + device);
            }
            free(backing);
        }
    }

    // A 32 MB disk with one ext4 partition, made by qemu-img from a raw image.
    std::string MakeDisk(const std::string &relative)
    {
        std::string raw = home.dir().file("raw.img");
        std::string vmdk = home.dir().file(relative);
        RunTool("mkdir -p \"$(dirname '" + vmdk + "')\"");
        RunTool("rm -f '" + raw + "' && truncate -s 32M '" + raw + "'");
        RunTool("printf 'label: dos\\nstart=2048, type=83\\n' | sfdisk -q '" + raw + "'");
        RunTool("mkfs.ext4 -q -F -E offset=" + std::to_string(2048 * 512) + " '" + raw + "' 30M");
        RunTool("qemu-img convert -q -f raw -O vmdk -o subformat=monolithicSparse '" + raw + "' '" +
                vmdk + "'");
        return vmdk;
    }
    std::string Volume(const std::string &diskName) const { return volumeRoot + "/" + diskName; }
    bool Mounted(const std::string &diskName) const { return !MountIdAt(Volume(diskName)).empty(); }

    SandboxHome home;
    bool active = false;
    std::string volumeRoot;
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
            DiskMounter *mounter = (new DiskMounter)->init();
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
                          DiskMounter *mounter = (new DiskMounter)->init();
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

TEST_F(DiskMounterLiveTest, TheProgramHandsFilesToItsFirstCopyAndQuitsWhenTheDisksAreEjected)
{
    std::string first = MakeDisk("first.vmdk");
    std::string second = MakeDisk("second.vmdk");
    ScopedEnv runtime("XDG_RUNTIME_DIR", home.path().c_str());
    const std::string program = std::string(OMBRIX_MOUNTER_BUNDLE) + "/Contents/MacOS/DiskMounter";
    auto launch = [&](const std::string &file) {
        pid_t pid = fork();
        if (pid == 0) {
            execl(program.c_str(), program.c_str(), file.c_str(), (char *)NULL);
            _exit(127);
        }
        return pid;
    };
    pid_t mounter = launch(first);
    ASSERT_GT(mounter, 0);
    std::string firstVolume = Volume("first.vmdk");
    struct stat st;
    // The volume, then the icon the mounter copies into it.
    ASSERT_TRUE(
        WaitFor([&] { return lstat((firstVolume + "/.VolumeIcon.icns").c_str(), &st) == 0; }));
    EXPECT_TRUE(S_ISREG(st.st_mode));

    // A second copy hands its file over and ends.
    pid_t copy = launch(second);
    int status = -1;
    ASSERT_EQ(copy, waitpid(copy, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(WaitFor([&] { return Mounted("second.vmdk"); }));

    // The disk watch reads the loop devices every few tenths of a second: it has to see the
    // volume mounted before it can see it go.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Unmounting the second disk's volume ejects it; the first keeps the mounter running.
    RunTool("umount '" + Volume("second.vmdk") + "'");
    ASSERT_TRUE(WaitFor([&] { return !FuseMount_IsMounted(NULL, second.c_str()); }));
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
