// A hint the user may silence: its key names an entry of the user's hint list
// ("/user/hintsState/val/hint/#/"), which the host services keep in the preferences file.
// Nothing is cached: every query reads the list again.
#pragma once

#include "cuiError.h"
#include "utfString.h"

namespace cui {

class Suppressible {
public:
    // The user's hint state: the list below "val/", its requests below "req/#/".
    static const utf::string kHintsRoot;

    explicit Suppressible(const utf::string &key);
    virtual ~Suppressible();

    const utf::string &GetKey() const { return mKey; }
    void SetKey(const utf::string &key) { mKey = key; }
    bool IsSuppressible() const { return !mKey.empty(); }
    // The absolute path (ending in "/") of the first entry whose id is exactly the key; empty
    // when there is none. Read errors reach the caller as dudo::Error.
    utf::string FindHint() const;
    // Whether the hint is to be left out: false for an empty key (nothing is read); true when
    // every hint is hidden (unless ignoreHideAll), or when the key's entry is disabled.
    bool IsHintEnabled(bool ignoreHideAll) const;
    // Asks the host services to disable the key's entry, adding one when there is none.
    // cancelled is true for an operation cancelled (-48), also when the request cannot be
    // built.
    void Suppress(const AbortSlot &abort, const DoneSlot &done);

private:
    utf::string mKey;
};

}  // namespace cui
