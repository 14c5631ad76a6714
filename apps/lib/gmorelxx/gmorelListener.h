// Follows one asynchronous call of the managed-object library and reports how it ended through
// signals and the cui::Listener face. Made just before the call it is passed to; it deletes
// itself once it has reported, so callers keep no pointer to it after that.
#pragma once

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiListener.h"
#include "gmorelError.h"
#include "gmorelObject.h"
#include "libgmorel.h"
#include "utfString.h"

#include <glibmm/object.h>
#include <glibmm/value.h>
#include <sigc++/sigc++.h>

namespace gmorel {

class Listener : public Glib::Object, public cui::Listener {
public:
    Listener();
    ~Listener() override;

    sigc::connection ConnectDone(const cui::DoneSlot &slot) override;
    sigc::connection ConnectAbort(const cui::AbortSlot &slot) override;
    sigc::connection ConnectProgress(const cui::ProgressSlot &slot) override;
    bool Cancel() override;
    bool CanCancel() override;

    // Copies the call's result into value (reset when the result has no type); false when
    // the call gave none.
    bool GetResult(Glib::ValueBase &value) const;
    // The failure's fault; empty when there is none.
    Glib::RefPtr<gmorel::Object> GetFault() const;
    int GetProgress() const;
    int GetState() const;
    bool IsTask() const;
    GmorelListener *gobj() { return (GmorelListener *)Glib::Object::gobj(); }
    GmorelListener *gobj() const { return (GmorelListener *)Glib::Object::gobj(); }
    GmorelListener *gobj_copy() { return (GmorelListener *)g_object_ref(Glib::Object::gobj()); }

    sigc::signal<void> acknowledged;
    // Percent done; the text is always empty.
    sigc::signal<void, int, const utf::string &> progress;
    sigc::signal<void> done;
    // Cancelled when the server reports the request cancelled.
    sigc::signal<void, bool, const Error &> aborted;

private:
    static void OnAcknowledge(GmorelListener *, gpointer self);
    static void OnProgress(GmorelListener *, gpointer self);
    static void OnSuccess(GmorelListener *, gpointer self);
    static void OnFailure(GmorelListener *, gpointer self);

    gulong mHandlers[4] = {};
};

}  // namespace gmorel
