// A console model on a VM that the test's VM client manages: the test sets the console's
// nodes as the VM process would and reads back what the model wrote.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cuiHostFixture.h"
#include "cuiMks.h"
#include "cuiPrefs.h"
#include "cuiTestDlgMgr.h"
#include "cuiTestPower.h"
#include "cuiVM.h"
#include "vmclient.h"

class CuiMksTest : public CuiHostModelTest {
protected:
    void StartHostServices() override
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
        poll = MainPoll();
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
        char *error = NULL;
        ASSERT_EQ(DUDO_S_OK, VMClient_AllocVMClient(ctx, poll, 0, &error, &client))
            << (error != NULL ? error : "");
        free(error);
        state = VMClient_GetVmhs(client);
        char root[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_GetHostPath(state, root));
        hostRoot = root;
    }
    void SetUp() override
    {
        CuiHostModelTest::SetUp();
        prefs = std::make_unique<cui::Prefs>();
        cui::SetPrefs(prefs.get());
        std::string cfg = home.dir().write("vms/vm1/vm1.rux", "config.version = \"8\"\n");
        char rootPath[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMClient_ManageVM(client, cfg.c_str(), 0, 0, rootPath));
        vmRoot = rootPath;
        mksRoot = vmRoot + "mks/";
    }
    void TearDown() override
    {
        mks.reset();
        vm.reset();
        cui::SetPrefs(nullptr);
        prefs.reset();
        state = NULL;  // the client's
        CuiHostModelTest::TearDown();
        VMClient_FreeVMClient(client, TRUE);
    }
    // The VM and its console; withClient false builds the console without a VM client.
    void Build(bool withClient = true, cui::VM *custom = nullptr)
    {
        mks.reset();  // before the VM it points to
        if (custom != nullptr) {
            vm.reset(custom);
        } else {
            cui::VMConstructParams params;
            params.dudoPath = vmRoot.c_str();
            params.dlgMgr = &dialogs;
            vm = std::make_unique<cui::VM>(params);
        }
        vm->SetPower(std::make_unique<ombrix::test::TestPower>(&powerState));
        mks = std::make_unique<cui::MKS>(withClient ? client : nullptr, vm.get());
    }
    cui::VMConstructParams Params()
    {
        cui::VMConstructParams params;
        params.dudoPath = vmRoot.c_str();
        params.dlgMgr = &dialogs;
        return params;
    }
    // A console node, relative to "mks/".
    void SetNode(const std::string &rel, const std::string &value)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (mksRoot + rel).c_str(), value.c_str())) << rel;
    }
    std::string Node(const std::string &rel) { return Get(mksRoot + rel); }
    bool IsSet(const std::string &rel)
    {
        return Dudo_IsUnset(ctx, (mksRoot + rel).c_str()) == DUDO_S_OK;
    }
    // Lets the model's change callbacks run.
    void Deliver() { AwaitLoopPasses(20); }
    // The elements of an array below "mks/" ("cmd/"), each ending in "/".
    std::vector<std::string> Elements(const std::string &rel)
    {
        std::vector<std::string> elements;
        char child[DUDO_PATH_BUF_SIZE];
        std::string array = mksRoot + rel;
        for (DudoRet ret = Dudo_GetFirstChild(ctx, array.c_str(), child); ret == DUDO_S_OK;
             ret = Dudo_GetNextSibling(ctx, child, child)) {
            std::string element = child;
            element += element.back() == '/' ? "" : "/";
            if (element.size() < 3 || element.compare(element.size() - 3, 3, "/#/") != 0) {
                elements.push_back("/" + element);
            }
        }
        return elements;
    }
    // The input path of the one command with op in "cmd/", or empty.
    std::string CommandIn(const std::string &op)
    {
        for (const std::string &element : Elements("cmd/")) {
            if (Get(element + "op") == op) {
                return element + "op/" + op + "/in/";
            }
        }
        return "";
    }

    VMClient *client = NULL;
    std::unique_ptr<cui::Prefs> prefs;
    ombrix::test::TestDlgMgr dialogs;
    int powerState = 2;
    std::string vmRoot, mksRoot;
    std::unique_ptr<cui::VM> vm;
    std::unique_ptr<cui::MKS> mks;
};
