// A VM object over a VM that the host services manage and the VM process stand-in runs, with
// the test's dialog manager.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cuiCnx.h"
#include "cuiFeatures.h"
#include "cuiRunningVMFixture.h"
#include "cuiTestDlgMgr.h"
#include "cuiVM.h"

class CuiVMObjectTest : public CuiRunningVMTest {
protected:
    // The VM's commands with this op not yet answered and dropped.
    size_t PendingCommands(const std::string &op)
    {
        size_t count = 0;
        char child[DUDO_PATH_BUF_SIZE];
        std::string array = vmRoot + "cmd/";
        for (DudoRet r = Dudo_GetFirstChild(ctx, array.c_str(), child); r == DUDO_S_OK;
             r = Dudo_GetNextSibling(ctx, child, child)) {
            std::string element = child;
            element += element.back() == '/' ? "" : "/";
            count += Get(element + "op") == op;
        }
        return count;
    }
    void TearDown() override
    {
        vm.reset();
        cui::Features::Get().recordReplay = false;
        CuiRunningVMTest::TearDown();
    }
    // cnx: the VM's connection; one other than the library's local connection makes the VM
    // one of a remote server to the object.
    void Open(cui::Cnx *cnx = nullptr)
    {
        cui::VMConstructParams params;
        params.dudoPath = vmRoot.c_str();
        params.dlgMgr = &dialogs;
        params.cnx = cnx;
        vm = std::make_unique<cui::VM>(params);
    }
    // A node of the VM's tree, set as the host services would.
    void SetVMNode(const std::string &rel, const std::string &value)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (vmRoot + rel).c_str(), value.c_str())) << rel;
    }
    // The texts of the error dialogs shown so far.
    std::vector<std::string> Errors()
    {
        std::vector<std::string> texts;
        for (const auto &d : dialogs.dialogs()) {
            if (d->kind == "error") {
                texts.push_back(d->text.c_str());
            }
        }
        return texts;
    }

    ombrix::test::TestDlgMgr dialogs;
    // A connection other than the local one; it outlives the VM.
    cui::Cnx serverCnx;
    std::unique_ptr<cui::VM> vm;
};
