// The error made from a fault of the managed-object library, with a message for the user.
#pragma once

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiError.h"
#include "gmorelObject.h"
#include "utfString.h"

namespace gmorel {

class Error : public cui::Error {
public:
    // fault may be empty.
    explicit Error(const Glib::RefPtr<Object> &fault);
    Error(const Error &other) = default;
    ~Error() override;

    Glib::RefPtr<Object> GetFault() const { return mFault; }

    // The error of a call the server does not offer: a new not-supported fault.
    static Error NotSupported();
    // The message shown for a fault (NULL: none).
    static utf::string MessageOf(GObject *fault);

private:
    Glib::RefPtr<Object> mFault;
};

// Calls abort at once with cancelled false and Error::NotSupported(), unless it is empty or
// blocked: the answer of an operation that has no server counterpart.
void AbortNotSupported(const cui::AbortSlot &abort);

}  // namespace gmorel
