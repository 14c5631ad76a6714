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

typedef std::vector<std::pair<std::string, std::string>> Inputs;

// A running VM that this library opened, with two snapshots on its files ("kept", then "gone"),
// and a context of another client of the host services.
struct RunningVM {
    HostedVM hosted;
    int uids[2] = {0, 0};
    std::string root;
    DudoCtxH other = NULL;

    RunningVM()
    {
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
        root = record->dudoPath;
        CHILD_CHECK(Dudo_AllocCtx(hosted.engine.app.db, &other) >= 0);
        CHILD_CHECK(
            PumpUntil([&] { return Get(other, root + "rux/execState/val") == "poweredOn"; }));
    }
    ~RunningVM()
    {
        Dudo_FreeCtx(other);
        QuibHandle off = QuibVM_PowerOff(hosted.handle, 0, NULL, NULL);
        PumpUntilDone(off);
        Quib_ReleaseHandle(off);
    }
    // Issues op with its inputs in the VM's command table and waits for its end; the command's
    // element path.
    std::string Issue(const char *op, const Inputs &inputs)
    {
        char element[DUDO_PATH_BUF_SIZE];
        char cmd[DUDO_PATH_BUF_SIZE];
        CHILD_CHECK(Dudo_SetCurrentPath(other, root.c_str()) >= 0 &&
                    Dudo_NewArrayIndex(other, "cmd/##", element) >= 0 &&
                    Dudo_GetAbsPath(other, element, cmd) >= 0);
        std::string in = std::string(cmd) + "op/" + op + "/in/";
        CHILD_CHECK(Dudo_BeginTransaction(other) >= 0 &&
                    Dudo_Set(other, (std::string(cmd) + "op").c_str(), op) >= 0);
        for (const auto &[name, value] : inputs) {
            CHILD_CHECK(Dudo_Set(other, (in + name).c_str(), value.c_str()) >= 0);
        }
        CHILD_CHECK(Dudo_EndTransaction(other, TRUE) >= 0);
        std::string status = std::string(cmd) + "status";
        CHILD_CHECK(PumpUntil([&] {
            std::string s = Get(other, status);
            return s == "done" || s == "error";
        }));
        return cmd;
    }
    std::vector<std::string> NamesOnDisk() const
    {
        std::vector<std::string> names;
        for (const auto &[uid, name] : OnDisk(hosted.cfg)) {
            names.push_back(name);
        }
        return names;
    }
};

// Commands on a running VM's snapshot, asked of the host services by another client, reach
// the VM process through the open VM handle, and each command ends once its job does.
TEST(CastrelHostSnapshotTest, ARunningVMsSnapshotCommandsReachItsProcess)
{
    struct Case {
        const char *op;
        const char *uidInput;  // where the snapshot's uid goes below op/<op>/in/
        Inputs inputs;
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
            RunningVM vm;
            Inputs inputs = c.inputs;
            inputs.push_back({c.uidInput, std::to_string(vm.uids[1])});
            std::string cmd = vm.Issue(c.op, inputs);
            CHILD_CHECK(Get(vm.other, cmd + "status") == "done");
            char line[128];
            snprintf(line, sizeof line, c.processLine, vm.uids[1]);
            CHILD_CHECK(*c.processLine == '\0' || Has(vm.hosted.ProcessLog(), line));
            CHILD_CHECK(vm.NamesOnDisk() == c.namesAfter);
        });
    }
}

// A removal the VM process refuses ends the client's command with the automation layer's
// error under the command's prefix, and frees the VM for the next snapshot command.
TEST(CastrelHostSnapshotTest, ARemovalTheProcessRefusesFailsTheCommandWithItsError)
{
    InChild([&] {
        RunningVM vm;
        std::string missing = std::to_string(vm.uids[1] + 1000);
        std::string cmd = vm.Issue("removeSnapshot", {{"list/#1/snapshotUID", missing}});
        CHILD_CHECK(Get(vm.other, cmd + "status") == "error");
        CHILD_CHECK(Get(vm.other, cmd + "status/error/errCode") == std::to_string(DUDO_E_MESSAGE));
        std::string text = Get(vm.other, cmd + "status/error/errMsg");
        if (text != "Error deleting: \nUnknown error.") {
            fprintf(stderr, "errMsg: \"%s\"\n", text.c_str());
        }
        CHILD_CHECK(text == "Error deleting: \nUnknown error.");
        CHILD_CHECK(Has(vm.hosted.ProcessLog(), "1 snapshots removed"));
        CHILD_CHECK((vm.NamesOnDisk() == std::vector<std::string>{"kept", "gone"}));

        cmd = vm.Issue("removeSnapshot", {{"list/#1/snapshotUID", std::to_string(vm.uids[1])}});
        CHILD_CHECK(Get(vm.other, cmd + "status") == "done");
        CHILD_CHECK((vm.NamesOnDisk() == std::vector<std::string>{"kept"}));
    });
}

// A take and reverts of the running VM, asked of the host services while this library holds
// the VM open: the take is the VM process's, a revert waits for the VM's real power-off, and
// each command ends with its result, or with the snapshot library's error under its prefix.
TEST(CastrelHostSnapshotTest, ATakeAndRevertsOfARunningVMEndWithTheirResults)
{
    enum Target { NEW, KEPT, MISSING };
    struct Case {
        const char *name;
        const char *op;
        Target target;  // the snapshot a revert goes to
        const char *status;
        const char *output;       // below op/<op>/out/; "" for none
        const char *errorPrefix;  // of the error text; "" for none
    } cases[] = {
        {"take", "createSnapshot", NEW, "done", "snapshotUID", ""},
        {"revert", "revertToSnapshot", KEPT, "done", "snapshotType", ""},
        {"revert to a snapshot that is not there", "revertToSnapshot", MISSING, "error", "",
         "Error restoring snapshot: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            RunningVM vm;
            Inputs inputs = {{"displayName", "new"}};
            if (c.target != NEW) {
                int uid = c.target == KEPT ? vm.uids[0] : vm.uids[1] + 1000;
                inputs = {{"snapshotUID", std::to_string(uid)}, {"suppressPowerOn", "0"}};
            }
            std::string cmd = vm.Issue(c.op, inputs);
            std::string status = Get(vm.other, cmd + "status");
            std::string text = Get(vm.other, cmd + "status/error/errMsg");
            if (status != c.status) {
                fprintf(stderr, "status %s: %s\n", status.c_str(), text.c_str());
            }
            CHILD_CHECK(status == c.status);
            std::string out = *c.output == '\0' ? std::string()
                                                 : Get(vm.other, cmd + "op/" + c.op + "/out/" +
                                                                     c.output);
            std::vector<std::pair<int, std::string>> onDisk = OnDisk(vm.hosted.cfg);
            if (c.target == NEW) {
                // The uid handed out is the new snapshot's on the VM's files.
                CHILD_CHECK(onDisk.size() == 3 && onDisk[2].second == "new");
                CHILD_CHECK(out == std::to_string(onDisk[2].first));
                CHILD_CHECK(Get(vm.other, vm.root + "rux/execState/val") == "poweredOn");
            } else {
                CHILD_CHECK(onDisk.size() == 2);
                // Both snapshots were taken powered off: no power-on follows the revert.
                CHILD_CHECK(out == (c.target == KEPT ? "poweredOff" : ""));
                CHILD_CHECK(Get(vm.other, vm.root + "rux/execState/val") != "poweredOn");
            }
            if (*c.errorPrefix != '\0') {
                CHILD_CHECK(Get(vm.other, cmd + "status/error/errCode") ==
                            std::to_string(DUDO_E_MESSAGE));
                CHILD_CHECK(text.rfind(c.errorPrefix, 0) == 0);
            }
        });
    }
}

}  // namespace
