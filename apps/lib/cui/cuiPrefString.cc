#include "cuiPrefString.h"

#include "cuiGlobal.h"
#include "cuiPrefsRead.h"
#include "cuiScheduler.h"
#include "cuiScramble.h"
#include "dudoLayoutMgr.h"
#include "log.h"
#include "vm_assert.h"

namespace cui {

PrefString::~PrefString()
{
    mValue.wipe();
}

void PrefString::Bind(const dudo::Ctx &ctx, const utf::string &key)
{
    mCtx = ctx;
    mKey = key;
    try {
        mCtx[mKey].Register(sigc::mem_fun(*this, &PrefString::Refresh), true);
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
    Refresh();
}

utf::string PrefString::Get()
{
    return ReadStored();
}

void PrefString::Set(const utf::string &value)
{
    Store(value);
}

void PrefString::Assign(const utf::string &value)
{
    if (value == mValue) {
        return;
    }
    mValue.wipe();
    mValue = value;
    changed.emit();
    Set(value);
}

void PrefString::Refresh()
{
    utf::string value = Get();
    if (value != mValue) {
        mValue.wipe();
        mValue = value;
        changed.emit();
    }
    value.wipe();
}

utf::string PrefString::ReadStored()
{
    try {
        return mCtx[mKey];
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

// The retry repeats exactly this text, so a scrambled text is not scrambled again.
void PrefString::Store(const utf::string &stored)
{
    try {
        dudoLayout::rpc::Req req = GetRpcMgr()->NewReq(mCtx->GetCurrentPath() + "req/#/");
        req.In(mKey) = stored;
        req->mRetrySignal.connect(sigc::bind(sigc::mem_fun(*this, &PrefString::Store), stored));
        req->Invoke();
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

PrefStringObf::~PrefStringObf() = default;

utf::string PrefStringObf::Get()
{
    utf::string stored = ReadStored();
    if (stored.empty()) {
        return stored;
    }
    utf::string plain = UnscrambleString(stored, "");
    if (!plain.empty()) {
        stored.wipe();
        return plain;
    }
    ScheduleCallback(sigc::bind(sigc::mem_fun(*this, &PrefStringObf::Set), stored), 0);
    return stored;
}

void PrefStringObf::Set(const utf::string &value)
{
    utf::string scrambled = ScrambleString(value, "");
    if (scrambled.empty() && !value.empty()) {
        Log("PrefStringObf: no scrambling key; %s keeps its stored value\n", mKey.c_str());
        return;
    }
    Store(scrambled);
}

}  // namespace cui
