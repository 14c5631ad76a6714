#include "cuiSuppressible.h"

#include "cuiGlobal.h"
#include "dudoError.h"

namespace cui {

namespace {

const char kHints[] = "/user/hintsState/val/";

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

void Suppressible::Suppress(const AbortSlot &abort, const DoneSlot &)
{
    CallAbort(abort, false, dudo::Error(DUDO_E_FAIL));
}

}  // namespace cui
