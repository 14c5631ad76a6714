// Repairing VMs and teams whose files disagree: the issues found on fixture files, the repairs
// that mend them, and the scan state that drives them.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "castrelRepair.h"
#include "castrelTeam.h"
#include "castrelTeamEdit.h"
#include "castrelTeamFixtures.h"
#include "castrelTestEngine.h"
#include "castrelVMTeamLinks.h"

using namespace castrel_test;
using ombrix::test::TakeString;

namespace {

// Opens the configuration on the given host and checks that both the error and the handle are
// good. The caller owns the returned handle and has to release it.
QuibHandle OpenVM(QuibHandle host, const std::string &cfg)
{
    QuibHandle vm = 0;
    CHILD_CHECK(Open(host, cfg, 0, &vm) == QUIB_OK && vm != 0);
    return vm;
}

struct Issue {
    int32 code;
    std::string text;
    int32 detail;
};

// Runs one step of the scan. The detail starts at 7, a value that is neither -1 nor a member index
// used here, so an output left unwritten shows. A NULL text becomes an empty string, which lets
// the tables compare it with "".
Issue NextIssue(QuibHandle handle, int32 continueScan = 0)
{
    char *text = NULL;
    int32 detail = 7;
    int32 code = Quib_FindNextRepairIssue(handle, continueScan, 0, &text, &detail);
    return Issue{code, text != NULL ? TakeString(text) : "", detail};
}

// Starts the repair as a job without a callback and returns the error the job ended with. The text
// goes over as a C string, so an empty one arrives as "" and not as NULL.
QuibError Repair(QuibHandle handle, int32 type, const std::string &text, uint32 option = 0)
{
    return Finish(Quib_RepairHandleState(handle, type, option, text.c_str(), NULL, NULL));
}

// A VM's own issues, from the files it names.
TEST(CastrelRepairTest, AVMReportsWhatItsTeamLinkGetsWrong)
{
    InChild([] {
        InlineEngine engine;
        ombrix::test::TempDir dir;
        const std::string cfg = WriteVM(dir, "vm/a.rux");
        const std::string team =
            dir.write("t.vmtm", TeamText({Member{XmlOf(cfg), "id-a", "1", "1", "0"}}, {}));
        // This team lists the same VM file as the one above but under the id "id-other". The VM
        // calls itself "id-a", so a link to this team gives 9 and not 0: the path alone does not
        // make it a member.
        const std::string other =
            dir.write("o.vmtm", TeamText({Member{XmlOf(cfg), "id-other", "1", "1", "0"}}, {}));
        const std::string notATeam = WriteVM(dir, "x/x.rux");
        // The companion file makes sure that the path handed over as a team file exists. The case
        // is then about a file of the wrong kind (5), not about a missing one (6).
        WriteCompanion(notATeam, "id-x", "", "");
        struct Case {
            const char *name;
            std::string teamId, teamPath;
            int32 code;
            std::string text;
        } cases[] = {
            {"consistent", "team-id", team, 0, ""},
            {"no team", "", "", 0, ""},
            {"team file missing", "team-id", dir.file("gone.vmtm"), 6, dir.file("gone.vmtm")},
            {"another team's id", "other-id", team, 6, team},
            {"not listed", "team-id", other, 9, other},
            {"not a team file", "team-id", XmlOf(notATeam), 5, ""},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            // The link is rewritten before the VM is opened, and each case gets a handle of its
            // own, so no scan state or link is carried over from the case before.
            WriteCompanion(cfg, "id-a", c.teamId, c.teamPath);
            QuibHandle vm = OpenVM(engine.host, cfg);
            Issue issue = NextIssue(vm);
            CHILD_CHECK(issue.code == c.code && issue.text == c.text);
            if (issue.code == 0) {
                // A repair needs a found issue: even a team file that does list this VM is turned
                // down when the scan gave 0.
                CHILD_CHECK(Repair(vm, 2, team) == QUIB_E_NOTHING_TO_REPAIR);
            }
            // A VM without issue is examined once per scan; an issue stays until repaired.
            CHILD_CHECK(NextIssue(vm, 1).code == c.code);
            // For a case with an issue the left side is already true and no further scan runs. For
            // the two clean cases the scan is continued once more and still has to give 0.
            CHILD_CHECK(c.code != 0 || NextIssue(vm, 1).code == 0);
            Quib_ReleaseHandle(vm);
        }

        // The VM is opened while its configuration still exists, and the file goes away
        // afterwards. The companion still carries the last case's link, which alone gives 5, so
        // the result 7 shows that the missing configuration is reported ahead of the team link.
        QuibHandle vm = OpenVM(engine.host, cfg);
        CHILD_CHECK(remove(cfg.c_str()) == 0);
        Issue missing = NextIssue(vm);
        CHILD_CHECK(missing.code == 7 && missing.text == cfg);
        Quib_ReleaseHandle(vm);
    });
}

// Repairs 2, 3 and 5 of a VM, and the repairs that do not apply.
TEST(CastrelRepairTest, AVMIsRelinkedMovedOrTakenOutOfItsTeam)
{
    InChild([] {
        InlineEngine engine;
        ombrix::test::TempDir dir;
        const std::string cfg = WriteVM(dir, "vm/a.rux");
        const std::string team =
            dir.write("t.vmtm", TeamText({Member{XmlOf(cfg), "id-a", "1", "1", "0"}}, {}));
        const std::string other =
            dir.write("o.vmtm", TeamText({Member{XmlOf(cfg), "id-a", "1", "1", "0"}}, {}));
        {
            std::string text = TeamText({Member{XmlOf(cfg), "id-a", "1", "1", "0"}}, {});
            // The 7 is the length of "team-id", and "else-id" is just as long. The result is a
            // team that lists the right VM under the right id but has another id itself. If the
            // text were not found, replace would throw.
            text.replace(text.find("team-id"), 7, "else-id");
            FILE *file = fopen(other.c_str(), "w");
            fputs(text.c_str(), file);
            fclose(file);
        }
        // No file is ever written at old/t.vmtm, so the VM starts with the right team id and a
        // stale path.
        WriteCompanion(cfg, "id-a", "team-id", dir.file("old/t.vmtm"));
        QuibHandle vm = OpenVM(engine.host, cfg);

        CHILD_CHECK(NextIssue(vm).code == 6);
        CHILD_CHECK(Repair(vm, 2, other) == QUIB_E_NEED_DIFFERENT_REPAIR);
        // The refused repair must leave the file as it was: the companion still holds the stale
        // path, not the path that was offered.
        CHILD_CHECK(XPath(XmlOf(cfg), "string(//ParentVMTeamPathName)") == dir.file("old/t.vmtm"));
        // Neither a failed repair nor a text in bad UTF-8 ends the found issue.
        CHILD_CHECK(Repair(vm, 2, "\xff") == QUIB_E_INVALID_UTF8_STRING);
        CHILD_CHECK(Repair(vm, 2, team) == QUIB_OK);
        CHILD_CHECK(XPath(XmlOf(cfg), "string(//ParentVMTeamPathName)") == team);
        // The repair that worked ended the issue, so the same call with the same text now has
        // nothing to act on.
        CHILD_CHECK(Repair(vm, 2, team) == QUIB_E_NOTHING_TO_REPAIR);
        CHILD_CHECK(NextIssue(vm).code == 0);

        // The configuration moved.
        const std::string moved = dir.file("vm/moved.rux");
        // Just the configuration is renamed. The companion keeps its old name, which is why the
        // check after the repair still reads it through cfg.
        CHILD_CHECK(rename(cfg.c_str(), moved.c_str()) == 0);
        CHILD_CHECK(NextIssue(vm).code == 7);
        CHILD_CHECK(Repair(vm, 3, dir.file("vm/nowhere.rux")) == QUIB_E_NEED_DIFFERENT_REPAIR);
        CHILD_CHECK(NextIssue(vm).code == 7);
        // The doubled slash separates two results. The handle's property gives the cleaned-up
        // path, equal to moved, while the companion stores the text exactly as it was passed in.
        CHILD_CHECK(Repair(vm, 3, dir.path() + "/vm//moved.rux") == QUIB_OK);
        char *rux = NULL;
        CHILD_CHECK(Quib_GetProperties(vm, 103, &rux, 0) == QUIB_OK && TakeString(rux) == moved);
        CHILD_CHECK(XPath(XmlOf(cfg), "string(//ruxPathName)") == dir.path() + "/vm//moved.rux");

        // Leaving the team drops both links.
        CHILD_CHECK(NextIssue(vm).code == 0);
        // The moved configuration gets a companion under its new name, with a link to a team file
        // that does not exist. A second handle opens it, while the first one stays open until the
        // end.
        WriteCompanion(moved, "id-a", "team-id", dir.file("gone.vmtm"));
        QuibHandle second = OpenVM(engine.host, moved);
        CHILD_CHECK(NextIssue(second).code == 6);
        // A repair type that does not fit the issue is refused even though its text names a good
        // team file, and the next scan still reports 6.
        CHILD_CHECK(Repair(second, 9, team) == QUIB_E_NEED_DIFFERENT_REPAIR);
        CHILD_CHECK(NextIssue(second).code == 6);
        CHILD_CHECK(Repair(second, 5, "") == QUIB_OK);
        // Counting the elements, not reading their strings, shows that they are gone and not
        // merely empty.
        CHILD_CHECK(XPath(XmlOf(moved), "count(//VMTeamId)") == "0");
        CHILD_CHECK(XPath(XmlOf(moved), "count(//ParentVMTeamPathName)") == "0");
        CHILD_CHECK(NextIssue(second).code == 0);
        Quib_ReleaseHandle(second);
        Quib_ReleaseHandle(vm);
    });
}

// Handles without repairs: a job has no issues; a dead handle gives 0 and a failed job.
TEST(CastrelRepairTest, HandlesWithoutIssuesHaveNothingToRepair)
{
    InChild([] {
        InlineEngine engine;
        QuibHandle job = QuibJob_CreateJobWithCallback(NULL, NULL);
        char *text = NULL;
        // The preset 5 tells a written output from an untouched one. The job handle sets the
        // detail to -1, the dead handle leaves it alone, and so it has to be set to 5 again
        // between the two calls.
        int32 detail = 5;
        CHILD_CHECK(Quib_FindNextRepairIssue(job, 0, 0, &text, &detail) == 0);
        CHILD_CHECK(text == NULL && detail == -1);
        CHILD_CHECK(Repair(job, 1, "x") == QUIB_E_NOTHING_TO_REPAIR);
        Quib_ReleaseHandle(job);
        detail = 5;
        CHILD_CHECK(Quib_FindNextRepairIssue(0x7ffff, 0, 0, &text, &detail) == 0 && detail == 5);
        // Even for a dead handle the repair call returns a job, and the error is read from that
        // job like any other.
        CHILD_CHECK(Repair(0x7ffff, 1, "x") == QUIB_E_INVALID_ARG);
    });
}

// A team of three: the first member's back-link is stale, the second is missing, the third
// belongs to another team.
struct RepairedTeam {
    // The files have to be complete before the team is opened. The path is set early because the
    // third member's companion already names it. The first companion has the right team id with a
    // stale path, the third the right path with another team's id, and nothing is written at the
    // second member's place.
    RepairedTeam()
    {
        cfg0 = WriteVM(dir, "m0/a.rux");
        cfg2 = WriteVM(dir, "m2/c.rux");
        missing = dir.file("gone/b.ruxf");
        path = dir.file("t.vmtm");
        WriteCompanion(cfg0, "id-0", "team-id", dir.file("old.vmtm"));
        WriteCompanion(cfg2, "id-2", "else-id", path);
        dir.write("t.vmtm", TeamText({Member{XmlOf(cfg0), "id-0", "1", "1", "0"},
                                      Member{missing, "id-1", "2", "1", "0"},
                                      Member{XmlOf(cfg2), "id-2", "3", "1", "0"}},
                                     {}));
        team = OpenTeam(engine.host, path);
        CHILD_CHECK(team != 0);
    }
    // The destructor's body runs before the members are destroyed, so the team is released while
    // its folder and the engine still exist.
    ~RepairedTeam() { Quib_ReleaseHandle(team); }
    int32 Members() const
    {
        int32 count = -1;
        CHILD_CHECK(QuibTeam_GetNumVMs(team, &count) == QUIB_OK);
        return count;
    }
    // The returned handle is borrowed: it stays usable as long as the team holds the member. A
    // result of 0 means that the team lists the member but has no VM for it.
    QuibHandle MemberVM(int32 index) const
    {
        QuibHandle vm = 0;
        CHILD_CHECK(QuibTeam_GetVM(team, index, &vm) == QUIB_OK);
        Quib_ReleaseHandle(vm);  // the team keeps its own
        return vm;
    }
    InlineEngine engine;
    ombrix::test::TempDir dir;
    std::string cfg0, cfg2, missing, path;
    QuibHandle team = 0;
};

// The scan fixes the first member's back-link, then stops at the missing one, which is found
// at a new place; the foreign member is dropped and then taken out of the file.
TEST(CastrelRepairTest, ATeamFindsItsMissingMemberAndDropsAForeignOne)
{
    InChild([] {
        RepairedTeam t;
        Issue issue = NextIssue(t.team);
        // The detail is the member's index counted from 0, so 1 is the second member. The XPath
        // further down counts from 1 and reads the same member as VM[2].
        CHILD_CHECK(issue.code == QUIB_TEAM_ISSUE_MEMBER_MISSING && issue.detail == 1 &&
                    issue.text == t.missing);
        // No repair was asked for yet. The scan itself rewrote this back-link while it passed
        // member 0 on its way to the missing one.
        CHILD_CHECK(XPath(XmlOf(t.cfg0), "string(//ParentVMTeamPathName)") == t.path);
        // Repair 3 gives a VM a new configuration path, which does not help a member whose file is
        // missing. The issue stays open, and the continued scan stops at it again.
        CHILD_CHECK(Repair(t.team, 3, t.cfg0) == QUIB_E_NEED_DIFFERENT_REPAIR);
        CHILD_CHECK(NextIssue(t.team, 1).code == QUIB_TEAM_ISSUE_MEMBER_MISSING);

        // A VM of another team at the given place is no repair.
        CHILD_CHECK(Repair(t.team, 1, XmlOf(t.cfg2)) == QUIB_E_NEED_DIFFERENT_REPAIR);
        // The refused VM must not have been taken into the team: the slot is still empty.
        CHILD_CHECK(t.MemberVM(1) == 0);
        const std::string found = WriteVM(t.dir, "found/b.rux");
        // The id, the team id and the path all match what the team file says about member 1, which
        // makes this VM acceptable where the one before was not.
        WriteCompanion(found, "id-1", "team-id", t.path);
        CHILD_CHECK(NextIssue(t.team, 1).code == QUIB_TEAM_ISSUE_MEMBER_MISSING);
        CHILD_CHECK(Repair(t.team, 1, XmlOf(found)) == QUIB_OK);
        CHILD_CHECK(t.MemberVM(1) != 0);
        CHILD_CHECK(XPath(t.path, "string(//VMList/VM[2]/URL)") == XmlOf(found));

        issue = NextIssue(t.team, 1);
        CHILD_CHECK(issue.code == QUIB_TEAM_ISSUE_WRONG_MEMBER && issue.detail == 2 &&
                    issue.text == XmlOf(t.cfg2));
        // The scan has already dropped the foreign VM from the open team, but the team file still
        // lists it. The removal below takes the entry out, and the count goes from 3 to 2 in the
        // handle and in the file.
        CHILD_CHECK(t.MemberVM(2) == 0);
        CHILD_CHECK(Repair(t.team, QUIB_TEAM_REPAIR_REMOVE_MEMBER, "") == QUIB_OK);
        CHILD_CHECK(t.Members() == 2 && XPath(t.path, "count(//VMList/VM)") == "2");
        CHILD_CHECK(NextIssue(t.team, 1).code == 0);
        // The first check continues the finished scan, this one starts a new scan: both have to
        // come out without an issue.
        CHILD_CHECK(NextIssue(t.team, 0).code == 0);
    });
}

// A member whose configuration moved: the team reports the VM's issue at the member's index,
// and repair 3 moves the member VM.
TEST(CastrelRepairTest, AMemberWhoseConfigurationMovedIsRepairedThroughTheTeam)
{
    InChild([] {
        RepairedTeam t;
        // No scan has run on this team yet, so there is no found issue that a repair could belong
        // to, whatever its type.
        CHILD_CHECK(Repair(t.team, 4, "") == QUIB_E_NOTHING_TO_REPAIR);
        CHILD_CHECK(NextIssue(t.team).code == QUIB_TEAM_ISSUE_MEMBER_MISSING);
        CHILD_CHECK(Repair(t.team, QUIB_TEAM_REPAIR_REMOVE_MEMBER, "") == QUIB_OK);
        CHILD_CHECK(XPath(t.path, "count(//VMList/VM)") == "2");
        CHILD_CHECK(XPath(t.path, "count(//VMList/VM[VMId=\"id-1\"])") == "0");
        const std::string moved = t.dir.file("m0/moved.rux");
        // The companion that the team file names stays in place, so member 0 can still be found.
        // What is wrong is the VM's own configuration, hence the VM's code 7 and not the team's
        // code for a missing member.
        CHILD_CHECK(rename(t.cfg0.c_str(), moved.c_str()) == 0);
        // This scan starts over and meets member 0 first. The foreign member behind it is not
        // reached, so its issue does not show up here.
        Issue issue = NextIssue(t.team);
        CHILD_CHECK(issue.code == 7 && issue.detail == 0 && issue.text == t.cfg0);
        CHILD_CHECK(Repair(t.team, 3, moved) == QUIB_OK);
        char *rux = NULL;
        CHILD_CHECK(QuibTeam_GetRUXPathname(t.team, 0, &rux) == QUIB_OK);
        CHILD_CHECK(TakeString(rux) == moved);
    });
}

}  // namespace
