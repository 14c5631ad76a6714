#include "cuiLocalHost.h"

#include "cuiGlobal.h"

namespace cui {

LocalHost::LocalHost(const Params *params) : Host(params), mCtx(NewCtx())
{
    mCtx->SetCurrentPath("/host2/#_client/");
}

LocalHost::~LocalHost()
{
    EmitDestroyed();
    mCtx = dudo::Ctx();
}

}  // namespace cui
