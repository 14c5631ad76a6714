// Follows one asynchronous call of the managed-object library and reports how it ended through
// signals. Made just before the call it is passed to; it deletes itself once it has reported,
// so callers keep no pointer to it after that.
#pragma once

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiError.h"
#include "libgmorel.h"
#include "utfString.h"

#include <glibmm/object.h>
#include <glibmm/value.h>
#include <sigc++/sigc++.h>

namespace gmorel {

class Listener : public Glib::Object {
public:
    Listener();
    ~Listener() override;

    // Copies the call's result into value; false when the call gave none.
    bool GetResult(Glib::ValueBase &value) const;
    GmorelListener *gobj() { return (GmorelListener *)Glib::Object::gobj(); }

    sigc::signal<void> acknowledged;
    sigc::signal<void, int, const utf::string &> progress;
    sigc::signal<void> done;
    // Cancelled when the server reports the request cancelled.
    sigc::signal<void, bool, const cui::Error &> aborted;

private:
    static void OnSuccess(GmorelListener *, gpointer self);
    static void OnFailure(GmorelListener *, gpointer self);

    gulong mSuccessHandler = 0;
    gulong mFailureHandler = 0;
};

}  // namespace gmorel
