// Opens that reach the automation library: each case connects it to the test's host services,
// and since the library keeps its first connection for the life of the process, each case runs
// in a child process of its own.
#include "../../castrel/tests/castrelTestEngine.h"
#include "castrelWrappers.h"
#include "cuiVMMgrFixture.h"

namespace {

using castrel_test::InChild;

class CuiVMMgrOpenedTest : public CuiVMMgrTest {
protected:
    // The application's connect, in-line on the test's loop, database and host services.
    void ConnectAutomation()
    {
        QuibHandle job = QuibHost_ConnectEx(0, 3, NULL, 0, NULL, NULL, castrel_test::kMountingHost,
                                            0, poll, db, 0, state, NULL, NULL);
        CHILD_CHECK(job != 0);
        castrel::SetHostHandle(castrel_test::HostOf(job));
        CHILD_CHECK(castrel::GetHostHandle() != 0);
    }
    void OpenAndWait(Outcome &outcome)
    {
        Open(outcome);
        CHILD_CHECK(RunUntil([&] { return outcome.heard() > 0; }));
        CHILD_CHECK(outcome.done == 1 && outcome.aborted == 0 && outcome.vm != nullptr);
    }
    // Whether a "connect" command of the VM at root has been answered, either way: host services
    // that started the VM themselves refuse it as already powered on.
    bool ConnectAnswered(const std::string &root)
    {
        utf::string array = utf::string(root.c_str()) + "cmd/";
        for (utf::string e = watcher->GetFirstChild(array); !e.empty();
             e = watcher->GetNextSibling(e)) {
            utf::string element = (e[0] == '/' ? e : "/" + e);
            element = element[element.size() - 1] == '/' ? element : element + "/";
            utf::string status = watcher[element + "status/"];
            if (watcher[element + "op/"] == "connect" && (status == "done" || status == "error")) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(CuiVMMgrOpenedTest, AnOpenPathIsAnsweredAtOnceWithoutACommand)
{
    InChild([this] {
        ConnectAutomation();
        Outcome first;
        OpenAndWait(first);
        CHILD_CHECK(first.created);
        CHILD_CHECK(mgr->GetVM(cfgPath.c_str()) == first.vm);
        size_t sent = commands.size();
        CHILD_CHECK(sent == 1);

        Outcome again;
        Open(again);
        CHILD_CHECK(again.done == 1 && again.aborted == 0);
        CHILD_CHECK(again.vm == first.vm && !again.created);
        // A second VM's command follows: had the repeat sent one, it would come first.
        cfgPath = home.dir().write("vms/vm2/vm2.rux", "config.version = \"8\"\n");
        Outcome other;
        OpenAndWait(other);
        CHILD_CHECK(commands.size() == 2 && commands[1].cfgPath == cfgPath);
        CHILD_CHECK(first.heard() == 1 && again.heard() == 1);
    });
}

// Every request while the path is pending sends its own command; exactly one requester hears
// that it built the VM, and each hears once. The host services run ten commands at a time and
// refuse the rest as too many: those requesters hear of it through their abort slot.
TEST_F(CuiVMMgrOpenedTest, OpensWhilePendingShareOneVM)
{
    for (int count : {2, 100}) {
        SCOPED_TRACE(count);
        InChild([this, count] {
            ConnectAutomation();
            std::vector<Outcome> outcomes(count);
            int opened = 0;
            mgr->vmOpened.connect([&](cui::VM *) { opened++; });
            for (Outcome &o : outcomes) {
                Open(o);
            }
            CHILD_CHECK(RunUntil([&] {
                for (const Outcome &o : outcomes) {
                    if (o.heard() == 0) {
                        return false;
                    }
                }
                return true;
            }));
            CHILD_CHECK(commands.size() == size_t(count));
            int created = 0, refused = 0;
            for (const Outcome &o : outcomes) {
                CHILD_CHECK(o.heard() == 1);
                if (o.aborted) {
                    refused++;
                    if (o.text.find("Too many concurrent operations") == std::string::npos) {
                        fprintf(stderr, "unexpected refusal: %s\n", o.text.c_str());
                    }
                    CHILD_CHECK(o.text.find("Too many concurrent operations") != std::string::npos);
                    continue;
                }
                CHILD_CHECK(o.vm == outcomes[0].vm);
                created += o.created ? 1 : 0;
            }
            CHILD_CHECK(count > 10 || refused == 0);
            CHILD_CHECK(created == 1);
            CHILD_CHECK(opened == 1);
            CHILD_CHECK(mgr->Entries() == 1);
            CHILD_CHECK(mgr->built.size() == 1);
        });
    }
}

TEST_F(CuiVMMgrOpenedTest, ReleaseClosesAtTheLastUse)
{
    InChild([this] {
        ConnectAutomation();
        Outcome first, second;
        OpenAndWait(first);
        Open(second);
        CHILD_CHECK(second.vm == first.vm);
        cui::VM *vm = first.vm;

        int released = 0, failed = 0;
        auto done = [&] { released++; };
        auto abort = [&](bool, const cui::Error &) { failed++; };
        mgr->ReleaseVM(vm, done, abort);
        CHILD_CHECK(released == 1 && failed == 0);
        CHILD_CHECK(mgr->GetVM(cfgPath.c_str()) == vm);
        CHILD_CHECK(mgr->Entries() == 1);

        // The team check's slot gives the last use back.
        sigc::slot<void> giveBack = mgr->AddVMToTeamCheck(vm);
        mgr->AddVMToTeamCheck(nullptr)();
        CHILD_CHECK(mgr->GetVM(cfgPath.c_str()) == vm);
        giveBack();
        CHILD_CHECK(mgr->GetVM(cfgPath.c_str()) == nullptr);
        CHILD_CHECK(mgr->Entries() == 0);
        CHILD_CHECK(failed == 0);
        // The VM client no longer has the VM: a new open sends a new command.
        Outcome third;
        OpenAndWait(third);
        CHILD_CHECK(third.created);
        CHILD_CHECK(commands.size() == 2);
    });
}

// The host services read the VM process's path when they start.
class CuiVMMgrRunningTest : public CuiVMMgrOpenedTest {
    ombrix::test::ScopedEnv rux{"OMBRIX_RUX_FULLPATH", OMBRIX_RUX};
};

// A VM that is already running gets its status connected before anyone hears of it.
TEST_F(CuiVMMgrRunningTest, ARunningVMIsConnectedBeforeItIsAnnounced)
{
    InChild([this] {
        char root[DUDO_PATH_BUF_SIZE];
        CHILD_CHECK(VMHS_ManageVM(state, cfgPath.c_str(), 0, 0, NULL, root) == DUDO_S_OK);
        std::string vmRoot = root;
        std::string powerOn = Command(vmRoot, "powerOn");
        CHILD_CHECK(RunUntil([&] { return Finished(powerOn); }));
        CHILD_CHECK(Get(powerOn + "status") == "done");
        CHILD_CHECK(RunUntil([&] { return Get(vmRoot + "vmstate") == "online"; }));

        ConnectAutomation();
        int announced = 0;
        bool connectedFirst = false;
        mgr->vmOpened.connect([&](cui::VM *) {
            announced++;
            connectedFirst = ConnectAnswered(vmRoot);
        });
        Outcome outcome;
        OpenAndWait(outcome);
        CHILD_CHECK(outcome.created);
        CHILD_CHECK(announced == 1);
        CHILD_CHECK(connectedFirst);
    });
}

}  // namespace
