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
    mHandlers[0] =
        g_signal_connect(gobj(), "acknowledge", G_CALLBACK(&Listener::OnAcknowledge), this);
    mHandlers[1] = g_signal_connect(gobj(), "progress", G_CALLBACK(&Listener::OnProgress), this);
    mHandlers[2] = g_signal_connect(gobj(), "success", G_CALLBACK(&Listener::OnSuccess), this);
    mHandlers[3] = g_signal_connect(gobj(), "failure", G_CALLBACK(&Listener::OnFailure), this);
}

Listener::~Listener()
{
    // The library may hold the listener a little longer than this wrapper.
    for (gulong handler : mHandlers) {
        g_signal_handler_disconnect(gobj(), handler);
    }
}

sigc::connection Listener::ConnectDone(const cui::DoneSlot &slot)
{
    return done.connect(slot);
}

sigc::connection Listener::ConnectAbort(const cui::AbortSlot &slot)
{
    return aborted.connect([slot](bool cancelled, const Error &error) { slot(cancelled, error); });
}

sigc::connection Listener::ConnectProgress(const cui::ProgressSlot &slot)
{
    return progress.connect(slot);
}

bool Listener::Cancel()
{
    return gmorel_listener_cancel(gobj()) != FALSE;
}

bool Listener::CanCancel()
{
    return gmorel_listener_is_cancellable(gobj()) != FALSE;
}

bool Listener::GetResult(Glib::ValueBase &value) const
{
    GValue result = G_VALUE_INIT;
    if (!gmorel_listener_get_result(gobj(), &result)) {
        return false;
    }
    if (G_VALUE_TYPE(&result) == G_TYPE_INVALID) {
        value.reset();
        return true;
    }
    value.init(G_VALUE_TYPE(&result));
    g_value_copy(&result, value.gobj());
    g_value_unset(&result);
    return true;
}

Glib::RefPtr<gmorel::Object> Listener::GetFault() const
{
    return Glib::RefPtr<gmorel::Object>::cast_dynamic(
        Wrap((GObject *)gmorel_listener_get_fault(gobj())));
}

int Listener::GetProgress() const
{
    return gmorel_listener_get_progress(gobj());
}

int Listener::GetState() const
{
    return gmorel_listener_get_state(gobj());
}

bool Listener::IsTask() const
{
    return gmorel_listener_is_task(gobj()) != FALSE;
}

void Listener::OnAcknowledge(GmorelListener *, gpointer self)
{
    static_cast<Listener *>(self)->acknowledged.emit();
}

void Listener::OnProgress(GmorelListener *, gpointer self)
{
    auto *listener = static_cast<Listener *>(self);
    listener->progress.emit(listener->GetProgress(), utf::string());
}

void Listener::OnSuccess(GmorelListener *, gpointer self)
{
    auto *listener = static_cast<Listener *>(self);
    listener->done.emit();
    delete listener;
}

void Listener::OnFailure(GmorelListener *, gpointer self)
{
    auto *listener = static_cast<Listener *>(self);
    Glib::RefPtr<gmorel::Object> fault = listener->GetFault();
    bool cancelled = fault && G_TYPE_CHECK_INSTANCE_TYPE(fault->gobj(),
                                                         TESSEL_TYPE_MOREL_FAULT_REQUEST_CANCELED);
    listener->aborted.emit(cancelled, Error(fault));
    delete listener;
}

}  // namespace gmorel
