// A private home of VM bundles for the interface's tests: the sandboxed home of the host
// services' fixture, bundles "<name>.ombrixvm" in its "Virtual Machines" folder whose disks
// the disk library made, managed by the in-process host services and run by the VM process
// stand-in (peers/rux) with the test's switches, and each VM's interface face (a DUIVM) built
// as the VM manager builds it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "../../apps/lib/cui/tests/cuiHostFixture.h"
#include "cuiLoopScheduler.h"
#include "cuiTestDlgMgr.h"
#include "diskLib.h"
#include "duiVM.h"
#include "vmBundleMaker.h"

class VMHomeTest : public CuiHostModelTest {
protected:
    struct Bundle {
        std::string cfgPath;
        std::string vmRoot;
        std::string logPath;
    };

    void SetUp() override
    {
        CuiHostModelTest::SetUp();
        scheduler.emplace();
        pool.emplace();
    }
    // Subclasses let their faces go first.
    void TearDown() override
    {
        pool.reset();
        scheduler.reset();
        CuiHostModelTest::TearDown();
    }

    // A bundle with one IDE disk of 1 MiB; its ".rux" holds cfgLines after the disk's lines.
    Bundle MakeBundle(const std::string &name, const std::string &cfgLines = "")
    {
        Bundle b;
        VMBundle made;
        std::string error;
        EXPECT_TRUE(DiskLib_Init());
        EXPECT_TRUE(VMBundle_Make(home.dir().file("Virtual Machines"), name, cfgLines, &made,
                                  &error))
            << error;
        b.cfgPath = made.cfgPath;
        b.logPath = made.bundlePath + "/ombrix.log";
        return b;
    }
    // Has the host services manage the bundle's VM with the stand-in's switches.
    void Manage(Bundle &b, const std::vector<std::string> &switches)
    {
        char rootPath[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, b.cfgPath.c_str(), 0, 0, NULL, rootPath));
        b.vmRoot = rootPath;
        ASSERT_EQ(DUDO_S_OK, SetVMSwitches(b.cfgPath, switches));
    }
    // The face of the managed VM, retained for the test.
    DUIVM *Face(const Bundle &b)
    {
        cui::VMConstructParams params;
        params.dudoPath = b.vmRoot.c_str();
        params.dlgMgr = &dialogs;
        return static_cast<DUIVM *>(DUIVM::vmWithParams(params)->retain());
    }
    // Whether the VM process of the bundle's VM has left (after a suspend or power-off).
    bool ProcessGone(const Bundle &b) { return Get(b.vmRoot + "vmstate") != "online"; }
    bool Logged(const Bundle &b, const std::string &line) { return FileHasLine(b.logPath, line); }
    size_t LoggedStarting(const Bundle &b, const std::string &start)
    {
        size_t n = 0;
        for (const std::string &line : ReadLines(b.logPath)) {
            n += line.compare(0, start.size(), start) == 0;
        }
        return n;
    }

    ombrix::test::ScopedEnv rux{"OMBRIX_RUX_FULLPATH", OMBRIX_RUX};
    ombrix::test::TestDlgMgr dialogs;
    std::optional<ombrix::test::LoopScheduler> scheduler;
    std::optional<NSAutoreleasePool> pool;
};
