#include "cuiSuppressible.h"

#include "cuiGlobal.h"
#include "dudoError.h"
#include "dudoLayoutMgr.h"

namespace cui {

namespace {

const char kHints[] = "/user/hintsState/val/";
const char kHintRequests[] = "/user/hintsState/req/#/";

}  // namespace

Suppressible::Suppressible(const utf::string &key) : mKey(key), mHintCtx(NewCtx()) {}

Suppressible::~Suppressible() = default;

bool Suppressible::IsSuppressed(bool ignoreHideAll)
{
    if (mKey.empty()) {
        return false;
    }
    const utf::string hints(kHints);
    if (!ignoreHideAll && bool(mHintCtx->Get(hints + "hideAll/"))) {
        return true;
    }
    for (dudo::ChildIterator it(mHintCtx, hints + "hint/#/"); it.IsValid(); ++it) {
        if (utf::string(mHintCtx->Get(*it + "id/")) == mKey) {
            return !bool(mHintCtx->Get(*it + "enabled/"));
        }
    }
    return false;
}

// The host services write the request's own values to the hints file: it carries the current
// hide-all setting, so that stays as it is, and the one entry that changes.
void Suppressible::Suppress(const AbortSlot &abort, const DoneSlot &done)
{
    try {
        dudoLayout::rpc::Req req = GetRpcMgr()->NewReq(kHintRequests);
        req.In("val/hideAll/") = bool(mHintCtx->Get(utf::string(kHints) + "hideAll/"));
        utf::string entry = req.In("val/hint/#/").NewArrayIndex();
        req.In(entry + "id/") = mKey;
        req.In(entry + "enabled/") = false;
        req->ConnectDone(done);
        req->ConnectAbort(abort);
        req->Invoke();
    } catch (const dudo::Error &e) {
        CallAbort(abort, e.GetCode() == dudoLayout::rpc::kCancelled, e);
    }
}

}  // namespace cui
