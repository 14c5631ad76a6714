#include "cuiMsgMgrDUDO.h"

#include <string.h>

#include <memory>
#include <set>
#include <string>

#include "cuiGlobal.h"
#include "cuiMsgHint.h"
#include "cuiMsgSQuestion.h"
#include "log.h"

namespace cui {

namespace {

const char kType[] = "type/";

std::unique_ptr<Msg> NewMessage(const utf::string &type, const utf::string &path, VM *vm)
{
    if (type == "info") {
        return std::make_unique<MsgInfo>(path, vm);
    }
    if (type == "warning") {
        return std::make_unique<MsgWarning>(path, vm);
    }
    if (type == "error") {
        return std::make_unique<MsgError>(path, vm);
    }
    if (type == "question") {
        return std::make_unique<MsgQuestion>(path, vm);
    }
    if (type == "hint") {
        return std::make_unique<MsgHint>(path, vm);
    }
    if (type == "hintQuestion") {
        return std::make_unique<MsgSQuestion>(path, vm);
    }
    return nullptr;
}

// "/vm/<id>/" of a path below a VM, else empty.
utf::string VMRoot(const utf::string &path)
{
    const char *text = path.c_str();
    if (strncmp(text, "/vm/", 4) != 0) {
        return utf::string();
    }
    const char *end = strchr(text + 4, '/');
    return end == nullptr ? utf::string() : utf::string(std::string(text, end + 1).c_str());
}

}  // namespace

MsgMgr::~MsgMgr() = default;

MsgMgrDUDO::MsgMgrDUDO(const utf::string &subtree) : mCtx(NewCtx())
{
    mCtx->SetCurrentPath(subtree);
}

MsgMgrDUDO::~MsgMgrDUDO() = default;

void MsgMgrDUDO::Start(VM *vm)
{
    mVM = vm;
    mCtx->RegisterWithArgs("event/#/type/", sigc::mem_fun(*this, &MsgMgrDUDO::OnTypeChanged),
                           false);
    utf::string current = mCtx->GetCurrentPath();
    for (dudo::ChildIterator it(mCtx, "event/#/"); it.IsValid(); ++it) {
        AddMessage(current + *it);
    }
}

bool MsgMgrDUDO::IsIgnored(const utf::string &id)
{
    // Filled on first use: a later change of the tools setting does not change it.
    static const std::set<std::string> ignored = [] {
        std::set<std::string> ids = {"msg.tools.inaccessible"};
        if (IsToolsUIDisabled()) {
            ids.insert({"msg.tools.toolsReminder", "msg.tools.toolsImage",
                        "msg.Backdoor.OsNotFound", "msg.Backdoor.OsNotFoundButSCSICdromExists"});
        }
        return ids;
    }();
    if (ignored.count(id.c_str()) == 0) {
        return false;
    }
    Log("MsgMgr ignoring %s\n", id.c_str());
    return true;
}

void MsgMgrDUDO::AddMessage(const utf::string &path)
{
    utf::string type = mCtx->Get(path + kType);
    utf::string root = VMRoot(path);
    utf::string name;
    if (!root.empty()) {
        name = mCtx->Get(root + "rux/cfgState/val/name/");
    }
    utf::string id = mCtx->Get(path + "id/");
    std::unique_ptr<Msg> msg = NewMessage(type, path, mVM);
    bool ignored = IsIgnored(id);
    if (msg == nullptr) {
        // No class shows it: answered as an ignored message, so the VM process goes on.
        Log("MsgMgr: %s has the unknown type '%s'; answering 0\n", path.c_str(), type.c_str());
        msg = std::make_unique<MsgInfo>(path, mVM);
        ignored = true;
    }
    msg->SetTitle(name);
    // From here the message owns itself.
    msg.release()->Process(ignored);
}

void MsgMgrDUDO::OnTypeChanged(DudoUpdateInfo *updates)
{
    const size_t suffix = strlen(kType);
    for (DudoUpdateInfo *u = updates; u != nullptr; u = u->next) {
        size_t length = u->path != nullptr ? strlen(u->path) : 0;
        if (u->action != DUDO_ACTION_SET || length < suffix ||
            strcmp(u->path + length - suffix, kType) != 0) {
            continue;
        }
        AddMessage(utf::string(std::string(u->path, length - suffix).c_str()));
    }
}

}  // namespace cui
