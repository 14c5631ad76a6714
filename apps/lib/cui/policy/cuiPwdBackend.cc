#include "cuiPwdBackend.h"

#include "cuiText.h"

namespace cui::policy {

namespace {

const char kPolicy[] = "auth/password/passwordPolicy/";
const char kLockout[] = "auth/password/lockout/";

}  // namespace

PwdBackend::PwdBackend(PolicySet *set, const utf::string &path) : Policy(set, path)
{
    PwdBackend::Load();
}

PwdBackend::~PwdBackend() = default;

void PwdBackend::SetPassword()
{
    if (mType != "password") {
        mType = "password";
    }
}

void PwdBackend::SetComplexity(bool on)
{
    mComplexity = on;
    if (!on) {
        mRequireUpperAZ = mRequireLoweraz = mRequire09 = mRequireSymbols = false;
    }
}

void PwdBackend::Load()
{
    if (mCtx["auth/"] != "password") {
        return;
    }
    const utf::string policy = kPolicy;
    const utf::string lockout = kLockout;
    mMinLength = static_cast<unsigned int>(mCtx[policy + "minLength/"]);
    mComplexity = mCtx[policy + "complexity/"];
    mRequireUpperAZ = mCtx[policy + "requireUpperAZ/"];
    mRequireLoweraz = mCtx[policy + "requireLoweraz/"];
    mRequire09 = mCtx[policy + "require09/"];
    mRequireSymbols = mCtx[policy + "requireSymbols/"];
    mLockoutEnabled = mCtx[lockout + "enabled/"];
    mLockoutThreshold = static_cast<unsigned int>(mCtx[lockout + "threshold/"]);
    mLockoutDuration = static_cast<unsigned int>(mCtx[lockout + "duration/"]);
    SetPassword();
}

void PwdBackend::Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix)
{
    if (!IsPassword()) {
        return;
    }
    const utf::string policy = prefix + kPolicy;
    const utf::string lockout = prefix + kLockout;
    cmd.In(prefix + "auth/") = "password";
    cmd.In(policy + "minLength/") = mMinLength;
    cmd.In(policy + "complexity/") = mComplexity;
    cmd.In(policy + "requireUpperAZ/") = mRequireUpperAZ;
    cmd.In(policy + "requireLoweraz/") = mRequireLoweraz;
    cmd.In(policy + "require09/") = mRequire09;
    cmd.In(policy + "requireSymbols/") = mRequireSymbols;
    cmd.In(lockout + "enabled/") = mLockoutEnabled;
    cmd.In(lockout + "threshold/") = mLockoutThreshold;
    cmd.In(lockout + "duration/") = mLockoutDuration;
}

utf::string PwdBackend::GetSummary()
{
    return cui::GetLocalString("@&!*@*@(msg.cui.policy.pwdBackend.summary)User password");
}

}  // namespace cui::policy
