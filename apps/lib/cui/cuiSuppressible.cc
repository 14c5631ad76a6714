#include "cuiSuppressible.h"

#include "cuiGlobal.h"
#include "dudoError.h"
#include "dudoLayoutMgr.h"
#include "dudoProxy.h"

namespace cui {

const utf::string Suppressible::kHintsRoot("/user/hintsState/");

Suppressible::Suppressible(const utf::string &key) : mKey(key) {}

Suppressible::~Suppressible() = default;

utf::string Suppressible::FindHint() const
{
    dudo::Ctx ctx = NewCtx();
    for (dudo::ChildIterator it(ctx, kHintsRoot + "val/hint/#/"); it.IsValid(); ++it) {
        if (utf::string(ctx->Get(*it + "id/")) == mKey) {
            utf::string path = ctx->GetAbsPath(*it);
            return path[path.size() - 1] == '/' ? path : path + "/";
        }
    }
    return utf::string();
}

bool Suppressible::IsHintEnabled(bool ignoreHideAll) const
{
    if (!IsSuppressible()) {
        return false;
    }
    if (!ignoreHideAll && bool(NewCtx()->Get(kHintsRoot + "val/hideAll/"))) {
        return true;
    }
    utf::string hint = FindHint();
    return !hint.empty() && !bool(NewCtx()->Get(hint + "enabled/"));
}

// A request starts as a copy of the current list, so an entry's path below the root names
// the same entry inside the request.
void Suppressible::Suppress(const AbortSlot &abort, const DoneSlot &done)
{
    try {
        dudoLayout::rpc::Req req = GetRpcMgr()->NewReq(kHintsRoot + "req/#/");
        utf::string entry = FindHint();
        if (!entry.empty()) {
            entry = entry.substr(kHintsRoot.size());
        } else {
            entry = req.In("val/hint/#/").NewArrayIndex();
            req.In(entry + "id/") = mKey;
        }
        req.In(entry + "enabled/") = false;
        req->ConnectDone(done);
        req->ConnectAbort(abort);
        req->Invoke();
    } catch (const dudo::Error &e) {
        CallAbort(abort, e.GetCode() == dudoLayout::rpc::kCancelled, e);
    }
}

}  // namespace cui
