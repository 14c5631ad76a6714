#include "gmorelListener.h"

#include <glibmm/init.h>

namespace gmorel {

// The wrapper's bookkeeping needs glibmm set up (once; later calls do nothing).
static GObject *NewListener()
{
    Glib::init();
    return (GObject *)gmorel_listener_new();
}

Listener::Listener() : Glib::Object(NewListener())
{
    mSuccessHandler = g_signal_connect(gobj(), "success", G_CALLBACK(&Listener::OnSuccess), this);
    mFailureHandler = g_signal_connect(gobj(), "failure", G_CALLBACK(&Listener::OnFailure), this);
}

Listener::~Listener()
{
    // The library may hold the listener a little longer than this wrapper.
    g_signal_handler_disconnect(gobj(), mSuccessHandler);
    g_signal_handler_disconnect(gobj(), mFailureHandler);
}

bool Listener::GetResult(Glib::ValueBase &value) const
{
    GValue result = G_VALUE_INIT;
    if (!gmorel_listener_get_result((GmorelListener *)Glib::Object::gobj(), &result)) {
        return false;
    }
    value.init(G_VALUE_TYPE(&result));
    g_value_copy(&result, value.gobj());
    g_value_unset(&result);
    return true;
}

void Listener::OnSuccess(GmorelListener *, gpointer self)
{
    auto *listener = static_cast<Listener *>(self);
    listener->done.emit();
    delete listener;
}

void Listener::OnFailure(GmorelListener *raw, gpointer self)
{
    auto *listener = static_cast<Listener *>(self);
    GmorelFault *fault = gmorel_listener_get_fault(raw);
    bool cancelled = fault != nullptr &&
                     G_TYPE_CHECK_INSTANCE_TYPE(fault, TESSEL_TYPE_MOREL_FAULT_REQUEST_CANCELED);
    const char *message = fault != nullptr ? gmorel_fault_get_message(fault) : "";
    listener->aborted.emit(cancelled,
                           cui::Error(*message != '\0' ? message : "An unexplained error occured"));
    delete listener;
}

}  // namespace gmorel
