// Configuration requests served by the host services while no VM process runs, and the
// per-VM reload command.
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vmhsFixture.h"

namespace {

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class VMHSVMCfgTest : public VMHSTest {
protected:
    void SetUp() override
    {
        StartWith(VMHS_FLAG_SINGLE_USER);
        cfgPath = home.dir().write("vms/vm1/vm1.rux",
                                   "config.version = \"8\"\nvirtualHW.version = \"7\"\n");
        char root[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfgPath.c_str(), 0, 0, NULL, root));
        vmRoot = root;
    }
    // As a client does: a copy of the loaded value with the one change.
    std::string SetAnnotation(const std::string &text, const std::string &generation)
    {
        std::string cmd = NewCmd(vmRoot);
        std::string in = cmd + "op/setCfgState/in/val";
        EXPECT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (cmd + "op").c_str(), "setCfgState"));
        EXPECT_EQ(DUDO_S_OK,
                  Dudo_CopyTree(ctx, ctx, (vmRoot + "rux/cfgState/val").c_str(), in.c_str()));
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (in + "/annotation").c_str(), text.c_str()));
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (in + "/generationNo").c_str(), generation.c_str()));
        EXPECT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
        EXPECT_TRUE(RunUntil([&] { return Finished(cmd); }));
        return cmd;
    }

    std::string cfgPath;
    std::string vmRoot;
};

TEST_F(VMHSVMCfgTest, AChangeIsWrittenBackAndCountsAGeneration)
{
    EXPECT_EQ("0", Get(vmRoot + "rux/cfgState/val/generationNo"));
    std::string cmd = SetAnnotation("first note", "-1");
    ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
    EXPECT_NE(std::string::npos, ReadFile(cfgPath).find("annotation = \"first note\""));
    EXPECT_EQ("first note", Get(vmRoot + "rux/cfgState/val/annotation"));
    EXPECT_EQ("1", Get(vmRoot + "rux/cfgState/val/generationNo"));
    EXPECT_EQ("running", Get(vmRoot + "status"));
    EXPECT_EQ(1, Dudo_IsUnset(ctx, (vmRoot + "rux/cfgState/new").c_str()));

    // The number read by the client passes; an older one is refused as stale.
    cmd = SetAnnotation("second note", "1");
    EXPECT_EQ("done", Get(cmd + "status"));
    cmd = SetAnnotation("stale note", "1");
    EXPECT_EQ(std::to_string(DUDO_E_STALE_DATA), Get(cmd + "status/error/errCode"));
    EXPECT_EQ(std::string::npos, ReadFile(cfgPath).find("stale note"));
    EXPECT_EQ("2", Get(vmRoot + "rux/cfgState/val/generationNo"));

    // A reload keeps the generation and the power-off action, which it unsets with the rest
    // of the VM's tree.
    ASSERT_EQ(DUDO_S_OK,
              Dudo_SetBool(ctx, (vmRoot + "rux/snapshot/powerOffActionEnabled").c_str(), TRUE));
    std::string reload = Command(vmRoot, "reloadCfgState", {});
    ASSERT_TRUE(RunUntil([&] { return Finished(reload); }));
    EXPECT_EQ("done", Get(reload + "status"));
    EXPECT_EQ("2", Get(vmRoot + "rux/cfgState/val/generationNo"));
    EXPECT_EQ("1", Get(vmRoot + "rux/snapshot/powerOffActionEnabled"));
    EXPECT_EQ("second note", Get(vmRoot + "rux/cfgState/val/annotation"));
    EXPECT_EQ("stopped", Get(vmRoot + "status"));
}

// A save of a file that lacks the hardware version and has a floppy image drive adds only
// the changed key.
TEST_F(VMHSVMCfgTest, ASaveWritesOnlyTheChangedKey)
{
    const std::string before =
        ".encoding = \"UTF-8\"\n"
        "config.version = \"8\"\n"
        "displayName = \"vm1\"\n"
        "floppy0.present = \"TRUE\"\n"
        "floppy0.fileType = \"file\"\n"
        "floppy0.fileName = \"boot.flp\"\n";
    home.dir().write("vms/vm1/vm1.rux", before);
    ASSERT_EQ(DUDO_S_OK, VMHS_ReloadConfigState(state, cfgPath.c_str()));
    std::string cmd = SetAnnotation("one note", "-1");
    ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
    EXPECT_EQ(before + "annotation = \"one note\"\n", ReadFile(cfgPath));
}

// The generation a client read must still be the current one; -1 skips the check.
TEST_F(VMHSVMCfgTest, AnOlderGenerationIsRefusedAsStale)
{
    std::string before = ReadFile(cfgPath);
    std::string cmd = SetAnnotation("stale note", "5");
    EXPECT_EQ(std::to_string(DUDO_E_STALE_DATA), Get(cmd + "status/error/errCode"));
    EXPECT_EQ(before, ReadFile(cfgPath));
    EXPECT_EQ("0", Get(vmRoot + "rux/cfgState/val/generationNo"));
    // The request is completed and new is free again for the next change.
    EXPECT_EQ(1, Dudo_IsUnset(ctx, (vmRoot + "rux/cfgState/new").c_str()));
    cmd = SetAnnotation("another", "7");
    EXPECT_EQ(std::to_string(DUDO_E_STALE_DATA), Get(cmd + "status/error/errCode"));
}

TEST_F(VMHSVMCfgTest, AReloadCompletesAnotherCommandOfThisVMOnly)
{
    std::string other = Command(vmRoot, "refreshSnapshotState", {});
    ASSERT_TRUE(RunUntil([&] { return Finished(other); }));
    // A command of this VM gets the result handed in.
    const std::string &target = other;
    std::string reload =
        Command(vmRoot, "reloadCfgState",
                {{"cmd", target}, {"cmdRet", "-5"}, {"cmdErrText", "handed over"}});
    ASSERT_TRUE(RunUntil([&] { return Get(target + "status") == "error"; }));
    EXPECT_EQ("-5", Get(target + "status/error/errCode"));
    EXPECT_EQ("handed over", Get(target + "status/error/errMsg"));
    // Anything else is refused and left alone.
    for (const std::string &foreign : {hostRoot + "cmd/#1/", std::string("/vm/#other/cmd/#1/")}) {
        std::string cmd = Command(vmRoot, "reloadCfgState", {{"cmd", foreign}, {"cmdRet", "0"}});
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); })) << foreign;
        EXPECT_EQ(std::to_string(DUDO_E_INVALID_ARG), Get(cmd + "status/error/errCode"));
    }
}

TEST_F(VMHSVMCfgTest, AnOfflineVMReloadsItsFileOnRequest)
{
    home.dir().write("vms/vm1/vm1.rux",
                     "config.version = \"8\"\nvirtualHW.version = \"7\"\n"
                     "annotation = \"edited outside\"\n");
    EXPECT_EQ(DUDO_S_OK, VMHS_ReloadConfigState(state, cfgPath.c_str()));
    EXPECT_EQ("edited outside", Get(vmRoot + "rux/cfgState/val/annotation"));
    std::string other = home.dir().write("vms/vm2/vm2.rux", "config.version = \"8\"\n");
    EXPECT_EQ(DUDO_E_INVALID_ARG, VMHS_ReloadConfigState(state, other.c_str()));
}

TEST_F(VMHSVMCfgTest, UserCommandsAndTheCustomerBundleAreNotImplemented)
{
    std::string bundle = Command(vmRoot, "generateCustBundle", {});
    ASSERT_TRUE(RunUntil([&] { return Finished(bundle); }));
    EXPECT_EQ(std::to_string(DUDO_E_NOT_IMPLEMENTED), Get(bundle + "status/error/errCode"));
    std::string user = NewCmd(vmRoot + "user/");
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (user + "op").c_str(), "check"));
    ASSERT_TRUE(RunUntil([&] { return Finished(user); }));
    EXPECT_EQ(std::to_string(DUDO_E_NOT_IMPLEMENTED), Get(user + "status/error/errCode"));
}

}  // namespace

namespace {

// A request carries the whole value: one that holds only part of it is refused as such, and
// the file keeps what it had.
TEST_F(VMHSVMCfgTest, APartialValueIsRefused)
{
    std::string before = ReadFile(cfgPath);
    std::string cmd = Command(vmRoot, "setCfgState",
                              {{"val/annotation", "only this"}, {"val/generationNo", "-1"}});
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    EXPECT_EQ("error", Get(cmd + "status"));
    EXPECT_EQ(std::to_string(DUDO_E_INVALID_ARG), Get(cmd + "status/error/errCode"));
    EXPECT_EQ(
        "The configuration change holds only part of the configuration; it must hold all "
        "of it.",
        Get(cmd + "status/error/errMsg"));
    EXPECT_EQ(before, ReadFile(cfgPath));
    EXPECT_EQ(1, Dudo_IsUnset(ctx, (vmRoot + "rux/cfgState/new").c_str()));
    // The whole value with the change goes through.
    cmd = SetAnnotation("all of it", "-1");
    EXPECT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
}

}  // namespace
