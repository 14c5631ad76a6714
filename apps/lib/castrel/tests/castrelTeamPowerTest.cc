// Team power operations over members that the engine's own host services launch (the VM
// process stand-in records the LAN state it is sent), with start delays on the loop's clock.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "castrelSnapshot.h"
#include "castrelTeam.h"
#include "castrelTeamEdit.h"
#include "castrelVMTeamLinks.h"
#include "castrelWorkingCopy.h"
#include "castrelTeamFixtures.h"
#include "castrelTestEngine.h"
#include "castrelVMPowerOps.h"
#include "hostinfo.h"
#include "vmhs.h"

using namespace castrel_test;

namespace {

const bool kNoSigPipe = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// The loop's clock runs with the system's, plus what a test adds to pass a start delay.
int64 gClockAdvance = 0;
VmTimeType AdvancedClock(void)
{
    return Hostinfo_SystemTimerUS() + gClockAdvance;
}

// The team's members start one after another: up to thirty seconds.
template <typename Done>
bool PumpLong(Done done)
{
    return PumpUntil(done, 3000);
}

uint32 PowerState(QuibHandle vm)
{
    return CastrelTeamVMPowerState(vm);
}

// A team of members (group, completion, delay) whose VMs the host services launch.
struct HostedTeam {
    struct Order {
        int group, completion, delay;
    };
    HostedTeam(const std::vector<Order> &order, const std::vector<Segment> &segments,
               const std::string &extraConfig = "")
        : engine(kMountingHost)
    {
        quibLogLevel = 1;
        QuibConfig_SetInt("quib.connectRetryInMicroseconds", 20000);
        PollDefault_SetClock(AdvancedClock);
        std::vector<Member> members;
        for (size_t i = 0; i < order.size(); i++) {
            std::string rel = "vm" + std::to_string(i) + "/guest.rux";
            cfgs.push_back(home.dir().write(rel,
                                            "config.version = \"8\"\nvirtualHW.version = "
                                            "\"7\"\ndisplayName = \"guest\"\n" +
                                                extraConfig));
            members.push_back(
                Member{XmlOf(cfgs.back()), "id" + std::to_string(i), std::to_string(order[i].group),
                       std::to_string(order[i].completion), std::to_string(order[i].delay)});
        }
        path = home.dir().write("team/t.vmtm", TeamText(members, segments));
        team = OpenTeam(engine.host, path, QUIB_VMOPEN_MOUNT_VM_IN_DUDO);
        CHILD_CHECK(team != 0);
        for (size_t i = 0; i < order.size(); i++) {
            QuibHandle vm = 0;
            CHILD_CHECK(QuibTeam_GetVM(team, (int32)i, &vm) == QUIB_OK && vm != 0);
            vms.push_back(vm);
        }
    }
    ~HostedTeam()
    {
        for (QuibHandle vm : vms) {
            Quib_ReleaseHandle(vm);
        }
        Quib_ReleaseHandle(team);
    }
    // The LAN-state bodies member i's process received, as hex.
    std::vector<std::string> Reloads(size_t i) const
    {
        std::vector<std::string> bodies;
        std::ifstream file(home.dir().file("vm" + std::to_string(i) + "/ombrix.log"));
        const std::string mark = "automation: reload flags 1 body ";
        for (std::string line; std::getline(file, line);) {
            if (line.rfind(mark, 0) == 0) {
                bodies.push_back(line.substr(mark.size()));
            }
        }
        return bodies;
    }
    ombrix::test::SandboxHome home;
    ombrix::test::ScopedEnv rux{"OMBRIX_RUX_FULLPATH", OMBRIX_RUX};
    LogLineCapture log;
    InlineEngine engine;
    std::vector<std::string> cfgs;
    std::string path;
    QuibHandle team = 0;
    std::vector<QuibHandle> vms;
};

int32 TeamPowerState(QuibHandle team)
{
    int32 state = -1;
    CHILD_CHECK(Quib_GetProperties(team, TEAM_POWER_STATE, &state, 0) == QUIB_OK);
    return state;
}

bool Done(QuibHandle job)
{
    Bool done = FALSE;
    return QuibJob_CheckCompletion(job, &done) == QUIB_OK && done;
}

// The VMs of the job's results, in the order they were recorded.
std::vector<QuibHandle> ResultVMs(QuibHandle job)
{
    int count = 0;
    CHILD_CHECK(QuibJob_GetNumResults(job, &count) == QUIB_OK);
    std::vector<QuibHandle> vms;
    for (int i = 0; i < count; i++) {
        QuibHandle vm = 0;
        int64 error = -1;
        CHILD_CHECK(QuibJob_SelectResult(job, i) == QUIB_OK);
        CHILD_CHECK(Quib_GetProperties(job, JOB_RESULT_VM_IN_GROUP, &vm, JOB_RESULT_ERROR_CODE,
                                       &error, 0) == QUIB_OK);
        CHILD_CHECK(error == 0);
        vms.push_back(vm);
        Quib_ReleaseHandle(vm);
    }
    return vms;
}

// Power-on runs group 1 before group 2 and holds group 2 for group 1's start delay; every
// member gets the LAN state; power-off runs the groups the other way; a second power-off
// finds nothing running.
TEST(CastrelTeamPowerTest, GroupsPowerOnInOrderWithDelayAndLANStateThenOffInReverse)
{
    InChild([] {
        HostedTeam hosted({{1, 1, 30}, {2, 1, 0}}, {Segment{kIdA, "1000", "5"}});
        QuibHandle team = hosted.team;
        QuibHandle first = hosted.vms[0], second = hosted.vms[1];
        QuibHandle job = QuibTeam_PowerOn(team, 0, 0, NULL, NULL);
        CHILD_CHECK(job != 0);
        CHILD_CHECK(TeamPowerState(team) & CASTREL_VM_POWERING_ON);
        CHILD_CHECK(PumpLong([&] { return hosted.Reloads(0).size() == 1; }));
        CHILD_CHECK(PumpLong([&] {
            return LogHas("CastrelAsyncOp_GenericCompletion. asyncOpType = QUIB_COMMAND_RELOAD_VM");
        }));
        // The first group is done but for its delay: the second is not started.
        CHILD_CHECK(PowerState(first) & CASTREL_VM_POWERED_ON);
        CHILD_CHECK(PowerState(second) & CASTREL_VM_POWERED_OFF);
        CHILD_CHECK(!Done(job));

        gClockAdvance += 31 * 1000000LL;
        PumpUntilDone(job);
        CHILD_CHECK(LogHas("CastrelTeamStartDelayExpired"));
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
        CHILD_CHECK((ResultVMs(job) == std::vector<QuibHandle>{first, second}));
        Quib_ReleaseHandle(job);
        CHILD_CHECK(PowerState(second) & CASTREL_VM_POWERED_ON);
        const std::string packed = PackedLANState({{kIdA, 1000, 5}});
        CHILD_CHECK((hosted.Reloads(0) == std::vector<std::string>{packed}));
        CHILD_CHECK((hosted.Reloads(1) == std::vector<std::string>{packed}));
        CHILD_CHECK(!CastrelTeamIsInPowerOp(CastrelSDKGetHandleState(team, 4, NULL)));

        job = QuibTeam_PowerOff(team, 0, NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
        CHILD_CHECK((ResultVMs(job) == std::vector<QuibHandle>{second, first}));
        Quib_ReleaseHandle(job);
        CHILD_CHECK(PowerState(first) & CASTREL_VM_POWERED_OFF);
        CHILD_CHECK(PowerState(second) & CASTREL_VM_POWERED_OFF);

        CHILD_CHECK(Finish(QuibTeam_PowerOff(team, 0, NULL, NULL)) == QUIB_E_VMTEAM_IS_NOT_RUNNING);
        CHILD_CHECK(Finish(QuibTeam_Suspend(team, 0, NULL, NULL)) == QUIB_E_VMTEAM_IS_NOT_RUNNING);
        CHILD_CHECK(!CastrelTeamIsInPowerOp(CastrelSDKGetHandleState(team, 4, NULL)));
        CHILD_CHECK(TeamPowerState(team) == CASTREL_VM_POWERED_OFF);
    });
}

// A running team: a power-on marks every member, sends each the LAN state again and records
// one success per member; a member with completion 0 does not wait its delay.
TEST(CastrelTeamPowerTest, PowerOnOfARunningTeamSendsTheLANStateAgain)
{
    InChild([] {
        HostedTeam hosted({{0, 0, 10}, {1, 1, 0}}, {});
        CHILD_CHECK(Finish(QuibTeam_PowerOn(hosted.team, 0, 0, NULL, NULL)) == QUIB_OK);
        QuibHandle job = QuibTeam_PowerOn(hosted.team, 0, 0, NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
        CHILD_CHECK((ResultVMs(job) == hosted.vms));
        Quib_ReleaseHandle(job);
        // No segments: an empty LAN state, twice each.
        CHILD_CHECK((hosted.Reloads(0) == std::vector<std::string>{"", ""}));
        CHILD_CHECK((hosted.Reloads(1) == std::vector<std::string>{"", ""}));

        job = QuibTeam_SetVMTeamLanState(hosted.team, hosted.vms[1], NULL, NULL);
        CHILD_CHECK(Finish(job) == QUIB_OK);
        CHILD_CHECK(hosted.Reloads(1).size() == 3);
        CHILD_CHECK(Finish(QuibTeam_SetVMTeamLanState(hosted.team, hosted.engine.host, NULL,
                                                      NULL)) == QUIB_E_INVALID_ARG);
        CHILD_CHECK(Finish(QuibTeam_Reset(hosted.team, 0, NULL, NULL)) == QUIB_OK);
        CHILD_CHECK(hosted.Reloads(0).size() == 3);
        CHILD_CHECK(Finish(QuibTeam_PowerOff(hosted.team, 0, NULL, NULL)) == QUIB_OK);
    });
}

// A member whose power-on fails keeps its error as its result and does not hold its group: the
// next group is powered on.
TEST(CastrelTeamPowerTest, AFailedMemberDoesNotHoldTheNextGroup)
{
    InChild([] {
        HostedTeam hosted({{0, 1, 0}, {1, 1, 0}}, {});
        const char *switches[] = {"-s", "ombrix.test.fault=exit1", NULL};
        CHILD_CHECK(VMHS_SetVMArgs(Quib_GetGlobalHostServices(), hosted.cfgs[0].c_str(), NULL,
                                   switches) >= 0);
        QuibConfig_SetInt("quib.connectTimeoutInSeconds", 1);
        QuibHandle job = QuibTeam_PowerOn(hosted.team, 0, 0, NULL, NULL);
        PumpUntilDone(job);
        int count = 0;
        CHILD_CHECK(QuibJob_GetNumResults(job, &count) == QUIB_OK && count == 2);
        QuibHandle vm = 0;
        int64 error = 0;
        CHILD_CHECK(QuibJob_SelectResult(job, 0) == QUIB_OK);
        CHILD_CHECK(Quib_GetProperties(job, JOB_RESULT_VM_IN_GROUP, &vm, JOB_RESULT_ERROR_CODE,
                                       &error, 0) == QUIB_OK);
        CHILD_CHECK(vm == hosted.vms[0] && error == (int64)Quib_TranslateDUDOError(-45));
        Quib_ReleaseHandle(vm);
        CHILD_CHECK(QuibJob_SelectResult(job, 1) == QUIB_OK);
        CHILD_CHECK(Quib_GetProperties(job, JOB_RESULT_VM_IN_GROUP, &vm, JOB_RESULT_ERROR_CODE,
                                       &error, 0) == QUIB_OK);
        CHILD_CHECK(vm == hosted.vms[1] && error == 0);
        Quib_ReleaseHandle(vm);
        Quib_ReleaseHandle(job);
        CHILD_CHECK(PowerState(hosted.vms[1]) & CASTREL_VM_POWERED_ON);
        CHILD_CHECK(hosted.Reloads(0).empty() && hosted.Reloads(1).size() == 1);
        CHILD_CHECK(Finish(QuibTeam_PowerOff(hosted.team, 0, NULL, NULL)) == QUIB_OK);
    });
}

// A team file listing one member twice opens with both entries naming the one VM (the second
// open waits for the first and shares its handle), and the team powers it on once.
TEST(CastrelTeamPowerTest, AMemberListedTwiceOpensOnceAndPowersOnce)
{
    InChild([] {
        ombrix::test::SandboxHome home;
        ombrix::test::ScopedEnv rux{"OMBRIX_RUX_FULLPATH", OMBRIX_RUX};
        InlineEngine engine(kMountingHost);
        const std::string cfg = home.dir().write(
            "vm0/guest.rux", "config.version = \"8\"\nvirtualHW.version = \"7\"\n");
        const std::string path = home.dir().write(
            "team/t.vmtm", TeamText({Member{XmlOf(cfg), "id0", "1", "0", "0"},
                                     Member{XmlOf(cfg), "id0", "2", "0", "0"}},
                                    {}));
        QuibHandle team = OpenTeam(engine.host, path, QUIB_VMOPEN_MOUNT_VM_IN_DUDO);
        CHILD_CHECK(team != 0);
        QuibHandle first = 0, second = 0;
        CHILD_CHECK(QuibTeam_GetVM(team, 0, &first) == QUIB_OK && first != 0);
        CHILD_CHECK(QuibTeam_GetVM(team, 1, &second) == QUIB_OK && second == first);
        CHILD_CHECK(Finish(QuibTeam_PowerOn(team, 0, 0, NULL, NULL)) == QUIB_OK);
        CHILD_CHECK(PowerState(first) & CASTREL_VM_POWERED_ON);
        CHILD_CHECK(Finish(QuibTeam_PowerOff(team, 0, NULL, NULL)) == QUIB_OK);
        Quib_ReleaseHandle(first);
        Quib_ReleaseHandle(second);
        Quib_ReleaseHandle(team);
    });
}

// The team handle goes while a start delay is pending: the delay's timer goes with it and the
// operation's job ends.
TEST(CastrelTeamPowerTest, ReleasingTheTeamDuringAStartDelayRemovesItsTimer)
{
    InChild([] {
        HostedTeam hosted({{0, 1, 30}, {1, 1, 0}}, {});
        QuibHandle job = QuibTeam_PowerOn(hosted.team, 0, 0, NULL, NULL);
        CHILD_CHECK(PumpLong([&] { return hosted.Reloads(0).size() == 1; }));
        CHILD_CHECK(!Done(job));
        Quib_ReleaseHandle(hosted.team);
        hosted.team = 0;
        CHILD_CHECK(PumpLong([&] { return Done(job); }));
        Quib_ReleaseHandle(job);
        gClockAdvance += 31 * 1000000LL;
        for (int turn = 0; turn < 20; turn++) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
        }
        CHILD_CHECK(!LogHas("CastrelTeamStartDelayExpired"));
        CHILD_CHECK(PowerState(hosted.vms[1]) & CASTREL_VM_POWERED_OFF);
        CHILD_CHECK(Finish(QuibVM_PowerOff(hosted.vms[0], 0, NULL, NULL)) == QUIB_OK);
    });
}

// Snapshots and consolidation go to every member; the team's root snapshots are the first
// member's.
TEST(CastrelTeamPowerTest, SnapshotsAndConsolidationFanOutToMembers)
{
    InChild([] {
        HostedTeam hosted({{0, 1, 0}, {1, 1, 0}}, {});
        QuibHandle job = QuibTeam_CreateSnapshot(hosted.team, "before", "both", 0, NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
        CHILD_CHECK((ResultVMs(job) == hosted.vms));
        Quib_ReleaseHandle(job);
        for (QuibHandle vm : hosted.vms) {
            int32 roots = 0;
            CHILD_CHECK(QuibVM_GetNumRootSnapshots(vm, &roots) == QUIB_OK && roots == 1);
        }
        int32 roots = 0;
        CHILD_CHECK(QuibTeam_GetNumRootSnapshots(hosted.team, &roots) == QUIB_OK && roots == 1);
        QuibHandle snapshot = 0;
        CHILD_CHECK(QuibTeam_GetRootSnapshot(hosted.team, 0, &snapshot) == QUIB_OK);
        CHILD_CHECK(snapshot != 0);
        Quib_ReleaseHandle(snapshot);

        job = QuibTeam_ConsolidateDisks(hosted.team, 0, NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
        CHILD_CHECK((ResultVMs(job) == hosted.vms));
        Quib_ReleaseHandle(job);
        CHILD_CHECK(Finish(QuibTeam_ConsolidateDisks(hosted.engine.host, 0, NULL, NULL)) ==
                    QUIB_E_INVALID_ARG);
    });
}

// A working copy job: the copy, or 0 with the job's error in *outErr.
QuibHandle CopyOf(QuibHandle handle, QuibError *outErr = NULL,
                  int32 options = QUIB_WORKING_COPY_WRITABLE)
{
    QuibHandle job = Quib_CreateWorkingCopy(handle, options, NULL, NULL);
    PumpUntilDone(job);
    if (outErr != NULL) {
        *outErr = QuibJob_GetError(job);
    }
    QuibHandle copy = ResultHandle(job);
    Quib_ReleaseHandle(job);
    return copy;
}

// While the team powers on no copy is made and the copy made before is not edited; once it
// runs, its running members stay and the segment they use stays.
TEST(CastrelTeamPowerTest, ARunningTeamRefusesEditsThatWouldChangeIt)
{
    InChild([] {
        const std::string nic = std::string(
                                    "ethernet0.present = \"TRUE\"\n"
                                    "ethernet0.connectionType = \"pvn\"\n"
                                    "ethernet0.pvnID = \"") +
                                kIdA + "\"\n";
        HostedTeam hosted({{0, 1, 30}, {1, 1, 0}}, {Segment{kIdA, "", ""}}, nic);
        QuibHandle copy = CopyOf(hosted.team);
        CHILD_CHECK(copy != 0);
        QuibHandle job = QuibTeam_PowerOn(hosted.team, 0, 0, NULL, NULL);
        CHILD_CHECK(PumpLong([&] { return hosted.Reloads(0).size() == 1; }));
        QuibError err = QUIB_OK;
        CHILD_CHECK(CopyOf(hosted.team, &err, QUIB_WORKING_COPY_READ_ONLY) == 0 &&
                    err == QUIB_E_VMTEAM_IS_IN_POWER_OP);
        QuibHandle segment = 0;
        CHILD_CHECK(QuibTeam_AddNetwork(copy, &segment) == QUIB_E_VM_IS_RUNNING);
        CHILD_CHECK(QuibTeam_RemoveVM(copy, hosted.vms[1], 0) == QUIB_E_VM_IS_RUNNING);
        gClockAdvance += 31 * 1000000LL;
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
        Quib_ReleaseHandle(job);

        CHILD_CHECK(QuibTeam_GetNetworkForID(copy, kIdA, &segment) == QUIB_OK && segment != 0);
        CHILD_CHECK(QuibTeam_RemoveNetwork(copy, segment) == QUIB_E_REMOVE_NETWORK_IN_USE);
        Quib_ReleaseHandle(segment);
        CHILD_CHECK(QuibTeam_RemoveVM(copy, hosted.vms[0], 0) == QUIB_E_VM_IS_RUNNING);
        CHILD_CHECK(QuibVM_CheckVMAccess(hosted.vms[0], QUIB_VMACCESS_POWERED_OFF) ==
                    QUIB_E_VM_IS_RUNNING);
        int32 count = 0;
        CHILD_CHECK(QuibTeam_GetNumVMs(copy, &count) == QUIB_OK && count == 2);
        CHILD_CHECK(Quib_DiscardWorkingCopy(copy) == QUIB_OK);
        Quib_ReleaseHandle(copy);
        CHILD_CHECK(Finish(QuibTeam_PowerOff(hosted.team, 0, NULL, NULL)) == QUIB_OK);
    });
}

// The VM's side of the link: the in-team flag is set on working copies only, and a saved link
// opens the VM's team.
TEST(CastrelTeamPowerTest, AVMLinkedToItsTeamOpensIt)
{
    InChild([] {
        HostedTeam hosted({{0, 1, 0}}, {});
        QuibHandle vm = hosted.vms[0];
        QuibHandle job = QuibVM_GetVMTeam(vm, NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK && ResultHandle(job) == 0);
        Quib_ReleaseHandle(job);
        CHILD_CHECK(QuibVM_SetInVMTeamFlag(vm, TRUE, hosted.path.c_str(), "team-id") ==
                    QUIB_E_NEEDS_WORKING_COPY);

        QuibHandle copy = CopyOf(vm);
        CHILD_CHECK(QuibVM_SetInVMTeamFlag(copy, TRUE, hosted.path.c_str(), "team-id") == QUIB_OK);
        Bool inTeam = FALSE;
        CHILD_CHECK(Finish(Quib_SaveWorkingCopy(copy, NULL, NULL)) == QUIB_OK);
        Quib_ReleaseHandle(copy);
        CHILD_CHECK(XPath(XmlOf(hosted.cfgs[0]), "string(//ParentVMTeamPathName)") == hosted.path);
        CHILD_CHECK(Quib_GetProperties(vm, 128, &inTeam, 0) == QUIB_OK && inTeam);

        job = QuibVM_GetVMTeam(vm, NULL, NULL);
        PumpUntilDone(job);
        QuibHandle team = ResultHandle(job);
        Quib_ReleaseHandle(job);
        CHILD_CHECK(team == hosted.team);
        Quib_ReleaseHandle(team);

        Bool consistent = TRUE;
        CHILD_CHECK(QuibVM_CheckAndFixTeamBackLink(vm, "/elsewhere.vmtm", "other-id", NULL,
                                                   &consistent) == QUIB_OK &&
                    !consistent);
        CHILD_CHECK(XPath(XmlOf(hosted.cfgs[0]), "string(//ParentVMTeamPathName)") == hosted.path);
        CHILD_CHECK(QuibVM_CheckAndFixTeamBackLink(vm, "/elsewhere.vmtm", "team-id", NULL,
                                                   &consistent) == QUIB_OK &&
                    consistent);
        CHILD_CHECK(XPath(XmlOf(hosted.cfgs[0]), "string(//ParentVMTeamPathName)") ==
                    "/elsewhere.vmtm");
        CHILD_CHECK(QuibVM_CheckAndFixTeamBackLink(hosted.team, NULL, NULL, NULL, &consistent) ==
                    QUIB_E_INVALID_ARG);
    });
}

}  // namespace
