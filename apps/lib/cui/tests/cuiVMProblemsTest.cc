// The repair walk of a VM opened through the automation library on the host services: repair
// issues raised on disk (a team file gone, a team that no longer lists the VM, a configuration
// file gone), the missing-team question and its answers; and the scope guard.
#include <stdio.h>
#include <unistd.h>

#include <stdexcept>

#include "castrelRepair.h"
#include "cuiGuard.h"
#include "cuiTeamFixture.h"
#include "cuiVM.h"
#include "cuiVMMgr.h"
#include "cuiVMStatus.h"
#include "logCapture.h"

namespace {

const char kMissingTeamStart[] = "The virtual machine \"";
const char kWrongTeam[] =
    "Error while attempting to repair virtual machine: The virtual machine cannot be repaired "
    "this way.";

class CuiVMProblemsTest : public CuiTeamTest {
protected:
    void SetUp() override
    {
        CuiTeamTest::SetUp();
    }
    // A VM whose companion links it to the team "team-id" at teamFile, opened.
    cui::VM *OpenMember(const std::string &name, const std::string &teamFile)
    {
        cfg = castrel_test::WriteVM(home.dir(), "vms/" + name + "/" + name + ".rux");
        castrel_test::WriteCompanion(cfg, "id-" + name, "team-id", teamFile);
        return OpenAt(cfg);
    }
    cui::VM *OpenAt(const std::string &path)
    {
        Heard opened;
        cui::VM *vm = nullptr;
        mgr->OpenVMSimple(
            path.c_str(), false, &dialogs,
            [&](cui::VM *v, bool) {
                vm = v;
                opened.done++;
            },
            opened.Abort());
        CHILD_CHECK(RunUntil([&] { return opened.heard() > 0; }) && opened.done == 1);
        return vm;
    }
    // Dialog i once it is up, or nullptr.
    ombrix::test::TestDlg *QuestionAt(size_t i)
    {
        if (!RunUntil([&] { return dialogs.dialogs().size() > i; })) {
            return nullptr;
        }
        return &dialogs.dialog(i);
    }
    bool IsMissingTeamQuestion(size_t i)
    {
        ombrix::test::TestDlg *dlg = QuestionAt(i);
        return dlg != nullptr && dlg->kind == "question" && Has(dlg->text, kMissingTeamStart) &&
               Has(dlg->text, gone) && dlg->labels.size() == 3u && dlg->cancelIndex == 2 &&
               dlg->defaultIndex == 0;
    }
    // Nothing left to repair when the scan starts over.
    bool Clean(cui::VM *vm)
    {
        char *text = nullptr;
        int32 detail = 0;
        int issue = Quib_FindNextRepairIssue(vm->GetHandle().Get(), 0, 0, &text, &detail);
        free(text);
        return issue == 0;
    }
    std::string Companion() const { return castrel_test::XmlOf(cfg); }

    std::string cfg;
    const std::string gone = home.dir().file("teams/gone.vmtm");
};

TEST_F(CuiVMProblemsTest, AVMWithoutIssuesIsDoneAtOnce)
{
    InChild([this] {
        ConnectAutomation();
        cfg = AddVM("a");
        WriteNamedTeam({MemberOf(cfg, "a", "1")});
        cui::VM *vm = OpenAt(cfg);
        Heard check;
        vm->CheckForProblems(check.Abort(), check.Done());
        CHILD_CHECK(check.done == 1 && check.aborted == 0);
        CHILD_CHECK(dialogs.dialogs().empty());
        CHILD_CHECK(vm->GetXMLPath() == utf::string(Companion().c_str()));
    });
}

// A team that no longer lists the VM: the membership is dropped unasked, then the walk looks
// again and finds nothing.
TEST_F(CuiVMProblemsTest, ATeamThatNoLongerListsTheVMIsLeftUnasked)
{
    InChild([this] {
        ConnectAutomation();
        WriteNamedTeam({});
        cui::VM *vm = OpenMember("b", teamPath);
        Heard check;
        vm->CheckForProblems(check.Abort(), check.Done());
        CHILD_CHECK(RunUntil([&] { return check.heard() > 0; }));
        if (check.done != 1) {
            fprintf(stderr, "walk: %s\n", check.text.c_str());
        }
        CHILD_CHECK(check.done == 1 && check.aborted == 0);
        CHILD_CHECK(dialogs.dialogs().empty());
        CHILD_CHECK(Clean(vm));
        CHILD_CHECK(castrel_test::XPath(Companion(), "string(//VMTeamId)").empty());
    });
}

// The configuration file is gone: the repair records the VM's path, which fails, and the walk
// ends naming the companion file.
TEST_F(CuiVMProblemsTest, AFailedCompanionRepairEndsTheWalk)
{
    InChild([this] {
        ConnectAutomation();
        cfg = castrel_test::WriteVM(home.dir(), "vms/c/c.rux");
        cui::VM *vm = OpenAt(cfg);
        CHILD_CHECK(rename(cfg.c_str(), (cfg + ".moved").c_str()) == 0);
        Heard check;
        vm->CheckForProblems(check.Abort(), check.Done());
        CHILD_CHECK(RunUntil([&] { return check.heard() > 0; }));
        CHILD_CHECK(check.aborted == 1 && check.done == 0 && !check.cancelled);
        CHILD_CHECK(
            Has(check.text.c_str(), "Error while attempting to repair \"" + Companion() + "\": "));
        CHILD_CHECK(dialogs.dialogs().empty());
        CHILD_CHECK(rename((cfg + ".moved").c_str(), cfg.c_str()) == 0);
    });
}

// The missing-team question: a cancelled browser asks again, a team file of another team is
// refused with the question back, the right one relinks the VM.
TEST_F(CuiVMProblemsTest, AMissingTeamIsAskedUntilLocated)
{
    InChild([this] {
        ConnectAutomation();
        cui::VM *vm = OpenMember("d", gone);
        const std::string other = home.dir().file("teams/other.vmtm");
        WriteNamedTeam({}, other, "another-id");
        WriteNamedTeam({MemberOf(cfg, "d", "1")});
        Heard check;
        vm->CheckForProblems(check.Abort(), check.Done());
        size_t next = 0;
        CHILD_CHECK(IsMissingTeamQuestion(next));
        CHILD_CHECK(Has(dialogs.dialog(next).text,
                        "\"" + std::string(vm->GetStatus()->GetName().c_str()) + "\""));

        struct Step {
            const char *what;
            std::string file;  // empty: the browser is cancelled
            bool refused;
        };
        const Step steps[] = {
            {"browser cancelled", "", false},
            {"another team", other, true},
            {"the team", teamPath, false},
        };
        for (const Step &step : steps) {
            fprintf(stderr, "step: %s\n", step.what);
            const size_t browser = dialogs.dialogs().size();
            CHILD_CHECK(dialogs.Answer(next, 0));
            CHILD_CHECK(QuestionAt(browser) != nullptr &&
                        dialogs.dialog(browser).kind == "fileBrowser");
            CHILD_CHECK(dialogs.ChooseFile(browser, step.file.c_str()));
            if (step.file == teamPath) {
                break;
            }
            next = browser + 1;
            CHILD_CHECK(IsMissingTeamQuestion(next));
            if (step.refused) {
                // The question comes back first, then the error dialog.
                CHILD_CHECK(QuestionAt(next + 1) != nullptr);
                CHILD_CHECK(dialogs.dialog(next + 1).kind == "error");
                CHILD_CHECK(dialogs.dialog(next + 1).text == kWrongTeam);
            }
            CHILD_CHECK(check.heard() == 0);
        }
        CHILD_CHECK(RunUntil([&] { return check.heard() > 0; }));
        if (check.done != 1) {
            fprintf(stderr, "walk: %s\n", check.text.c_str());
        }
        CHILD_CHECK(check.done == 1 && check.aborted == 0);
        CHILD_CHECK(Clean(vm));
        CHILD_CHECK(castrel_test::XPath(Companion(), "string(//ParentVMTeamPathName)") == teamPath);
    });
}

// "_Reset" drops the membership; "Cancel" cancels; a reset that fails brings the question back
// with an error dialog and does not end the walk.
TEST_F(CuiVMProblemsTest, ResetAndCancelOnTheMissingTeamQuestion)
{
    InChild([this] {
        ConnectAutomation();
        struct Case {
            const char *name;
            int answer;
            int done, aborted;
            bool cancelled;
        };
        const Case cases[] = {
            {"r", 1, 1, 0, false},
            {"c", 2, 0, 1, true},
        };
        for (const Case &c : cases) {
            fprintf(stderr, "case: %s\n", c.name);
            cui::VM *vm = OpenMember(c.name, gone);
            size_t first = dialogs.dialogs().size();
            Heard check;
            vm->CheckForProblems(check.Abort(), check.Done());
            CHILD_CHECK(IsMissingTeamQuestion(first));
            CHILD_CHECK(dialogs.Answer(first, c.answer));
            CHILD_CHECK(RunUntil([&] { return check.heard() > 0; }));
            CHILD_CHECK(check.done == c.done && check.aborted == c.aborted);
            CHILD_CHECK(check.cancelled == c.cancelled);
            if (c.cancelled) {
                CHILD_CHECK(check.code == QUIB_E_CANCELLED);
            } else {
                CHILD_CHECK(Clean(vm));
                CHILD_CHECK(castrel_test::XPath(Companion(), "string(//VMTeamId)").empty());
            }
            CHILD_CHECK(dialogs.dialogs().size() == first + 1);
            mgr->ReleaseVM(vm, cui::DoneSlot(), cui::AbortSlot());
        }

        // Nothing is pending when the reset is asked for: it fails, the question comes back.
        cui::VM *vm = OpenMember("f", gone);
        size_t first = dialogs.dialogs().size();
        Heard reset;
        CHILD_CHECK(vm->OnMissingTeamChoice(1, gone.c_str(), reset.Abort(), reset.Done()) == 2);
        CHILD_CHECK(RunUntil([&] { return dialogs.dialogs().size() > first + 1; }));
        CHILD_CHECK(IsMissingTeamQuestion(first));
        CHILD_CHECK(dialogs.dialog(first + 1).kind == "error");
        CHILD_CHECK(Has(dialogs.dialog(first + 1).text,
                        "Error while attempting to repair virtual machine: "));
        CHILD_CHECK(reset.heard() == 0);
        CHILD_CHECK(dialogs.Answer(first, 2));
        CHILD_CHECK(RunUntil([&] { return reset.heard() > 0; }) && reset.cancelled);
    });
}

TEST(CuiGuardTest, RunsItsSlotOnceAndKeepsExceptionsIn)
{
    struct Case {
        const char *name;
        std::function<void()> body;
        bool block;
        int runs;
        const char *warning;  // nullptr: none
    };
    const Case cases[] = {
        {"plain", [] {}, false, 1, nullptr},
        {"blocked", [] {}, true, 0, nullptr},
        {"standard", [] { throw std::runtime_error("boom"); }, false, 1,
         "Guard: Uncaught exception: boom\n"},
        {"other", [] { throw 7; }, false, 1, "Guard: Uncaught exception.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ombrix::test::LogCapture log;
        int runs = 0;
        {
            sigc::slot<void> slot = [&runs, &c] {
                runs++;
                c.body();
            };
            slot.block(c.block);
            cui::Guard guard(slot);
        }
        EXPECT_EQ(c.runs, runs);
        EXPECT_EQ(c.warning != nullptr ? 1u : 0u, log.count("Guard: Uncaught exception"));
        if (c.warning != nullptr) {
            EXPECT_TRUE(log.contains(c.warning));
        }
    }
    cui::Guard empty{sigc::slot<void>()};
}

}  // namespace
