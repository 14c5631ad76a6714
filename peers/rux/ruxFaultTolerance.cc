// Fault tolerance: the requests of ops 118-120 change the VM's "rux/ft" subtree, which the host
// reads back. A register makes the VM the primary (role 1) of an enabled secondary in sync; an
// unregister ends its part (role 0); control 1 and 2 enable and disable the secondary, 3 puts
// it into the running state and 4 back into sync. Each request is logged as
//
//   ft: op N command C uuid "U" path "P"
//
//   ombrix.test.ftSecondary=UUID:PATH   a registered, enabled secondary when the tree is built
#include <string.h>

#include <string>

#include "rux.h"

namespace rux {

namespace {

const uint32 kRegisterOp = 118;
const uint32 kUnregisterOp = 119;
const uint32 kControlOp = 120;
const size_t kBodyOffset = sizeof(QuibCommandRequestHeader);
const size_t kUuidField = 48;
const size_t kPathLengthOffset = kBodyOffset + 4 + kUuidField;
const size_t kPathOffset = kPathLengthOffset + 4;

struct Request {
    int32 command = 0;
    std::string uuid;
    std::string path;
};

// The request's fields, bounded by the message; FALSE when they do not fit.
bool Parse(const std::string &message, Request *request)
{
    if (message.size() < kPathOffset + 1) {
        return false;
    }
    memcpy(&request->command, message.data() + kBodyOffset, sizeof request->command);
    const char *uuid = message.data() + kBodyOffset + 4;
    if (memchr(uuid, '\0', kUuidField) == NULL) {
        return false;
    }
    request->uuid = uuid;
    uint32 length = 0;
    memcpy(&length, message.data() + kPathLengthOffset, sizeof length);
    if (length >= message.size() - kPathOffset || message[kPathOffset + length] != '\0') {
        return false;
    }
    request->path.assign(message, kPathOffset, length);
    return true;
}

std::string Secondary(const char *leaf)
{
    return std::string("rux/ft/cfg/secondary/#secondary0/") + leaf;
}

DudoRet SetBoolAt(const std::string &rel, bool value)
{
    return SetAt(rel.c_str(), value ? "1" : "0");
}

bool BoolAt(const std::string &rel)
{
    char path[DUDO_PATH_BUF_SIZE];
    Bool value = FALSE;
    return At(rel.c_str(), path) >= 0 && Dudo_GetBool(rux.peer.ctx, path, &value) >= 0 && value;
}

DudoRet BumpGeneration()
{
    char path[DUDO_PATH_BUF_SIZE];
    int32 generation = 0;
    DudoRet ret = At("rux/ft/cfg/generation", path);
    ret = ret < 0 ? ret : Dudo_GetInt(rux.peer.ctx, path, &generation);
    return ret < 0 ? ret : Dudo_SetInt(rux.peer.ctx, path, generation + 1);
}

DudoRet WriteRegistered(const std::string &uuid, const std::string &path)
{
    DudoRet ret = SetAt("rux/ft/role", "1");
    ret = ret < 0 ? ret : SetAt(Secondary("uuid").c_str(), uuid.c_str());
    ret = ret < 0 ? ret : SetAt(Secondary("ruxFilePath").c_str(), path.c_str());
    ret = ret < 0 ? ret : SetBoolAt(Secondary("valid"), true);
    ret = ret < 0 ? ret : SetBoolAt(Secondary("enabled"), true);
    return ret < 0 ? ret : BumpGeneration();
}

DudoRet WriteUnregistered()
{
    DudoRet ret = SetAt("rux/ft/role", "0");
    ret = ret < 0 ? ret : SetBoolAt(Secondary("valid"), false);
    ret = ret < 0 ? ret : SetBoolAt(Secondary("enabled"), false);
    ret = ret < 0 ? ret : SetAt("rux/ft/out/status", "none");
    return ret < 0 ? ret : BumpGeneration();
}

// The change a request asks for: its DUDO result, or *error for a request refused as such.
DudoRet Apply(uint32 op, const Request &request, QuibError *error)
{
    bool valid = BoolAt(Secondary("valid"));
    if (op == kRegisterOp) {
        if (valid) {
            *error = QUIB_E_SECONDARY_EXISTS;
            return DUDO_S_OK;
        }
        DudoRet ret = WriteRegistered(request.uuid, request.path);
        return ret < 0 ? ret : SetAt("rux/ft/out/status", "sync");
    }
    if (!valid) {
        *error = QUIB_E_NO_SUCH_SECONDARY;
        return DUDO_S_OK;
    }
    if (op == kUnregisterOp) {
        return WriteUnregistered();
    }
    switch (request.command) {
        case 1:
        case 2:
            return SetBoolAt(Secondary("enabled"), request.command == 1);
        case 3:
            return SetAt("rux/ft/out/status", "running");
        case 4:
            return SetAt("rux/ft/out/status", "sync");
        default:
            *error = QUIB_E_INVALID_ARG;
            return DUDO_S_OK;
    }
}

void Serve(int fd, const QuibCommandRequestHeader &header, const std::string &message)
{
    Request request;
    if (!Parse(message, &request)) {
        Automation_Reply(fd, &header, QUIB_E_INVALID_MESSAGE_BODY, NULL, 0);
        return;
    }
    LogLine("ft: op %u command %d uuid \"%s\" path \"%s\"\n", header.opCode, request.command,
            request.uuid.c_str(), request.path.c_str());
    QuibError error = QUIB_OK;
    DudoCtxH ctx = rux.peer.ctx;
    DudoRet ret = Dudo_BeginTransaction(ctx);
    if (ret >= 0) {
        ret = Apply(header.opCode, request, &error);
        DudoRet end = Dudo_EndTransaction(ctx, ret >= 0 && error == QUIB_OK);
        ret = ret < 0 ? ret : end;
    }
    Automation_Reply(fd, &header, ret < 0 ? QUIB_E_DUDO : error, NULL, 0);
}

}  // namespace

bool FaultTolerance_Serve(int fd, const QuibCommandRequestHeader &header,
                          const std::string &message)
{
    if (header.opCode != kRegisterOp && header.opCode != kUnregisterOp &&
        header.opCode != kControlOp) {
        return false;
    }
    Serve(fd, header, message);
    return true;
}

DudoRet FaultTolerance_Start()
{
    std::string secondary = Setting("ombrix.test.ftSecondary");
    if (secondary.empty()) {
        return DUDO_S_OK;
    }
    std::vector<std::string> fields = Fields(secondary, 2);
    DudoCtxH ctx = rux.peer.ctx;
    DudoRet ret = Dudo_BeginTransaction(ctx);
    if (ret < 0) {
        return ret;
    }
    ret = WriteRegistered(fields[0], fields[1]);
    DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
    return ret < 0 ? ret : end;
}

}  // namespace rux
