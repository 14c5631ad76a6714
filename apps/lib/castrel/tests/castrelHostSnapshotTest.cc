// The host services' snapshot commands of a running VM that this library has open go through
// its handles, and so to the VM process.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <utility>
#include <vector>

#include "castrelTestEngine.h"
#include "castrelVMPowerOps.h"
#include "castrelDudoVM.h"
#include "snapshotCreate.h"
#include "snapshotQuery.h"

using namespace castrel_test;

namespace {

const bool kNoSigPipe = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// Turns the loop until done() holds; false after about ten seconds.
template <typename Done>
bool PumpUntil(Done done)
{
    for (int turn = 0; turn < 1000 && !done(); turn++) {
        Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
    }
    return done();
}

std::string Get(DudoCtxH ctx, const std::string &path)
{
    char value[1024] = "";
    return Dudo_Get(ctx, path.c_str(), value, sizeof value) < 0 ? std::string() : value;
}

bool Has(const std::vector<std::string> &lines, const std::string &needle)
{
    for (const std::string &line : lines) {
        if (line.find(needle) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The VM's snapshots (uid, name) as the snapshot library reads its files.
std::vector<std::pair<int, std::string>> OnDisk(const std::string &cfg)
{
    SnapshotInfo *info = NULL;
    CHILD_CHECK(Snapshot_GetSnapshotInfo(cfg.c_str(), NULL, NULL, &info) == 0);
    std::vector<std::pair<int, std::string>> out;
    for (int i = 0; i < info->numSnapshots; i++) {
        out.push_back({info->entries[i].uid, info->entries[i].displayName});
    }
    Snapshot_FreeSnapshotInfo(info);
    return out;
}

// Commands on a running VM's snapshot, asked of the host services by another client, reach
// the VM process through the open VM handle, and each command ends once its job does.
TEST(CastrelHostSnapshotTest, ARunningVMsSnapshotCommandsReachItsProcess)
{
    struct Case {
        const char *op;
        const char *uidInput;  // where the snapshot's uid goes below op/<op>/in/
        std::vector<std::pair<std::string, std::string>> inputs;
        const char *processLine;  // with %d for the uid; "" when the process has no part
        std::vector<std::string> namesAfter;
    } cases[] = {
        {"removeSnapshot", "list/#1/snapshotUID", {}, "1 snapshots removed", {"kept"}},
        {"snapshotSetInfo",
         "snapshotUID",
         {{"displayName", "renamed"}, {"clientFlags", "0"}},
         "snapshot %d info \"renamed\"",
         {"kept", "renamed"}},
        {"snapshotSetMRU",
         "item/#1/snapshotUID",
         {{"maxItems", "2"}, {"item/#1/index", "0"}},
         "snapshot %d most recent",
         {"kept", "gone"}},
        // Found through the open handle (a snapshot taken powered off has no screen), where
        // the files alone give "File not found".
        {"getScreenshot",
         "type/snapshot/snapshotUID",
         {{"type", "snapshot"}},
         "",
         {"kept", "gone"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        InChild([&] {
            HostedVM hosted;
            int uids[2] = {0, 0};
            CHILD_CHECK(SnapshotCreate(hosted.cfg.c_str(), NULL, NULL, "kept", "", 0, FALSE,
                                       &uids[0]) == 0);
            CHILD_CHECK(SnapshotCreate(hosted.cfg.c_str(), NULL, NULL, "gone", "", 0, FALSE,
                                       &uids[1]) == 0);
            QuibHandle on = QuibVM_PowerOn(hosted.handle, 0, 0, NULL, NULL);
            PumpUntilDone(on);
            CHILD_CHECK(QuibJob_GetError(on) == QUIB_OK);
            Quib_ReleaseHandle(on);

            CastrelHandleState *record = NULL;
            CHILD_CHECK(CastrelVMOfHandle(hosted.handle, &record) != NULL);
            std::string root = record->dudoPath;
            DudoCtxH other = NULL;
            char element[DUDO_PATH_BUF_SIZE];
            char cmd[DUDO_PATH_BUF_SIZE];
            CHILD_CHECK(Dudo_AllocCtx(hosted.engine.app.db, &other) >= 0);
            CHILD_CHECK(
                PumpUntil([&] { return Get(other, root + "rux/execState/val") == "poweredOn"; }));
            CHILD_CHECK(Dudo_SetCurrentPath(other, root.c_str()) >= 0 &&
                        Dudo_NewArrayIndex(other, "cmd/##", element) >= 0 &&
                        Dudo_GetAbsPath(other, element, cmd) >= 0);
            std::string in = std::string(cmd) + "op/" + c.op + "/in/";
            CHILD_CHECK(Dudo_BeginTransaction(other) >= 0 &&
                        Dudo_Set(other, (std::string(cmd) + "op").c_str(), c.op) >= 0);
            for (const auto &[name, value] : c.inputs) {
                CHILD_CHECK(Dudo_Set(other, (in + name).c_str(), value.c_str()) >= 0);
            }
            CHILD_CHECK(Dudo_SetInt(other, (in + c.uidInput).c_str(), uids[1]) >= 0);
            CHILD_CHECK(Dudo_EndTransaction(other, TRUE) >= 0);
            std::string status = std::string(cmd) + "status";
            CHILD_CHECK(PumpUntil([&] {
                std::string s = Get(other, status);
                return s == "done" || s == "error";
            }));
            CHILD_CHECK(Get(other, status) == "done");
            char line[128];
            snprintf(line, sizeof line, c.processLine, uids[1]);
            CHILD_CHECK(*c.processLine == '\0' || Has(hosted.ProcessLog(), line));
            std::vector<std::string> names;
            for (const auto &[uid, name] : OnDisk(hosted.cfg)) {
                names.push_back(name);
            }
            CHILD_CHECK(names == c.namesAfter);
            Dudo_FreeCtx(other);
            QuibHandle off = QuibVM_PowerOff(hosted.handle, 0, NULL, NULL);
            PumpUntilDone(off);
            Quib_ReleaseHandle(off);
        });
    }
}

}  // namespace
