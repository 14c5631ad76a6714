// The team object over team files opened through the automation library on the host
// services: opening, member loading with its repair questions, the member cache, the current
// VM, LAN segments and the action states.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cuiTeamFixture.h"

namespace {

// ActionStatesOf is static, so this test needs no team, child or host services. The later tests
// compare the same four numbers on a loaded team.
TEST(CuiTeamActionStateTest, TheTeamPowerStateGivesTheFourActionStates)
{
    const struct {
        int32 powerState;
        int on, off, suspend, reset;
        bool idle;
    } cases[] = {
        {0x00, 0, 3, 0, 0, true},  {0x08, 3, 1, 1, 1, true},  {0x28, 1, 1, 1, 1, true},
        {0x88, 3, 0, 0, 2, false}, {0x02, 1, 3, 0, 0, true},  {0x04, 2, 0, 0, 0, false},
        {0x0a, 1, 1, 1, 1, true},  {0x21, 0, 2, 3, 0, false}, {0x18, 3, 0, 2, 0, false},
    };
    // The trace carries the power state as a plain decimal, so a failure in the 0x88 row shows
    // 136.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.powerState);
        cui::Team::ActionStates s = cui::Team::ActionStatesOf(c.powerState);
        EXPECT_EQ(c.on, s.powerOn);
        EXPECT_EQ(c.off, s.powerOff);
        EXPECT_EQ(c.suspend, s.suspend);
        EXPECT_EQ(c.reset, s.reset);
        // The idle column is not a field of ActionStates. It is recomputed here: a 2 in one of the
        // four states means the team is busy. 0x88 has reset at 2, so it is not idle, while 0x08
        // with 3, 1, 1, 1 is.
        EXPECT_EQ(c.idle, s.powerOn != 2 && s.powerOff != 2 && s.suspend != 2 && s.reset != 2);
    }
}

TEST_F(CuiTeamTest, OpenReportsThroughItsSlots)
{
    // Each row pairs what is on disk and how Open is called with the one slot that must run. Here
    // create demands a new file, so it fails on an existing one, and opening without create fails
    // on a missing one.
    const struct {
        const char *name;
        bool existing, create, emptyPath;
        bool done;
        QuibError code;
        const char *text;
    } cases[] = {
        {"an existing file", true, false, false, true, QUIB_OK, ""},
        {"create on an existing file", true, true, false, false, QUIB_E_FAIL, "already exists"},
        {"a missing file", false, false, false, false, QUIB_E_FILE_NOT_FOUND, ""},
        {"create on a missing file", false, true, false, true, QUIB_OK, ""},
        {"create without a path", false, true, true, true, QUIB_OK, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            ConnectAutomation();
            if (c.existing) {
                WriteTeam({});
            }
            auto *team = new cui::Team(nullptr, c.emptyPath ? "" : teamPath.c_str(), &dialogs);
            Heard opened;
            // Open returns non-zero in the failing rows too, so its return value does not tell the
            // outcome. A missing file is reported only later, through the abort slot with
            // QUIB_E_FILE_NOT_FOUND.
            CHILD_CHECK(team->Open(c.create, opened.Abort(), opened.Done()) != 0);
            CHILD_CHECK(RunUntil([&] { return opened.heard() > 0; }));
            // Both halves are needed: done alone would miss an abort that follows it, and heard()
            // alone would not tell which slot ran.
            CHILD_CHECK(opened.done == (c.done ? 1 : 0) && opened.heard() == 1);
            CHILD_CHECK(!opened.cancelled && opened.code == c.code);
            CHILD_CHECK(opened.text.find(c.text) != std::string::npos);
            // The handle mirrors the outcome: it is set after done and stays 0 after an abort.
            CHILD_CHECK((team->GetHandle() != 0) == c.done);
            if (c.done && c.existing) {
                CHILD_CHECK(Quib_IsHandleFileLocked(team->GetHandle(), FALSE));
            }
            if (c.create && c.existing) {
                CHILD_CHECK(opened.text.find(teamPath) != std::string::npos);
            }
            // The team is released after a failed open as well, so Release must cope with a team
            // whose handle is 0.
            Release(team);
        });
    }
}

TEST_F(CuiTeamTest, ALoadedTeamKnowsItsMembersInTeamAndStartUpOrder)
{
    InChild([this] {
        ConnectAutomation();
        const std::string a = AddVM("a"), b = AddVM("b"), c = AddVM("c");
        // The last argument is the start-up group. With a in group 2 and b and c in group 1, team
        // order is a, b, c but start-up order is b, c, a. The segments leave a gap at LAN 2 for
        // the name check below.
        WriteTeam({MemberOf(a, "a", "2"), MemberOf(b, "b", "1"), MemberOf(c, "c", "1")},
                  {Segment{castrel_test::kIdA, "", "", "LAN 1"},
                   Segment{castrel_test::kIdB, "", "", "LAN 3"}});
        cui::Team *team = OpenTeam();
        // Open alone fills neither list, since members and segments appear only with Load.
        CHILD_CHECK(team->GetVMs().empty() && team->GetNets().empty());
        // The counters are connected after the open, so they count only what the load and the
        // later calls emit.
        int changed = 0, stateChanged = 0, powerChanged = 0;
        team->changed.connect([&] { changed++; });
        team->stateChanged.connect([&] { stateChanged++; });
        team->powerStateChanged.connect([&] { powerChanged++; });
        Heard loaded;
        LoadUntilEnded(team, loaded);
        CHILD_CHECK(loaded.done == 1 && loaded.aborted == 0 && dialogs.dialogs().empty());
        // Each signal fires once for the whole load, not once for each of the three members.
        CHILD_CHECK(changed == 1 && stateChanged == 1 && powerChanged == 1);
        // Loaded once, a second load asks nothing and opens nothing.
        size_t sent = commands.size();
        Heard again;
        // No RunUntil follows, so on a loaded team done has to run before Load returns.
        team->Load(again.Abort(), again.Done());
        CHILD_CHECK(again.done == 1 && commands.size() == sent && dialogs.dialogs().empty());

        cui::VM *vmA = VMOf(a), *vmB = VMOf(b), *vmC = VMOf(c);
        CHILD_CHECK(vmA != nullptr && vmB != nullptr && vmC != nullptr);
        CHILD_CHECK(team->GetVMs() == std::vector<cui::VM *>({vmA, vmB, vmC}));
        // b and c share group 1 and keep their team order between them.
        CHILD_CHECK(team->GetVMsInStartupOrder() == std::vector<cui::VM *>({vmB, vmC, vmA}));
        int group = 0, completion = 0, delay = 0;
        team->GetVMStartupOrder(vmA, &group, &completion, &delay);
        CHILD_CHECK(group == 2 && completion == 1 && delay == 0);

        // The default current VM is the first in start-up order, but its index counts in team
        // order: b starts first and sits at position 1.
        CHILD_CHECK(team->GetCurrentVM() == vmB && team->GetCurrentVMIndex() == 1);
        changed = stateChanged = 0;
        // Choosing the VM that is already current, or passing null, must not emit anything, so
        // listeners are not refreshed for nothing.
        team->SetCurrentVMIndex(1);
        team->SetCurrentVM(nullptr);
        CHILD_CHECK(changed == 0 && stateChanged == 0);
        team->SetCurrentVM(vmA);
        CHILD_CHECK(team->GetCurrentVM() == vmA && team->GetCurrentVMIndex() == 0);
        CHILD_CHECK(changed == 1 && stateChanged == 1);

        // Powered off: on possible, off done.
        CHILD_CHECK(team->GetPowerOnActionState() == 1 && team->GetPowerOffActionState() == 3);
        // Here 2 goes with members that are all off. The power-on test below sees 1 as soon as one
        // of them runs.
        CHILD_CHECK(team->GetMemberPowerState() == 2 && team->IsIdleAndNotRunning());

        CHILD_CHECK(team->GetNets().size() == 2);
        // The new name takes the lowest free number, not the count plus one: with LAN 1 and LAN 3
        // present it is LAN 2, and LAN 3 would clash.
        CHILD_CHECK(team->GetNewNetName() == "LAN 2");
        CHILD_CHECK(!team->IsNetNameUnique("LAN 3") && team->IsNetNameUnique("LAN 2"));
        CHILD_CHECK(team->GetId() == "team-id");

        // The current member leaves: the next query picks the first in start-up order again.
        RemoveMember(team, vmA);
        // The member list follows the removal through an event, so the test has to pump until it
        // shrinks.
        CHILD_CHECK(RunUntil([&] { return team->GetVMs().size() == 2; }));
        // b is still the same VM, but its index drops from 1 to 0 because a stood before it in
        // team order.
        CHILD_CHECK(team->GetCurrentVM() == vmB && team->GetCurrentVMIndex() == 0);

        // A member the VM manager no longer has open is left out, never handed out as null.
        mgr->ReleaseVM(vmC, cui::DoneSlot(), cui::AbortSlot());
        // The static event handler is called by hand with the team as its last argument, in place
        // of a real save. It makes the team rebuild its member list, where the released c no
        // longer has a VM.
        cui::Team::OnStateEvent(team->GetHandle(), QUIB_EVENTTYPE_HANDLE_SAVED, 0, team);
        CHILD_CHECK(team->GetVMs() == std::vector<cui::VM *>({vmB}));
        Release(team);
    });
}

TEST_F(CuiTeamTest, ATeamWithoutMembersOrSegments)
{
    InChild([this] {
        ConnectAutomation();
        WriteTeam({});
        cui::Team *team = LoadedTeam();
        CHILD_CHECK(team->GetVMs().empty() && team->GetCurrentVM() == nullptr);
        // Without members the index is -1 to match the null current VM, so callers must check it
        // before using it as a position.
        CHILD_CHECK(team->GetCurrentVMIndex() == -1 && !team->CanDeleteCurrentVM());
        CHILD_CHECK(team->GetMemberPowerState() == 2);
        // Power on is 0 here, whereas a team with powered-off members gives 1. Power off is 3 in
        // both.
        CHILD_CHECK(team->GetPowerOnActionState() == 0 && team->GetPowerOffActionState() == 3);
        CHILD_CHECK(team->GetSuspendActionState() == 0 && team->GetResetActionState() == 0);
        CHILD_CHECK(team->GetNewNetName() == "LAN 1" && team->GetNotes().empty());
        Release(team);
    });
}

// Members powered on and suspended by the host services: the action states change only
// through the team's power-state events, from the members' combined state.
TEST_F(CuiTeamTest, MembersPoweredOnAndSuspendedChangeTheActionStates)
{
    InChild([this] {
        ConnectAutomation();
        const std::string a = AddVM("a"), b = AddVM("b");
        WriteTeam({MemberOf(a, "a", "1"), MemberOf(b, "b", "2")});
        cui::Team *team = LoadedTeam();
        // The steps build on each other, each starting from the power states the one before left.
        // Only the power-on state moves: 1 with b off, 3 with both on, and back to 1 once b is
        // suspended.
        const struct {
            const char *step;
            std::string cfg;
            const char *command;
            int on, off, suspend, reset, members;
        } steps[] = {
            {"a on, b off", a, "powerOn", 1, 1, 1, 1, 1},
            {"both on", b, "powerOn", 3, 1, 1, 1, 1},
            {"a on, b suspended", b, "suspend", 1, 1, 1, 1, 1},
        };
        for (const auto &s : steps) {
            fprintf(stderr, "step: %s\n", s.step);  // shown when a check fails
            const std::string command = Command(VMOf(s.cfg)->GetDUDOPath().c_str(), s.command);
            CHILD_CHECK(RunUntil([&] { return Finished(command); }));
            // Finished only ends the wait. The status under the command's own path must also read
            // done, or the states below would be judged after a failed command.
            CHILD_CHECK(Get(command + "status") == "done");
            // The events may arrive after the command has finished, so the four states are polled
            // until they match together.
            CHILD_CHECK(RunUntil([&] {
                return team->GetPowerOnActionState() == s.on &&
                       team->GetPowerOffActionState() == s.off &&
                       team->GetSuspendActionState() == s.suspend &&
                       team->GetResetActionState() == s.reset;
            }));
            CHILD_CHECK(RunUntil([&] { return team->GetMemberPowerState() == s.members; }));
            // a stays on through all the steps, so the team is idle, with no operation under way,
            // yet still counts as running.
            CHILD_CHECK(team->IsIdle() && !team->IsIdleAndNotRunning());
        }
        Release(team);
    });
}

TEST_F(CuiTeamTest, ReleaseOfADeletedTeamStillReleasesAndRunsDone)
{
    InChild([this] {
        ConnectAutomation();
        WriteTeam({});
        cui::Team *team = LoadedTeam();
        // The delete goes straight to the library, behind the team object's back. The team keeps
        // its handle, which now refers to a deleted team.
        CHILD_CHECK(castrel_test::Finish(QuibTeam_Delete(team->GetHandle(), 0, NULL, NULL)) ==
                    QUIB_OK);
        CHILD_CHECK(Quib_IsHandleDeleted(team->GetHandle()));
        Release(team);
    });
}

// Two missing members: the first is found by browsing, the second browser is cancelled and
// the same question comes back, then the second is removed.
TEST_F(CuiTeamTest, MissingMembersAreAskedAboutInTurnAndRepaired)
{
    InChild([this] {
        ConnectAutomation();
        const std::string present = AddVM("c");
        const std::string goneA = home.dir().file("gone/a/a.ruxf");
        const std::string goneB = home.dir().file("gone/b/b.ruxf");
        WriteTeam({Member{goneA, "id-a", "1", "1", "0"}, Member{goneB, "id-b", "2", "1", "0"},
                   MemberOf(present, "c", "3")});
        cui::Team *team = OpenTeam();
        // The replacement is created only after the open, in a place the team file does not name,
        // so it can be found only by browsing.
        const std::string found = AddVM("a");
        Heard loaded;
        // Load is called directly because the dialogs must be answered one by one while it runs.
        // Their indexes count on: 0 asks about a, 1 browses, 2 asks about b, 3 browses, 4 asks
        // about b again.
        team->Load(loaded.Abort(), loaded.Done());
        CHILD_CHECK(AnswerWhenAsked(0, 0));
        const ombrix::test::TestDlg &question = dialogs.dialog(0);
        CHILD_CHECK(question.kind == "question" && question.labels.size() == 3);
        CHILD_CHECK(Has(question.text, "\"" + goneA + "\""));
        // Button 0 browses and is the default, button 1 removes the member, and button 2 cancels
        // the load.
        CHILD_CHECK(question.cancelIndex == 2 && question.defaultIndex == 0);
        CHILD_CHECK(RunUntil([&] { return dialogs.dialogs().size() > 1; }));
        const ombrix::test::TestDlg &browser = dialogs.dialog(1);
        CHILD_CHECK(browser.kind == "fileBrowser" && browser.text == "a.ruxf");
        // The browser starts in the folder the team file names, with the old file name filled in,
        // even though that folder was not created.
        CHILD_CHECK(std::string(browser.path.c_str()) == home.dir().file("gone/a"));
        CHILD_CHECK(browser.labels == std::vector<utf::string>({cui::filters::XmlVMs.label}));
        CHILD_CHECK(ChooseWhenAsked(1, XmlOf(found)));

        CHILD_CHECK(AnswerWhenAsked(2, 0));
        CHILD_CHECK(Has(dialogs.dialog(2).text, "\"" + goneB + "\""));
        CHILD_CHECK(ChooseWhenAsked(3, ""));
        CHILD_CHECK(RunUntil([&] { return dialogs.dialogs().size() > 4; }));
        CHILD_CHECK(dialogs.dialog(4).text == dialogs.dialog(2).text);
        CHILD_CHECK(dialogs.Answer(4, 1));
        CHILD_CHECK(RunUntil([&] { return loaded.heard() > 0; }));
        CHILD_CHECK(loaded.done == 1 && loaded.aborted == 0 && dialogs.dialogs().size() == 5);
        CHILD_CHECK(team->GetVMs() == std::vector<cui::VM *>({VMOf(found), VMOf(present)}));
        // The repairs reach the team file itself: three members were listed and one was removed.
        // The found VM takes over the first entry, so the order is kept.
        CHILD_CHECK(castrel_test::XPath(teamPath, "count(//VMList/VM)") == "2");
        CHILD_CHECK(castrel_test::XPath(teamPath, "string(//VMList/VM[1]/URL)") == XmlOf(found));
        Release(team);
    });
}

// A chosen file that is no repair reports code 11001 in its own words and asks again; cancel
// ends the load as cancelled with nothing opened.
TEST_F(CuiTeamTest, ARepairThatDoesNotApplyAsksAgainAndCancelEndsTheLoad)
{
    InChild([this] {
        ConnectAutomation();
        const std::string gone = home.dir().file("gone/a.ruxf");
        const std::string present = AddVM("b");
        WriteTeam({Member{gone, "id-a", "1", "1", "0"}, MemberOf(present, "b", "2")});
        // The stranger is a real VM, but its companion carries id-x where the team expects id-a,
        // so it cannot stand in for the missing member.
        const std::string stranger = castrel_test::WriteVM(home.dir(), "vms/x/x.rux");
        castrel_test::WriteCompanion(stranger, "id-x", "else-id", teamPath);
        cui::Team *team = OpenTeam();
        Heard loaded;
        team->Load(loaded.Abort(), loaded.Done());
        CHILD_CHECK(AnswerWhenAsked(0, 0));
        CHILD_CHECK(ChooseWhenAsked(1, XmlOf(stranger)));
        // Both dialogs are awaited because the repeated question opens first, as 2, and the error
        // comes after it, as 3.
        CHILD_CHECK(RunUntil([&] { return dialogs.dialogs().size() > 3; }));
        CHILD_CHECK(dialogs.dialog(2).kind == "question" && dialogs.dialog(3).kind == "error");
        CHILD_CHECK(dialogs.dialog(2).text == dialogs.dialog(0).text);
        CHILD_CHECK(dialogs.dialog(3).text ==
                    "Error while attempting to repair team: The team cannot be repaired this "
                    "way.");
        // The question is answered while the error dialog has had no answer, so the load must not
        // wait for the error to be dismissed.
        CHILD_CHECK(dialogs.Answer(2, 2));
        CHILD_CHECK(RunUntil([&] { return loaded.heard() > 0; }));
        CHILD_CHECK(loaded.aborted == 1 && loaded.cancelled && loaded.code == QUIB_E_CANCELLED);
        CHILD_CHECK(!team->IsLoaded() && VMOf(present) == nullptr);
        // A refused repair followed by cancel leaves the team file with both of its entries.
        CHILD_CHECK(castrel_test::XPath(teamPath, "count(//VMList/VM)") == "2");
        Release(team);
    });
}

// The relocated member is the VM opened from its new place: the failure of a later member
// gives it back, and the next load finds it among the members.
TEST_F(CuiTeamTest, AMovedConfigurationIsBrowsedForAsAVMAndRelocated)
{
    InChild([this] {
        ConnectAutomation();
        const std::string cfg = AddVM("a"), other = AddVM("b");
        WriteTeam({MemberOf(cfg, "a", "1"), MemberOf(other, "b", "2")});
        cui::Team *team = OpenTeam();
        const std::string moved = home.dir().file("vms/a/moved.rux");
        // Only the configuration moves, after the open, and its companion stays behind. That is
        // why the question names the configuration and the browser filters for VMs, not for the
        // XML companions used in the missing member test.
        CHILD_CHECK(rename(cfg.c_str(), moved.c_str()) == 0);
        refusingMgr->refused = other.c_str();
        Heard failed;
        team->Load(failed.Abort(), failed.Done());
        CHILD_CHECK(AnswerWhenAsked(0, 0));
        CHILD_CHECK(Has(dialogs.dialog(0).text, "\"" + cfg + "\""));
        CHILD_CHECK(RunUntil([&] { return dialogs.dialogs().size() > 1; }));
        CHILD_CHECK(dialogs.dialog(1).labels ==
                    std::vector<utf::string>({cui::filters::VMs.label}));
        CHILD_CHECK(dialogs.ChooseFile(1, moved.c_str()));
        CHILD_CHECK(RunUntil([&] { return failed.heard() > 0; }));
        CHILD_CHECK(failed.aborted == 1 && failed.text == "refused by the test");
        // The VM opened from the new place must be given back too, or it would stay open in the
        // manager after the failed load.
        CHILD_CHECK(mgr->GetVMs().empty());
        char *rux = NULL;
        // The relocation outlives the failed load: the team handle already holds the new path for
        // member 0.
        CHILD_CHECK(QuibTeam_GetRUXPathname(team->GetHandle(), 0, &rux) == QUIB_OK);
        CHILD_CHECK(ombrix::test::TakeString(rux) == moved);

        refusingMgr->refused = "";
        Heard loaded;
        LoadUntilEnded(team, loaded);
        // The dialog count stays at 2, so the second load uses the stored relocation without
        // asking again.
        CHILD_CHECK(loaded.done == 1 && dialogs.dialogs().size() == 2);
        CHILD_CHECK(team->GetVMs() == std::vector<cui::VM *>({VMOf(moved), VMOf(other)}));
        Release(team);
    });
}

// The third member cannot be opened: the first two are given back and the load aborts once
// with that failure.
TEST_F(CuiTeamTest, AMemberThatFailsToOpenReleasesTheOnesBefore)
{
    InChild([this] {
        ConnectAutomation();
        const std::string a = AddVM("a"), b = AddVM("b"), c = AddVM("c");
        WriteTeam({MemberOf(a, "a", "1"), MemberOf(b, "b", "2"), MemberOf(c, "c", "3")});
        // Refusing the last member makes sure that a and b are already open when the failure
        // comes.
        refusingMgr->refused = c.c_str();
        cui::Team *team = OpenTeam();
        Heard loaded;
        LoadUntilEnded(team, loaded);
        CHILD_CHECK(loaded.aborted == 1 && loaded.done == 0 && !loaded.cancelled);
        CHILD_CHECK(loaded.text == "refused by the test");
        CHILD_CHECK(!team->IsLoaded() && team->GetVMs().empty());
        // The manager is checked as well as the team, since a team with an empty list could still
        // have left VMs open.
        CHILD_CHECK(VMOf(a) == nullptr && VMOf(b) == nullptr && mgr->GetVMs().empty());
        Release(team);
    });
}

// A team file that turns unreadable after the open gives its members an issue that no
// question covers: the load ends once, naming the code.
TEST_F(CuiTeamTest, AnUnhandledRepairIssueEndsTheLoadOnce)
{
    InChild([this] {
        ConnectAutomation();
        const std::string a = AddVM("a");
        WriteTeam({MemberOf(a, "a", "1")});
        cui::Team *team = OpenTeam();
        // The file is overwritten with unclosed elements while the team is open, so the open has
        // succeeded and only the load meets the damage.
        FILE *file = fopen(teamPath.c_str(), "w");
        CHILD_CHECK(file != NULL);
        fputs("<Castrel><VMTeam>", file);
        fclose(file);
        Heard loaded;
        LoadUntilEnded(team, loaded);
        CHILD_CHECK(loaded.aborted == 1 && loaded.done == 0 && !loaded.cancelled);
        CHILD_CHECK(loaded.text.find("issue 5") != std::string::npos);
        CHILD_CHECK(dialogs.dialogs().empty() && !team->IsLoaded() && mgr->GetVMs().empty());
        Release(team);
    });
}

// Hostile team files end in the open's or the load's error, or load whole: never a team
// half loaded, and the VM manager holds exactly the members a loaded team opened.
TEST_F(CuiTeamTest, HostileTeamFilesLoadWholeOrNotAtAll)
{
    // opens and loads are separate because a file can pass the open and still fail in the load.
    // members counts distinct VMs: one configuration listed twice gives 1.
    const struct {
        const char *name;
        bool opens, loads;
        size_t members;  // open in the VM manager after the load
    } cases[] = {
        {"all members missing", true, false, 0},
        {"a segment id of 64 characters", false, false, 0},
        {"a member listed twice", true, true, 1},
        {"a team naming itself", true, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            ConnectAutomation();
            const std::string a = AddVM("a");
            const std::string name = c.name;
            // The file is picked by comparing the case name, so the strings here and in the table
            // must match. A name that matches none of them gets the team that lists itself.
            if (name == "all members missing") {
                WriteTeam({Member{home.dir().file("gone/a.ruxf"), "id-a", "1", "1", "0"},
                           Member{home.dir().file("gone/b.ruxf"), "id-b", "2", "1", "0"}});
            } else if (name == "a segment id of 64 characters") {
                WriteTeam({MemberOf(a, "a", "1")}, {Segment{std::string(64, 'f'), "", "", ""}});
            } else if (name == "a member listed twice") {
                WriteTeam({MemberOf(a, "a", "1"), MemberOf(a, "a", "2")});
            } else {
                WriteTeam({Member{teamPath, "id-t", "1", "1", "0"}});
            }
            auto *team = new cui::Team(nullptr, teamPath.c_str(), &dialogs);
            Heard opened;
            team->Open(false, opened.Abort(), opened.Done());
            CHILD_CHECK(RunUntil([&] { return opened.heard() > 0; }));
            CHILD_CHECK(opened.heard() == 1 && (opened.done == 1) == c.opens);
            CHILD_CHECK((team->GetHandle() != 0) == c.opens);
            // A load is tried only on an opened team, and the member count below is checked either
            // way.
            if (c.opens) {
                Heard loaded;
                // Every question is cancelled.
                LoadUntilEnded(team, loaded, [&] {
                    // This runs again on each turn of the wait, so it goes through all the dialogs
                    // so far. Those without a live dlg are skipped, and button 2 is the cancel
                    // button of the repair question.
                    for (size_t i = 0; i < dialogs.dialogs().size(); i++) {
                        if (dialogs.dialog(i).dlg != nullptr) {
                            dialogs.Answer(i, 2);
                        }
                    }
                    return true;
                });
                CHILD_CHECK(loaded.heard() == 1 && (loaded.done == 1) == c.loads);
                CHILD_CHECK(team->IsLoaded() == c.loads);
                // A load that fails must end through the cancelled question, so another error in
                // its place fails the test.
                CHILD_CHECK(c.loads || loaded.cancelled);
            }
            CHILD_CHECK(mgr->GetVMs().size() == c.members);
            Release(team);
        });
    }
}

}  // namespace
