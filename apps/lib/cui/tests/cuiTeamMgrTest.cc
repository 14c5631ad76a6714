// The team manager on teams opened through the automation library on the host services, with
// members on the VM process stand-in: one open per file, the refusals, and the registry.
#include <unistd.h>

#include "castrelRepair.h"
#include "cuiHost.h"
#include "cuiTeamFixture.h"
#include "cuiTeamMgr.h"
#include "cuiVM.h"
#include "cuiVMMgr.h"
#include "cuiVMPower.h"
#include "logCapture.h"

namespace {

// What one OpenTeam request heard.
struct Request : Heard {
    cui::Team *team = nullptr;
    int openers = 0;
    cui::TeamMgr::TeamDoneSlot Opened()
    {
        return [this](cui::Team *t, bool opener) {
            done++;
            team = t;
            openers += opener ? 1 : 0;
        };
    }
};

class CuiTeamMgrTest : public CuiTeamTest {
protected:
    void SetUp() override
    {
        CuiTeamTest::SetUp();
        teamHost = Local();
    }
    void Open(Request &request, const std::string &path, bool create = false)
    {
        teams.OpenTeam(teamHost, path.c_str(), &dialogs, request.Abort(), request.Opened(), create);
    }
    // Closes the team through the manager and waits for its members to close.
    void Close(cui::Team *team)
    {
        Heard closed;
        teams.CloseTeam(team, closed.Abort(), closed.Done());
        CHILD_CHECK(RunUntil([&] { return closed.heard() > 0; }) && closed.done == 1);
        CHILD_CHECK(RunUntil([&] { return mgr->GetVMs().empty(); }));
    }
    cui::HostTeamMgr teams;
    int added = 0;
};

TEST_F(CuiTeamMgrTest, TwoRequestsForOnePathOpenItOnce)
{
    InChild([this] {
        ConnectAutomation();
        const std::string a = AddVM("a");
        WriteNamedTeam({MemberOf(a, "a", "1")});
        teams.teamAdded.connect([this](cui::Team *) { added++; });
        Request first, second;
        Open(first, teamPath);
        Open(second, teamPath);
        CHILD_CHECK(RunUntil([&] { return first.heard() > 0 && second.heard() > 0; }));
        CHILD_CHECK(first.done == 1 && second.done == 1 && first.team == second.team);
        CHILD_CHECK(first.openers == 1 && second.openers == 0 && added == 1);
        cui::Team *team = first.team;
        CHILD_CHECK(team->IsLoaded() && mgr->GetVMs().size() == 1u);

        CHILD_CHECK(teams.FindTeam(teamPath.c_str()) == team);
        CHILD_CHECK(teams.FindTeamById("team-id") == team);
        CHILD_CHECK(teams.FindTeamWithVM(VMOf(a)->GetDUDOPath()) == team);
        CHILD_CHECK(teams.FindTeamWithVMCfgPath(a.c_str()) == team);

        // Once open: found at once, or refused for a new store.
        Request again, create;
        Open(again, teamPath);
        CHILD_CHECK(again.done == 1 && again.team == team && again.openers == 0);
        Open(create, teamPath, true);
        CHILD_CHECK(create.aborted == 1 && !create.cancelled);
        CHILD_CHECK(create.text == "The file \"" + teamPath + "\" already exists");

        const utf::string member = VMOf(a)->GetDUDOPath();
        Close(team);
        CHILD_CHECK(teams.FindTeam(teamPath.c_str()) == nullptr);
        CHILD_CHECK(teams.FindTeamById("team-id") == nullptr);
        CHILD_CHECK(teams.FindTeamWithVM(member) == nullptr);
        CHILD_CHECK(teams.FindTeamWithVMCfgPath(a.c_str()) == nullptr);
    });
}

// The request that started the open hears the error as it came, the joined one a
// cancellation; the half-opened team is gone and nothing is registered for its path.
TEST_F(CuiTeamMgrTest, AFailedOpenReachesTheJoinedRequestsAsCancelled)
{
    InChild([this] {
        ConnectAutomation();
        WriteNamedTeam({});
        const std::string copy = home.dir().file("teams/copy.vmtm");
        WriteNamedTeam({}, copy);
        Request open, first, second;
        Open(open, teamPath);
        CHILD_CHECK(RunUntil([&] { return open.heard() > 0; }) && open.done == 1);
        Open(first, copy);
        Open(second, copy);
        CHILD_CHECK(RunUntil([&] { return first.heard() > 0 && second.heard() > 0; }));
        CHILD_CHECK(first.aborted == 1 && second.aborted == 1);
        CHILD_CHECK(!first.cancelled && second.cancelled);
        CHILD_CHECK(Has(first.text.c_str(), "same unique identifier") && first.text == second.text);
        CHILD_CHECK(teams.FindTeam(copy.c_str()) == nullptr);
        CHILD_CHECK(teams.FindTeamById("team-id") == open.team);
        Close(open.team);

        // A file that is not there fails at once; its path is free again afterwards.
        unlink(copy.c_str());
        Request missing;
        Open(missing, copy);
        CHILD_CHECK(RunUntil([&] { return missing.heard() > 0; }));
        CHILD_CHECK(missing.aborted == 1 && !missing.cancelled);
        WriteNamedTeam({}, copy);
        Request later;
        Open(later, copy);
        CHILD_CHECK(RunUntil([&] { return later.heard() > 0; }) && later.openers == 1);
        Close(later.team);
    });
}

// A second file with the identifier of an open team is refused and closed again; the first
// stays registered. Identifiers that are empty or long are compared like any other.
TEST_F(CuiTeamMgrTest, ASecondTeamWithTheSameIdentifierIsRefused)
{
    const struct {
        const char *name;
        std::string firstId, secondId;
        bool conflict;
    } cases[] = {
        {"same identifier", "team-id", "team-id", true},
        {"both empty", "", "", true},
        {"long and equal", std::string(4000, 'x'), std::string(4000, 'x'), true},
        {"long, differing in the last character", std::string(4000, 'x'),
         std::string(3999, 'x') + "y", false},
    };
    for (const auto &c : cases) {
        InChild([&] {
            fprintf(stderr, "case: %s\n", c.name);
            ConnectAutomation();
            // The member's own link names the first team's identifier.
            const std::string a = AddVM("a");
            const std::string second = home.dir().file("teams/copy.vmtm");
            WriteNamedTeam(c.firstId == "team-id" ? std::vector<Member>{MemberOf(a, "a", "1")}
                                                  : std::vector<Member>{},
                           "", c.firstId);
            WriteNamedTeam({}, second, c.secondId);
            Request one, two;
            Open(one, teamPath);
            CHILD_CHECK(RunUntil([&] { return one.heard() > 0; }) && one.done == 1);
            Open(two, second);
            CHILD_CHECK(RunUntil([&] { return two.heard() > 0; }) && two.heard() == 1);
            CHILD_CHECK(teams.FindTeamById(one.team->GetId()) == one.team);
            CHILD_CHECK(teams.FindTeam(teamPath.c_str()) == one.team);
            if (c.conflict) {
                CHILD_CHECK(two.aborted == 1 && !two.cancelled);
                CHILD_CHECK(two.text == "The team \"" + second +
                                            "\" has the same unique identifier as the already "
                                            "opened team \"" +
                                            teamPath +
                                            "\". Two teams with the same identifier cannot be "
                                            "open at the same time.");
                CHILD_CHECK(teams.FindTeam(second.c_str()) == nullptr);
            } else {
                CHILD_CHECK(two.done == 1 && teams.FindTeam(second.c_str()) == two.team);
                Close(two.team);
            }
            // The first team's member only.
            CHILD_CHECK(mgr->GetVMs().size() == (c.firstId == "team-id" ? 1u : 0u));
            Close(one.team);
        });
    }
}

// A new store has no path and is handed to the caller only.
TEST_F(CuiTeamMgrTest, ANewTeamIsNotRegistered)
{
    InChild([this] {
        ConnectAutomation();
        Request request;
        teams.NewTeam(teamHost, &dialogs, request.Abort(), request.Opened());
        CHILD_CHECK(RunUntil([&] { return request.heard() > 0; }));
        CHILD_CHECK(request.done == 1 && request.openers == 1 && request.team->IsLoaded());
        CHILD_CHECK(request.team->GetPath().empty());
        CHILD_CHECK(teams.FindTeamById(request.team->GetId()) == nullptr);
        Close(request.team);
    });
}

// A member's power-on through the installed manager: its options are reset, it powers on and
// its team puts the LAN state in place before the caller hears done. Once the team is closed,
// the member powers on alone.
TEST_F(CuiTeamMgrTest, AMembersPowerOnEndsWithItsTeamsCompletion)
{
    InChild([this] {
        ConnectAutomation();
        const std::string a =
            castrel_test::WriteVM(home.dir(), "vms/a/a.rux", "inVMTeam = \"TRUE\"\n");
        castrel_test::WriteCompanion(a, "id-a", "team-id", teamPath);
        WriteNamedTeam({MemberOf(a, "a", "1")});
        Request opened;
        Open(opened, teamPath);
        CHILD_CHECK(RunUntil([&] { return opened.heard() > 0; }) && opened.done == 1);
        cui::SetTeamMgr(&teams);
        cui::VM *vm = VMOf(a);
        CHILD_CHECK(vm != nullptr && vm->GetStatus()->GetInVMTeam());
        const char alone[] = "claims a team but none is open";
        {
            ombrix::test::LogCapture log;
            Heard on;
            vm->PowerOp(cui::VMPower::OP_POWER_ON, 0, on.Abort(), on.Done());
            CHILD_CHECK(RunUntil([&] { return on.heard() > 0; }));
            if (on.done != 1) {
                fprintf(stderr, "power-on: %s\n", on.text.c_str());
            }
            CHILD_CHECK(on.done == 1 && on.aborted == 0);
            CHILD_CHECK(log.count(alone) == 0);
            CHILD_CHECK(dialogs.dialogs().empty());
        }
        cui::SetTeamMgr(nullptr);
        Close(opened.team);
    });
}

// The answers to a missing team file that act: a located file relinks the VM (repair 2), and
// removal takes it out of the team (repair 5); either way no repair issue is left.
TEST_F(CuiTeamMgrTest, AMissingTeamIsLocatedOrLeft)
{
    InChild([this] {
        ConnectAutomation();
        const std::string gone = home.dir().file("teams/gone.vmtm");
        for (int choice : {0, 1}) {
            const std::string name = "m" + std::to_string(choice);
            const std::string cfg =
                castrel_test::WriteVM(home.dir(), "vms/" + name + "/" + name + ".rux");
            castrel_test::WriteCompanion(cfg, "id-" + name, "team-id", gone);
            WriteNamedTeam({MemberOf(cfg, name, "1")});
            Heard opened;
            cui::VM *vm = nullptr;
            mgr->OpenVMSimple(
                cfg.c_str(), false, &dialogs,
                [&](cui::VM *v, bool) {
                    vm = v;
                    opened.done++;
                },
                opened.Abort());
            CHILD_CHECK(RunUntil([&] { return opened.heard() > 0; }) && opened.done == 1);
            char *text = nullptr;
            int32 detail = 0;
            CHILD_CHECK(Quib_FindNextRepairIssue(vm->GetHandle().Get(), 0, 0, &text, &detail) == 6);
            free(text);
            size_t first = dialogs.dialogs().size();
            Heard answered;
            CHILD_CHECK(vm->OnMissingTeamChoice(choice, gone.c_str(), answered.Abort(),
                                                answered.Done()) == 2);
            if (choice == 0) {
                CHILD_CHECK(ChooseWhenAsked(first, teamPath));
            }
            CHILD_CHECK(RunUntil([&] { return answered.heard() > 0; }));
            if (answered.done != 1) {
                fprintf(stderr, "choice %d: %s\n", choice, answered.text.c_str());
            }
            CHILD_CHECK(answered.done == 1 && answered.aborted == 0);
            text = nullptr;
            CHILD_CHECK(Quib_FindNextRepairIssue(vm->GetHandle().Get(), 0, 0, &text, &detail) == 0);
            free(text);
            mgr->ReleaseVM(vm, cui::DoneSlot(), cui::AbortSlot());
        }
    });
}

}  // namespace
