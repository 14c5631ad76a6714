#include "cuiPolicyState.h"

#include "policyState.h"

namespace cui::policy {

namespace {

const char kBase[] = "mvm/policyState/val/";

}  // namespace

PolicyState::PolicyState(const dudo::Ctx &vmCtx, const utf::string &vmPath)
    : mCtx(vmCtx->Clone(9)), mVMPath(vmPath)
{
    mCtx->SetCurrentPath(mVMPath);
    const utf::string base = mVMPath + kBase;
    if (Policy_CreateState(mCtx.GetDudoCtx(), base.c_str(), nullptr, &mEngine) !=
        POLICY_ERROR_NONE) {
        mEngine = nullptr;
        throw dudo::Error(-1);
    }
}

PolicyState::~PolicyState()
{
    if (mEngine) {
        Policy_DestroyState(mEngine);
    }
}

}  // namespace cui::policy
