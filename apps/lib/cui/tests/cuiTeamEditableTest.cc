// The team editor on teams opened through the automation library on the host services, with
// members on the VM process stand-in: edits that stay in the working copy until a save, the
// member adapters a removed segment or member leaves, adding VMs and their refusals with the
// VM manager's use counts, and saving with its checks; team files read back with xmllint.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "cuiTeamEditable.h"
#include "cuiTeamFixture.h"
#include "cuiVM.h"
#include "cuiVMEditable.h"
#include "cuiVMMgr.h"
#include "cuiDeviceMgr.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceNic.h"

namespace {

std::string NicOn(const std::string &segment)
{
    return "ethernet0.present = \"TRUE\"\nethernet0.connectionType = \"pvn\"\n"
           "ethernet0.pvnID = \"" +
           segment + "\"\n";
}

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

cui::vmdevice::NIC *FirstNIC(cui::VMEditable *editable)
{
    cui::vmdevice::DeviceListBase *nics =
        editable->GetDeviceMgr()->GetDeviceList(cui::vmdevice::Device::TYPE_NIC).Get();
    CHILD_CHECK(nics != nullptr && !nics->GetDevices().empty());
    return dynamic_cast<cui::vmdevice::NIC *>(nics->GetDevices().front());
}

class CuiTeamEditableTest : public CuiTeamTest {
protected:
    void SetUp() override
    {
        CuiTeamTest::SetUp();
#if defined(__SANITIZE_THREAD__)
        // As the other team tests: the library leaves member connect threads unjoined.
        GTEST_SKIP();
#endif
    }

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
        return home.dir().write(
            "vms/" + name + "/" + name + ".rux",
            text.empty() ? "config.version = \"8\"\nvirtualHW.version = \"7\"\n" : text);
    }
    // Team "Lab" of a (adapter on segment A) and b (adapter on segment B).
    cui::Team *LabTeam()
    {
        a = Member("a", NicOn(castrel_test::kIdA));
        b = Member("b", NicOn(castrel_test::kIdB));
        std::string text = TeamText({MemberOf(a, "a", "1"), MemberOf(b, "b", "2")},
                                    {Segment{castrel_test::kIdA, "", "", "LAN 1"},
                                     Segment{castrel_test::kIdB, "", "", "LAN 2"}});
        text.insert(text.find("<VMTeam>") + 8, "<name type=\"string\">Lab</name>");
        home.dir().write("teams/t.vmtm", text);
        return LoadedTeam();
    }
    void Load(cui::TeamEditable &editor)
    {
        Heard loaded;
        CHILD_CHECK(editor.Load(loaded.Abort(), loaded.Done()) != 0);
        CHILD_CHECK(RunUntil([&] { return loaded.heard() > 0; }));
        CHILD_CHECK(loaded.done == 1 && loaded.aborted == 0);
    }
    Heard Save(cui::TeamEditable &editor)
    {
        Heard saved;
        editor.Save(saved.Abort(), saved.Done());
        CHILD_CHECK(RunUntil([&] { return saved.heard() > 0; }));
        return saved;
    }
    cui::VMEditable *MemberOfVM(cui::TeamEditable &editor, const std::string &cfg)
    {
        for (cui::VMEditable *member : editor.GetMembers()) {
            if (member->GetVM() == VMOf(cfg)) {
                return member;
            }
        }
        return nullptr;
    }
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
        CHILD_CHECK(added.heard() == 1);
        return added;
    }
    std::string TeamXPath(const std::string &expression)
    {
        return castrel_test::XPath(teamPath, expression);
    }
    unsigned Uses(const std::string &cfg)
    {
        return refusingMgr->UsesOf(cfg);
    }

    std::string a, b;
};

// Every edit goes to the working copy: the team file and the edited team change only when
// the edit is saved; a removed segment resets the adapters attached to it in their editables.
TEST_F(CuiTeamEditableTest, EditsReachTheTeamOnlyThroughTheSave)
{
    InChild([this] {
        ConnectAutomation();
        cui::Team *team = LabTeam();
        cui::TeamEditable editor(team);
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
        CHILD_CHECK(group == 3 && completion == 1 && delay == 2147);
        CHILD_CHECK(editor.AddNet("LAN 2", 1544, 2)->GetName() == "LAN 2");
        CHILD_CHECK(editor.GetNets().size() == 3 && editor.GetNewNetName() == "LAN 3");
        CHILD_CHECK(changed == 5 && team->GetName() == "Lab" && team->GetNotes().empty());

        Glib::RefPtr<cui::TeamNet> segmentA = editor.GetNets()[0];
        CHILD_CHECK(segmentA->GetId() == castrel_test::kIdA);
        CHILD_CHECK(editor.GetNICForNet(memberA, segmentA) == 0);
        CHILD_CHECK(editor.GetNICForNet(memberB, segmentA) == -1);
        editor.RemoveNetByID(castrel_test::kIdA);
        cui::vmdevice::NIC *nicA = FirstNIC(memberA), *nicB = FirstNIC(memberB);
        CHILD_CHECK(nicA->GetHostIF() == 0 && !nicA->GetStartConnected() && !nicA->IsConnected());
        CHILD_CHECK(nicB->GetHostIF() == cui::vmdevice::NIC::PVN &&
                    nicB->GetPVNID() == castrel_test::kIdB);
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
        CHILD_CHECK(editor.GetName().empty() && editor.GetMembers().empty());
        CHILD_CHECK(TeamXPath("string(//VMTeam/name)") == "Lab 2");
        CHILD_CHECK(TeamXPath("count(//Network)") == "2");
        CHILD_CHECK(TeamXPath("count(//Network[name=\"LAN 2\"])") == "2");
        CHILD_CHECK(TeamXPath("string(//VM[VMId=\"id-b\"]/StartDelay)") == "2147");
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
        editor.Clear();
        Load(editor);
        CHILD_CHECK(editor.GetMembers().size() == 2);
        Release(team);
    });
}

TEST_F(CuiTeamEditableTest, ASegmentOfARunningMemberStays)
{
    InChild([this] {
        ConnectAutomation();
        cui::Team *team = LabTeam();
        Power(a, "powerOn");
        auto editor = std::make_unique<cui::TeamEditable>(team);
        Load(*editor);
        cui::VMEditable *memberA = MemberOfVM(*editor, a);
        CHILD_CHECK(RunUntil([&] { return memberA->GetPowerState() == 1; }));
        try {
            editor->RemoveNetByID(castrel_test::kIdA);
            CHILD_CHECK(false);
        } catch (const cui::Error &e) {
            CHILD_CHECK(Has(e.what(), "cannot be removed until all virtual machines"));
        }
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
        std::vector<std::string> heard;
        team->vmRemoved.connect(
            [&](cui::VM *vm) { heard.push_back(std::string("-") + vm->GetCfgPath().c_str()); });
        team->vmAdded.connect(
            [&](cui::VM *vm) { heard.push_back(std::string("+") + vm->GetCfgPath().c_str()); });
        cui::TeamEditable editor(team);
        Load(editor);
        const unsigned usesB = Uses(b);

        cui::VMEditable *memberB = MemberOfVM(editor, b);
        editor.RemoveVM(memberB);
        CHILD_CHECK(editor.GetMembers().size() == 1 && FirstNIC(memberB)->GetHostIF() == 0);
        Added back;
        editor.AddOpenedVM(VMOf(b), back.Abort(), back.AddDone());
        CHILD_CHECK(back.done == 1 && back.editable == memberB && Uses(b) == usesB);
        CHILD_CHECK(FirstNIC(memberB)->GetHostIF() == 0);

        Added first = AddByPath(editor, c);
        CHILD_CHECK(first.done == 1 && first.editable != nullptr && Uses(c) == 1);
        editor.RemoveVM(first.editable);
        CHILD_CHECK(Uses(c) == 0 && editor.GetMembers().size() == 2);
        Added second = AddByPath(editor, c);
        CHILD_CHECK(second.done == 1 && Uses(c) == 1);
        editor.RemoveVMByVM(VMOf(b));
        try {
            editor.RemoveVMByVM(VMOf(b));
            CHILD_CHECK(false);
        } catch (const castrel::Error &e) {
            CHILD_CHECK(e.GetCode() == QUIB_E_VM_NOT_FOUND);
        }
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
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            ConnectAutomation();
            cui::Team *team = LabTeam();
            const std::string name = c.name;
            const std::string other = home.dir().file("teams/other.vmtm");
            std::string cfg = a;
            if (name == "version 3") {
                cfg = Loose("v3", "config.version = \"8\"\nvirtualHW.version = \"3\"\n");
            } else if (name.rfind("another team's", 0) == 0) {
                cfg = Loose("o",
                            "config.version = \"8\"\nvirtualHW.version = \"7\"\n"
                            "inVMTeam = \"TRUE\"\n");
                castrel_test::WriteCompanion(cfg, "id-o", "other-id",
                                             name == "another team's" ? other : "");
            } else if (name == "powered on") {
                cfg = Loose("p");
                cfgPath = cfg;
                PowerOnManaged();
            } else if (name == "encrypted") {
                cfg = Loose("e");
                refusingMgr->refused = cfg.c_str();
                refusingMgr->refusedCode = 3;
            }
            cui::TeamEditable editor(team);
            Load(editor);
            const unsigned before = Uses(cfg);
            Added added = AddByPath(editor, cfg);
            CHILD_CHECK(added.aborted == 1 && !added.cancelled);
            fprintf(stderr, "refusal: %s\n", added.text.c_str());
            CHILD_CHECK(Has(added.text.c_str(), c.text));
            if (name == "another team's") {
                CHILD_CHECK(Has(added.text.c_str(), other));
            }
            CHILD_CHECK(Uses(cfg) == before && editor.GetMembers().size() == 2);
            CHILD_CHECK(Save(editor).done == 1);
            CHILD_CHECK(TeamXPath("count(//VM)") == "2");
            Release(team);
        });
    }
}

// The checks run in order (a changed VM, the team name, the LAN names) before anything is
// written.
TEST_F(CuiTeamEditableTest, SaveChecksRunInOrderBeforeAnythingIsWritten)
{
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
            const std::string before = ReadFile(teamPath);
            cui::TeamEditable editor(team);
            Load(editor);
            if (c.removeChanged) {
                editor.RemoveVMByVM(VMOf(a));
            }
            if (c.noName) {
                editor.SetName("");
            }
            if (c.unnamedNet) {
                editor.AddNet("", -1, 0);
            }
            if (c.changeVM) {
                std::unique_ptr<cui::VMEditable> other(VMOf(a)->NewEditable());
                other->Load();
                other->SetName("elsewhere");
                Heard saved;
                other->Save(saved.Abort(), saved.Done());
                CHILD_CHECK(RunUntil([&] { return saved.heard() > 0; }) && saved.done == 1);
            }
            Heard refused = Save(editor);
            fprintf(stderr, "refused: %s\n", refused.text.c_str());
            CHILD_CHECK(refused.aborted == 1 && !refused.cancelled);
            CHILD_CHECK(Has(refused.text.c_str(), c.text));
            if (c.changeVM) {
                CHILD_CHECK(Has(refused.text.c_str(), "\"" + a + "\""));
            }
            CHILD_CHECK(ReadFile(teamPath) == before && !editor.GetMembers().empty());
            Release(team);
        });
    }
}

// A member whose configuration cannot be written fails the save job: nothing is saved, the
// edit stays open, and once the file can be written a second save writes the members again.
TEST_F(CuiTeamEditableTest, AFailedSaveKeepsTheEditForASecondSave)
{
    InChild([this] {
        ConnectAutomation();
        cui::Team *team = LabTeam();
        const std::string before = ReadFile(teamPath);
        cui::TeamEditable editor(team);
        Load(editor);
        editor.SetName("Lab 2");
        editor.RemoveNetByID(castrel_test::kIdA);
        chmod(a.c_str(), 0444);
        Heard failed = Save(editor);
        fprintf(stderr, "failed save: %d %s\n", failed.aborted, failed.text.c_str());
        CHILD_CHECK(failed.aborted == 1 && failed.done == 0);
        CHILD_CHECK(ReadFile(teamPath) == before && Contains(ReadFile(a), kOnSegment));
        CHILD_CHECK(editor.GetName() == "Lab 2" && editor.GetMembers().size() == 2);

        chmod(a.c_str(), 0644);
        Heard saved = Save(editor);
        CHILD_CHECK(saved.done == 1 && saved.aborted == 0);
        CHILD_CHECK(TeamXPath("string(//VMTeam/name)") == "Lab 2");
        CHILD_CHECK(RunUntil([&] { return !Contains(ReadFile(a), kOnSegment); }));
        Release(team);
    });
}

}  // namespace
