// Whether a VM the host services manage can take a snapshot now, with the VM process's nodes
// set as the process would set them.
#include <memory>
#include <string>
#include <vector>

#include "cuiHostFixture.h"
#include "cuiTestDlgMgr.h"
#include "cuiVM.h"
#include "cuiVMPower.h"

namespace {

class CuiVMTakeSnapshotTest : public CuiHostModelTest {
protected:
    // A new VM of its own folder.
    void Open(const std::string &name)
    {
        vm.reset();
        std::string cfg =
            home.dir().write("vms/" + name + "/" + name + ".rux", "config.version = \"8\"\n");
        char rootPath[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfg.c_str(), 0, 0, NULL, rootPath));
        vmRoot = rootPath;
        cui::VMConstructParams params;
        params.dudoPath = vmRoot.c_str();
        params.dlgMgr = &dialogs;
        vm = std::make_unique<cui::VM>(params);
    }
    void TearDown() override
    {
        vm.reset();
        CuiHostModelTest::TearDown();
    }
    DudoRet SetNode(const std::string &rel, const std::string &value)
    {
        return Dudo_Set(ctx, (vmRoot + rel).c_str(), value.c_str());
    }

    ombrix::test::TestDlgMgr dialogs;
    std::string vmRoot;
    std::unique_ptr<cui::VM> vm;
};

// The first rule that holds gives the reason; a version the VM process has not reported yet
// refuses nothing.
TEST_F(CuiVMTakeSnapshotTest, TheFirstRefusingRuleGivesTheReason)
{
    struct Row {
        const char *name;
        std::vector<std::pair<std::string, std::string>> nodes;
        int reason;
    };
    const Row rows[] = {
        {"powered off, version unknown", {}, 0},
        {"read-only", {{"rux/readOnlyCfg", "1"}, {"rux/caps/hasIndependentDisks", "1"}}, 4},
        {"independent disks while off", {{"rux/caps/hasIndependentDisks", "1"}}, 0},
        {"independent disks while on",
         {{"rux/caps/hasIndependentDisks", "1"}, {"rux/execState/val", "poweredOn"}},
         3},
        {"old configuration", {{"rux/cfgVersion", "7"}}, 13},
        {"host-services job", {{"rux/cfgVersion", "8"}, {"vmhsBusy/#1/cmdName", "test"}}, 14},
    };
    int i = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Open("vm" + std::to_string(i++));
        for (const auto &[node, value] : row.nodes) {
            ASSERT_EQ(DUDO_S_OK, SetNode(node, value));
        }
        int reason = -1;
        ASSERT_TRUE(RunUntil([&] {
            vm->CanTakeSnapshot(&reason);
            return reason == row.reason;
        })) << reason;
        EXPECT_EQ(row.reason == 0, vm->CanTakeSnapshot(nullptr));
    }
}

}  // namespace
