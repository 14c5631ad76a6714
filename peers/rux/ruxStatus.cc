// Status: the VM's "status" follows its execution state (running while powered on, stopped
// otherwise), and the test switches publish a busy spell, background jobs, client connections,
// the console's owner and an execution-state text of their own.
//
//   ombrix.test.busy=PERCENT:ALLOWCANCEL:TEXT   busy from the turn after each power-on until a
//                                               cancel (back to running) or a power-off
//   ombrix.test.jobN=PERCENT:ALLOWCANCEL:TEXT   rux/backgroundJob/#N/ (id "jobN"); a cancel
//                                               removes it
//   ombrix.test.connectionN=USER:ADDRESS:SOURCE:AGE:IDLE  rux/connections/#N/, connected AGE
//                                               seconds ago (negative: in the future), last
//                                               input IDLE seconds ago (empty: none)
//   ombrix.test.localMksOwner=TEXT              rux/localMksOwner
//   ombrix.test.execState=TEXT                  written into rux/execState/val after each
//                                               power-on; the result is logged
#include <stdlib.h>
#include <string.h>

#include <functional>

#include "hostinfo.h"
#include "rux.h"

namespace rux {

namespace {

bool busyPending = false;
bool execStatePending = false;

DudoRet SetIn(const std::string &element, const char *name, const std::string &value)
{
    return Dudo_Set(rux.peer.ctx, (element + name).c_str(), value.c_str());
}

// A commit of its own, so that the host sees each step.
DudoRet InTransaction(const std::function<DudoRet()> &writes)
{
    DudoRet ret = Dudo_BeginTransaction(rux.peer.ctx);
    ret = ret < 0 ? ret : writes();
    DudoRet end = Dudo_EndTransaction(rux.peer.ctx, ret >= 0);
    return ret < 0 ? ret : end;
}

DudoRet EnterBusy()
{
    std::vector<std::string> f = Fields(Setting("ombrix.test.busy"), 3);
    return InTransaction([&] {
        DudoRet ret = SetAt("status", "busy");
        ret = ret < 0 ? ret : SetAt("status/busy/progress", f[0].c_str());
        ret = ret < 0 ? ret : SetAt("status/busy/allowCancel", f[1].c_str());
        return ret < 0 ? ret : SetAt("status/busy/text", f[2].c_str());
    });
}

void OnBusyCancel(DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        if (u->action == DUDO_ACTION_SET && u->value != NULL && strcmp(u->value, "1") == 0) {
            LogLine("busy cancelled: %s\n", Dudo_GetErrorText(SetAt("status", "running")));
        }
    }
}

void OnJobCancel(DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        char job[DUDO_PATH_BUF_SIZE];
        if (u->action == DUDO_ACTION_SET && u->value != NULL && strcmp(u->value, "1") == 0 &&
            Dudo_JoinPath(u->path, "..", job) >= 0) {
            LogLine("job %s cancelled: %s\n", job,
                    Dudo_GetErrorText(Dudo_Unset(rux.peer.ctx, job)));
        }
    }
}

DudoRet PublishJobs()
{
    std::vector<std::string> jobs = Numbered("ombrix.test.job");
    DudoRet ret = DUDO_S_OK;
    for (size_t i = 0; i < jobs.size() && ret >= 0; i++) {
        std::vector<std::string> f = Fields(jobs[i], 3);
        char job[DUDO_PATH_BUF_SIZE];
        std::string rel = "rux/backgroundJob/#" + std::to_string(i + 1) + "/";
        ret = At(rel.c_str(), job);
        ret = ret < 0 ? ret : InTransaction([&] {
            DudoRet r = SetIn(job, "id", "job" + std::to_string(i + 1));
            r = r < 0 ? r : SetIn(job, "progress", f[0]);
            r = r < 0 ? r : SetIn(job, "allowCancel", f[1]);
            return r < 0 ? r : SetIn(job, "text", f[2]);
        });
    }
    return ret < 0 || jobs.empty() ? ret : Watch("rux/backgroundJob/#/cancel", OnJobCancel);
}

// Seconds before now on the host's up-time clock, in microseconds; no earlier than the
// machine's start, which is 0.
std::string Before(const std::string &seconds)
{
    long long ago = strtoll(seconds.c_str(), NULL, 10) * 1000000LL;
    long long then = (long long)Hostinfo_SystemUpTime() - ago;
    return std::to_string(then < 0 ? 0 : then);
}

DudoRet PublishConnections()
{
    std::vector<std::string> connections = Numbered("ombrix.test.connection");
    DudoRet ret = DUDO_S_OK;
    for (size_t i = 0; i < connections.size() && ret >= 0; i++) {
        std::vector<std::string> f = Fields(connections[i], 5);
        char element[DUDO_PATH_BUF_SIZE];
        std::string rel = "rux/connections/#" + std::to_string(i + 1) + "/";
        ret = At(rel.c_str(), element);
        ret = ret < 0 ? ret : InTransaction([&] {
            DudoRet r = SetIn(element, "username", f[0]);
            r = r < 0 ? r : SetIn(element, "ipAddress", f[1]);
            r = r < 0 || f[2].empty() ? r : SetIn(element, "source", f[2]);
            r = r < 0 ? r : SetIn(element, "connectedTime", Before(f[3]));
            return r < 0 || f[4].empty() ? r : SetIn(element, "lastInputTime", Before(f[4]));
        });
    }
    return ret;
}

}  // namespace

DudoRet Status_Start()
{
    DudoRet ret = PublishJobs();
    ret = ret < 0 ? ret : PublishConnections();
    std::string owner = Setting("ombrix.test.localMksOwner");
    ret = ret < 0 || owner.empty() ? ret : SetAt("rux/localMksOwner", owner.c_str());
    return ret < 0 ? ret : Watch("status/busy/cancel", OnBusyCancel);
}

void Status_PowerChanged(const std::string &execState)
{
    bool on = execState == "poweredOn";
    DudoRet ret = SetAt("status", on ? "running" : "stopped");
    LogLine("status %s: %s\n", on ? "running" : "stopped", Dudo_GetErrorText(ret));
    busyPending = on && !Setting("ombrix.test.busy").empty();
    execStatePending = on && !Setting("ombrix.test.execState").empty();
}

bool Status_Pending()
{
    return busyPending || execStatePending;
}

void Status_RunPending()
{
    if (busyPending) {
        busyPending = false;
        LogLine("busy: %s\n", Dudo_GetErrorText(EnterBusy()));
    }
    if (execStatePending) {
        execStatePending = false;
        std::string text = Setting("ombrix.test.execState");
        DudoRet ret = SetAt("rux/execState/val", text.c_str());
        LogLine("execution state %s: %s\n", text.c_str(), Dudo_GetErrorText(ret));
    }
}

}  // namespace rux
