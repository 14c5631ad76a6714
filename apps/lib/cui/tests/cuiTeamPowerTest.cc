// Power commands and closing of teams opened through the automation library on the host
// services, with members on the VM process stand-in: the questions before power-off and
// reset, the team-file check before power-on, the job errors, and which members a close lets
// go of.
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "castrelError.h"
#include "cuiHost.h"
#include "cuiMks.h"
#include "cuiMovie.h"
#include "cuiTeamFixture.h"
#include "cuiVM.h"
#include "cuiVMMgr.h"
#include "cuiVMPower.h"
#include "cuiVMStatus.h"

namespace {

// Lets the test reach the job-error adapter.
class ExposedTeam : public cui::Team {
public:
    using Team::OnPowerOpError;
    using Team::Team;
};

class CuiTeamPowerTest : public CuiTeamTest {
protected:
    void SetUp() override
    {
        CuiTeamTest::SetUp();
        teamHost = Local();
        // As in the application: a member that powers off closes its socket under a write.
        signal(SIGPIPE, SIG_IGN);
    }
    // A loaded team "Lab" of members a and b.
    cui::Team *TeamOfTwo()
    {
        a = AddVM("a");
        b = AddVM("b");
        WriteNamedTeam({MemberOf(a, "a", "1"), MemberOf(b, "b", "2")});
        return LoadedTeam();
    }
    // Through the team, so that the library knows its members are on.
    void PowerOn(cui::Team *team)
    {
        Heard on;
        team->ChangePowerState(1, 0, on.Abort(), on.Done());
        CHILD_CHECK(RunUntil([&] { return on.heard() > 0; }) && on.done == 1);
        CHILD_CHECK(RunUntil([&] {
            return team->GetMemberPowerState() == 1 && team->GetPowerOffActionState() == 1;
        }));
    }
    void Suppress(const char *key)
    {
        const std::string hint = "/user/hintsState/val/hint/#1/";
        CHILD_CHECK(Dudo_Set(ctx, (hint + "id").c_str(), key) == DUDO_S_OK);
        CHILD_CHECK(Dudo_Set(ctx, (hint + "enabled").c_str(), "0") == DUDO_S_OK);
        CHILD_CHECK(RunUntil([&] { return Get(hint + "enabled") == "0"; }));
    }
    // Closes the team and waits until the VM manager has let go of what it closed.
    void Close(cui::Team *team, Heard &closed, size_t left)
    {
        team->Close(closed.Abort(), closed.Done());
        CHILD_CHECK(RunUntil([&] { return closed.heard() > 0; }) && closed.heard() == 1);
        CHILD_CHECK(RunUntil([&] { return mgr->GetVMs().size() == left; }));
    }

    std::string a, b;
};

const char kPowerOffText[] =
    "Please check that you have shut down the guest operating systems of all virtual machines "
    "in the team before powering off.\n\nAre you sure you want to power off the team \"Lab\"?";
const char kResetText[] = "Are you sure that you want to reset the team?";

// Power off and reset of a running team ask first; a suppressed question runs at once.
TEST_F(CuiTeamPowerTest, PowerOffAndResetAskFirst)
{
    const struct {
        const char *name;
        int state;
        const char *suppressed;  // hint key, or null
        int choice;              // -1: no question
        const char *text, *accept;
        bool declined;
        int memberState;  // afterwards
    } cases[] = {
        {"power off declined", 2, nullptr, 1, kPowerOffText, "Power Off", true, 1},
        {"power off accepted", 2, nullptr, 0, kPowerOffText, "Power Off", false, 2},
        {"power off suppressed", 2, "vmui.teamPoweroff", -1, nullptr, nullptr, false, 2},
        {"reset declined", 5, nullptr, 1, kResetText, "OK", true, 1},
        {"reset accepted", 5, nullptr, 0, kResetText, "OK", false, 1},
        {"reset suppressed", 5, "vmui.teamReset", -1, nullptr, nullptr, false, 1},
    };
    for (const auto &c : cases) {
        InChild([&] {
            fprintf(stderr, "case: %s\n", c.name);
            ConnectAutomation();
            cui::Team *team = TeamOfTwo();
            PowerOn(team);
            if (c.suppressed != nullptr) {
                Suppress(c.suppressed);
            }
            Heard heard;
            team->ChangePowerState(c.state, 0, heard.Abort(), heard.Done());
            if (c.choice >= 0) {
                CHILD_CHECK(dialogs.dialogs().size() == 1u);
                const auto &question = dialogs.dialog(0);
                CHILD_CHECK(question.text == c.text && question.labels.size() == 2u);
                CHILD_CHECK(question.labels[0] == c.accept && question.labels[1] == "Cancel");
                CHILD_CHECK(dialogs.Answer(0, c.choice));
            } else {
                CHILD_CHECK(dialogs.dialogs().empty());
            }
            CHILD_CHECK(RunUntil([&] { return heard.heard() > 0; }) && heard.heard() == 1);
            CHILD_CHECK(heard.aborted == (c.declined ? 1 : 0) && heard.cancelled == c.declined);
            CHILD_CHECK(!c.declined || heard.text == "Operation cancelled");
            CHILD_CHECK(RunUntil([&] { return team->GetMemberPowerState() == c.memberState; }));
            Release(team);
        });
    }
}

// A member started outside the team (through the host services directly): the team's view
// follows it, and the team's power-off powers it off before reporting done.
TEST_F(CuiTeamPowerTest, AMemberStartedOutsideTheTeamIsSeenAndPoweredOff)
{
    InChild([this] {
        ConnectAutomation();
        cui::Team *team = TeamOfTwo();
        CHILD_CHECK(team->GetPowerOffActionState() == cui::Team::ACTION_DONE);
        int heardPower = 0;
        team->powerStateChanged.connect([&heardPower] { heardPower++; });
        Power(a, "powerOn");
        CHILD_CHECK(
            RunUntil([&] { return VMOf(a)->GetPower()->GetState() == cui::VMPower::STATE_ON; }));
        // The team's view follows the member at once, ahead of the library's.
        CHILD_CHECK(team->GetPowerOffActionState() == cui::Team::ACTION_POSSIBLE);
        CHILD_CHECK(heardPower > 0 && team->GetMemberPowerState() == 1);

        Heard off;
        team->PowerOffWithConfirm(0, false, off.Abort(), off.Done());
        CHILD_CHECK(RunUntil([&] { return off.heard() > 0; }) && off.heard() == 1);
        CHILD_CHECK(off.done == 1 && off.aborted == 0);
        CHILD_CHECK(RunUntil([&] {
            return VMOf(a)->GetPower()->GetState() == cui::VMPower::STATE_OFF &&
                   team->GetPowerOffActionState() == cui::Team::ACTION_DONE &&
                   team->GetMemberPowerState() == 2;
        }));
        Release(team);
    });
}

// Members capturing movies: the question lists them; the power-off or reset runs once the
// captures have stopped, once however often a movie signals, and also when they stopped
// before the answer.
TEST_F(CuiTeamPowerTest, CapturingMembersAreStoppedBeforePowerOffOrReset)
{
    const struct {
        const char *name;
        int state;
        bool endedBeforeAnswer;
        int memberState;  // afterwards
    } cases[] = {
        {"power off", 2, false, 2},
        {"power off, captures ended before the answer", 2, true, 2},
        {"reset", 5, false, 1},
        {"reset, captures ended before the answer", 5, true, 1},
    };
    for (const auto &c : cases) {
        const bool endedBeforeAnswer = c.endedBeforeAnswer;
        InChild([&] {
            fprintf(stderr, "case: %s\n", c.name);
            ConnectAutomation();
            cui::Team *team = TeamOfTwo();
            PowerOn(team);
            cui::VM *vmA = VMOf(a), *vmB = VMOf(b);
            cui::MKS mksA(nullptr, vmA), mksB(nullptr, vmB);
            auto *movieA = new cui::Movie("a.avi", &mksA, cui::MovieQualityLow, false);
            auto *movieB = new cui::Movie("b.avi", &mksB, cui::MovieQualityLow, false);
            vmA->SetMovie(movieA);
            vmB->SetMovie(movieB);
            const std::string names = std::string(vmA->GetStatus()->GetName().c_str()) + "\n" +
                                      vmB->GetStatus()->GetName().c_str() + "\n";
            CHILD_CHECK(team->HasMovieCaptures() && team->GetMovieVMNames() == names.c_str());
            Heard heard;
            team->ChangePowerState(c.state, 0, heard.Abort(), heard.Done());
            CHILD_CHECK(dialogs.dialogs().size() == 1u);
            const auto &question = dialogs.dialog(0);
            const std::string text =
                c.state == 2
                    ? "Please check that you have shut down the guest operating systems of all "
                      "virtual machines and current movies in the team before powering "
                      "off.\n\nThe following virtual machines in the team are currently "
                      "capturing movies:\n" +
                          names +
                          "\nAre you sure you want to power off the team \"Lab\" and stop its "
                          "movie captures?"
                    : "The following virtual machines in the team are currently capturing "
                      "movies:\n" +
                          names +
                          "\nAre you sure that you want to restart the team and stop its "
                          "current movie captures?";
            CHILD_CHECK(question.text == text.c_str());
            CHILD_CHECK(question.labels.size() == 2u && question.labels[0] == "OK");
            if (endedBeforeAnswer) {
                movieA->stopped.emit();  // the VMs keep the stopped movies
                movieB->stopped.emit();
                CHILD_CHECK(dialogs.Answer(0, 0));
            } else {
                CHILD_CHECK(dialogs.Answer(0, 0));
                CHILD_CHECK(RunUntil([&] { return dialogs.dialog(0).dlg == nullptr; }));
                // A is done, B still is not: nothing starts.
                movieA->stopped.emit();
                movieA->statusChanged.emit();
                CHILD_CHECK(heard.heard() == 0 && team->GetMemberPowerState() == 1);
                movieB->stopped.emit();
                movieB->statusChanged.emit();
                movieA->statusChanged.emit();  // once more after the last
            }
            CHILD_CHECK(RunUntil([&] { return heard.heard() > 0; }));
            CHILD_CHECK(RunUntil([&] { return team->GetMemberPowerState() == c.memberState; }));
            CHILD_CHECK(heard.done == 1 && heard.aborted == 0);
            Release(team);
        });
    }
}

// Power on checks the team file first: gone, nothing is touched and nothing starts.
TEST_F(CuiTeamPowerTest, PowerOnNeedsTheTeamFile)
{
    for (bool deleted : {false, true}) {
        InChild([&] {
            fprintf(stderr, "deleted: %d\n", deleted);
            ConnectAutomation();
            cui::Team *team = TeamOfTwo();
            if (deleted) {
                CHILD_CHECK(unlink(teamPath.c_str()) == 0);
            }
            Heard heard;
            team->ChangePowerState(1, 0, heard.Abort(), heard.Done());
            CHILD_CHECK(RunUntil([&] { return heard.heard() > 0; }) && heard.heard() == 1);
            if (deleted) {
                CHILD_CHECK(heard.aborted == 1 && !heard.cancelled);
                CHILD_CHECK(heard.text ==
                            "Cannot use this team. The team configuration files "
                            "were moved or deleted.");
                CHILD_CHECK(team->GetMemberPowerState() == 2);
            } else {
                CHILD_CHECK(heard.done == 1);
                CHILD_CHECK(RunUntil([&] { return team->GetMemberPowerState() == 1; }));
            }
            Release(team);
        });
    }
}

// Codes 3013 and 1 of a team power job count as cancelled, as 10 does; others do not.
TEST_F(CuiTeamPowerTest, PowerJobErrorsThatCountAsCancelled)
{
    const struct {
        QuibError code;
        bool cancelled;
    } cases[] = {
        {QUIB_E_VM_NOT_ENOUGH_CPUS, true}, {QUIB_E_FAIL, true},         {QUIB_E_CANCELLED, true},
        {QUIB_E_FILE_NOT_FOUND, false},    {QUIB_E_INVALID_ARG, false},
    };
    ExposedTeam team(nullptr, "", &dialogs);
    for (const auto &c : cases) {
        Heard heard;
        team.OnPowerOpError(castrel::Error(c.code), heard.Abort());
        EXPECT_EQ(1, heard.aborted) << c.code;
        EXPECT_EQ(c.cancelled, heard.cancelled) << c.code;
        EXPECT_EQ(c.code, heard.code);
    }
}

// Without captures the stop runs its continuation at once; an empty reset walk ends at once.
TEST_F(CuiTeamPowerTest, NothingToStopOrResetRunsDoneAtOnce)
{
    InChild([this] {
        ConnectAutomation();
        cui::Team *team = TeamOfTwo();
        CHILD_CHECK(!team->HasMovieCaptures() && team->GetMovieVMNames().empty());
        int stopped = 0;
        team->StopMovieCaptures([&] { stopped++; });
        CHILD_CHECK(stopped == 1);
        Heard reset;
        team->ResetMemberPowerOptions({}, reset.Abort(), reset.Done());
        CHILD_CHECK(reset.done == 1 && reset.aborted == 0);
        Release(team);
    });
}

// The members' power-on options are reset one at a time, from the last entry to the first.
TEST_F(CuiTeamPowerTest, MemberPowerOptionsAreResetFromTheLast)
{
    InChild([this] {
        ConnectAutomation();
        const std::string c = AddVM("c");
        cui::Team *team = TeamOfTwo();
        std::vector<cui::VM *> vms = {VMOf(a), VMOf(b), VMOf(c)};
        // VM c is no member: the walk takes the VMs it is given.
        Heard opened;
        mgr->OpenVMSimple(
            c.c_str(), false, &dialogs,
            [&](cui::VM *vm, bool) {
                vms[2] = vm;
                opened.done++;
            },
            opened.Abort());
        CHILD_CHECK(RunUntil([&] { return opened.heard() > 0; }) && opened.done == 1);
        std::vector<std::string> generations, order;
        for (cui::VM *vm : vms) {
            generations.push_back(
                Get(std::string(vm->GetDUDOPath().c_str()) + "rux/cfgState/val/generationNo"));
        }
        Heard reset;
        team->ResetMemberPowerOptions(vms, reset.Abort(), reset.Done());
        CHILD_CHECK(RunUntil([&] {
            for (size_t i = 0; i < vms.size(); i++) {
                const std::string now = Get(std::string(vms[i]->GetDUDOPath().c_str()) +
                                            "rux/cfgState/val/generationNo");
                const std::string name(1, "abc"[i]);
                if (now != generations[i] &&
                    std::find(order.begin(), order.end(), name) == order.end()) {
                    order.push_back(name);
                }
            }
            return reset.heard() > 0 && order.size() == 3u;
        }));
        CHILD_CHECK(reset.done == 1 && (order == std::vector<std::string>{"c", "b", "a"}));
        mgr->ReleaseVM(vms[2], cui::DoneSlot(), cui::AbortSlot());
        Release(team);
    });
}

// What a close lets go of: nothing for a team never loaded or a working copy; every member,
// in start-up order, for a loaded team, where one kept open elsewhere stays open.
TEST_F(CuiTeamPowerTest, CloseLetsGoOfTheMembersItHolds)
{
    enum Kind { NO_HANDLE, OPENED_ONLY, WORKING_COPY, LOADED, MEMBER_USED_ELSEWHERE };
    const struct {
        const char *name;
        Kind kind;
        size_t left;  // VMs open afterwards
    } cases[] = {
        {"no handle", NO_HANDLE, 0},
        {"opened, never loaded", OPENED_ONLY, 0},
        {"a working copy", WORKING_COPY, 2},
        {"loaded", LOADED, 0},
        {"a member used elsewhere", MEMBER_USED_ELSEWHERE, 1},
    };
    for (const auto &c : cases) {
        InChild([&] {
            fprintf(stderr, "case: %s\n", c.name);
            ConnectAutomation();
            cui::Team *loaded = nullptr, *team = nullptr;
            switch (c.kind) {
                case NO_HANDLE:
                    team = new cui::Team(teamHost, teamPath.c_str(), &dialogs);
                    break;
                case OPENED_ONLY:
                    WriteNamedTeam({});
                    team = OpenTeam();
                    break;
                case WORKING_COPY: {
                    loaded = TeamOfTwo();
                    QuibHandle job = Quib_CreateWorkingCopy(loaded->GetHandle(),
                                                            QUIB_WORKING_COPY_WRITABLE, NULL, NULL);
                    castrel_test::PumpUntilDone(job);
                    castrel::Handle copy(castrel_test::ResultHandle(job));
                    Quib_ReleaseHandle(job);
                    CHILD_CHECK(copy.Get() != 0);
                    team = new cui::Team(teamHost, copy.Get(), teamPath.c_str(), &dialogs);
                    break;
                }
                case LOADED:
                    team = TeamOfTwo();
                    break;
                case MEMBER_USED_ELSEWHERE:
                    team = TeamOfTwo();
                    mgr->RetainVM(VMOf(b));
                    break;
            }
            int closing = 0;
            team->closing.connect([&] { closing++; });
            Heard closed;
            Close(team, closed, c.left);
            CHILD_CHECK(closed.done == 1 && closing == 1);
            if (c.kind == MEMBER_USED_ELSEWHERE) {
                CHILD_CHECK(VMOf(b) != nullptr && VMOf(a) == nullptr);
                mgr->ReleaseVM(VMOf(b), cui::DoneSlot(), cui::AbortSlot());
            }
            if (loaded != nullptr) {
                Heard original;
                Close(loaded, original, 0);
            }
        });
    }
}

}  // namespace
