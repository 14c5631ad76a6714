#include "dudoLayoutDbReq.h"

#include "log.h"
#include "vm_assert.h"

namespace dudoLayout::rpc {

Glib::RefPtr<DbReqImpl> DbReqImpl::Create(const dudo::Ctx &ctx, const utf::string &arrayPath)
{
    return Glib::RefPtr<DbReqImpl>(new DbReqImpl(ctx, arrayPath));
}

DbReqImpl::DbReqImpl(const dudo::Ctx &ctx, const utf::string &arrayPath)
    : ReqImpl(ctx, arrayPath, "dudoLayout::rpc::DbReqImpl")
{
}

DbReqImpl::~DbReqImpl() = default;

bool DbReqImpl::Cancel()
{
    NOT_REACHED();
}

void DbReqImpl::ReportStatus()
{
    utf::string status = mOutCtx->Get("status/");
    if (status == "done") {
        mDoneSignal.emit();
        Completed();
    } else if (status == "error") {
        int code = mOutCtx->Get("status/error/");
        dudo::ThrowError(dudo::Error(code));
    } else if (status.empty()) {
        Warning("dudoLayout::rpc::DbReqImpl::OnDudoStatus: status unset\n");
        dudo::ThrowError(dudo::Error(kCancelled));
    } else {
        NOT_IMPLEMENTED();
    }
}

}  // namespace dudoLayout::rpc
