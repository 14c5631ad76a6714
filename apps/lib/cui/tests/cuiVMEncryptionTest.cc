// Whether a VM of the host services can be encrypted, and the encryption progress's cancel.
#include <memory>
#include <string>
#include <vector>

#include "cuiHostFixture.h"
#include "cuiTestDlgMgr.h"
#include "cuiVM.h"
#include "cuiVMCrypto.h"
#include "cuiVMPower.h"
#include "cuiVMStatus.h"

namespace {

using cui::VM;

class CuiVMEncryptionTest : public CuiHostModelTest {
protected:
    void SetUp() override
    {
        CuiHostModelTest::SetUp();
        std::string cfg = home.dir().write("vms/vm1/vm1.rux", "config.version = \"8\"\n");
        char rootPath[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfg.c_str(), 0, 0, NULL, rootPath));
        vmRoot = rootPath;
        cui::VMConstructParams params;
        params.dudoPath = vmRoot.c_str();
        params.dlgMgr = &dialogs;
        vm = std::make_unique<VM>(params);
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
    // A parent of a linked clone, as the host services list it.
    void AddParent(const std::string &cfgFile)
    {
        char rel[DUDO_PATH_BUF_SIZE];
        char abs[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(ctx, (vmRoot + "snapshot/cloneOf/#").c_str(), rel));
        ASSERT_EQ(DUDO_S_OK, Dudo_GetAbsPath(ctx, rel, abs));
        std::string elem = abs;
        elem += elem.back() == '/' ? "" : "/";
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (elem + "cfgFile").c_str(), cfgFile.c_str()));
    }

    std::string vmRoot;
    ombrix::test::TestDlgMgr dialogs;
    std::unique_ptr<VM> vm;
};

TEST_F(CuiVMEncryptionTest, RefusesInOrderAndWarnsOfTheFirstUnencryptedParent)
{
    struct Case {
        const char *name;
        const char *cfgVersion;            // "rux/cfgVersion"
        const char *power;                 // "rux/execState/val"
        std::vector<std::string> parents;  // "missing" names a file that does not exist
        bool result;
        const char *reasonKey;   // part of the reason; empty: none
        const char *warningKey;  // part of the warning; empty: none
    };
    // What the localised texts say.
    const char *legacy = "is a legacy virtual machine.";
    const char *poweredOn = "Encryption is unavailable because this virtual machine is powered on.";
    const char *missing = "is a linked clone but its parent could not be found.";
    const char *unencrypted = "is a linked clone but its parent is not encrypted.";
    const Case cases[] = {
        {"current and off", "8", "poweredOff", {}, true, "", ""},
        {"version 7 and on: only legacy", "7", "poweredOn", {}, false, legacy, ""},
        {"powered on", "8", "poweredOn", {}, false, poweredOn, ""},
        {"missing parent", "8", "poweredOff", {"missing"}, false, missing, ""},
        {"unencrypted parent, later missing one unexamined",
         "8",
         "poweredOff",
         {"parent", "missing"},
         true,
         "",
         unencrypted},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_EQ(DUDO_S_OK, SetNode("rux/cfgVersion", c.cfgVersion));
        ASSERT_TRUE(RunUntil(
            [&] { return vm->GetStatus()->GetCfgVersionNumber() == std::stoi(c.cfgVersion); }));
        ASSERT_EQ(DUDO_S_OK, SetNode("rux/execState/val", c.power));
        bool on = std::string(c.power) == "poweredOn";
        ASSERT_TRUE(RunUntil([&] { return (vm->GetPower()->GetState() == 1) == on; }));
        for (const std::string &p : c.parents) {
            std::string file = p == "missing" ? home.path() + "/gone/gone.rux"
                                              : home.dir().write("vms/p/p.rux", "a = \"1\"\n");
            AddParent(file);
        }
        utf::string reason = "stale", warning = "stale";
        EXPECT_EQ(c.result, vm->GetCrypto()->CanEncrypt(reason, warning));
        if (*c.reasonKey == '\0') {
            EXPECT_EQ("", reason);
        } else {
            EXPECT_NE(std::string::npos, std::string(reason.c_str()).find(c.reasonKey))
                << reason.c_str();
        }
        if (*c.warningKey == '\0') {
            EXPECT_EQ("", warning);
        } else {
            EXPECT_NE(std::string::npos, std::string(warning.c_str()).find(c.warningKey))
                << warning.c_str();
        }
    }
}

TEST_F(CuiVMEncryptionTest, ChangePasswordIsRefusedWhilePoweredOnOrPendingAndAskedOtherwise)
{
    struct Case {
        const char *name;
        const char *state;      // "rux/execState/val"
        const char *requested;  // a power request; null: none
        bool refused;
    };
    const Case cases[] = {
        {"off", "poweredOff", nullptr, false},
        {"on", "poweredOn", nullptr, true},
        {"power-on pending", "poweredOff", "poweredOn", true},
    };
    const std::string poweredOn =
        "Cannot change password because this virtual machine is powered on.";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_EQ(DUDO_S_OK, SetNode("rux/execState/val", c.state));
        bool on = std::string(c.state) == "poweredOn";
        ASSERT_TRUE(RunUntil([&] { return (vm->GetPower()->GetState() == 1) == on; }));
        if (c.requested != nullptr) {
            Request(c.requested);
            ASSERT_TRUE(
                RunUntil([&] { return vm->GetPowerOnActionState() == VM::ACTION_PENDING; }));
        }
        std::vector<std::string> errors;
        bool done = false;
        vm->GetCrypto()->ChangePassword(
            "old", "new", [&](bool, const cui::Error &e) { errors.push_back(e.what()); },
            [&] { done = true; });
        if (c.refused) {
            EXPECT_EQ(std::vector<std::string>{poweredOn}, errors);
        } else {
            // An unencrypted VM: the host services answer, and not with the refusal.
            ASSERT_TRUE(RunUntil([&] { return done || !errors.empty(); }));
            EXPECT_TRUE(errors.empty() || errors[0] != poweredOn);
        }
    }
}

class CancelListener : public cui::Listener {
public:
    sigc::connection ConnectDone(const cui::DoneSlot &slot) override { return done.connect(slot); }
    sigc::connection ConnectAbort(const cui::AbortSlot &slot) override
    {
        return abort.connect(slot);
    }
    sigc::connection ConnectProgress(const cui::ProgressSlot &slot) override
    {
        return progress.connect(slot);
    }
    bool Cancel() override
    {
        events.push_back("cancel");
        return true;
    }
    bool CanCancel() override { return canCancel; }

    sigc::signal<void> done;
    sigc::signal<void, bool, const cui::Error &> abort;
    sigc::signal<void, int, const utf::string &> progress;
    bool canCancel = false;
    std::vector<std::string> events;
};

TEST(CuiVMCryptoProgressListenerTest, CancelShowsCancellingBeforeTheRequestOnlyWhenCancellable)
{
    for (bool cancellable : {false, true}) {
        SCOPED_TRACE(cancellable ? "cancellable" : "not cancellable");
        CancelListener listener;
        listener.canCancel = cancellable;
        auto progress = Glib::RefPtr<cui::VMCryptoProgressListener>(
            new cui::VMCryptoProgressListener(&listener, "Encrypting virtual machine...", true));
        progress->textChanged.connect(
            [&] { listener.events.push_back(progress->GetText().c_str()); });
        progress->Cancel();
        std::vector<std::string> expected;
        if (cancellable) {
            expected = {"Cancelling...", "cancel"};
        }
        EXPECT_EQ(expected, listener.events);
        EXPECT_EQ(cancellable ? "Cancelling..." : "Encrypting virtual machine...",
                  std::string(progress->GetText().c_str()));
        listener.done.emit();
    }
}

}  // namespace
