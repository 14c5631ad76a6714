#include "cuiPolicy.h"

#include "cuiGlobal.h"

namespace cui::policy {

Policy::Policy(PolicySet *set, const utf::string &path)
    : mSet(set), mCtx(cui::NewCtx()), mPath(path)
{
    mCtx->SetCurrentPath(mPath);
}

Policy::~Policy() = default;

void Policy::SaveConfigState(dudoLayout::rpc::Req &, const utf::string &) {}

}  // namespace cui::policy
