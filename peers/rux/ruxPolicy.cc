// The VM process's policy commands (rux/policy/cmd/##/): "recordSnapshotUID" records the
// snapshot's uid in the VM's policy state, "setMvdiPolicies" logs the policies it is handed.
#include <stdlib.h>

#include <string>

#include "rux.h"

namespace rux {

namespace {

// The policy state's node for each kind of recorded snapshot.
const struct {
    const char *type;
    const char *node;
} kSnapshotUIDNodes[] = {
    {"drover", "mvm/policyState/val/metadata/droverSnapshotUID"},
    {"reimage", "mvm/policyState/val/metadata/revertToInstalledSnapshotUID"},
    {"crypto", "mvm/policyState/val/metadata/postDiskSetupSnapshotUID"},
};

std::string Input(const std::string &cmd, const std::string &op, const char *name)
{
    return Text(cmd + "op/" + op + "/in/" + name);
}

// The command's status: done, or an error with its text.
DudoRet Answer(const std::string &cmd, const char *error)
{
    DudoCtxH ctx = rux.peer.ctx;
    if (error == NULL) {
        return Dudo_Set(ctx, (cmd + "status").c_str(), "done");
    }
    DudoRet ret = Dudo_Set(ctx, (cmd + "status").c_str(), "error");
    ret = ret < 0 ? ret
                  : Dudo_SetInt(ctx, (cmd + "status/error/errCode").c_str(), DUDO_E_INVALID_ARG);
    return ret < 0 ? ret : Dudo_Set(ctx, (cmd + "status/error/errMsg").c_str(), error);
}

DudoRet RecordSnapshotUID(const std::string &cmd)
{
    const std::string op = "recordSnapshotUID";
    std::string type = Input(cmd, op, "type");
    std::string uid = Input(cmd, op, "uid");
    LogLine("policy %s %s %s\n", op.c_str(), type.c_str(), uid.c_str());
    for (const auto &entry : kSnapshotUIDNodes) {
        if (type == entry.type) {
            DudoRet ret = SetAt(entry.node, uid.c_str());
            return ret < 0 ? ret : Answer(cmd, NULL);
        }
    }
    return Answer(cmd, "unknown snapshot type");
}

DudoRet SetMvdiPolicies(const std::string &cmd)
{
    const std::string op = "setMvdiPolicies";
    LogLine(
        "policy %s usbAllowed=%s allowedUsbFamilies=%s blockedUsbFamilies=%s "
        "disksReplicated=%s\n",
        op.c_str(), Input(cmd, op, "usbAllowed").c_str(),
        Input(cmd, op, "allowedUsbFamilies").c_str(), Input(cmd, op, "blockedUsbFamilies").c_str(),
        Input(cmd, op, "disksReplicated").c_str());
    return Answer(cmd, NULL);
}

void OnPolicyCmd(DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        char element[DUDO_PATH_BUF_SIZE];
        if (u->action != DUDO_ACTION_SET || u->value == NULL || u->value[0] == '\0' ||
            Dudo_JoinPath(u->path, "..", element) < 0) {
            continue;
        }
        std::string cmd = element;
        if (cmd.back() != '/') {
            cmd += '/';
        }
        std::string op = u->value;
        DudoCtxH ctx = rux.peer.ctx;
        DudoRet ret = Dudo_BeginTransaction(ctx);
        if (ret < 0) {
            continue;
        }
        ret = op == "recordSnapshotUID" ? RecordSnapshotUID(cmd)
              : op == "setMvdiPolicies" ? SetMvdiPolicies(cmd)
                                        : Answer(cmd, "unknown policy command");
        if (Dudo_EndTransaction(ctx, ret >= 0) < 0 || ret < 0) {
            LogLine("policy %s: cannot answer\n", op.c_str());
        }
    }
}

}  // namespace

DudoRet PolicyCmd_Start()
{
    return Watch("rux/policy/cmd/##/op", OnPolicyCmd);
}

}  // namespace rux
