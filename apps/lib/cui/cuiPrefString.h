// One string preference bound to one key of a preference tree: it remembers the last value
// seen there, signals when that changes, and writes new values through a preference request.
// The scrambled kind keeps the stored text unreadable without the user's own key. Main
// thread only.
#pragma once

#include <sigc++/sigc++.h>

#include "dudoProxy.h"
#include "utfString.h"

namespace cui {

class PrefString : public sigc::trackable {
public:
    PrefString() = default;
    virtual ~PrefString();
    PrefString(const PrefString &) = delete;
    PrefString &operator=(const PrefString &) = delete;

    // Watches key (and everything below it) in ctx and reads the stored value once.
    void Bind(const dudo::Ctx &ctx, const utf::string &key);
    // The value stored at the key.
    virtual utf::string Get();
    // Writes the value through a preference request; the change shows later as changed.
    virtual void Set(const utf::string &value);

    const utf::string &GetValue() const { return mValue; }
    // A new value: held and signalled at once, then stored through Set.
    void Assign(const utf::string &value);
    // The watch callback: takes the value from Get and emits changed when it differs, so
    // the echo of this object's own write signals nothing.
    void Refresh();

    sigc::signal<void> changed;

protected:
    // The stored text as it is, or the request of exactly that text.
    utf::string ReadStored();
    void Store(const utf::string &stored);

    utf::string mKey;
    utf::string mValue;
    dudo::Ctx mCtx;
};

// Stored scrambled with the user's key ("koru.dat"); GetValue is the plain text.
class PrefStringObf : public PrefString {
public:
    ~PrefStringObf() override;

    // A stored text that does not unscramble (kept in clear by an older version, altered, or
    // scrambled with a key now gone) is returned as it is and stored again scrambled.
    utf::string Get() override;
    // Without a key the scramble is empty: the stored value is then left as it is.
    void Set(const utf::string &value) override;
};

}  // namespace cui
