// A database request: a request whose owner answers "done" or "error" with a DUDO code in
// "status/error/", and which cannot be cancelled.
#pragma once

#include "dudoLayoutReq.h"

namespace dudoLayout::rpc {

class DbReqImpl : public ReqImpl {
public:
    static Glib::RefPtr<DbReqImpl> Create(const dudo::Ctx &ctx, const utf::string &arrayPath);
    ~DbReqImpl() override;

    // Never to be called: stops the process.
    bool Cancel() override;
    bool CanCancel() override { return false; }

protected:
    void ReportStatus() override;

private:
    DbReqImpl(const dudo::Ctx &ctx, const utf::string &arrayPath);
};

}  // namespace dudoLayout::rpc
