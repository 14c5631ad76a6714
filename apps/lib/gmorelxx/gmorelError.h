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

    // The message shown for a fault (NULL: none).
    static utf::string MessageOf(GObject *fault);
    // The error of an operation the server has no counterpart for, made from a new
    // not-supported fault.
    static Error NotSupported();

private:
    Glib::RefPtr<Object> mFault;
};

}  // namespace gmorel
