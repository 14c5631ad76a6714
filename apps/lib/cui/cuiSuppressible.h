// A hint the user may silence: its key names an entry of the user's hint list
// ("/user/hintsState/val/hint/#/"), which the host services keep in the preferences file.
#pragma once

#include "cuiError.h"
#include "dudoProxy.h"
#include "utfString.h"

namespace cui {

class Suppressible {
public:
    explicit Suppressible(const utf::string &key);
    virtual ~Suppressible();

    const utf::string &GetKey() const { return mKey; }
    void SetKey(const utf::string &key) { mKey = key; }
    bool IsSuppressible() const { return !mKey.empty(); }
    // False for an empty key; true when every hint is hidden (unless ignoreHideAll), or when
    // the key's entry is disabled.
    bool IsSuppressed(bool ignoreHideAll);
    // Asks the host services to disable the key's entry, making it when missing. cancelled
    // is true for an operation cancelled (-48), also when the request cannot be built.
    void Suppress(const AbortSlot &abort, const DoneSlot &done);

private:
    utf::string mKey;
    dudo::Ctx mHintCtx;
};

}  // namespace cui
