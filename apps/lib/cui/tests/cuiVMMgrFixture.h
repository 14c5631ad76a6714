// The VM manager over a VM client whose host services serve the test's database, with every
// "manageVM" command the manager sends recorded as the host services received it.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "cuiHostFixture.h"
#include "cuiPrefs.h"
#include "cuiProgressMgr.h"
#include "cuiTestDlgMgr.h"
#include "cuiVM.h"
#include "cuiVMMgr.h"
#include "cuiVMStatus.h"
#include "dudoError.h"
#include "vmclient.h"

// Builds plain VM objects and lets the test reach the steps the command's signals run.
class TestVMMgr : public cui::VMMgr {
public:
    using VMMgr::VMMgr;
    ~TestVMMgr() override
    {
        // The loop walks a copy because the slot connected in CreateVM erases a VM from built as
        // it is destroyed, which would invalidate an iterator into the live set.
        for (cui::VM *vm : std::set<cui::VM *>(built)) {
            delete vm;
        }
        // The UI layer owns the progress manager it made.
        delete mProgressMgr;
    }
    cui::VM *CreateVM(const cui::VMConstructParams &params) override
    {
        handles.push_back(params.handle.Get());
        auto *vm = new cui::VM(params);
        built.insert(vm);
        // Keeps built down to the living VMs, so the destructor does not delete one that the
        // manager has already closed.
        vm->destroyed.connect([this, vm] { built.erase(vm); });
        return vm;
    }
    size_t Entries() const { return mItems.size(); }
    // Runs the manager's completion step directly, so a test can answer a command at a moment of
    // its choosing.
    void AnswerManageVM(CmdRef cmd, const OpenDoneSlot &done, const cui::AbortSlot &abort)
    {
        OnManageVMDone(
            cmd, 0, [] {}, nullptr, utf::string(), done, abort);
    }

    std::set<cui::VM *> built;
    std::vector<QuibHandle> handles;
};

// What one requester heard.
struct Outcome {
    // Counters and not flags, so that a requester answered twice shows up as heard() == 2.
    int done = 0;
    int aborted = 0;
    cui::VM *vm = nullptr;
    bool created = false;
    bool cancelled = false;
    int code = 0;
    std::string text;

    int heard() const { return done + aborted; }
    // The slot holds a pointer to this object, so an Outcome must stay alive and in place until it
    // is answered; a vector of them must be sized before the first open.
    cui::VMMgr::OpenDoneSlot Done()
    {
        return [this](cui::VM *v, bool isNew) {
            done++;
            vm = v;
            created = isNew;
        };
    }
    cui::AbortSlot Abort()
    {
        return [this](bool c, const cui::Error &e) {
            aborted++;
            cancelled = c;
            text = e.what();
            auto *open = dynamic_cast<const cui::OpenVMError *>(&e);
            // -1 marks an error that is not an OpenVMError, while 0 is left when no abort came.
            code = open != nullptr ? open->code : -1;
        };
    }
};

// One "manageVM" command as it was committed.
struct SentCommand {
    std::string cfgPath;
    std::string flags;
    bool hasKeyCache = false;
};

class CuiVMMgrTest : public CuiHostModelTest {
protected:
    // The host services the VM client starts are the test's.
    void StartHostServices() override
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
        poll = MainPoll();
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
        char *error = NULL;
        ASSERT_EQ(DUDO_S_OK, VMClient_AllocVMClient(ctx, poll, 0, &error, &client))
            << (error != NULL ? error : "");
        free(error);
        // Borrowed from the client, which is why TearDown sets it to NULL before the base class
        // cleans up.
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
        // Needs the client, so StartHostServices must have run by now.
        mgr = std::make_unique<TestVMMgr>(client);
        cui::SetVMMgr(mgr.get());
        cfgPath = home.dir().write("vms/vm1/vm1.rux", "config.version = \"8\"\n");
        watcher = cui::NewCtx();
        // Registered before a test can open anything, so the first command is recorded too.
        watcher[utf::string(hostRoot.c_str()) + "util/vm/cmd/"].Register(
            [this] { RecordCommands(); }, true);
    }
    void TearDown() override
    {
        watcher = dudo::Ctx();
        // The global pointer is cleared before the manager is freed, so nothing can reach a dead
        // manager through it; the preferences follow the same order.
        cui::SetVMMgr(nullptr);
        mgr.reset();
        cui::SetPrefs(nullptr);
        prefs.reset();
        state = NULL;  // the client's
        CuiHostModelTest::TearDown();
        // Freed last, since the manager was built on it and the host services belong to it.
        VMClient_FreeVMClient(client, TRUE);
    }

    // Runs as a database callback, so a read error becomes a test failure here instead of an
    // exception passing through the caller.
    void RecordCommands()
    {
        try {
            RecordNewCommands();
        } catch (const dudo::Error &e) {
            ADD_FAILURE() << "reading the commands: " << e.what();
        }
    }
    void RecordNewCommands()
    {
        utf::string array = utf::string(hostRoot.c_str()) + "util/vm/cmd/";
        for (utf::string e = watcher->GetFirstChild(array); !e.empty();
             e = watcher->GetNextSibling(e)) {
            // Brings a child's path to one form, so that "a/b" and "/a/b/" both become "/a/b/":
            // names can then be appended, and seen holds one key per command.
            utf::string element = (e[0] == '/' ? e : "/" + e);
            element = element[element.size() - 1] == '/' ? element : element + "/";
            // An element whose operation is not filled in yet is skipped without being marked, so
            // a later callback looks at it again.
            if (seen.count(element) != 0 || watcher[element + "op/"] != "manageVM") {
                continue;
            }
            // Each callback scans the whole array, and this mark keeps a command from being
            // recorded again when its other nodes change.
            seen.insert(element);
            SentCommand sent;
            sent.cfgPath = utf::string(watcher[element + "op/manageVM/in/cfgPath/"]).c_str();
            sent.flags = utf::string(watcher[element + "op/manageVM/in/flags/"]).c_str();
            sent.hasKeyCache = watcher[element + "op/manageVM/in/exportedKeyCache/"].IsSet();
            commands.push_back(sent);
        }
    }
    void Open(Outcome &outcome, bool interactive = false, const utf::string &keyCache = "")
    {
        mgr->OpenVM(cfgPath.c_str(), keyCache, utf::string(), interactive, &dialogs, outcome.Done(),
                    outcome.Abort());
    }

    VMClient *client = nullptr;
    std::unique_ptr<cui::Prefs> prefs;
    std::unique_ptr<TestVMMgr> mgr;
    ombrix::test::TestDlgMgr dialogs;
    std::string cfgPath;
    dudo::Ctx watcher;
    std::set<utf::string> seen;
    std::vector<SentCommand> commands;
};
