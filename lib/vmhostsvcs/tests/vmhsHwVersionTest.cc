// Moving a VM to other hardware and configuration versions, and the record/replay check.
#include <dirent.h>
#include <sys/stat.h>

#include <string>

#include "vmdkCheck.h"
#include "vmhsFixture.h"

namespace {

using ombrix::test::ReadFile;
using ombrix::test::VmdkDBValue;

// Names come in the order readdir gives them. Those starting with a dot are skipped, which drops
// "." and ".." but hidden files as well. A folder that cannot be opened gives an empty list.
std::vector<std::string> Entries(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            if (e->d_name[0] != '.') {
                names.push_back(e->d_name);
            }
        }
        closedir(d);
    }
    return names;
}

class VMHSHwVersionTest : public VMHSTest {
protected:
    // Starts the host services and manages the VM, so a test calls it once and before anything
    // that uses vm. The pointer is looked up in the host state and is not the test's to free.
    void Manage(const std::string &body)
    {
        StartWith(VMHS_FLAG_SINGLE_USER);
        cfgPath = home.dir().write("vms/vm1/vm1.rux", body);
        char root[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfgPath.c_str(), 0, 0, NULL, root));
        vmRoot = root;
        vm = VMHSFindVM(state, root);
        ASSERT_NE(nullptr, vm);
    }
    // The message text is released whether the change worked or not; it starts as NULL so that
    // free is valid when no text was made. Platform 2, the default, is the one that shows up as
    // "hosted" in productCompatibility after a downgrade.
    DudoRet Change(uint32 hw, uint32 cfg, int32 platform = 2)
    {
        char *text = NULL;
        DudoRet ret = VMHSVMChangeVirtualHW(ctx, vm, hw, cfg, platform, &text);
        free(text);
        return ret;
    }
    // Looks in the file on disk, whereas Get reads the tree. The tests use both because a version
    // change has to reach both places.
    bool Has(const std::string &line) { return ReadFile(cfgPath).find(line) != std::string::npos; }

    std::string cfgPath;
    std::string vmRoot;
    VMHSVM *vm = NULL;
};

TEST_F(VMHSHwVersionTest, GuestNamesFollowTheConfigurationVersion)
{
    // The result depends on the guest name together with the direction of the move. Going from 8
    // to 7 turns "winvista" into "longhorn", and 7 to 8 turns it back. A "longhorn" already found
    // at version 8 becomes "other" on the way down, and a "winvista" found at version 7 stays as
    // it is on the way up.
    struct Case {
        const char *guest;
        uint32 oldCfg;
        uint32 newCfg;
        const char *expected;
    } cases[] = {
        {"winvista", 8, 7, "longhorn"},
        {"longhorn", 7, 8, "winvista"},
        {"longhorn", 8, 7, "other"},
        {"winvista", 7, 8, "winvista"},
    };
    Manage("config.version = \"8\"\nvirtualHW.version = \"6\"\n");
    for (const Case &c : cases) {
        std::string body = "config.version = \"" + std::to_string(c.oldCfg) +
                           "\"\nvirtualHW.version = \"6\"\nguestOS = \"" + c.guest + "\"\n";
        // The previous case has rewritten the file and the tree, so each case writes its own start
        // and loads it; without the load the change would begin from the former guest and version.
        home.dir().write("vms/vm1/vm1.rux", body);
        ASSERT_EQ(DUDO_S_OK, VMHSVMLoadConfig(vm, NULL, NULL));
        // The hardware version stays at 6, so that only the configuration version can cause the
        // new guest name.
        ASSERT_EQ(DUDO_S_OK, Change(6, c.newCfg)) << c.guest << " " << c.newCfg;
        EXPECT_EQ(c.expected, Get(vmRoot + "rux/cfgState/val/guestOS")) << c.guest;
        EXPECT_TRUE(Has("guestOS = \"" + std::string(c.expected) + "\"")) << ReadFile(cfgPath);
        EXPECT_EQ(std::to_string(c.newCfg), Get(vmRoot + "rux/cfgVersion"));
    }
}

// vCPUs and memory are clamped to the target's maxima; owner and mode stay.
TEST_F(VMHSHwVersionTest, ADowngradeClampsAndKeepsTheFilesModeAndOwner)
{
    Manage("config.version = \"8\"\nvirtualHW.version = \"7\"\nnumvcpus = \"4\"\n"
           "memsize = \"512\"\n");
    // With the usual umask of 022 a new file gets 0644, so 0640 reveals a replacement file that
    // did not take over the old one's mode.
    ASSERT_EQ(0, chmod(cfgPath.c_str(), 0640));
    struct stat before;
    ASSERT_EQ(0, stat(cfgPath.c_str(), &before));
    std::vector<std::string> entries = Entries(home.dir().file("vms/vm1"));
    // Hardware version 7 allows the 4 vCPUs, version 4 only 2, so numvcpus goes from "4" to "2"
    // while the configuration version stays at 8.
    ASSERT_EQ(DUDO_S_OK, Change(4, 8));
    EXPECT_TRUE(Has("numvcpus = \"2\"")) << ReadFile(cfgPath);
    EXPECT_TRUE(Has("virtualHW.version = \"4\"")) << ReadFile(cfgPath);
    EXPECT_EQ("4", Get(vmRoot + "rux/hwVersion"));
    EXPECT_EQ("hosted", Get(vmRoot + "rux/cfgState/val/productCompatibility"));
    struct stat after;
    ASSERT_EQ(0, stat(cfgPath.c_str(), &after));
    // The mask keeps the permission, set-id and sticky bits and leaves out the file type.
    EXPECT_EQ(before.st_mode & 07777, after.st_mode & 07777);
    EXPECT_EQ(before.st_uid, after.st_uid);
    EXPECT_EQ(before.st_gid, after.st_gid);
    // No temporary file is left beside the configuration.
    EXPECT_EQ(entries, Entries(home.dir().file("vms/vm1")));
}

// The VM's present disks follow the new hardware version; an absent one keeps its own.
TEST_F(VMHSHwVersionTest, AVersionChangeConvertsThePresentDisks)
{
    if (system("command -v qemu-img >/dev/null") != 0) {
        GTEST_SKIP() << "qemu-img is not installed";
    }
    std::string present = home.dir().file("vms/vm1/present.vmdk");
    std::string absent = home.dir().file("vms/vm1/absent.vmdk");
    for (const std::string &disk : {present, absent}) {
        // The folder is made here because the disks are created before Manage writes the
        // configuration into it. The paths are in single quotes for the shell.
        ASSERT_EQ(0, system(("mkdir -p \"$(dirname '" + disk + "')\" && qemu-img create -q -f "
                             "vmdk '" + disk + "' 4M").c_str()));
    }
    Manage("config.version = \"8\"\nvirtualHW.version = \"7\"\n"
           "scsi0.present = \"TRUE\"\nscsi0:0.present = \"TRUE\"\n"
           "scsi0:0.fileName = \"present.vmdk\"\nscsi0:1.present = \"FALSE\"\n"
           "scsi0:1.fileName = \"absent.vmdk\"\n");
    // Read before the change instead of being written as a constant, so the test does not depend
    // on the version qemu-img puts into a new disk.
    std::string absentBefore = VmdkDBValue(absent, "virtualHWVersion");  // library started
    ASSERT_EQ(DUDO_S_OK, Change(6, 8));
    EXPECT_EQ("6", VmdkDBValue(present, "virtualHWVersion"));
    EXPECT_EQ(absentBefore, VmdkDBValue(absent, "virtualHWVersion"));
}

// The per-VM command reads its inputs, maps the product to its platform and moves the VM.
TEST_F(VMHSHwVersionTest, TheCommandMovesTheVMForEitherProduct)
{
    Manage("config.version = \"8\"\nvirtualHW.version = \"7\"\n");
    // The cases build on each other: the first moves the VM from 7 to 6, the second from 6 to 4. A
    // cfgVersion of "0" leaves the configuration version alone.
    const struct {
        const char *product, *hw, *compatibility;
    } cases[] = {{"tarn", "6", "tarn"}, {"hosted", "4", "hosted"}};
    for (const auto &c : cases) {
        std::string cmd = Command(vmRoot, "changeVirtualHW",
                                  {{"hwVersion", c.hw}, {"cfgVersion", "0"}, {"product", c.product}});
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); })) << c.product;
        // Finished is also true for a command that ended in an error, so the status itself is
        // compared, with the error text as the failure message.
        ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
        EXPECT_TRUE(Has("virtualHW.version = \"" + std::string(c.hw) + "\"")) << ReadFile(cfgPath);
        EXPECT_EQ(c.compatibility, Get(vmRoot + "rux/cfgState/val/productCompatibility"));
    }
}

// 0 keeps the current versions: nothing is clamped to version 0's maxima and the snapshot
// descriptor stays; a real move below 8 drops it.
TEST_F(VMHSHwVersionTest, ZeroKeepsTheVersionsAndTheSnapshotDescriptor)
{
    Manage("config.version = \"8\"\nvirtualHW.version = \"7\"\nnumvcpus = \"2\"\n"
           "memsize = \"1024\"\n");
    std::string vmsd = home.dir().write("vms/vm1/vm1.vmsd", ".encoding = \"UTF-8\"\n");
    ASSERT_EQ(DUDO_S_OK, Change(0, 0));
    EXPECT_TRUE(Has("numvcpus = \"2\"")) << ReadFile(cfgPath);
    EXPECT_TRUE(Has("memsize = \"1024\"")) << ReadFile(cfgPath);
    EXPECT_TRUE(Has("virtualHW.version = \"7\""));
    EXPECT_TRUE(Has("config.version = \"8\""));
    EXPECT_EQ(0, access(vmsd.c_str(), F_OK));

    // The hardware version stays at 7 and the configuration version goes from 8 to 7, which is
    // enough to drop the descriptor.
    ASSERT_EQ(DUDO_S_OK, Change(0, 7));
    EXPECT_NE(0, access(vmsd.c_str(), F_OK));
    EXPECT_TRUE(Has("config.version = \"7\""));
}

TEST_F(VMHSHwVersionTest, AMissingConfigurationIsNotFoundAndTheTreeStays)
{
    Manage("config.version = \"8\"\nvirtualHW.version = \"7\"\n");
    // The file goes behind the host's back while the VM is still managed. The change has to fail
    // before it touches the tree, so hwVersion still reads 7 and not the 4 that was asked for.
    ASSERT_EQ(0, unlink(cfgPath.c_str()));
    EXPECT_EQ(DUDO_E_FILE_NOT_FOUND, Change(4, 8));
    EXPECT_EQ("7", Get(vmRoot + "rux/hwVersion"));
}

TEST_F(VMHSHwVersionTest, ReplayCompatibilityOfAPlainConfiguration)
{
    Manage("config.version = \"8\"\nvirtualHW.version = \"7\"\n");
    std::string cmd = Issue(vmRoot, "getReplayCompat");
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
    EXPECT_EQ("1", Get(cmd + "op/getReplayCompat/out/compatible"));
    // The call's own result is not looked at, so the check below accepts an empty list of reasons
    // as well as one that was never made and leaves the count at -1.
    int32 count = -1;
    Dudo_GetArrayCount(ctx, (cmd + "op/getReplayCompat/out/reasons").c_str(), &count);
    EXPECT_LE(count, 0);
}

}  // namespace
