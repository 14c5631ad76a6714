// Deleting a team through the host file system, on teams opened through the automation
// library on the host services with members on the VM process stand-in: the questions and
// their answers, the refusals of powered-on teams, and the files left on disk.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "cuiHost.h"
#include "cuiHostFS.h"
#include "cuiSnapshotTree.h"
#include "cuiTeamFixture.h"
#include "logLineCapture.h"
#include "cuiTeamMgr.h"
#include "cuiVMStatus.h"
#include "cuiVM.h"
#include "cuiVMMgr.h"

namespace {

bool Exists(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// The embedding UI's team registry: the teams the test opened, and those it opens itself.
class OpenTeams : public cui::TeamMgr {
public:
    ~OpenTeams() override
    {
        while (!teams.empty()) {
            CloseTeam(teams.back(), cui::AbortSlot(), cui::DoneSlot());
        }
    }
    cui::Team *FindTeamWithVM(const utf::string &) override { return nullptr; }
    cui::Team *CreateTeam(const utf::string &path, cui::Host *host, cui::DlgMgr *dlgMgr) override
    {
        return new cui::Team(host, path, dlgMgr);
    }
    cui::Team *FindTeam(const utf::string &path) override
    {
        for (cui::Team *team : teams) {
            if (team->GetPath() == path) {
                return team;
            }
        }
        return TeamMgr::FindTeam(path);
    }
    // Gives back the team's uses of its members, then the team.
    void CloseTeam(cui::Team *team, const cui::AbortSlot &abort, const cui::DoneSlot &done) override
    {
        auto listed = std::find(teams.begin(), teams.end(), team);
        if (listed == teams.end()) {
            TeamMgr::CloseTeam(team, abort, done);
            return;
        }
        teams.erase(listed);
        for (cui::VM *vm : std::vector<cui::VM *>(team->GetVMs())) {
            cui::GetVMMgr()->ReleaseVM(vm, cui::DoneSlot(), cui::AbortSlot());
        }
        team->Release(done);
    }
    std::vector<cui::Team *> teams;
};

// What one deletion let its caller and the signal hear, in order.
struct Outcome : Heard {
    std::vector<std::string> order;
    size_t openAtDone = 0;  // VMs the manager had open when done ran
    cui::DoneSlot Done()
    {
        return [this] {
            done++;
            order.push_back("done");
            openAtDone = cui::GetVMMgr()->GetVMs().size();
        };
    }
};

class CuiHostFSTeamTest : public CuiTeamTest {
protected:
    void SetUp() override
    {
        CuiTeamTest::SetUp();
        teamHost = Local();
        cui::SetTeamMgr(&teams);
    }
    void TearDown() override
    {
        cui::SetTeamMgr(nullptr);
        CuiTeamTest::TearDown();
    }
    cui::HostFS *FS() { return Local()->GetHostFS(); }

    // A loaded team of members a and b, known to the registry.
    cui::Team *TeamOfTwo()
    {
        a = AddVM("a");
        b = AddVM("b");
        WriteNamedTeam({MemberOf(a, "a", "1"), MemberOf(b, "b", "2")});
        return Registered(LoadedTeam());
    }
    cui::Team *Registered(cui::Team *team)
    {
        teams.teams.push_back(team);
        return team;
    }
    void Delete(Outcome &outcome, bool skipConfirm = false)
    {
        sigc::connection heard = FS()->teamDeleted.connect(
            [&outcome](const utf::string &path) { outcome.order.push_back(path.c_str()); });
        connections.push_back(heard);
        FS()->DeleteTeam(teamPath.c_str(), &dialogs, skipConfirm, outcome.Abort(), outcome.Done());
    }
    // Waits for the deletion to end, then, when it did, for the VMs it let go of to close.
    void Ended(Outcome &outcome)
    {
        CHILD_CHECK(RunUntil([&] {
            return outcome.aborted > 0 || (outcome.done > 0 && outcome.order.size() >= 2);
        }));
        CHILD_CHECK(outcome.done == 0 || RunUntil([&] { return mgr->GetVMs().empty(); }));
        for (sigc::connection &c : connections) {
            c.disconnect();
        }
    }
    // Powers the member off and, as the application does before it exits, disconnects the
    // host: the member's connect attempt may still be out, and its thread ends with the host.
    void PowerOffAndLeave(const std::string &cfg)
    {
        Power(cfg, "powerOff");
        QuibHost_Disconnect(castrel::GetHostHandle());
    }
    std::string PoweredOnText() const
    {
        return "The team Lab (" + teamPath + ") cannot be deleted because it is still powered on.";
    }

    OpenTeams teams;
    std::vector<sigc::connection> connections;
    std::string a, b;
};

// Each answer of the three-button question, on two powered-off members.
TEST_F(CuiHostFSTeamTest, TheAnswersDeleteTheTeamAloneOrWithItsMembers)
{
    const struct {
        const char *what;
        int choice;
        bool teamGone, vmsGone, cancelled;
    } cases[] = {
        {"cancel", 1, false, false, true},
        {"the team alone", 0, true, false, false},
        {"the team and its VMs", 2, true, true, false},
    };
    for (const auto &c : cases) {
        InChild([&] {
            ConnectAutomation();
            TeamOfTwo();
            Outcome outcome;
            Delete(outcome);
            CHILD_CHECK(dialogs.dialogs().size() == 1);
            const auto &question = dialogs.dialog(0);
            CHILD_CHECK(question.text ==
                        utf::string(("Warning! This action is irreversible!\nAre you sure you "
                                     "want to delete the team \"" +
                                     teamPath + "\" permanently?")
                                        .c_str()));
            CHILD_CHECK(question.labels.size() == 3 && question.labels[0] == "_Delete" &&
                        question.labels[1] == "Cancel" &&
                        question.labels[2] == "Delete Team and _VMs");
            CHILD_CHECK(dialogs.Answer(0, c.choice));
            Ended(outcome);
            fprintf(stderr, "case: %s\n", c.what);
            CHILD_CHECK(outcome.cancelled == c.cancelled);
            CHILD_CHECK(outcome.aborted == (c.cancelled ? 1 : 0));
            if (!c.cancelled) {
                CHILD_CHECK(outcome.done == 1);
                CHILD_CHECK((outcome.order == std::vector<std::string>{"done", teamPath}));
                // Members deleted with the team were closed before its job.
                CHILD_CHECK(!c.vmsGone || outcome.openAtDone == 0u);
            }
            CHILD_CHECK(Exists(teamPath) == !c.teamGone);
            CHILD_CHECK(Exists(a) == !c.vmsGone && Exists(b) == !c.vmsGone);
        });
    }
}

TEST_F(CuiHostFSTeamTest, ATeamWithoutMembersIsConfirmedWithYesOrNo)
{
    for (int choice : {1, 0}) {
        InChild([&] {
            ConnectAutomation();
            WriteNamedTeam({});
            Registered(LoadedTeam());
            Outcome outcome;
            Delete(outcome);
            CHILD_CHECK(dialogs.dialogs().size() == 1);
            CHILD_CHECK(dialogs.dialog(0).labels.size() == 2);
            CHILD_CHECK(dialogs.Answer(0, choice));
            Ended(outcome);
            const bool declined = choice == 1;
            CHILD_CHECK(outcome.aborted == (declined ? 1 : 0) && outcome.cancelled == declined);
            CHILD_CHECK(outcome.done == (declined ? 0 : 1));
            CHILD_CHECK(Exists(teamPath) == declined);
        });
    }
}

// Both members have linked clones: the question names the first only.
TEST_F(CuiHostFSTeamTest, TheQuestionNamesTheFirstMemberWithLinkedClones)
{
    InChild([this] {
        ConnectAutomation();
        TeamOfTwo();
        for (const std::string &cfg : {a, b}) {
            const std::string clone = home.dir().file("clones/" + cfg.substr(cfg.rfind('/') + 1));
            Heard cloned;
            VMOf(cfg)->GetSnapshotTree()->Clone(0, false, "linked", clone.c_str(), cloned.Abort(),
                                                cloned.Done(), {});
            CHILD_CHECK(RunUntil([&] { return cloned.heard() > 0; }) && cloned.done == 1);
            CHILD_CHECK(RunUntil([&] { return VMOf(cfg)->GetSnapshotTree()->HasClones(); }));
        }
        Outcome outcome;
        Delete(outcome);
        CHILD_CHECK(dialogs.dialogs().size() == 1);
        const std::string name = VMOf(a)->GetStatus()->GetName().c_str();
        CHILD_CHECK(dialogs.dialog(0).text ==
                    utf::string(("Warning! The virtual machine " + name + " (" + a +
                                 ") has linked clones dependent on it.  Deleting the member "
                                 "virtual machines of this team will destroy the linked virtual "
                                 "machines, and you will no longer be able to use them.\n\nThis "
                                 "action is irreversible!\nAre you sure you want to delete the "
                                 "team \"Lab\" permanently?")
                                    .c_str()));
        CHILD_CHECK(dialogs.Answer(0, 1));
        CHILD_CHECK(outcome.cancelled && Exists(teamPath));
    });
}

// Asked for through the team itself, with its host's file system.
TEST_F(CuiHostFSTeamTest, TheTeamsOwnDeletionAsksTheSameQuestion)
{
    InChild([this] {
        ConnectAutomation();
        cui::Team *team = TeamOfTwo();
        Heard heard;
        team->DeleteFromDisk(heard.Abort());
        CHILD_CHECK(dialogs.dialogs().size() == 1 && dialogs.dialog(0).labels.size() == 3);
        CHILD_CHECK(dialogs.Answer(0, 2));
        CHILD_CHECK(RunUntil([&] { return !Exists(teamPath) && mgr->GetVMs().empty(); }));
        CHILD_CHECK(heard.aborted == 0);
        CHILD_CHECK(!Exists(a) && !Exists(b));
    });
}

TEST_F(CuiHostFSTeamTest, SkippingTheQuestionDeletesTheTeamAlone)
{
    InChild([this] {
        ConnectAutomation();
        TeamOfTwo();
        Outcome outcome;
        Delete(outcome, true);
        Ended(outcome);
        CHILD_CHECK(dialogs.dialogs().empty());
        CHILD_CHECK(outcome.done == 1 && outcome.aborted == 0);
        CHILD_CHECK(!Exists(teamPath) && Exists(a) && Exists(b));
        CHILD_CHECK(teams.teams.empty());
    });
}

TEST_F(CuiHostFSTeamTest, APoweredOnTeamIsRefusedWithoutAQuestion)
{
    InChild([this] {
        ConnectAutomation();
        cui::Team *team = TeamOfTwo();
        Power(a, "powerOn");
        CHILD_CHECK(RunUntil([&] { return team->GetMemberPowerState() == 1; }));
        Outcome outcome;
        Delete(outcome);
        CHILD_CHECK(dialogs.dialogs().empty());
        CHILD_CHECK(outcome.aborted == 1 && !outcome.cancelled && outcome.done == 0);
        CHILD_CHECK(outcome.text == PoweredOnText());
        CHILD_CHECK(Exists(teamPath) && Exists(a) && Exists(b));
        CHILD_CHECK(teams.FindTeam(teamPath.c_str()) == team);
        PowerOffAndLeave(a);
    });
}

// "_Delete" needs every member powered off; "Delete Team and _VMs" takes suspended ones, whose
// VM processes left at the suspend.
TEST_F(CuiHostFSTeamTest, SuspendedMembersAreRefusedOnlyWhenTheTeamGoesAlone)
{
    InChild([this] {
        ConnectAutomation();
        cui::Team *team = TeamOfTwo();
        ombrix::test::LogLineCapture log;
        for (const std::string &cfg : {a, b}) {
            Power(cfg, "powerOn");
            Power(cfg, "suspend");
        }
        CHILD_CHECK(RunUntil([&] { return team->GetMemberPowerState() == 3; }));
        // The members are suspended once their VM processes have gone: until the automation
        // hears each one hang up, it counts that VM as still running.
        CHILD_CHECK(RunUntil([&] {
            return log.Contains("Detected automation socket close for VM (" + a + ")") &&
                   log.Contains("Detected automation socket close for VM (" + b + ")");
        }));
        Outcome refused;
        Delete(refused);
        CHILD_CHECK(dialogs.Answer(0, 0));
        CHILD_CHECK(refused.aborted == 1 && !refused.cancelled);
        CHILD_CHECK(refused.text == "The team Lab (" + teamPath +
                                        ") cannot be deleted unless all member virtual "
                                        "machines are powered off.");
        CHILD_CHECK(Exists(teamPath) && teams.FindTeam(teamPath.c_str()) == team);

        // With the VMs, the team and its suspended members go.
        Outcome withVMs;
        Delete(withVMs);
        CHILD_CHECK(dialogs.Answer(1, 2));
        Ended(withVMs);
        CHILD_CHECK(withVMs.done == 1 && withVMs.aborted == 0);
        CHILD_CHECK(!Exists(teamPath) && !Exists(a) && !Exists(b));
    });
}

TEST_F(CuiHostFSTeamTest, ATeamStartedBeforeTheAnswerIsRefusedThere)
{
    InChild([this] {
        ConnectAutomation();
        cui::Team *team = TeamOfTwo();
        Outcome outcome;
        Delete(outcome);
        CHILD_CHECK(dialogs.dialogs().size() == 1);
        Power(b, "powerOn");
        CHILD_CHECK(RunUntil([&] { return team->GetMemberPowerState() == 1; }));
        CHILD_CHECK(dialogs.Answer(0, 2));
        CHILD_CHECK(outcome.aborted == 1 && !outcome.cancelled && outcome.done == 0);
        CHILD_CHECK(outcome.text == PoweredOnText());
        CHILD_CHECK(Exists(teamPath) && Exists(a) && Exists(b));
        PowerOffAndLeave(b);
    });
}

TEST_F(CuiHostFSTeamTest, ATeamThatIsNotOpenIsRefusedAndKept)
{
    InChild([this] {
        ConnectAutomation();
        WriteTeam({});
        for (bool skipConfirm : {false, true}) {
            Outcome outcome;
            Delete(outcome, skipConfirm);
            CHILD_CHECK(outcome.aborted == 1 && !outcome.cancelled && outcome.done == 0);
            CHILD_CHECK(outcome.text ==
                        "The team (" + teamPath + ") is not open, so it cannot be deleted.");
        }
        CHILD_CHECK(dialogs.dialogs().empty() && Exists(teamPath));
    });
}

// Deleting members with options 0 through an empty team: the team alone goes.
TEST_F(CuiHostFSTeamTest, DeletingMembersOfATeamWithoutMembersDeletesTheTeam)
{
    InChild([this] {
        ConnectAutomation();
        WriteTeam({});
        Registered(LoadedTeam());
        Outcome outcome;
        FS()->teamDeleted.connect(
            [&outcome](const utf::string &path) { outcome.order.push_back(path.c_str()); });
        FS()->DeleteTeamNow(teamPath.c_str(), true, outcome.Abort(), outcome.Done());
        Ended(outcome);
        CHILD_CHECK(outcome.done == 1 && !Exists(teamPath));
    });
}

// A job that cannot delete the team file gives back what the deletion held and reports once.
TEST_F(CuiHostFSTeamTest, AFailedJobReleasesTheRetainedMembers)
{
    InChild([this] {
        ConnectAutomation();
        TeamOfTwo();
        // The file's place becomes a folder that is not empty: unlinking it fails.
        const std::string moved = teamPath + ".moved";
        CHILD_CHECK(rename(teamPath.c_str(), moved.c_str()) == 0);
        CHILD_CHECK(mkdir(teamPath.c_str(), 0755) == 0);
        home.dir().write("teams/t.vmtm/keep", "x");
        Outcome outcome;
        Delete(outcome, true);
        CHILD_CHECK(RunUntil([&] { return outcome.heard() > 0; }));
        CHILD_CHECK(RunUntil([&] { return mgr->GetVMs().empty(); }));
        CHILD_CHECK(outcome.aborted == 1 && outcome.done == 0 && outcome.order.empty());
        CHILD_CHECK(Exists(a) && Exists(b));
    });
}

// Members that refuse their deletion (templates) keep the team's file, and the team stays
// open in the manager with both members; a deletion of the team alone then goes through.
TEST_F(CuiHostFSTeamTest, AFailedDeletionKeepsTheTeamOpen)
{
    InChild([this] {
        ConnectAutomation();
        a = AddVM("a");
        b = AddVM("b");
        for (const std::string &member : {a, b}) {
            FILE *cfg = fopen(member.c_str(), "a");
            CHILD_CHECK(cfg != NULL);
            fputs("templateVM = \"TRUE\"\n", cfg);
            fclose(cfg);
        }
        WriteNamedTeam({MemberOf(a, "a", "1"), MemberOf(b, "b", "2")});
        Registered(LoadedTeam());
        const std::string before = ombrix::test::ReadFile(teamPath);
        Outcome outcome;
        FS()->DeleteTeamNow(teamPath.c_str(), true, outcome.Abort(), outcome.Done());
        CHILD_CHECK(RunUntil([&] { return outcome.heard() > 0; }));
        CHILD_CHECK(outcome.aborted == 1 && outcome.done == 0 && !outcome.cancelled);
        CHILD_CHECK(ombrix::test::ReadFile(teamPath) == before && Exists(a) && Exists(b));
        cui::Team *kept = teams.FindTeam(teamPath.c_str());
        CHILD_CHECK(kept != nullptr && kept->IsLoaded() && teams.FindTeamById("team-id") == kept);
        CHILD_CHECK(kept->GetVMs().size() == 2);

        Outcome second;
        Delete(second, true);
        Ended(second);
        CHILD_CHECK(second.done == 1 && second.aborted == 0);
        CHILD_CHECK(!Exists(teamPath) && teams.FindTeam(teamPath.c_str()) == nullptr);
    });
}

}  // namespace
