// The team editor on teams opened through the automation library on the host services, with
// members on the VM process stand-in: edits that stay in the working copy until a save, the
// member adapters a removed segment or member leaves, adding VMs and their refusals with the
// VM manager's use counts, and saving with its checks and the dialog manager a saved member
// takes; team files read back with xmllint.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "cuiTeamDeleteVM.h"
#include "cuiTeamEditable.h"
#include "cuiTeamEditableSimple.h"
#include "cuiTeamFixture.h"
#include "cuiSnapshotTree.h"
#include "cuiVM.h"
#include "cuiVMEditable.h"
#include "cuiVMMgr.h"
#include "cuiVMPower.h"
#include "cuiDeviceMgr.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceNic.h"

namespace {

// Configuration lines for a first adapter on the LAN segment with this ID. The ID has to match a
// segment of the team text for the editor to find the adapter by its segment.
std::string NicOn(const std::string &segment)
{
    return "ethernet0.present = \"TRUE\"\nethernet0.connectionType = \"pvn\"\n"
           "ethernet0.pvnID = \"" +
           segment + "\"\n";
}

// A file that cannot be opened reads as an empty string. A check that some text is present
// therefore also shows that the file exists.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A configuration's adapter attached to a LAN segment.
const char kOnSegment[] = "ethernet0.connectionType = \"pvn\"";

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The adapter is borrowed from the editable's device list. The tests read it through the editable
// to see the edit's state, which differs from the configuration file until a save.
cui::vmdevice::NIC *FirstNIC(cui::VMEditable *editable)
{
    cui::vmdevice::DeviceListBase *nics =
        editable->GetDeviceMgr()->GetDeviceList(cui::vmdevice::Device::TYPE_NIC).Get();
    CHILD_CHECK(nics != nullptr && !nics->GetDevices().empty());
    return dynamic_cast<cui::vmdevice::NIC *>(nics->GetDevices().front());
}

// Builds teams from real files and drives the editor through its slots. The helpers wait for a
// report before they return, so a test body reads as a plain sequence of steps.
class CuiTeamEditableTest : public CuiTeamTest {
protected:
    void SetUp() override
    {
        CuiTeamTest::SetUp();
        teamHost = Local();
    }

    // Writes both sides of a membership: the configuration and a companion that names the VM's ID
    // and its team. Member "b" gets the ID "id-b", which the team file queries look for.
    std::string Member(const std::string &name, const std::string &extra = "")
    {
        std::string cfg =
            castrel_test::WriteVM(home.dir(), "vms/" + name + "/" + name + ".rux", extra);
        castrel_test::WriteCompanion(cfg, "id-" + name, "team-id", teamPath);
        return cfg;
    }
    // A VM in no team.
    std::string Loose(const std::string &name, const std::string &text = "")
    {
        // With no text the VM has hardware version 7, which a team accepts; the rows that need a
        // refusal pass their own text.
        return home.dir().write(
            "vms/" + name + "/" + name + ".rux",
            text.empty() ? "config.version = \"8\"\nvirtualHW.version = \"7\"\n" : text);
    }
    // Team "Lab" of a (adapter on segment A) and b (adapter on segment B).
    cui::Team *LabTeam()
    {
        // The paths are kept in the fixture's fields, since the tests use them to find the VMs, to
        // read the files and to match messages.
        a = Member("a", NicOn(castrel_test::kIdA));
        b = Member("b", NicOn(castrel_test::kIdB));
        std::string text = TeamText({MemberOf(a, "a", "1"), MemberOf(b, "b", "2")},
                                    {Segment{castrel_test::kIdA, "", "", "LAN 1"},
                                     Segment{castrel_test::kIdB, "", "", "LAN 2"}});
        // 8 is the length of "<VMTeam>", so the name becomes the first element inside that tag.
        text.insert(text.find("<VMTeam>") + 8, "<name type=\"string\">Lab</name>");
        home.dir().write("teams/t.vmtm", text);
        return LoadedTeam();
    }
    // For loads that must succeed: the call has to start the load and the done slot has to be the
    // one that runs. It has to come before edits, because an editor that is not loaded has no
    // members or segments.
    void Load(cui::TeamEditable &editor)
    {
        Heard loaded;
        CHILD_CHECK(editor.Load(loaded.Abort(), loaded.Done()) != 0);
        CHILD_CHECK(RunUntil([&] { return loaded.heard() > 0; }));
        CHILD_CHECK(loaded.done == 1 && loaded.aborted == 0);
    }
    // Waits for a report but does not judge it, so the same helper serves saves that must succeed
    // and saves that must be refused.
    Heard Save(cui::TeamEditable &editor)
    {
        Heard saved;
        editor.Save(saved.Abort(), saved.Done());
        CHILD_CHECK(RunUntil([&] { return saved.heard() > 0; }));
        return saved;
    }
    // Matches on the VM object and returns null when it is no member. Call it while the VM is
    // open: VMOf gives null for a closed one, which would match a member whose VM is gone.
    cui::VMEditable *MemberOfVM(cui::TeamEditable &editor, const std::string &cfg)
    {
        for (cui::VMEditable *member : editor.GetMembers()) {
            if (member->GetVM() == VMOf(cfg)) {
                return member;
            }
        }
        return nullptr;
    }
    // Adds the editable to the usual counts. The slot writes through this pointer, so the object
    // has to stay where it is until the report has come.
    struct Added : Heard {
        cui::VMEditable *editable = nullptr;
        cui::TeamEditable::AddDoneSlot AddDone()
        {
            return [this](cui::VMEditable *e) {
                done++;
                editable = e;
            };
        }
    };
    Added AddByPath(cui::TeamEditable &editor, const std::string &cfg)
    {
        Added added;
        editor.AddVM(cfg.c_str(), added.Abort(), added.AddDone());
        CHILD_CHECK(RunUntil([&] { return added.heard() > 0; }));
        // An add must report once, through one slot; a second report would also write to a result
        // that has been returned already.
        CHILD_CHECK(added.heard() == 1);
        return added;
    }
    // Reads the team file on disk, so it shows what has been saved and nothing of the open edit.
    std::string TeamXPath(const std::string &expression)
    {
        return castrel_test::XPath(teamPath, expression);
    }
    unsigned Uses(const std::string &cfg) { return refusingMgr->UsesOf(cfg); }
    // Marks the VM busy with a host-services job, as the host services do while one runs.
    void MarkBusy(const std::string &cfg)
    {
        // The node lies in the VM's own tree, below its path, and is set inside a transaction as
        // one change.
        const std::string node =
            std::string(VMOf(cfg)->GetDUDOPath().c_str()) + "vmhsBusy/#1/cmdName";
        CHILD_CHECK(Dudo_BeginTransaction(ctx) >= 0);
        CHILD_CHECK(Dudo_Set(ctx, node.c_str(), "test") >= 0);
        CHILD_CHECK(Dudo_EndTransaction(ctx, TRUE) >= 0);
        // The change comes through the loop, so waiting here keeps the next step from running
        // while the VM still looks idle.
        CHILD_CHECK(RunUntil([&] { return VMOf(cfg)->GetBusy(3, false); }));
    }

    // Configuration paths of the two members, empty until LabTeam has run.
    std::string a, b;
};

// What a member delete let its caller hear.
struct Deletion : Heard {
    size_t openAtDone = 0;  // VMs the manager had open when done ran
    // Takes the place of the base slot to note the state at the moment of the report. A count
    // taken after the wait could not tell whether the VM was closed before or after done.
    cui::DoneSlot Done()
    {
        return [this] {
            done++;
            openAtDone = cui::GetVMMgr()->GetVMs().size();
        };
    }
};

// Every edit goes to the working copy: the team file and the edited team change only when
// the edit is saved; a removed segment resets the adapters attached to it in their editables.
TEST_F(CuiTeamEditableTest, EditsReachTheTeamOnlyThroughTheSave)
{
    InChild([this] {
        ConnectAutomation();
        cui::Team *team = LabTeam();
        cui::TeamEditable editor(team);
        // Before a load the getters give empty values, and a save has nothing to write and reports
        // done.
        CHILD_CHECK(editor.GetName().empty() && editor.GetPath().empty());
        CHILD_CHECK(editor.GetNotes().empty() && editor.GetNets().empty());
        Heard early = Save(editor);
        CHILD_CHECK(early.done == 1 && early.aborted == 0);

        int changed = 0;
        editor.changed.connect([&] { changed++; });
        Load(editor);
        CHILD_CHECK(changed == 1 && editor.GetMembers().size() == 2);
        CHILD_CHECK(editor.GetName() == "Lab" && editor.GetPath() == teamPath.c_str());
        cui::VMEditable *memberA = MemberOfVM(editor, a), *memberB = MemberOfVM(editor, b);
        CHILD_CHECK(memberA != nullptr && memberB != nullptr);

        editor.SetName("Lab 2");
        editor.SetNotes("two members");
        editor.SetVMStartupOrder(memberB, 3, 1, 5000);
        int group = 0, completion = 0, delay = 0;
        editor.GetVMStartupOrder(memberB, &group, &completion, &delay);
        // A start delay is capped: 5000 comes back as 2147, and the same 2147 is found in the team
        // file after the save.
        CHILD_CHECK(group == 3 && completion == 1 && delay == 2147);
        // Segment names need not be unique. Two are now called "LAN 2", and the name offered for
        // the next one is the unused "LAN 3".
        CHILD_CHECK(editor.AddNet("LAN 2", 1544, 2)->GetName() == "LAN 2");
        CHILD_CHECK(editor.GetNets().size() == 3 && editor.GetNewNetName() == "LAN 3");
        // One emission for the load and one each for the name, the notes, the startup order and
        // the new segment make 5. The team object still has its old name and no notes.
        CHILD_CHECK(changed == 5 && team->GetName() == "Lab" && team->GetNotes().empty());

        Glib::RefPtr<cui::TeamNet> segmentA = editor.GetNets()[0];
        CHILD_CHECK(segmentA->GetId() == castrel_test::kIdA);
        // The result is the index of the adapter on that segment, here 0, or -1 when the member
        // has none there.
        CHILD_CHECK(editor.GetNICForNet(memberA, segmentA) == 0);
        CHILD_CHECK(editor.GetNICForNet(memberB, segmentA) == -1);
        editor.RemoveNetByID(castrel_test::kIdA);
        cui::vmdevice::NIC *nicA = FirstNIC(memberA), *nicB = FirstNIC(memberB);
        // An adapter that loses its segment is also switched off, both now and at the next start,
        // so it does not end up on some other network. The adapter of b stays on its own segment.
        CHILD_CHECK(nicA->GetHostIF() == 0 && !nicA->GetStartConnected() && !nicA->IsConnected());
        CHILD_CHECK(nicB->GetHostIF() == cui::vmdevice::NIC::PVN &&
                    nicB->GetPVNID() == castrel_test::kIdB);
        // A segment that is gone already is an error, not a silent success, and the failed call
        // must leave the edit usable for the save below.
        try {
            editor.RemoveNetByID(castrel_test::kIdA);
            CHILD_CHECK(false);
        } catch (const cui::Error &e) {
            CHILD_CHECK(Has(e.what(), "could not be found"));
        }
        CHILD_CHECK(TeamXPath("count(//Network)") == "2");
        CHILD_CHECK(TeamXPath("string(//VMTeam/name)") == "Lab");

        Heard saved = Save(editor);
        CHILD_CHECK(saved.done == 1 && saved.aborted == 0);
        // A finished save empties the editor, which then answers as it did before its first load.
        CHILD_CHECK(editor.GetName().empty() && editor.GetMembers().empty());
        CHILD_CHECK(TeamXPath("string(//VMTeam/name)") == "Lab 2");
        CHILD_CHECK(TeamXPath("count(//Network)") == "2");
        // Three segments less the removed one leave two, and both have the same name: the one b
        // uses and the new one.
        CHILD_CHECK(TeamXPath("count(//Network[name=\"LAN 2\"])") == "2");
        CHILD_CHECK(TeamXPath("string(//VM[VMId=\"id-b\"]/StartDelay)") == "2147");
        // The team object learns of the new file through an event, which may come after the save
        // has reported done.
        CHILD_CHECK(RunUntil([&] { return team->GetName() == "Lab 2"; }));
        CHILD_CHECK(team->GetNotes() == "two members");
        // The adapter's change went out with the members' configurations.
        bool reset = RunUntil([&] { return !Contains(ReadFile(a), kOnSegment); });
        if (!reset) fprintf(stderr, "a: %s\n", ReadFile(a).c_str());
        CHILD_CHECK(reset);
        CHILD_CHECK(Contains(ReadFile(b), kOnSegment));

        // The saved copy was given back: another edit can start.
        Load(editor);
        CHILD_CHECK(editor.GetName() == "Lab 2" && editor.GetNets().size() == 2);
        // Clear gives the working copy back without saving; if it did not, the load that follows
        // would be refused.
        editor.Clear();
        Load(editor);
        CHILD_CHECK(editor.GetMembers().size() == 2);
        Release(team);
    });
}

// What counts is the power state of the members on the segment. With a running, the segment of a
// is refused while that of b can still be removed.
TEST_F(CuiTeamEditableTest, ASegmentOfARunningMemberStays)
{
    InChild([this] {
        ConnectAutomation();
        cui::Team *team = LabTeam();
        Power(a, "powerOn");
        auto editor = std::make_unique<cui::TeamEditable>(team);
        Load(*editor);
        cui::VMEditable *memberA = MemberOfVM(*editor, a);
        // The editable learns the state through the loop. Removing the segment before that could
        // find the member still off and let it go.
        CHILD_CHECK(RunUntil([&] { return memberA->GetPowerState() == 1; }));
        try {
            editor->RemoveNetByID(castrel_test::kIdA);
            CHILD_CHECK(false);
        } catch (const cui::Error &e) {
            CHILD_CHECK(Has(e.what(), "cannot be removed until all virtual machines"));
        }
        // The refusal comes before any change: both segments are still there and the adapter is
        // still attached.
        CHILD_CHECK(editor->GetNets().size() == 2);
        CHILD_CHECK(FirstNIC(memberA)->GetHostIF() == cui::vmdevice::NIC::PVN);
        // The segment of the powered-off member goes.
        editor->RemoveNetByID(castrel_test::kIdB);
        CHILD_CHECK(editor->GetNets().size() == 1);
        // Destroyed unsaved: the copy is discarded and the team unchanged.
        editor.reset();
        CHILD_CHECK(TeamXPath("count(//Network)") == "2");
        cui::TeamEditable again(team);
        Load(again);
        CHILD_CHECK(again.GetNets().size() == 2);
        Release(team);
    });
}

// A member removed and added again keeps its editable; one added in this edit and removed
// again is forgotten; the team hears removals before additions.
TEST_F(CuiTeamEditableTest, RemovedAndAddedMembersKeepTheUseCountsBalanced)
{
    InChild([this] {
        ConnectAutomation();
        cui::Team *team = LabTeam();
        const std::string c = Loose("c");
        // Holds one signed path per signal, such as "-" before the path of b, so a single
        // comparison checks both which VMs were reported and the order.
        std::vector<std::string> heard;
        team->vmRemoved.connect(
            [&](cui::VM *vm) { heard.push_back(std::string("-") + vm->GetCfgPath().c_str()); });
        team->vmAdded.connect(
            [&](cui::VM *vm) { heard.push_back(std::string("+") + vm->GetCfgPath().c_str()); });
        // The count before the edit starts, which is the base for the sums below.
        const unsigned usesB = Uses(b);
        cui::TeamEditable editor(team);
        Load(editor);
        // The edit holds a use of each member it started with.
        CHILD_CHECK(Uses(b) == usesB + 1);

        cui::VMEditable *memberB = MemberOfVM(editor, b);
        // The editable stays valid after the removal and is kept by the editor, so adding the same
        // VM later can return the same object.
        editor.RemoveVM(memberB);
        CHILD_CHECK(editor.GetMembers().size() == 1 && FirstNIC(memberB)->GetHostIF() == 0);
        Added back;
        editor.AddOpenedVM(VMOf(b), back.Abort(), back.AddDone());
        // The done slot has run before AddOpenedVM returns. The use count is unchanged by removing
        // and adding back, since the edit kept its use all along.
        CHILD_CHECK(back.done == 1 && back.editable == memberB && Uses(b) == usesB + 1);
        // Adding the VM back does not undo the reset of its adapter; it stays off the segment.
        CHILD_CHECK(FirstNIC(memberB)->GetHostIF() == 0);

        Added first = AddByPath(editor, c);
        CHILD_CHECK(first.done == 1 && first.editable != nullptr && Uses(c) == 1);
        editor.RemoveVM(first.editable);
        // A VM added in this edit has no use but the edit's own, so removing it takes the count
        // from 1 to 0.
        CHILD_CHECK(Uses(c) == 0 && editor.GetMembers().size() == 2);
        Added second = AddByPath(editor, c);
        CHILD_CHECK(second.done == 1 && Uses(c) == 1);
        editor.RemoveVMByVM(VMOf(b));
        // The VM left the working copy a moment ago, so the second call fails with the not-found
        // code even though the VM itself is still open.
        try {
            editor.RemoveVMByVM(VMOf(b));
            CHILD_CHECK(false);
        } catch (const castrel::Error &e) {
            CHILD_CHECK(e.GetCode() == QUIB_E_VM_NOT_FOUND);
        }
        // Until the save the team has announced nothing and its file still lists the two old
        // members.
        CHILD_CHECK(heard.empty() && TeamXPath("count(//VM)") == "2");

        Heard saved = Save(editor);
        CHILD_CHECK(saved.done == 1 && saved.aborted == 0);
        CHILD_CHECK(heard == std::vector<std::string>({"-" + b, "+" + c}));
        CHILD_CHECK(TeamXPath("count(//VM)") == "2");
        CHILD_CHECK(TeamXPath("count(//VM[URL=\"" + castrel_test::XmlOf(c) + "\"])") == "1");
        // The team's use of b went back; c's use is the team's now.
        CHILD_CHECK(Uses(b) == usesB - 1 && Uses(c) == 1);
        Release(team);
    });
}

// A saved member takes the team's dialog manager of the moment; when that one stops serving,
// the member falls back to the manager it was opened with, as the team does.
TEST_F(CuiTeamEditableTest, AnAddedMemberFallsBackToItsOwnDialogManager)
{
    InChild([this] {
        ConnectAutomation();
        cui::Team *team = LabTeam();
        const std::string c = Loose("c");
        cui::TeamEditable editor(team);
        Load(editor);
        Added added = AddByPath(editor, c);
        CHILD_CHECK(added.done == 1);
        cui::DlgMgr *own = VMOf(c)->GetDlgMgr();
        ombrix::test::TestDlgMgr sheet;
        // Set after the member was added, so the save has to ask the team for its manager at that
        // moment and not reuse one remembered from the load or the add.
        team->SetDlgMgr(&sheet);
        CHILD_CHECK(own != &sheet);
        Heard saved = Save(editor);
        CHILD_CHECK(saved.done == 1 && VMOf(c)->GetDlgMgr() == &sheet);
        // From here the sheet must not be used by the team or the member, as it is about to go out
        // of scope.
        sheet.invalidated.emit();
        CHILD_CHECK(VMOf(c)->GetDlgMgr() == own && team->GetDlgMgr() == &dialogs);
        Release(team);
    });
}

// Every row prepares one VM the team may not take, tries to add it, and then saves the same edit
// to show that the refusal left it whole.
TEST_F(CuiTeamEditableTest, RefusedVMsKeepTheirUseCounts)
{
    const struct {
        const char *name;
        const char *text;  // part of the refusal
    } cases[] = {
        {"a member", "already a member of this team"},
        {"version 3", "cannot be a member of a team. To upgrade it"},
        {"another team's", "already a member of the team: \""},
        {"another team's without its path", "already a member of another team"},
        {"powered on", "while it is powered on"},
        {"encrypted", "This virtual machine is encrypted"},
        {"write-protected", "is write-protected"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Worked out here because the flag has to be cleared after the child has ended; an
        // immutable file could not be removed with the test's directory.
        const std::string locked = home.dir().file("vms/w/w.rux");
        InChild([&] {
            ConnectAutomation();
            cui::Team *team = LabTeam();
            const std::string name = c.name;
            const std::string other = home.dir().file("teams/other.vmtm");
            // The first row needs no setup: a is in the team already.
            std::string cfg = a;
            if (name == "version 3") {
                cfg = Loose("v3", "config.version = \"8\"\nvirtualHW.version = \"3\"\n");
            } else if (name.rfind("another team's", 0) == 0) {
                // The prefix covers two rows. They differ in the companion alone, which names the
                // other team's file in one and has an empty path in the other, so the message can
                // or cannot name that team.
                cfg = Loose("o",
                            "config.version = \"8\"\nvirtualHW.version = \"7\"\n"
                            "inVMTeam = \"TRUE\"\n");
                castrel_test::WriteCompanion(cfg, "id-o", "other-id",
                                             name == "another team's" ? other : "");
            } else if (name == "powered on") {
                cfg = Loose("p");
                // PowerOnManaged takes no path, so the fixture's field has to name the VM before
                // the call.
                cfgPath = cfg;
                PowerOnManaged();
            } else if (name == "encrypted") {
                cfg = Loose("e");
                // The fixture's manager is told to fail the opening of this path with code 3,
                // which the editor has to turn into the message about encryption.
                refusingMgr->refused = cfg.c_str();
                refusingMgr->refusedCode = 3;
            } else if (name == "write-protected") {
                cfg = Loose("w");
            }
            cui::TeamEditable editor(team);
            Load(editor);
            Outcome open;
            if (name == "write-protected") {
                // Open first, then immutable: not even root may write it.
                mgr->OpenVMSimple(cfg.c_str(), false, nullptr, open.Done(), open.Abort());
                CHILD_CHECK(RunUntil([&] { return open.heard() > 0; }) && open.done == 1);
                CHILD_CHECK(std::system(("chattr +i '" + cfg + "'").c_str()) == 0);
            }
            // Taken after the setup, because the write-protected VM has been opened by then and
            // that use must stay.
            const unsigned before = Uses(cfg);
            Added added = AddByPath(editor, cfg);
            // A refusal is an error, not a cancellation, so a caller knows that it has something
            // to show.
            CHILD_CHECK(added.aborted == 1 && !added.cancelled);
            CHILD_CHECK(Has(added.text.c_str(), c.text));
            if (name == "another team's") {
                CHILD_CHECK(Has(added.text.c_str(), other));
            }
            CHILD_CHECK(Uses(cfg) == before && editor.GetMembers().size() == 2);
            // The refused VM must not have entered the working copy; the save would otherwise
            // write a third member.
            CHILD_CHECK(Save(editor).done == 1);
            CHILD_CHECK(TeamXPath("count(//VM)") == "2");
            Release(team);
        });
        (void)!std::system(("chattr -i '" + locked + "' 2>/dev/null").c_str());
    }
}

// The checks run in order (a changed VM, the team name, the LAN names) before anything is
// written.
TEST_F(CuiTeamEditableTest, SaveChecksRunInOrderBeforeAnythingIsWritten)
{
    // The first row breaks all the rules at once and the third row two of them, so the message
    // that comes back tells which check runs first.
    const struct {
        const char *name;
        bool changeVM, removeChanged, noName, unnamedNet;
        const char *text;
    } cases[] = {
        {"all three", true, false, true, true, "has changed. In order to ensure consistency"},
        {"a removed member changed", true, true, false, false, "has changed"},
        {"name and segment", false, false, true, true, "Please specify a name for the team"},
        {"an unnamed segment", false, false, false, true, "do not have a name specified"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            ConnectAutomation();
            cui::Team *team = LabTeam();
            // The whole text is kept, so a single changed byte in the team file would be noticed.
            const std::string before = ReadFile(teamPath);
            cui::TeamEditable editor(team);
            Load(editor);
            if (c.removeChanged) {
                // Taking the changed VM out does not avoid the conflict, since the save also has
                // to write the configuration of a removed member.
                editor.RemoveVMByVM(VMOf(a));
            }
            if (c.noName) {
                editor.SetName("");
            }
            if (c.unnamedNet) {
                editor.AddNet("", -1, 0);
            }
            if (c.changeVM) {
                // A second editable saves the VM behind the editor's back. It has to come after
                // the editor's load, or the editor would simply have read the new state.
                std::unique_ptr<cui::VMEditable> other(VMOf(a)->NewEditable());
                other->Load();
                other->SetName("elsewhere");
                Heard saved;
                other->Save(saved.Abort(), saved.Done());
                CHILD_CHECK(RunUntil([&] { return saved.heard() > 0; }) && saved.done == 1);
            }
            Heard refused = Save(editor);
            CHILD_CHECK(refused.aborted == 1 && !refused.cancelled);
            CHILD_CHECK(Has(refused.text.c_str(), c.text));
            if (c.changeVM) {
                // The conflict message names the VM by its configuration path in quotes, as the
                // user has to know which one changed.
                CHILD_CHECK(Has(refused.text.c_str(), "\"" + a + "\""));
            }
            // The edit survives the refusal with its members, so the user can correct it and save
            // again.
            CHILD_CHECK(ReadFile(teamPath) == before && !editor.GetMembers().empty());
            Release(team);
        });
    }
}

// A member editable that cannot be written stops the save before the working copy is saved;
// the edit stays open, and a second save writes the members again.
TEST_F(CuiTeamEditableTest, AMemberThatCannotBeWrittenStopsTheSave)
{
    InChild([this] {
        ConnectAutomation();
        cui::Team *team = LabTeam();
        const std::string before = ReadFile(teamPath);
        cui::TeamEditable editor(team);
        Load(editor);
        editor.SetName("Lab 2");
        editor.RemoveNetByID(castrel_test::kIdA);
        cui::VMEditable *memberB = MemberOfVM(editor, b);
        // Kept so that the second save can go out with a valid value.
        const int32 viewMode = memberB->GetViewModeAtPowerOn();
        // The setter accepts 99 and the refusal comes when the editable is written, so the failure
        // happens in the middle of the save and not during the edit.
        memberB->SetViewModeAtPowerOn(99);
        Heard refused = Save(editor);
        CHILD_CHECK(refused.aborted == 1 && refused.done == 0 && !refused.cancelled);
        CHILD_CHECK(Has(refused.text.c_str(), "view mode"));
        // The removed segment had changed a as well. Its configuration must still show the adapter
        // attached, or the members would no longer fit the unchanged team file.
        CHILD_CHECK(ReadFile(teamPath) == before && Contains(ReadFile(a), kOnSegment));
        CHILD_CHECK(editor.GetName() == "Lab 2" && editor.GetMembers().size() == 2);

        memberB->SetViewModeAtPowerOn(viewMode);
        Heard saved = Save(editor);
        CHILD_CHECK(saved.done == 1 && saved.aborted == 0);
        CHILD_CHECK(TeamXPath("string(//VMTeam/name)") == "Lab 2");
        // The first, failed save must not have marked a as written, or its adapter change would be
        // lost here.
        CHILD_CHECK(RunUntil([&] { return !Contains(ReadFile(a), kOnSegment); }));
        Release(team);
    });
}

// A save job that fails leaves the edit open; the next save checks and writes it all again.
TEST_F(CuiTeamEditableTest, ASecondSaveAfterAFailedJobWritesTheMembersAgain)
{
    InChild([this] {
        ConnectAutomation();
        cui::Team *team = LabTeam();
        cui::TeamEditable editor(team);
        Load(editor);
        editor.SetName("Lab 2");
        editor.RemoveNetByID(castrel_test::kIdA);
        const std::string teams = home.dir().file("teams"), away = teams + ".away";
        // Moving the folder away lets the checks and the members pass but leaves the job no place
        // for the team file, so the save fails later than in the test before.
        CHILD_CHECK(rename(teams.c_str(), away.c_str()) == 0);
        Heard failed = Save(editor);
        CHILD_CHECK(failed.aborted == 1 && failed.done == 0);
        CHILD_CHECK(editor.GetName() == "Lab 2" && editor.GetMembers().size() == 2);
        // Members' changes reach their files together with the team's, so a failed job leaves a as
        // it was.
        CHILD_CHECK(Contains(ReadFile(a), kOnSegment));
        CHILD_CHECK(rename(away.c_str(), teams.c_str()) == 0);

        Heard saved = Save(editor);
        CHILD_CHECK(saved.done == 1 && saved.aborted == 0);
        CHILD_CHECK(TeamXPath("string(//VMTeam/name)") == "Lab 2");
        CHILD_CHECK(RunUntil([&] { return !Contains(ReadFile(a), kOnSegment); }));
        Release(team);
    });
}

// A linked clone of a member changes the member's configuration: its editable is out of date
// until the editor restarts the member's transaction.
TEST_F(CuiTeamEditableTest, ALinkedCloneOfAMemberRestartsItsTransaction)
{
    InChild([this] {
        ConnectAutomation();
        cui::Team *team = LabTeam();
        cui::TeamEditable editor(team);
        Load(editor);
        // A change to look for: it must be absent from the file after the refused save and present
        // after the good one.
        editor.SetName("Lab 2");
        const std::string clone = home.dir().file("clones/b.rux");
        Heard cloned;
        VMOf(b)->GetSnapshotTree()->Clone(0, false, "linked", clone.c_str(), cloned.Abort(),
                                          cloned.Done(), {});
        CHILD_CHECK(RunUntil([&] { return cloned.heard() > 0; }) && cloned.done == 1);
        Outcome open;
        // ResetCloneParent is given the VM object of the clone, so the clone has to be opened
        // first.
        mgr->OpenVMSimple(clone.c_str(), false, nullptr, open.Done(), open.Abort());
        CHILD_CHECK(RunUntil([&] { return open.heard() > 0; }) && open.done == 1);
        // The clone reports done before the member's editable has seen the change, so the test
        // waits for the conflict to show.
        CHILD_CHECK(RunUntil([&] { return MemberOfVM(editor, b)->IsOutOfDate(); }));
        // Until then the change is a conflict the save reports, writing nothing.
        Heard refused = Save(editor);
        CHILD_CHECK(refused.aborted == 1 && refused.done == 0);
        CHILD_CHECK(TeamXPath("string(//VMTeam/name)") == "Lab");
        // Starts from the clone and finds the member it was made from. That member's editable is
        // current again when the call returns, and the new team name survives.
        editor.ResetCloneParent(open.vm);
        CHILD_CHECK(!MemberOfVM(editor, b)->IsOutOfDate());
        // A VM that is no clone changes nothing.
        editor.ResetCloneParent(VMOf(a));
        Heard saved = Save(editor);
        CHILD_CHECK(saved.done == 1 && saved.aborted == 0);
        CHILD_CHECK(TeamXPath("string(//VMTeam/name)") == "Lab 2");
        Release(team);
    });
}

// An editor whose member editables can be made to fail.
class FailingEditable : public cui::TeamEditable {
public:
    using TeamEditable::TeamEditable;
    // Turned on after the load, when the members have their editables already, so the failure hits
    // just the VM being added.
    bool fail = false;

protected:
    // The editor makes its member editables through this virtual method, which lets the failure
    // come after the VM has joined the working copy.
    cui::VMEditable *MakeVMEditable(cui::VM *vm) override
    {
        if (fail) {
            throw castrel::Error(QUIB_E_DUDO);
        }
        return TeamEditable::MakeVMEditable(vm);
    }
};

// A VM whose editable cannot be made after it joined the working copy leaves it again, with
// its use count where it was.
TEST_F(CuiTeamEditableTest, AnAddedVMWithoutAnEditableLeavesTheWorkingCopy)
{
    InChild([this] {
        ConnectAutomation();
        cui::Team *team = LabTeam();
        const std::string c = Loose("c");
        FailingEditable editor(team);
        Load(editor);
        editor.fail = true;
        Added failed = AddByPath(editor, c);
        // The exception must not leave AddVM: it is turned into one report through the abort slot,
        // with its code kept.
        CHILD_CHECK(failed.aborted == 1 && failed.code == QUIB_E_DUDO && !failed.cancelled);
        // Both steps made before the failure are undone, the use of the VM and its place among the
        // members.
        CHILD_CHECK(Uses(c) == 0 && editor.GetMembers().size() == 2);
        editor.fail = false;
        // The same VM can be added again at once, which would be refused as a duplicate if some
        // trace of the first try were left.
        Added added = AddByPath(editor, c);
        CHILD_CHECK(added.done == 1 && Uses(c) == 1 && editor.GetMembers().size() == 3);
        editor.RemoveVM(added.editable);
        CHILD_CHECK(Uses(c) == 0);
        CHILD_CHECK(Save(editor).done == 1 && TeamXPath("count(//VM)") == "2");
        Release(team);
    });
}

// A member closed in the library while the editor is open stays open for the edit, whose save
// succeeds; a member closed by every holder, and a team file deleted under the editor, end the
// edit through its slots without touching a freed object.
TEST_F(CuiTeamEditableTest, MembersAndTeamsGoneUnderTheEditorEndTheEditCleanly)
{
    enum Gone { kClosedOnce, kClosedByAll, kTeamDeleted };
    const struct {
        const char *name;
        Gone gone;
    } cases[] = {
        {"a member closed while the team stays open", kClosedOnce},
        {"a member closed by every holder", kClosedByAll},
        {"the team deleted", kTeamDeleted},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            ConnectAutomation();
            cui::Team *team = LabTeam();
            // On the heap so that it can be destroyed before the end of the test, where its uses
            // are given back and checked.
            auto editor = std::make_unique<cui::TeamEditable>(team);
            Load(*editor);
            cui::VMEditable *memberB = MemberOfVM(*editor, b);
            bool destroyed = false;
            VMOf(b)->destroyed.connect([&] { destroyed = true; });
            if (c.gone == kClosedOnce) {
                int released = 0;
                mgr->ReleaseVM(VMOf(b), [&] { released++; }, cui::AbortSlot());
                // One holder let go, and the uses that remain keep the VM and its editable
                // working.
                CHILD_CHECK(released == 1 && !destroyed && memberB->GetVM() == VMOf(b));
            } else if (c.gone == kClosedByAll) {
                // The pointer and the count are taken before the loop, since VMOf can no longer
                // find the VM once the last use is gone. With a count of 3 the loop releases three
                // times, the edit's own use included.
                cui::VM *vm = VMOf(b);
                for (unsigned uses = Uses(b); uses > 0; uses--) {
                    mgr->ReleaseVM(vm, cui::DoneSlot(), cui::AbortSlot());
                }
                CHILD_CHECK(RunUntil([&] { return destroyed; }));
                // The editable outlives its VM and answers with null, so code that holds a member
                // editable has to check GetVM before it uses the result.
                CHILD_CHECK(memberB->GetVM() == nullptr);
                try {
                    editor->RemoveVM(memberB);
                    CHILD_CHECK(false);
                } catch (const castrel::Error &e) {
                    CHILD_CHECK(e.GetCode() == QUIB_E_VM_NOT_FOUND);
                }
                // Asking for the adapter of a closed member gives "none" and does not reach for
                // the lost VM.
                CHILD_CHECK(editor->GetNICForNet(memberB, editor->GetNets()[0]) == -1);
            } else {
                // Deletes through the automation library's handle, below the team object, so the
                // editor is not told in advance.
                CHILD_CHECK(castrel_test::Finish(
                                QuibTeam_Delete(team->GetHandle(), 0, NULL, NULL)) == QUIB_OK);
            }
            Heard saved = Save(*editor);
            // Whatever has gone, a save reports exactly once. For the deleted team this is the one
            // thing checked, not which slot it was.
            CHILD_CHECK(saved.heard() == 1);
            if (c.gone == kClosedOnce) {
                CHILD_CHECK(saved.done == 1 && saved.aborted == 0);
                CHILD_CHECK(TeamXPath("count(//VM)") == "2");
            } else if (c.gone == kClosedByAll) {
                // The closed member cannot be written: the save says so and the team file
                // keeps both.
                CHILD_CHECK(saved.aborted == 1 && TeamXPath("count(//VM)") == "2");
            }
            editor.reset();
            if (c.gone == kClosedOnce) {
                // The edit's use was the last one.
                CHILD_CHECK(RunUntil([&] { return destroyed; }));
            }
            // A later event of the team's handle reaches only live objects.
            cui::Team::OnStateEvent(team->GetHandle(), QUIB_EVENTTYPE_HANDLE_SAVED, 0, team);
            Release(team);
        });
    }
}

// Files that are no usable configuration are refused through the abort slot, use counts
// unchanged.
TEST_F(CuiTeamEditableTest, HostileMemberFilesAreRefused)
{
    const struct {
        const char *name;
        const char *text;  // null: no configuration file at all
    } cases[] = {
        {"missing", nullptr},
        {"binary", "\x7f\x45\x4c\x46\x01\xff\xfe\x00garbage"},
        {"unterminated", "config.version = \"8\nvirtualHW.version = \"7"},
        {"negative version", "config.version = \"8\"\nvirtualHW.version = \"-4\"\n"},
        {"version past the integer range",
         "config.version = \"8\"\nvirtualHW.version = \"99999999999\"\n"},
        {"old configuration", "config.version = \"3\"\nvirtualHW.version = \"7\"\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            ConnectAutomation();
            cui::Team *team = LabTeam();
            // For the missing file the path is formed but nothing is written there.
            const std::string cfg = c.text != nullptr
                                        ? home.dir().write("vms/h/h.rux", std::string(c.text))
                                        : home.dir().file("vms/h/h.rux");
            cui::TeamEditable editor(team);
            Load(editor);
            Added added = AddByPath(editor, cfg);
            // The user needs some reason, so the text must not be empty; its wording may differ
            // with the kind of damage.
            CHILD_CHECK(added.aborted == 1 && added.done == 0 && !added.text.empty());
            CHILD_CHECK(Uses(cfg) == 0 && editor.GetMembers().size() == 2);
            // Saving afterwards shows that the bad file left nothing behind in the working copy.
            CHILD_CHECK(Save(editor).done == 1 && TeamXPath("count(//VM)") == "2");
            Release(team);
        });
    }
}

// One-shot edits: load, one step, save, and one report.
TEST_F(CuiTeamEditableTest, OneShotEditsReportOnceAndLeaveNoWorkingCopy)
{
    const struct {
        const char *name;
        // The flags choose the setup and the kind of step. In the rows that remove a VM
        // synchronously, removeLoose selects the VM outside the team and otherwise b is taken.
        bool otherEditor, async, asyncAborts, removeMember, removeLoose, noName, busy;
        const char *text;  // of the abort; null for done
        const char *members;
    } cases[] = {
        {"another editor holds a copy", true, false, false, false, false, false, false,
         "This team is already being edited", "2"},
        {"a VM that is no member", false, false, false, false, true, false, false, nullptr, "2"},
        {"a member", false, false, false, true, false, false, false, nullptr, "1"},
        {"a busy member", false, false, false, true, false, false, true,
         "cannot be removed while it is busy.", "2"},
        {"a step that aborts", false, true, true, false, false, false, false, "step refused", "2"},
        {"an added VM", false, true, false, false, false, false, false, nullptr, "3"},
        {"no team name", false, false, false, false, false, true, false,
         "Please specify a name for the team", "2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            ConnectAutomation();
            cui::Team *team = LabTeam();
            const std::string loose = Loose("c");
            std::unique_ptr<cui::TeamEditable> other;
            if (c.otherEditor) {
                // A team has one working copy at a time, so this editor's load makes the one-shot
                // edit fail before its step is run.
                other = std::make_unique<cui::TeamEditable>(team);
                Load(*other);
            }
            cui::VM *looseVM = nullptr;
            if (c.removeLoose) {
                Outcome open;
                mgr->OpenVMSimple(loose.c_str(), false, nullptr, open.Done(), open.Abort());
                CHILD_CHECK(RunUntil([&] { return open.heard() > 0; }) && open.done == 1);
                looseVM = open.vm;
            }
            if (c.busy) {
                MarkBusy(b);
            }
            int steps = 0;
            Heard heard;
            if (c.async) {
                // An asynchronous step ends the edit by calling one of the two slots it is given.
                // The first form aborts; the second is the ready-made step that adds a VM, with
                // the path bound as its last argument.
                cui::TeamModifyAsyncSlot step =
                    c.asyncAborts ? cui::TeamModifyAsyncSlot([&](cui::TeamEditable *,
                                                                 const cui::AbortSlot &abort,
                                                                 const cui::DoneSlot &) {
                        steps++;
                        abort(false, cui::Error("step refused"));
                    })
                                  : cui::TeamModifyAsyncSlot(sigc::bind(
                                        &cui::EditStepAddVM, utf::string(loose.c_str())));
                cui::EditTeamAsync(team, step, heard.Abort(), heard.Done());
            } else {
                cui::TeamModifySlot step = [&](cui::TeamEditable *editor) {
                    steps++;
                    if (c.noName) {
                        // The step itself succeeds, so the refusal comes from the check in the
                        // save and has to reach the caller through the same abort slot.
                        editor->SetName("");
                    } else {
                        // Removing a VM that is no member counts as done here, unlike RemoveVMByVM
                        // on the editor, which throws.
                        cui::EditStepRemoveVM(editor, c.removeLoose ? looseVM : VMOf(b));
                    }
                };
                cui::EditTeam(team, step, heard.Abort(), heard.Done());
            }
            CHILD_CHECK(RunUntil([&] { return heard.heard() > 0; }));
            CHILD_CHECK(heard.heard() == 1);
            if (c.text != nullptr) {
                CHILD_CHECK(heard.aborted == 1 && !heard.cancelled &&
                            Has(heard.text.c_str(), c.text));
            } else {
                CHILD_CHECK(heard.done == 1);
            }
            // No step runs when the copy is refused, and the ready-made add step does not touch
            // the counter, so both give 0. The other rows run their step exactly once.
            CHILD_CHECK(steps == (c.otherEditor ? 0 : c.async && !c.asyncAborts ? 0 : 1));
            CHILD_CHECK(TeamXPath("count(//VM)") == c.members);
            // Nothing was left behind: the next edit gets its copy.
            other.reset();
            cui::TeamEditable next(team);
            // The load succeeds just when the one-shot edit has given its copy back, also after an
            // abort.
            Load(next);
            Release(team);
        });
    }
}

// The team closing while a one-shot edit is under way ends it as cancelled; a step that
// continues afterwards reaches nothing.
TEST_F(CuiTeamEditableTest, ATeamClosedDuringAOneShotEditCancelsIt)
{
    InChild([this] {
        ConnectAutomation();
        cui::Team *team = LabTeam();
        // Keeps the step's continuation so that it can be called when the edit is over.
        cui::DoneSlot next;
        int steps = 0;
        Heard heard;
        cui::EditTeamAsync(
            team,
            [&](cui::TeamEditable *editor, const cui::AbortSlot &, const cui::DoneSlot &go) {
                steps++;
                editor->SetName("Lab 2");
                // The step returns without calling either slot, which holds the edit open between
                // its step and its save.
                next = go;
            },
            heard.Abort(), heard.Done());
        CHILD_CHECK(RunUntil([&] { return steps == 1; }));
        Heard closed;
        team->Close(closed.Abort(), closed.Done());
        // The cancellation comes while Close is being called, before the close itself has
        // reported.
        CHILD_CHECK(heard.aborted == 1 && heard.cancelled);
        CHILD_CHECK(RunUntil([&] { return closed.heard() > 0; }));
        // The editor is gone by now. The late call must neither save "Lab 2" nor report a second
        // time.
        next();
        CHILD_CHECK(RunUntil([&] { return VMOf(a) == nullptr && VMOf(b) == nullptr; }));
        CHILD_CHECK(heard.heard() == 1 && TeamXPath("string(//VMTeam/name)") == "Lab");
    });
}

// Deleting a member's files: the question, the answers, and what is left on disk.
TEST_F(CuiTeamEditableTest, TheMemberDeleteAsksThenRemovesTheMemberAndItsFiles)
{
    const struct {
        const char *name;
        // The answer is Yes unless no or escape is set. The busy row also answers Yes, to a VM
        // that became busy after the question was asked.
        bool clone, escape, no, busyAtAnswer;
        const char *text;  // of the abort; null for done
    } cases[] = {
        {"yes", false, false, false, false, nullptr},
        {"yes with linked clones", true, false, false, false, nullptr},
        {"no", false, false, true, false, "Operation cancelled"},
        {"escape", false, true, false, false, "Operation cancelled"},
        {"busy at the answer", false, false, false, true, "cannot be removed while it is busy"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            ConnectAutomation();
            cui::Team *team = LabTeam();
            if (c.clone) {
                Heard cloned;
                VMOf(b)->GetSnapshotTree()->Clone(0, false, "linked",
                                                  home.dir().file("clones/b.rux").c_str(),
                                                  cloned.Abort(), cloned.Done(), {});
                CHILD_CHECK(RunUntil([&] { return cloned.heard() > 0; }) && cloned.done == 1);
                // The snapshot tree learns of the clone through the loop, and the question is
                // worded from what the tree knows, so the delete has to wait for it.
                CHILD_CHECK(RunUntil([&] { return VMOf(b)->GetSnapshotTree()->HasClones(); }));
            }
            // The base for two checks: one more use while the question is up, and the same number
            // again after a delete that did not happen.
            const unsigned uses = Uses(b);
            Deletion outcome;
            team->DeleteVM(VMOf(b), outcome.Abort(), outcome.Done());
            CHILD_CHECK(RunUntil([&] { return !dialogs.dialogs().empty(); }));
            const std::string question = dialogs.dialog(0).text.c_str();
            if (c.clone) {
                CHILD_CHECK(Contains(question, "has linked clones dependent on it.  Deleting"));
                CHILD_CHECK(Contains(question, b));
            } else {
                CHILD_CHECK(question ==
                            "Warning! This action is irreversible!\nAre you sure you "
                            "want to delete the virtual machine \"" +
                                b + "\" permanently?");
            }
            // The pending question holds a use, so the VM cannot be closed and freed while the
            // user thinks about the answer.
            CHILD_CHECK(Uses(b) == uses + 1);
            if (c.busyAtAnswer) {
                // The VM was idle when the delete started, so this row passes only if the busy
                // state is checked again after the answer.
                MarkBusy(b);
            }
            // The buttons are numbered from 0, which is Yes; 1 is No.
            CHILD_CHECK(c.escape ? dialogs.Escape(0) : dialogs.Answer(0, c.no ? 1 : 0));
            CHILD_CHECK(RunUntil([&] { return outcome.heard() > 0; }));
            if (c.text != nullptr) {
                CHILD_CHECK(outcome.aborted == 1 && Has(outcome.text.c_str(), c.text));
                // No and Escape count as cancelled, so a caller stays quiet, while a busy VM is an
                // error with a message to show.
                CHILD_CHECK(outcome.cancelled == !c.busyAtAnswer && Uses(b) == uses);
                CHILD_CHECK(TeamXPath("count(//VM)") == "2" && Contains(ReadFile(b), "config"));
            } else {
                CHILD_CHECK(outcome.done == 1 && outcome.aborted == 0);
                // Done came after the files were gone.
                CHILD_CHECK(outcome.openAtDone == 1 && access(b.c_str(), F_OK) != 0);
                CHILD_CHECK(TeamXPath("count(//VM)") == "1" && VMOf(b) == nullptr);
            }
            CHILD_CHECK(outcome.heard() == 1);
            Release(team);
        });
    }
}

// These states are known at once, so the delete is refused before DeleteVM returns and the user is
// not asked about something that cannot be done.
TEST_F(CuiTeamEditableTest, TheMemberDeleteRefusesWithoutAQuestion)
{
    const struct {
        const char *name;
        const char *text;
    } cases[] = {
        {"no member", "The virtual machine cannot be found"},
        {"powered on", "cannot be deleted because it is still powered on."},
        {"busy", "The virtual machine cannot be removed while it is busy"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            ConnectAutomation();
            cui::Team *team = LabTeam();
            const std::string name = c.name;
            std::string cfg = b;
            if (name == "no member") {
                // A VM that is open in the library but not in the team, which shows that the
                // delete looks for members and not just for open VMs.
                cfg = Loose("c");
                Outcome open;
                mgr->OpenVMSimple(cfg.c_str(), false, nullptr, open.Done(), open.Abort());
                CHILD_CHECK(RunUntil([&] { return open.heard() > 0; }) && open.done == 1);
            } else if (name == "powered on") {
                Power(b, "powerOn");
                // The command can finish before the VM's state reaches this side.
                CHILD_CHECK(RunUntil(
                    [&] { return VMOf(b)->GetPower()->GetState() == cui::VMPower::STATE_ON; }));
            } else {
                MarkBusy(b);
            }
            // Taken after the setup, so that it includes the use made by opening the loose VM.
            const unsigned uses = Uses(cfg);
            Deletion outcome;
            team->DeleteVM(VMOf(cfg), outcome.Abort(), outcome.Done());
            CHILD_CHECK(outcome.aborted == 1 && !outcome.cancelled && outcome.done == 0);
            // An empty dialog list is the point of the test: a question here would come before a
            // refusal that was already certain.
            CHILD_CHECK(Has(outcome.text.c_str(), c.text) && dialogs.dialogs().empty());
            CHILD_CHECK(Uses(cfg) == uses && Contains(ReadFile(cfg), "config"));
            Release(team);
            // As the application does before it exits: the running member's connect
            // attempt may still be out, and its thread ends with the host.
            QuibHost_Disconnect(castrel::GetHostHandle());
        });
    }
}

// The team closing while the question is up cancels the delete; the answer then does nothing.
TEST_F(CuiTeamEditableTest, ATeamClosedDuringTheQuestionCancelsTheDelete)
{
    InChild([this] {
        ConnectAutomation();
        cui::Team *team = LabTeam();
        Deletion outcome;
        // Null stands for the team's current member, so this also covers the delete called without
        // a VM.
        team->DeleteVM(nullptr, outcome.Abort(), outcome.Done());
        CHILD_CHECK(RunUntil([&] { return !dialogs.dialogs().empty(); }));
        // The current member is the first to start.
        CHILD_CHECK(Contains(dialogs.dialog(0).text.c_str(), a));
        Heard closed;
        team->Close(closed.Abort(), closed.Done());
        // Reported before Close has returned, so the caller does not wait for an answer that can
        // no longer matter.
        CHILD_CHECK(outcome.aborted == 1 && outcome.cancelled);
        CHILD_CHECK(RunUntil([&] { return closed.heard() > 0; }));
        // The answer is Yes, the one that would delete. The result of the call is not checked, as
        // the dialog may have been withdrawn with the team.
        dialogs.Answer(0, 0);
        CHILD_CHECK(outcome.heard() == 1);
        CHILD_CHECK(Contains(ReadFile(a), "config") && TeamXPath("count(//VM)") == "2");
    });
}

// The team closing while the member is being taken out of it: the edit is dropped with the
// team, the delete reports a cancellation once and nothing is deleted.
TEST_F(CuiTeamEditableTest, ATeamClosedDuringTheRemovalCancelsTheDelete)
{
    InChild([this] {
        ConnectAutomation();
        cui::Team *team = LabTeam();
        Deletion outcome;
        team->DeleteVM(VMOf(b), outcome.Abort(), outcome.Done());
        // Answers Yes to the first question, which starts the edit that takes b out of the team.
        // The close below follows without another wait, while that edit is still under way.
        CHILD_CHECK(AnswerWhenAsked(0, 0));
        Heard closed;
        team->Close(closed.Abort(), closed.Done());
        CHILD_CHECK(outcome.aborted == 1 && outcome.cancelled && outcome.done == 0);
        CHILD_CHECK(RunUntil([&] { return closed.heard() > 0; }));
        // The edit held uses of the members too. Both VMs going away shows that the dropped edit
        // gave them back.
        CHILD_CHECK(RunUntil([&] { return VMOf(a) == nullptr && VMOf(b) == nullptr; }));
        // The member's files are deleted after it has left the team, so a removal that is cut
        // short must leave both the file of b and its entry in the team.
        CHILD_CHECK(outcome.heard() == 1 && Contains(ReadFile(b), "config"));
        CHILD_CHECK(TeamXPath("count(//VM)") == "2");
    });
}

}  // namespace
