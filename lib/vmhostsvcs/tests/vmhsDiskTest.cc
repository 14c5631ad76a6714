#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "crypto.h"
#include "diskLib.h"
#include "encryption.h"
#include "keySafe.h"
#include "logCapture.h"
#include "toolsversion.h"
#include "vmdkCheck.h"
#include "vmhsFixture.h"

namespace {

using ombrix::test::CommandOutput;
using ombrix::test::LogCapture;
using ombrix::test::RunCommand;
using ombrix::test::VmdkCheckClean;
using ombrix::test::VmdkCreateType;
using ombrix::test::VmdkDBValue;

typedef std::vector<std::pair<std::string, std::string>> Inputs;

// The wait status of a shell command whose output is not needed.
int Sh(const std::string &command)
{
    std::string out;
    return RunCommand(command, &out);
}

class VMHSDiskTest : public VMHSTest {
protected:
    void SetUp() override
    {
        if (Sh("command -v qemu-img >/dev/null") != 0) {
            GTEST_SKIP() << "qemu-img is not installed";
        }
        StartWith(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED);
        tree = hostRoot + "util/disk/";
    }
    // Runs a disk command to its end; its command element.
    std::string Run(const std::string &op, const Inputs &inputs, const Inputs &cmdNodes = {})
    {
        std::string cmd = NewCmd(tree);
        EXPECT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        for (const auto &[name, value] : cmdNodes) {
            EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (cmd + name).c_str(), value.c_str())) << name;
        }
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (cmd + "op").c_str(), op.c_str()));
        for (const auto &[name, value] : inputs) {
            std::string path = cmd + "op/" + op + "/in/" + name;
            EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, path.c_str(), value.c_str())) << path;
        }
        EXPECT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
        EXPECT_TRUE(RunUntil([&] { return Finished(cmd); })) << op;
        lastOp = op;
        return cmd;
    }
    // 0 for a command that is done, else its error code.
    int Code(const std::string &cmd)
    {
        return Get(cmd + "status") == "done" ? 0 : atoi(Get(cmd + "status/error/errCode").c_str());
    }
    std::string Out(const std::string &cmd, const std::string &name)
    {
        return Get(cmd + "op/" + lastOp + "/out/" + name);
    }
    // A disk made by the disk-image tool.
    std::string Qemu(const std::string &name, const std::string &subformat,
                     const std::string &adapter = "lsilogic", const std::string &size = "4M")
    {
        std::string path = home.dir().file(name);
        std::string out;
        EXPECT_EQ(0, RunCommand("qemu-img create -q -f vmdk -o subformat=" + subformat +
                                    ",adapter_type=" + adapter + " '" + path + "' " + size,
                                &out))
            << subformat;
        return path;
    }
    std::string QemuInfo(const std::string &path, const std::string &field)
    {
        return CommandOutput("qemu-img info --output=json '" + path + "' | sed -n 's/.*\"" +
                             field + "\": \"*\\([^\",]*\\)\"*,*$/\\1/p' | head -1");
    }

    std::string tree;
    std::string lastOp;
};

TEST_F(VMHSDiskTest, InformationOfEachKindOfDisk)
{
    const struct {
        const char *subformat, *adapter;
        const char *hostif, *mono, *flat, *ctlrType;
    } cases[] = {
        {"monolithicSparse", "lsilogic", "file", "1", "0", "scsi"},
        {"monolithicFlat", "ide", "file", "1", "1", "ide"},
        {"twoGbMaxExtentSparse", "buslogic", "file", "0", "0", "scsi"},
        {"twoGbMaxExtentFlat", "lsilogic", "file", "0", "1", "scsi"},
        {"streamOptimized", "ide", "other", NULL, NULL, "ide"},
    };
    for (const auto &c : cases) {
        std::string disk = Qemu(std::string(c.subformat) + ".vmdk", c.subformat, c.adapter);
        std::string cmd = Run("getDiskInfo", {{"file", disk}});
        ASSERT_EQ(0, Code(cmd)) << c.subformat << ": " << Get(cmd + "status/error/errMsg");
        EXPECT_EQ(c.hostif, Out(cmd, "hostif")) << c.subformat;
        if (c.mono != NULL) {
            EXPECT_EQ(c.mono, Out(cmd, "hostif/file/mono")) << c.subformat;
            EXPECT_EQ(c.flat, Out(cmd, "hostif/file/flat")) << c.subformat;
        } else {
            EXPECT_EQ("22", Out(cmd, "hostif/other")) << c.subformat;
        }
        EXPECT_EQ(c.ctlrType, Out(cmd, "ctlrType")) << c.subformat;
        EXPECT_EQ(std::to_string(4 * 1024 * 1024), Out(cmd, "capacity")) << c.subformat;
        EXPECT_EQ("1", Out(cmd, "numLinks"));
        EXPECT_EQ("4", Out(cmd, "hwVersion"));  // as the tool records it
        std::vector<std::string> files =
            VMHSListElements(ctx, cmd + "op/getDiskInfo/out/filesInChain/");
        ASSERT_EQ(1u, files.size());
        EXPECT_EQ(disk, Get(files[0] + "file"));
    }
}

TEST_F(VMHSDiskTest, AKeyProtectedDiskGivesTheEncryptedDiskText)
{
    std::string disk = Qemu("secret.vmdk", "monolithicSparse");
    KeySafeUserRing *ring = NULL;
    ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&ring));
    ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddPassphrase(ring, "secret", "AES-128"));
    DiskLibEncryptionParams *params = DiskLib_EncryptionParamsCreate(1);
    DiskLib_EncryptionParamsSetKeySafe(params, ring);
    DiskLibConvertState *conversion = NULL;
    ASSERT_EQ(0u, DiskLib_Convert(disk.c_str(), NULL, params, NULL, NULL, &conversion));
    ASSERT_EQ(0u, DiskLib_ConvertCommitEntry(conversion));
    DiskLib_EncryptionParamsFree(params);
    KeySafeUserRing_Destroy(ring);

    std::string cmd = Run("getDiskInfo", {{"file", disk}});
    EXPECT_EQ(DUDO_E_FAIL, Code(cmd));
    EXPECT_NE(std::string::npos, Get(cmd + "status/error/errMsg").find("encrypted virtual machine"))
        << Get(cmd + "status/error/errMsg");
}

// A new disk of an encrypted VM is encrypted with the VM's data-file key: it opens with the
// VM's keys and not without them.
TEST_F(VMHSDiskTest, ANewDiskOfAnEncryptedVMNeedsItsKeys)
{
    const std::string vmRoot = "/vm/#00000000000000cc/";
    const CryptoCipher *cipher = NULL;
    ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoCipher_FromString("AES-128", &cipher));
    CryptoKey *key = NULL;
    ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Generate(cipher, &key));
    char *text = NULL;
    size_t size = 0;
    ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Export(key, NULL, &text, &size));
    CryptoKey_Free(key);
    std::string cfg = home.dir().write("enc/enc.rux", "config.version = \"8\"\n");
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (vmRoot + "rux/cfgState/val/dataFileKey").c_str(), text));
    free(text);
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (vmRoot + "rux/cfgState/val/cryptoState").c_str(),
                                  "encryptedObfuscated"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (vmRoot + "cfgPath").c_str(), cfg.c_str()));

    std::string file = home.dir().file("enc/enc.vmdk");
    std::string cmd = Run("createDisk", {{"file", file},
                                         {"vmPath", vmRoot},
                                         {"hostif", "file"},
                                         {"hostif/file/size", "2097152"},
                                         {"hostif/file/mono", "1"},
                                         {"hwVersion", "7"}});
    ASSERT_EQ(0, Code(cmd)) << Get(cmd + "status/error/errMsg");
    std::string with = Run("getDiskInfo", {{"file", file}, {"vmPath", vmRoot}});
    ASSERT_EQ(0, Code(with)) << Get(with + "status/error/errMsg");
    EXPECT_EQ("1", Out(with, "encryptedData"));
    EXPECT_EQ("1", Out(with, "encryptedDesc"));
    EXPECT_EQ("7", Out(with, "hwVersion"));
    std::string without = Run("getDiskInfo", {{"file", file}});
    EXPECT_EQ(DUDO_E_FAIL, Code(without));
    EXPECT_NE(std::string::npos,
              Get(without + "status/error/errMsg").find("encrypted virtual machine"));
}

TEST_F(VMHSDiskTest, CreationFollowsTheKindTable)
{
    const struct {
        const char *name;
        const char *ctlr, *adapter;
        const char *size;
        bool mono, flat, legacy;
        int code;
        const char *createType;  // as the tool reads it; NULL: not checked
    } cases[] = {
        {"too small", "ide", NULL, "1048575", false, false, false, DUDO_E_INVALID_ARG, NULL},
        {"split sparse", "ide", NULL, "1048576", false, false, false, 0, "twoGbMaxExtentSparse"},
        {"mono sparse", "scsi", "lsilogic", "2097152", true, false, false, 0, "monolithicSparse"},
        {"mono flat", "scsi", "buslogic", "1048576", true, true, false, 0, "monolithicFlat"},
        {"split flat", "ide", NULL, "1048576", false, true, false, 0, "twoGbMaxExtentFlat"},
        {"legacy mono", "ide", NULL, "1048576", true, false, true, DUDO_E_NOT_IMPLEMENTED, NULL},
        {"legacy split flat", "ide", NULL, "1048576", false, true, true, DUDO_E_NOT_IMPLEMENTED,
         NULL},
        {"legacy sparse", "ide", NULL, "1048576", false, false, true, 0, NULL},
    };
    int n = 0;
    for (const auto &c : cases) {
        std::string file = home.dir().file("made/" + std::to_string(n++) + "/d.vmdk");
        Inputs in = {{"file", file},
                     {"ctlrType", c.ctlr},
                     {"hostif", "file"},
                     {"hostif/file/size", c.size},
                     {"hostif/file/mono", c.mono ? "1" : "0"},
                     {"hostif/file/flat", c.flat ? "1" : "0"},
                     {"legacy", c.legacy ? "1" : "0"}};
        if (c.adapter != NULL) {
            in.push_back({"scsiAdapterType", c.adapter});
        }
        std::string cmd = Run("createDisk", in);
        ASSERT_EQ(c.code, Code(cmd)) << c.name << ": " << Get(cmd + "status/error/errMsg");
        if (c.code != 0) {
            EXPECT_NE(0, access(file.c_str(), F_OK)) << c.name;
            continue;
        }
        EXPECT_EQ("7", VmdkDBValue(file, "virtualHWVersion")) << c.name;
        if (c.createType != NULL) {
            EXPECT_EQ(c.createType, VmdkCreateType(file)) << c.name;
            EXPECT_TRUE(VmdkCheckClean(file)) << c.name;
            EXPECT_EQ(c.size, QemuInfo(file, "virtual-size")) << c.name;
        } else {
            std::string info = Run("getDiskInfo", {{"file", file}});
            EXPECT_EQ("1", Out(info, "legacy")) << c.name;
        }
    }
}

TEST_F(VMHSDiskTest, MissingInputsAreInvalid)
{
    const struct {
        const char *op;
        Inputs in;
    } cases[] = {
        {"getDiskInfo", {}},
        {"getDiskSpaceForClone", {}},
        {"createDisk", {{"hostif", "file"}, {"hostif/file/size", "1048576"}}},
        {"cloneDisk", {{"file", "/tmp/a.vmdk"}}},
        {"renameDisk", {{"newFile", "/tmp/b.vmdk"}}},
        {"getDiskPartitions", {}},
        {"defragmentDisk", {}},
        {"shrinkDisk", {}},
        {"migrateDisk", {}},
        {"growDisk", {}},
        {"unlinkDisk", {}},
        {"reparentDisk", {{"child", "/tmp/c.vmdk"}}},
    };
    for (const auto &c : cases) {
        std::string cmd = Run(c.op, c.in);
        EXPECT_EQ(DUDO_E_INVALID_ARG, Code(cmd)) << c.op;
    }
}

// The key of another tree than a VM's is not lent to a disk command.
TEST_F(VMHSDiskTest, AVMPathMustNameAVM)
{
    std::string disk = Qemu("d.vmdk", "monolithicSparse");
    std::string cmd = Run("getDiskInfo", {{"file", disk}, {"vmPath", "/user/"}});
    EXPECT_EQ(DUDO_E_INVALID_ARG, Code(cmd));
}

// A VM's disk that is a link to a split disk elsewhere opens at the target, whose extents lie
// beside it.
TEST_F(VMHSDiskTest, AVMDiskLinkedFromElsewhereOpensWithItsExtents)
{
    const std::string vmRoot = "/vm/#00000000000000cd/";
    home.dir().write("store/.keep", "");
    std::string target = Qemu("store/d.vmdk", "twoGbMaxExtentSparse");
    std::string cfg = home.dir().write("linked/v.rux", "config.version = \"8\"\n");
    ASSERT_EQ(0, symlink(target.c_str(), home.dir().file("linked/d.vmdk").c_str()));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (vmRoot + "cfgPath").c_str(), cfg.c_str()));
    std::string cmd = Run("getDiskInfo", {{"file", "d.vmdk"}, {"vmPath", vmRoot}});
    ASSERT_EQ(0, Code(cmd)) << Get(cmd + "status/error/errMsg");
    EXPECT_EQ(std::to_string(4 * 1024 * 1024), Out(cmd, "capacity"));
}

TEST_F(VMHSDiskTest, CloneRenameGrowShrinkMigrateUnlink)
{
    std::string disk = Qemu("src.vmdk", "twoGbMaxExtentSparse");
    ASSERT_EQ(0, Sh("qemu-io -f vmdk -c 'write -P 0x5a 0 64k' '" + disk + "' >/dev/null"));
    std::string clone = home.dir().file("clone.vmdk");
    EXPECT_EQ(0, Code(Run("cloneDisk", {{"file", disk}, {"newFile", clone}})));
    EXPECT_TRUE(VmdkCheckClean(clone));
    EXPECT_EQ(0, Sh("qemu-img compare -q '" + disk + "' '" + clone + "'"));

    std::string renamed = home.dir().file("renamed.vmdk");
    EXPECT_EQ(0, Code(Run("renameDisk", {{"file", clone}, {"newFile", renamed}})));
    EXPECT_NE(0, access(clone.c_str(), F_OK));
    EXPECT_TRUE(VmdkCheckClean(renamed));
    EXPECT_EQ(0, Sh("qemu-img compare -q '" + disk + "' '" + renamed + "'"));

    EXPECT_EQ(0, Code(Run("growDisk", {{"file", renamed}, {"capacity", "16384"}})));
    EXPECT_EQ("8388608", QemuInfo(renamed, "virtual-size"));
    EXPECT_TRUE(VmdkCheckClean(renamed));

    EXPECT_EQ(0, Code(Run("shrinkDisk", {{"file", renamed}, {"shrinkMode", "0"}})));
    EXPECT_TRUE(VmdkCheckClean(renamed));

    EXPECT_EQ(0, Code(Run("migrateDisk", {{"file", renamed}, {"createType", "2"}})));
    EXPECT_EQ("monolithicSparse", VmdkCreateType(renamed));
    EXPECT_TRUE(VmdkCheckClean(renamed));
    EXPECT_EQ(0, Sh("qemu-img compare -q '" + disk + "' '" + renamed + "'"));

    {
        LogCapture log;
        EXPECT_EQ(DUDO_E_INVALID_ARG,
                  Code(Run("migrateDisk", {{"file", renamed}, {"createType", "4"}})));
        EXPECT_TRUE(log.contains("Unsupported createType for MigrateDisk."));
    }

    EXPECT_EQ(0, Code(Run("unlinkDisk", {{"file", renamed}})));
    EXPECT_NE(0, access(renamed.c_str(), F_OK));
    EXPECT_EQ(0, Code(Run("unlinkDisk", {{"file", renamed}})));  // already gone
}

TEST_F(VMHSDiskTest, ReparentPointsTheChildAtTheNewParent)
{
    std::string base = Qemu("base.vmdk", "monolithicSparse");
    std::string copy = home.dir().file("copy.vmdk");
    ASSERT_EQ(0, Sh("cp '" + base + "' '" + copy + "'"));
    std::string child = home.dir().file("child.vmdk");
    ASSERT_EQ(0, Sh("qemu-img create -q -f vmdk -b '" + base + "' -F vmdk '" + child +
                                "'"));
    EXPECT_EQ(0, Code(Run("reparentDisk", {{"child", child}, {"parent", copy}})));
    EXPECT_NE(std::string::npos, QemuInfo(child, "backing-filename").find("copy.vmdk"))
        << QemuInfo(child, "backing-filename");
}

TEST_F(VMHSDiskTest, CancelledCreationAndGrowthGiveCancelled)
{
    std::string file = home.dir().file("c/flat.vmdk");
    std::string cmd = Run("createDisk",
                          {{"file", file},
                           {"hostif", "file"},
                           {"hostif/file/size", std::to_string(64 << 20)},
                           {"hostif/file/mono", "1"},
                           {"hostif/file/flat", "1"},
                           {"progress", "1"}},
                          {{"cancel", "1"}});
    EXPECT_EQ(DUDO_E_CANCELLED, Code(cmd)) << Get(cmd + "status/error/errMsg");
    std::string disk = Qemu("grow.vmdk", "monolithicSparse");
    ASSERT_EQ(0, Sh("qemu-io -f vmdk -c 'write -P 0x5a 0 1M' '" + disk + "' >/dev/null"));
    cmd = Run("growDisk", {{"file", disk}, {"capacity", "131072"}}, {{"cancel", "1"}});
    EXPECT_EQ(DUDO_E_CANCELLED, Code(cmd)) << Get(cmd + "status/error/errMsg");
}

TEST_F(VMHSDiskTest, SpaceForACloneAndTheFreeSpace)
{
    std::string disk = Qemu("s.vmdk", "monolithicFlat");
    std::string cmd = Run("getDiskSpaceForClone", {{"file", disk}});
    ASSERT_EQ(0, Code(cmd)) << Get(cmd + "status/error/errMsg");
    EXPECT_LE(4 * 1024 * 1024, atoll(Out(cmd, "bytesNeeded").c_str()));
    EXPECT_LT(0, atoll(Out(cmd, "bytesFree").c_str()));
}

TEST_F(VMHSDiskTest, DefragmentationNeedsTheUndoPointOfItsConfiguration)
{
    std::string cfg = home.dir().write("defrag/d.rux", "config.version = \"8\"\n"
                                                      "scsi0:0.fileName = \"d.vmdk\"\n");
    std::string disk = Qemu("defrag/d.vmdk", "monolithicSparse");
    ASSERT_EQ(0, Sh("qemu-io -f vmdk -c 'write -P 0x11 1M 64k' -c 'write -P 0x22 0 64k' '" +
                    disk + "' >/dev/null"));
    const struct {
        std::string cfgFile;
        int code;
    } cases[] = {
        {home.dir().file("defrag/missing.rux"), DUDO_E_INVALID_ARG},
        {cfg, 0},
    };
    for (const auto &c : cases) {
        LogCapture log;
        std::string cmd = Run("defragmentDisk", {{"file", disk},
                                                 {"cfgFile", c.cfgFile},
                                                 {"node", "scsi0:0"},
                                                 {"progress", "1"}});
        EXPECT_EQ(c.code, Code(cmd)) << c.cfgFile << ": " << Get(cmd + "status/error/errMsg");
        EXPECT_EQ(c.code != 0, log.contains("Unable to initialize undopoint info for"));
        EXPECT_TRUE(VmdkCheckClean(disk));
    }
}

// A long command marks the VM busy while it works and clears the mark in every case.
TEST_F(VMHSDiskTest, BusyMarkersAreClearedOnSuccessAndFailure)
{
    const std::string vmRoot = "/vm/#00000000000000bb/";
    std::string disk = Qemu("busy.vmdk", "monolithicSparse");
    const struct {
        std::string newFile;
        int code;
    } cases[] = {
        {"", DUDO_E_INVALID_ARG},
        {home.dir().file("exists.vmdk"), -1},
        {home.dir().file("busy-copy.vmdk"), 0},
    };
    Qemu("exists.vmdk", "monolithicSparse");
    for (const auto &c : cases) {
        std::string cmd =
            Run("cloneDisk", {{"file", disk}, {"newFile", c.newFile}, {"vmPath", vmRoot}});
        EXPECT_EQ(c.code, Code(cmd)) << c.newFile << ": " << Get(cmd + "status/error/errMsg");
        EXPECT_EQ(DUDO_S_FALSE, VMHSCheckBusy(ctx, vmRoot.c_str())) << c.newFile;
    }
}

TEST(VMHSDiskProgress, PercentagesNeverDivideByZero)
{
    const struct {
        uint64 done, total;
        int count, index;
        int percent;
    } cases[] = {
        {50, 100, 4, 1, 37},  // the second of four disks at half way
        {0, 0, 4, 0, 0},      // nothing to do in the first disk
        {10, 100, 0, 0, 0},   // no disks
        {100, 100, 1, 0, 100},
    };
    for (const auto &c : cases) {
        int seen = -1;
        VMHSMultiDiskProgress record = {c.count, c.index,
                                        [](void *data, int32 percent) {
                                            *static_cast<int *>(data) = percent;
                                        },
                                        &seen};
        EXPECT_TRUE(VMHSMultiDiskProgressFunc(&record, c.done, c.total));
        EXPECT_EQ(c.percent, seen) << c.done << "/" << c.total << " of " << c.count;
    }
}

// A loop device over a file partitioned with sfdisk, never a real disk.
class LoopDisk {
public:
    explicit LoopDisk(const std::string &image)
    {
        std::string out;
        if (RunCommand("truncate -s 16M '" + image + "' && printf 'start=2048, size=8192, "
                       "type=83\\nstart=10240, size=12288, type=7\\n' | sfdisk -q '" + image +
                           "' >/dev/null 2>&1",
                       &out) != 0) {
            return;
        }
        device_ = CommandOutput("losetup -f --show '" + image + "' 2>/dev/null");
    }
    ~LoopDisk()
    {
        if (!device_.empty()) {
            Sh("losetup -d '" + device_ + "'");
        }
    }
    const std::string &device() const { return device_; }

private:
    std::string device_;
};

TEST_F(VMHSDiskTest, PartitionsOfALoopDevice)
{
    LoopDisk loop(home.dir().file("loop.img"));
    if (loop.device().empty()) {
        GTEST_SKIP() << "no loop device attaches here";
    }
    std::string cmd = Run("getDiskPartitions", {{"hostdev", loop.device()}});
    ASSERT_EQ(0, Code(cmd)) << Get(cmd + "status/error/errMsg");
    std::vector<std::string> parts = VMHSListElements(ctx, cmd + "op/getDiskPartitions/out/partition/");
    std::vector<std::pair<std::string, std::string>> found;
    std::string linuxType;
    for (const std::string &p : parts) {
        found.push_back({Get(p + "start"), Get(p + "size")});
        if (Get(p + "start") == "2048") {
            linuxType = Get(p + "type");
        }
    }
    EXPECT_NE(found.end(), std::find(found.begin(), found.end(),
                                     std::make_pair(std::string("2048"),
                                                    std::to_string(8192 * 512))));
    EXPECT_NE(found.end(), std::find(found.begin(), found.end(),
                                     std::make_pair(std::string("10240"),
                                                    std::to_string(12288 * 512))));

    // A partitioned-device disk: a partition one sector off the host's table is refused.
    const struct {
        const char *name;
        int64 size;
        int code;
    } cases[] = {
        {"one sector off", (8192 + 1) * 512, DUDO_E_INVALID_ARG},
        {"as the table says", 8192 * 512, 0},
    };
    int n = 0;
    for (const auto &c : cases) {
        std::string file = home.dir().file("raw" + std::to_string(n++) + ".vmdk");
        std::string disk = NewCmd(tree);
        std::string in = disk + "op/createDisk/in/";
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        Dudo_Set(ctx, (disk + "op").c_str(), "createDisk");
        Dudo_Set(ctx, (in + "file").c_str(), file.c_str());
        Dudo_Set(ctx, (in + "hostif").c_str(), "device");
        Dudo_Set(ctx, (in + "hostif/device/hostdev").c_str(), loop.device().c_str());
        Dudo_Set(ctx, (in + "hostif/device/accessType").c_str(), "partition");
        char rel[DUDO_PATH_BUF_SIZE], abs[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(
                                 ctx, (in + "hostif/device/accessType/partition/#").c_str(), rel));
        ASSERT_EQ(DUDO_S_OK, Dudo_GetAbsPath(ctx, rel, abs));
        std::string e = abs;
        Dudo_SetInt64(ctx, (e + "start").c_str(), 2048);
        Dudo_SetInt64(ctx, (e + "size").c_str(), c.size);
        Dudo_Set(ctx, (e + "type").c_str(), linuxType.c_str());
        Dudo_SetBool(ctx, (e + "accessible").c_str(), TRUE);
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
        ASSERT_TRUE(RunUntil([&] { return Finished(disk); }));
        EXPECT_EQ(c.code, Code(disk)) << c.name << ": " << Get(disk + "status/error/errMsg");
    }
}

TEST(VMHSDiskRaw, AConfigurationNamesARawDiskOnAPresentDevice)
{
    ombrix::test::SandboxHome home;
    const struct {
        const char *text;
        bool raw;
    } cases[] = {
        {"ide1:0.present = \"TRUE\"\nide1:0.deviceType = \"rawDisk\"\n", true},
        {"ide1:0.present = \"FALSE\"\nide1:0.deviceType = \"rawDisk\"\n", false},
        {"ide0:0.present = \"TRUE\"\n", false},  // a disk in files by default
        {"scsi2.present = \"TRUE\"\nscsi2:15.present = \"TRUE\"\n"
         "scsi2:15.deviceType = \"RAWDISK\"\n",
         true},
        {"scsi2.present = \"FALSE\"\nscsi2:15.present = \"TRUE\"\n"
         "scsi2:15.deviceType = \"rawDisk\"\n",
         false},
    };
    int n = 0;
    for (const auto &c : cases) {
        std::string cfg = home.dir().write("vm" + std::to_string(n++) + ".rux", c.text);
        Bool raw = !c.raw;
        EXPECT_EQ(DUDO_S_OK, VMHSCfgFileHasRawDisk(cfg.c_str(), NULL, &raw)) << c.text;
        EXPECT_EQ(c.raw, raw != FALSE) << c.text;
    }
    Bool raw = TRUE;
    EXPECT_EQ(DUDO_E_FAIL, VMHSCfgFileHasRawDisk(home.dir().file("none.rux").c_str(), NULL, &raw));
    EXPECT_FALSE(raw);
}

class VMHSDiskTreeTest : public VMHSTest {};

TEST_F(VMHSDiskTreeTest, AVMTreeWithAHostDeviceDiskHasARawDisk)
{
    StartWith(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED);
    const std::string vmRoot = "/vm/#00000000000000aa/";
    std::string dev = vmRoot + "rux/cfgState/val/dev/#_scsi0:1/";
    auto set = [&](const std::string &rel, const char *value) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (dev + rel).c_str(), value)) << rel;
    };
    set("present", "1");
    set("class", "scsiDev");
    set("class/scsiDev/subclass", "disk");
    set("class/scsiDev/subclass/disk/hostif", "file");
    Bool raw = TRUE;
    ASSERT_EQ(DUDO_S_OK, VMHSVMHasRawDisk(ctx, vmRoot.c_str(), &raw));
    EXPECT_FALSE(raw);
    set("class/scsiDev/subclass/disk/hostif", "device");
    ASSERT_EQ(DUDO_S_OK, VMHSVMHasRawDisk(ctx, vmRoot.c_str(), &raw));
    EXPECT_TRUE(raw);
    set("present", "0");
    ASSERT_EQ(DUDO_S_OK, VMHSVMHasRawDisk(ctx, vmRoot.c_str(), &raw));
    EXPECT_FALSE(raw);
}

TEST_F(VMHSDiskTreeTest, CDROMCommandsNeedADriveName)
{
    StartWith(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED);
    std::string cdrom = hostRoot + "util/cdrom/";
    const struct {
        const char *op, *device;
        const char *status;
    } cases[] = {
        {"getHostPath", "", "error"},
        {"getHostPath", "cdrom97", "done"},
        {"getRawSupport", "", "error"},
        {"getRawSupport", "cdrom0", "done"},
    };
    for (const auto &c : cases) {
        std::string cmd = Command(cdrom, c.op, {{"device", c.device}});
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); })) << c.op;
        EXPECT_EQ(c.status, Get(cmd + "status")) << c.op << " " << c.device;
        if (std::string(c.status) == "error") {
            EXPECT_EQ("-6", Get(cmd + "status/error/errCode"));
        }
    }
    // An unknown drive leaves no host path behind.
    std::string cmd = Command(cdrom, "getHostPath", {{"device", "CDROM98"}});
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    EXPECT_EQ("done", Get(cmd + "status"));
    EXPECT_EQ(DUDO_S_FALSE, Dudo_IsUnset(ctx, (cmd + "op/getHostPath/out/hostPath").c_str()));
}

// Started host services read the tools version the VM's current disks record: the largest
// number among them, a value that is no number counting for nothing.
TEST_F(VMHSDiskTest, TheToolsVersionOfAVMsDisksIsKnown)
{
    std::string first = Qemu("tools1.vmdk", "monolithicSparse");
    std::string second = Qemu("tools2.vmdk", "monolithicSparse");
    std::string third = Qemu("other.vmdk", "monolithicSparse");
    for (const auto &[disk, version] :
         {std::pair{first, "8259"}, std::pair{second, "10240"}, std::pair{third, "99999x"}}) {
        DiskHandle handle = NULL;
        ASSERT_EQ(DISKLIB_SUCCESS, DiskLib_Open(disk.c_str(), 0, NULL, &handle));
        EXPECT_EQ(DISKLIB_SUCCESS, DiskLib_DBSet(handle, "toolsVersion", version));
        DiskLib_Close(handle);
    }
    std::string cfg =
        home.dir().write("tools.rux",
                         "config.version = \"8\"\nscsi0.present = \"TRUE\"\n"
                         "scsi0:0.present = \"TRUE\"\nscsi0:0.fileName = \"tools1.vmdk\"\n"
                         "scsi0:1.present = \"TRUE\"\nscsi0:1.fileName = \"tools2.vmdk\"\n"
                         "scsi0:2.present = \"TRUE\"\nscsi0:2.fileName = \"other.vmdk\"\n");
    uint32 version = 0;
    ASSERT_TRUE(ToolsVersion_GetDiskToolsVersion(cfg.c_str(), &version));
    EXPECT_EQ(10240u, version);
}

}  // namespace

namespace {

// What an unfinished creation left under its mark goes before the next creation of that
// disk; a disk found without the mark stays and the creation is refused.
TEST_F(VMHSDiskTest, ACreationRemovesWhatItsUnfinishedRunLeft)
{
    Inputs in = {{"ctlrType", "ide"}, {"hostif", "file"}, {"hostif/file/size", "1048576"},
                 {"hostif/file/mono", "0"}, {"hostif/file/flat", "0"}};
    std::string file = home.dir().file("half/d.vmdk");
    home.dir().write("half/d.vmdk.creating", "");
    home.dir().write("half/d-s001.vmdk", "half an extent");
    Inputs withFile = in;
    withFile.push_back({"file", file});
    std::string cmd = Run("createDisk", withFile);
    ASSERT_EQ(0, Code(cmd)) << Get(cmd + "status/error/errMsg");
    EXPECT_TRUE(VmdkCheckClean(file));
    EXPECT_NE(0, access((file + ".creating").c_str(), F_OK));

    std::string own = Qemu("own.vmdk", "monolithicSparse");
    std::string before = ombrix::test::ReadFile(own);
    Inputs onOwn = in;
    onOwn.push_back({"file", own});
    cmd = Run("createDisk", onOwn);
    EXPECT_NE(0, Code(cmd));
    EXPECT_TRUE(before == ombrix::test::ReadFile(own));
    EXPECT_NE(0, access((own + ".creating").c_str(), F_OK));
}

}  // namespace
