// A VM the host services manage and its UI-model object, with the VM process's nodes set as
// the process would set them.
#pragma once

#include <memory>
#include <string>

#include "cuiHostFixture.h"
#include "cuiTestDlgMgr.h"
#include "cuiVM.h"

class CuiLocalVMTest : public CuiHostModelTest {
protected:
    void SetUp() override
    {
        CuiHostModelTest::SetUp();
        ManageVM("config.version = \"8\"\n");
    }
    void TearDown() override
    {
        vm.reset();
        CuiHostModelTest::TearDown();
    }
    // "vms/vm1/vm1.rux" with cfgText, managed by the host services, and its VM object.
    void ManageVM(const std::string &cfgText)
    {
        vm.reset();
        cfg = home.dir().write("vms/vm1/vm1.rux", cfgText);
        char rootPath[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfg.c_str(), 0, 0, NULL, rootPath));
        vmRoot = rootPath;
        BuildVM();
    }
    // A new VM object on the managed VM.
    void BuildVM()
    {
        vm.reset();
        cui::VMConstructParams params;
        params.dudoPath = vmRoot.c_str();
        params.dlgMgr = &dialogs;
        vm = std::make_unique<cui::VM>(params);
    }
    DudoRet SetNode(const std::string &rel, const std::string &value)
    {
        return Dudo_Set(ctx, (vmRoot + rel).c_str(), value.c_str());
    }
    DudoRet UnsetNode(const std::string &rel) { return Dudo_Unset(ctx, (vmRoot + rel).c_str()); }
    // A power request as the VM process makes it: an element that "new" names.
    void Request(const char *state)
    {
        char rel[DUDO_PATH_BUF_SIZE];
        char abs[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        ASSERT_EQ(DUDO_S_OK,
                  Dudo_NewArrayIndex(ctx, (vmRoot + "rux/execState/req/#").c_str(), rel));
        ASSERT_EQ(DUDO_S_OK, Dudo_GetAbsPath(ctx, rel, abs));
        std::string req = abs;
        req += req.back() == '/' ? "" : "/";
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (req + "val").c_str(), state));
        ASSERT_EQ(DUDO_S_OK, SetNode("rux/execState/new", req));
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    }

    ombrix::test::TestDlgMgr dialogs;
    std::string cfg;
    std::string vmRoot;
    std::unique_ptr<cui::VM> vm;
};
