// Editing a team through its working copy and saving it back: members added and removed, LAN
// segments, the team file's member list, and the original reloaded from it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "castrelFile.h"
#include "castrelTeam.h"
#include "castrelTeamEdit.h"
#include "castrelTeamFixtures.h"
#include "castrelTestEngine.h"
#include "castrelVM.h"
#include "castrelVMLifecycle.h"
#include "castrelVMTeamLinks.h"
#include "castrelWorkingCopy.h"

using namespace castrel_test;
using ombrix::test::TakeString;

namespace {

QuibHandle CopyOf(QuibHandle handle)
{
    QuibHandle job = Quib_CreateWorkingCopy(handle, QUIB_WORKING_COPY_WRITABLE, NULL, NULL);
    CHILD_CHECK(job != 0);
    PumpUntilDone(job);
    QuibHandle copy = ResultHandle(job);
    Quib_ReleaseHandle(job);
    return copy;
}

QuibError SaveCopy(QuibHandle copy)
{
    return Finish(Quib_SaveWorkingCopy(copy, NULL, NULL));
}

QuibHandle OpenVM(QuibHandle host, const std::string &cfg)
{
    QuibHandle vm = 0;
    CHILD_CHECK(Open(host, cfg, 0, &vm) == QUIB_OK && vm != 0);
    return vm;
}

QuibHandle MemberAt(QuibHandle team, int32 index)
{
    QuibHandle vm = 0;
    CHILD_CHECK(QuibTeam_GetVM(team, index, &vm) == QUIB_OK);
    return vm;
}

int32 GroupOf(QuibHandle team, QuibHandle vm)
{
    int32 group = -1;
    CHILD_CHECK(QuibTeam_GetVMStartupOrder(team, vm, &group, NULL, NULL) == QUIB_OK);
    return group;
}

int32 MemberCount(QuibHandle team)
{
    int32 count = -1;
    CHILD_CHECK(QuibTeam_GetNumVMs(team, &count) == QUIB_OK);
    return count;
}

std::string Count(const std::string &file, const std::string &what)
{
    return XPath(file, "count(" + what + ")");
}

// A team of one present member (start group 3) and one missing, and two VMs outside it.
struct EditedTeam {
    EditedTeam()
    {
        cfgA = WriteVM(dir, "a/a.rux");
        cfgC = WriteVM(dir, "c/c.rux");
        cfgD = WriteVM(dir, "d/d.rux");
        missing = dir.file("gone/b.ruxf");
        path = dir.write("t.vmtm", TeamText({Member{XmlOf(cfgA), "id-a", "3", "1", "5"},
                                             Member{missing, "id-b", "1", "0", "7"}},
                                            {}));
        team = OpenTeam(engine.host, path);
        CHILD_CHECK(team != 0);
        vmA = MemberAt(team, 0);
        vmC = OpenVM(engine.host, cfgC);
        vmD = OpenVM(engine.host, cfgD);
    }
    ~EditedTeam()
    {
        for (QuibHandle h : {vmA, vmC, vmD, team}) {
            Quib_ReleaseHandle(h);
        }
    }
    InlineEngine engine;
    ombrix::test::TempDir dir;
    std::string cfgA, cfgC, cfgD, missing, path;
    QuibHandle team = 0, vmA = 0, vmC = 0, vmD = 0;
};

// Added VMs take the next start group, a removed member with bit 0 loses its files only when
// the team is saved, and the save rewrites the member list and reloads the original.
TEST(CastrelTeamEditTest, ASavedWorkingCopyRewritesTheMemberListAndReloadsTheOriginal)
{
    InChild([] {
        EditedTeam t;
        CHILD_CHECK(QuibTeam_AddVM(t.team, t.vmC) == QUIB_E_NEEDS_WORKING_COPY);
        QuibHandle copy = CopyOf(t.team);
        CHILD_CHECK(copy != 0 && MemberCount(copy) == 2);
        CHILD_CHECK(QuibTeam_AddVM(copy, t.vmC) == QUIB_OK);
        QuibHandle memberC = MemberAt(copy, 2);
        CHILD_CHECK(memberC != 0 && memberC != t.vmC && Quib_IsWorkingCopy(memberC));
        CHILD_CHECK(GroupOf(copy, memberC) == 4);
        // Its writable copy is taken: a second add is refused.
        CHILD_CHECK(QuibTeam_AddVM(copy, t.vmC) == QUIB_E_WORKING_COPY_EXISTS);
        CHILD_CHECK(MemberCount(copy) == 3);
        CHILD_CHECK(QuibTeam_RemoveVM(copy, t.vmD, 0) == QUIB_E_NOT_FOUND);
        CHILD_CHECK(QuibTeam_RemoveVM(copy, t.vmA, QUIB_TEAM_REMOVE_DELETE_FILES) == QUIB_OK);
        CHILD_CHECK(access(t.cfgA.c_str(), F_OK) == 0);
        CHILD_CHECK(MemberCount(t.team) == 2);  // the original is untouched until the save

        CHILD_CHECK(SaveCopy(copy) == QUIB_OK);
        CHILD_CHECK(access(t.cfgA.c_str(), F_OK) != 0);
        CHILD_CHECK(Count(t.path, "//VMList/VM") == "2");
        CHILD_CHECK(XPath(t.path, "string(//VMList/VM[1]/URL)") == t.missing);
        // A missing member keeps the id the file gave it.
        CHILD_CHECK(XPath(t.path, "string(//VMList/VM[1]/VMId)") == "id-b");
        CHILD_CHECK(XPath(t.path, "string(//VMList/VM[2]/URL)") == XmlOf(t.cfgC));
        CHILD_CHECK(XPath(t.path, "string(//VMList/VM[2]/StartGroup)") == "4");
        CHILD_CHECK(XPath(t.path, "string(//VMList/VM[2]/StartDelay)") == "10");
        CHILD_CHECK(XPath(XmlOf(t.cfgC), "string(//VMTeamId)") == "team-id");
        CHILD_CHECK(XPath(XmlOf(t.cfgC), "string(//ParentVMTeamPathName)") == t.path);

        CHILD_CHECK(MemberCount(t.team) == 2);
        QuibHandle first = MemberAt(t.team, 0), second = MemberAt(t.team, 1);
        CHILD_CHECK(first == 0 && second == t.vmC);
        Quib_ReleaseHandle(second);
        Quib_ReleaseHandle(memberC);
        CHILD_CHECK(SaveCopy(copy) == QUIB_E_NEEDS_WORKING_COPY);
        Quib_ReleaseHandle(copy);

        // The saved team can be edited again.
        QuibHandle again = CopyOf(t.team);
        CHILD_CHECK(again != 0 && MemberCount(again) == 2);
        CHILD_CHECK(Quib_DiscardWorkingCopy(again) == QUIB_OK);
        Quib_ReleaseHandle(again);
    });
}

// An entry of the member list that is not a member (a value, not a group) goes with the
// rewrite, and the members after it are written once.
TEST(CastrelTeamEditTest, ASaveRewritesAListWithAnEntryThatIsNoMember)
{
    InChild([] {
        InlineEngine engine;
        ombrix::test::TempDir dir;
        std::string cfgA = WriteVM(dir, "a/a.rux");
        std::string text = TeamText({Member{XmlOf(cfgA), "id-a", "3", "1", "5"}}, {});
        text.insert(text.find("<VMList>") + 8, "<VM type=\"string\">stray</VM>");
        std::string path = dir.write("t.vmtm", text);
        QuibHandle team = OpenTeam(engine.host, path);
        CHILD_CHECK(team != 0);
        QuibHandle copy = CopyOf(team);
        CHILD_CHECK(copy != 0);
        CHILD_CHECK(SaveCopy(copy) == QUIB_OK);
        CHILD_CHECK(Count(path, "//VMList/VM") == "1");
        CHILD_CHECK(XPath(path, "string(//VMList/VM[1]/URL)") == XmlOf(cfgA));
        Quib_ReleaseHandle(copy);
        Quib_ReleaseHandle(team);
    });
}

// A VM added and removed in one working copy is never saved; removed and added again it is
// saved as a member; a discarded working copy keeps a removed member's files.
TEST(CastrelTeamEditTest, RemovalsFollowWhatTheSavedTeamHolds)
{
    InChild([] {
        EditedTeam t;
        QuibHandle copy = CopyOf(t.team);
        CHILD_CHECK(QuibTeam_AddVM(copy, t.vmC) == QUIB_OK);
        QuibHandle memberC = MemberAt(copy, 2);
        CHILD_CHECK(QuibTeam_RemoveVM(copy, memberC, 0) == QUIB_OK);
        CHILD_CHECK(MemberCount(copy) == 2 && !Quib_IsWorkingCopy(memberC));
        Quib_ReleaseHandle(memberC);

        CHILD_CHECK(QuibTeam_RemoveVM(copy, t.vmA, 0) == QUIB_OK);
        CHILD_CHECK(QuibTeam_AddVM(copy, t.vmA) == QUIB_OK);
        CHILD_CHECK(MemberCount(copy) == 2);
        CHILD_CHECK(SaveCopy(copy) == QUIB_OK);
        Quib_ReleaseHandle(copy);
        CHILD_CHECK(Count(t.path, "//VMList/VM") == "2");
        CHILD_CHECK(Count(t.path, "//VMList/VM[URL=\"" + XmlOf(t.cfgA) + "\"]") == "1");
        CHILD_CHECK(Count(t.path, "//VMList/VM[URL=\"" + XmlOf(t.cfgC) + "\"]") == "0");
        CHILD_CHECK(XPath(XmlOf(t.cfgA), "string(//VMTeamId)") == "team-id");

        copy = CopyOf(t.team);
        CHILD_CHECK(QuibTeam_RemoveVM(copy, t.vmA, QUIB_TEAM_REMOVE_DELETE_FILES) == QUIB_OK);
        CHILD_CHECK(Quib_DiscardWorkingCopy(copy) == QUIB_OK);
        Quib_ReleaseHandle(copy);
        CHILD_CHECK(access(t.cfgA.c_str(), F_OK) == 0 && MemberCount(t.team) == 2);
    });
}

// VMs that may not join: a template, a member of another team; and handles of the wrong type.
TEST(CastrelTeamEditTest, AVMThatMayNotJoinIsRefused)
{
    InChild([] {
        EditedTeam t;
        struct Case {
            const char *name, *extra;
            QuibError expected;
        } cases[] = {
            {"template", "templateVM = \"TRUE\"\n", QUIB_E_TEMPLATE_VM},
            {"in another team", "inVMTeam = \"TRUE\"\n", QUIB_E_VM_IS_IN_VMTEAM},
            {"old hardware", "", QUIB_E_NOT_SUPPORTED_FOR_VM_VERSION},
        };
        QuibHandle copy = CopyOf(t.team);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            std::string cfg = std::string(c.name) == "old hardware"
                                  ? t.dir.write(std::string(c.name) + "/x.rux",
                                                "config.version = \"8\"\nvirtualHW.version = "
                                                "\"3\"\n")
                                  : WriteVM(t.dir, std::string(c.name) + "/x.rux", c.extra);
            QuibHandle vm = OpenVM(t.engine.host, cfg);
            CHILD_CHECK(QuibTeam_AddVM(copy, vm) == c.expected);
            Quib_ReleaseHandle(vm);
        }
        CHILD_CHECK(MemberCount(copy) == 2);
        CHILD_CHECK(QuibTeam_AddVM(copy, t.team) == QUIB_E_INVALID_ARG);
        CHILD_CHECK(QuibTeam_AddVM(t.vmC, t.vmC) == QUIB_E_INVALID_ARG);
        CHILD_CHECK(QuibTeam_RemoveVM(copy, 0, 0) == QUIB_E_INVALID_ARG);
        CHILD_CHECK(Quib_DiscardWorkingCopy(copy) == QUIB_OK);
        Quib_ReleaseHandle(copy);
    });
}

// LAN segments added and removed in a working copy reach the team file at the save.
TEST(CastrelTeamEditTest, SegmentsAreAddedAndRemovedThroughTheWorkingCopy)
{
    InChild([] {
        EditedTeam t;
        QuibHandle segment = 0;
        CHILD_CHECK(QuibTeam_AddNetwork(t.team, &segment) == QUIB_E_NEEDS_WORKING_COPY);
        QuibHandle copy = CopyOf(t.team);
        CHILD_CHECK(QuibTeam_AddNetwork(copy, NULL) == QUIB_E_INVALID_ARG);
        QuibHandle kept = 0, dropped = 0;
        CHILD_CHECK(QuibTeam_AddNetwork(copy, &kept) == QUIB_OK && kept != 0);
        CHILD_CHECK(QuibTeam_AddNetwork(copy, &dropped) == QUIB_OK && dropped != 0);
        int32 count = 0;
        CHILD_CHECK(QuibTeam_GetNumNetworks(copy, &count) == QUIB_OK && count == 2);
        char *keptId = NULL;
        CHILD_CHECK(Quib_GetProperties(kept, 703, &keptId, 0) == QUIB_OK);
        const std::string id = TakeString(keptId);
        CHILD_CHECK(QuibTeam_RemoveNetwork(copy, dropped) == QUIB_OK);
        CHILD_CHECK(QuibTeam_RemoveNetwork(copy, dropped) != QUIB_OK);
        CHILD_CHECK(QuibTeam_GetNumNetworks(copy, &count) == QUIB_OK && count == 1);
        Quib_ReleaseHandle(dropped);
        Quib_ReleaseHandle(kept);
        CHILD_CHECK(SaveCopy(copy) == QUIB_OK);
        Quib_ReleaseHandle(copy);
        CHILD_CHECK(Count(t.path, "//NetworkList/Network") == "1");
        CHILD_CHECK(XPath(t.path, "string(//NetworkList/Network/PVN)") == id);
        QuibHandle found = 0;
        CHILD_CHECK(QuibTeam_GetNetworkForID(t.team, id.c_str(), &found) == QUIB_OK && found);
        Quib_ReleaseHandle(found);

        copy = CopyOf(t.team);
        CHILD_CHECK(QuibTeam_GetNetworkForID(copy, id.c_str(), &found) == QUIB_OK && found);
        CHILD_CHECK(QuibTeam_RemoveNetwork(copy, found) == QUIB_OK);
        Quib_ReleaseHandle(found);
        CHILD_CHECK(SaveCopy(copy) == QUIB_OK);
        Quib_ReleaseHandle(copy);
        CHILD_CHECK(Count(t.path, "//NetworkList/Network") == "0");
        CHILD_CHECK(QuibTeam_GetNumNetworks(t.team, &count) == QUIB_OK && count == 0);
    });
}

// A new team made persistent: the members' back-links name the new file.
TEST(CastrelTeamEditTest, ATeamMadePersistentRelinksItsMembers)
{
    InChild([] {
        EditedTeam t;
        QuibHandle team = 0;
        CHILD_CHECK(QuibTeam_Create(t.engine.host, NULL, &team) == QUIB_OK);
        QuibHandle copy = CopyOf(team);
        CHILD_CHECK(QuibTeam_AddVM(copy, t.vmD) == QUIB_OK);
        QuibHandle member = MemberAt(copy, 0);
        CHILD_CHECK(GroupOf(copy, member) == 0);
        Quib_ReleaseHandle(member);
        CHILD_CHECK(SaveCopy(copy) == QUIB_OK);
        Quib_ReleaseHandle(copy);
        const std::string path = t.dir.file("new.vmtm");
        CHILD_CHECK(Quib_MakeHandlePersistent(team, path.c_str()) == QUIB_OK);
        CHILD_CHECK(Count(path, "//VMList/VM") == "1");
        CHILD_CHECK(XPath(XmlOf(t.cfgD), "string(//ParentVMTeamPathName)") == path);
        Quib_ReleaseHandle(team);
    });
}

// Deleting a team with bit 0 deletes its members' files too.
TEST(CastrelTeamEditTest, DeletingATeamWithItsMembersRemovesTheirFiles)
{
    InChild([] {
        EditedTeam t;
        CHILD_CHECK(Finish(QuibTeam_Delete(t.team, 0x1, NULL, NULL)) == QUIB_OK);
        CHILD_CHECK(access(t.path.c_str(), F_OK) != 0 && access(t.cfgA.c_str(), F_OK) != 0);
        CHILD_CHECK(access(t.cfgC.c_str(), F_OK) == 0 && Quib_IsHandleDeleted(t.team));
    });
}

// A member whose save fails (its companion's path taken by a folder) fails the team's save,
// while the team's own file still gets the new member list.
TEST(CastrelTeamEditTest, AMemberWhoseSaveFailsFailsTheTeamSave)
{
    InChild([] {
        EditedTeam t;
        QuibHandle copy = CopyOf(t.team);
        CHILD_CHECK(QuibTeam_AddVM(copy, t.vmC) == QUIB_OK);
        unlink(XmlOf(t.cfgC).c_str());
        CHILD_CHECK(mkdir(XmlOf(t.cfgC).c_str(), 0755) == 0);
        CHILD_CHECK(SaveCopy(copy) != QUIB_OK);
        CHILD_CHECK(Count(t.path, "//VMList/VM") == "3");
        Quib_ReleaseHandle(copy);
    });
}

// A team file that cannot be removed (its place taken by a folder that is not empty) fails
// the deletion with an access error; the team keeps its handle and its segments.
TEST(CastrelTeamEditTest, ATeamFileThatStaysKeepsItsHandle)
{
    InChild([] {
        InlineEngine engine;
        ombrix::test::TempDir dir;
        const std::string path =
            dir.write("t.vmtm", TeamText({}, {Segment{kIdA, "", "", "LAN 1"}}));
        QuibHandle team = OpenTeam(engine.host, path);
        CHILD_CHECK(team != 0);
        CHILD_CHECK(rename(path.c_str(), (path + ".moved").c_str()) == 0);
        dir.write("t.vmtm/keep", "x");
        CHILD_CHECK(Finish(QuibTeam_Delete(team, 0, NULL, NULL)) == QUIB_E_FILE_ACCESS_ERROR);
        CHILD_CHECK(!Quib_IsHandleDeleted(team));
        int32 count = 0;
        CHILD_CHECK(QuibTeam_GetNumNetworks(team, &count) == QUIB_OK && count == 1);
        QuibHandle segment = 0;
        CHILD_CHECK(QuibTeam_GetNetwork(team, 0, &segment) == QUIB_OK && segment != 0);
        CHILD_CHECK(!Quib_IsHandleDeleted(segment));
        Quib_ReleaseHandle(segment);
        Quib_ReleaseHandle(team);
    });
}

// A member that refuses its deletion (a template) fails the team's deletion with its own
// error: its files and the team's stay while the other member's go.
TEST(CastrelTeamEditTest, AMemberRefusingItsDeletionFailsTheTeamDeletion)
{
    InChild([] {
        InlineEngine engine;
        ombrix::test::TempDir dir;
        const std::string templateText = "templateVM = \"TRUE\"\n";
        const std::string cfgT = WriteVM(dir, "t/t.rux", templateText);
        const std::string cfgB = WriteVM(dir, "b/b.rux");
        const std::string path =
            dir.write("t.vmtm", TeamText({Member{XmlOf(cfgT), "id-t", "1", "0", "0"},
                                          Member{XmlOf(cfgB), "id-b", "2", "0", "0"}},
                                         {}));
        QuibHandle other = OpenVM(engine.host, WriteVM(dir, "o/o.rux", templateText));
        const QuibError refusal = Finish(QuibVM_Delete(other, 0x1, NULL, NULL));
        CHILD_CHECK(refusal != QUIB_OK);
        QuibHandle team = OpenTeam(engine.host, path);
        CHILD_CHECK(team != 0);
        CHILD_CHECK(Finish(QuibTeam_Delete(team, 0x1, NULL, NULL)) == refusal);
        CHILD_CHECK(access(cfgT.c_str(), F_OK) == 0 && access(cfgB.c_str(), F_OK) != 0);
        // The team keeps its file and handle for the member that stayed.
        CHILD_CHECK(access(path.c_str(), F_OK) == 0 && !Quib_IsHandleDeleted(team));
        Quib_ReleaseHandle(team);
        Quib_ReleaseHandle(other);
    });
}

}  // namespace

namespace {

QuibError RefusedSend(CastrelVM *, const char *, uint32)
{
    return QUIB_E_CANNOT_CONNECT_TO_VM;
}

}  // namespace

// A running member whose USB-list request fails as it is sent ends its part of the reload at
// once: the team's save ends, with that error, instead of waiting for the member.
TEST(CastrelTeamEditTest, AMemberReloadThatFailsAtOnceDoesNotHoldTheSave)
{
    InChild([] {
        StandIn rux;
        InlineEngine engine;
        ombrix::test::TempDir dir;
        const std::string path = dir.file("t.vmtm");
        WriteCompanion(rux.cfg, "id-a", "team-id", path);
        dir.write("t.vmtm", TeamText({Member{XmlOf(rux.cfg), "id-a", "1", "0", "0"}}, {}));
        QuibHandle vm = OpenVM(engine.host, rux.cfg);
        QuibHandle team = OpenTeam(engine.host, path);
        CHILD_CHECK(team != 0 && MemberCount(team) == 1);
        CastrelHandleState *record = NULL;
        CastrelVM *state = CastrelVMOfHandle(vm, &record);
        CHILD_CHECK(state != NULL && state->ruxConnection != NULL &&
                    state->ruxConnection->automationAsyncSocket != NULL);
        QuibHandle copy = CopyOf(team);
        CHILD_CHECK(copy != 0);
        CastrelVMOps *ops = CastrelVMLocalOps();
        ops->sendMsgToVM = RefusedSend;
        record->ops = &ops->base;
        QuibHandle job = Quib_SaveWorkingCopy(copy, NULL, NULL);
        CHILD_CHECK(PumpUntil([&] {
            Bool done = FALSE;
            return QuibJob_CheckCompletion(job, &done) == QUIB_OK && done;
        }));
        // The member's save ends with the request's error, as a VM's own reload does.
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_E_CANNOT_CONNECT_TO_VM);
        CHILD_CHECK((state->mountFlags & CASTREL_VM_MOUNT_TEAM_RELOAD) == 0 &&
                    state->teamReloadLink == NULL);
        Quib_ReleaseHandle(job);
        Quib_ReleaseHandle(copy);
        Quib_ReleaseHandle(team);
        Quib_ReleaseHandle(vm);
    });
}
