// Teams opened through the automation library on the host services, with members on the VM
// process stand-in: the fixture of the team model's tests.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../castrel/tests/castrelTeamFixtures.h"
#include "castrelTeamEdit.h"
#include "castrelWorkingCopy.h"
#include "cuiLoopScheduler.h"
#include "cuiTeam.h"
#include "cuiVMMgrOpenedFixture.h"

namespace {

using castrel_test::InChild;
using castrel_test::Member;
using castrel_test::Segment;
using castrel_test::TeamText;
using castrel_test::XmlOf;

bool Has(const utf::string &text, const std::string &part)
{
    return std::string(text.c_str()).find(part) != std::string::npos;
}

// Refuses to open one configuration, as a VM manager does for a VM it cannot open.
class RefusingVMMgr : public TestVMMgr {
public:
    using TestVMMgr::TestVMMgr;
    void OpenVMSimple(const utf::string &path, bool interactive, cui::DlgMgr *dlgMgr,
                      const OpenDoneSlot &done, const cui::AbortSlot &abort) override
    {
        if (path == refused) {
            if (refusedCode != 0) {
                abort(false, cui::OpenVMError("refused by the test", refusedCode));
            } else {
                abort(false, cui::Error("refused by the test"));
            }
            return;
        }
        TestVMMgr::OpenVMSimple(path, interactive, dlgMgr, done, abort);
    }
    // The uses of the VM open at cfg; 0 when none is.
    unsigned UsesOf(const std::string &cfg) const
    {
        auto found = mItemsByCfgPath.find(cfg.c_str());
        return found != mItemsByCfgPath.end() ? found->second->mUseCount : 0;
    }
    utf::string refused;
    int refusedCode = 0;  // an open error's reason; 0 for a plain error
};

// What a team operation's slots heard.
struct Heard {
    int done = 0, aborted = 0;
    bool cancelled = false;
    QuibError code = QUIB_OK;
    std::string text;

    int heard() const { return done + aborted; }
    cui::DoneSlot Done()
    {
        return [this] { done++; };
    }
    cui::AbortSlot Abort()
    {
        return [this](bool c, const cui::Error &e) {
            aborted++;
            cancelled = c;
            text = e.what();
            auto *automation = dynamic_cast<const castrel::Error *>(&e);
            code = automation != nullptr ? automation->GetCode() : QUIB_E_FAIL;
        };
    }
};

// Members run on the VM process stand-in when the test powers them on.
class CuiTeamTest : public CuiVMMgrRunningTest {
protected:
    void SetUp() override
    {
        CuiVMMgrRunningTest::SetUp();
        cui::SetVMMgr(nullptr);
        auto refusing = std::make_unique<RefusingVMMgr>(client);
        refusingMgr = refusing.get();
        mgr = std::move(refusing);
        cui::SetVMMgr(mgr.get());
        scheduler = std::make_unique<ombrix::test::LoopScheduler>();
        teamPath = home.dir().file("teams/t.vmtm");
        mkdir(home.dir().file("teams").c_str(), 0755);
    }

    // A member VM linked to the team file.
    std::string AddVM(const std::string &name)
    {
        std::string cfg = castrel_test::WriteVM(home.dir(), "vms/" + name + "/" + name + ".rux");
        castrel_test::WriteCompanion(cfg, "id-" + name, "team-id", teamPath);
        return cfg;
    }
    void WriteTeam(const std::vector<Member> &members, const std::vector<Segment> &segments = {})
    {
        FILE *file = fopen(teamPath.c_str(), "w");
        CHILD_CHECK(file != NULL);
        fputs(TeamText(members, segments).c_str(), file);
        fclose(file);
    }
    // A team file whose team is named "Lab".
    // At path (the team's file when empty), with the given TEAM_ID.
    void WriteNamedTeam(const std::vector<Member> &members, const std::string &path = "",
                        const std::string &id = "team-id")
    {
        std::string text = TeamText(members, {});
        const std::string start = "<VMTeam>";
        text.insert(text.find(start) + start.size(), "<name type=\"string\">Lab</name>");
        const std::string defaultId = ">team-id<";
        text.replace(text.find(defaultId), defaultId.size(), ">" + id + "<");
        FILE *file = fopen((path.empty() ? teamPath : path).c_str(), "w");
        CHILD_CHECK(file != NULL);
        fputs(text.c_str(), file);
        fclose(file);
    }
    // Runs the member's power command on the VM process stand-in.
    void Power(const std::string &cfg, const char *command)
    {
        const std::string cmd = Command(VMOf(cfg)->GetDUDOPath().c_str(), command);
        CHILD_CHECK(RunUntil([&] { return Finished(cmd); }));
        CHILD_CHECK(Get(cmd + "status") == "done");
    }
    Member MemberOf(const std::string &cfg, const std::string &name, const std::string &group)
    {
        return Member{XmlOf(cfg), "id-" + name, group, "1", "0"};
    }

    cui::Team *OpenTeam(bool create = false, const std::string &path = "")
    {
        auto *team =
            new cui::Team(teamHost, path.empty() ? teamPath.c_str() : path.c_str(), &dialogs);
        Heard opened;
        team->Open(create, opened.Abort(), opened.Done());
        CHILD_CHECK(RunUntil([&] { return opened.heard() > 0; }));
        CHILD_CHECK(opened.done == 1 && opened.aborted == 0 && team->GetHandle() != 0);
        return team;
    }
    // Runs Load until it has ended; the dialogs are answered by the test meanwhile.
    void LoadUntilEnded(
        cui::Team *team, Heard &heard, const std::function<bool()> &answer = [] { return false; })
    {
        team->Load(heard.Abort(), heard.Done());
        CHILD_CHECK(RunUntil([&] {
            answer();
            return heard.heard() > 0;
        }));
    }
    cui::Team *LoadedTeam()
    {
        cui::Team *team = OpenTeam();
        Heard loaded;
        LoadUntilEnded(team, loaded);
        CHILD_CHECK(loaded.done == 1 && loaded.aborted == 0 && team->IsLoaded());
        return team;
    }
    void Release(cui::Team *team)
    {
        int done = 0;
        team->Release([&] { done++; });
        CHILD_CHECK(done == 1);
    }
    cui::VM *VMOf(const std::string &cfg) { return mgr->GetVM(cfg.c_str()); }
    // Waits for question i and answers it.
    bool AnswerWhenAsked(size_t i, int choice)
    {
        return RunUntil([&] { return dialogs.dialogs().size() > i; }) && dialogs.Answer(i, choice);
    }
    bool ChooseWhenAsked(size_t i, const std::string &path)
    {
        return RunUntil([&] { return dialogs.dialogs().size() > i; }) &&
               dialogs.ChooseFile(i, path.c_str());
    }
    // Removes the member through a saved working copy of the team.
    void RemoveMember(cui::Team *team, cui::VM *vm)
    {
        QuibHandle job =
            Quib_CreateWorkingCopy(team->GetHandle(), QUIB_WORKING_COPY_WRITABLE, NULL, NULL);
        castrel_test::PumpUntilDone(job);
        QuibHandle copy = castrel_test::ResultHandle(job);
        Quib_ReleaseHandle(job);
        CHILD_CHECK(copy != 0);
        castrel::Handle member(team->GetVMHandle(vm));
        CHILD_CHECK(QuibTeam_RemoveVM(copy, member.Get(), 0) == QUIB_OK);
        CHILD_CHECK(castrel_test::Finish(Quib_SaveWorkingCopy(copy, NULL, NULL)) == QUIB_OK);
        Quib_ReleaseHandle(copy);
    }

    void TearDown() override
    {
        scheduler.reset();
        CuiVMMgrRunningTest::TearDown();
    }

    // The team goes on from library completions on the loop's next turn.
    std::unique_ptr<ombrix::test::LoopScheduler> scheduler;
    RefusingVMMgr *refusingMgr = nullptr;
    std::string teamPath;
    cui::Host *teamHost = nullptr;  // the host of the teams OpenTeam makes
};

}  // namespace
