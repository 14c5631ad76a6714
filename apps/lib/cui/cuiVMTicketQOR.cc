// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiVMTicketQOR.h"

#include <algorithm>
#include <vector>

#include "cuiText.h"
#include "gmorelListener.h"
#include "gmorelProperty.h"
#include "libgmorel.h"
#include "log.h"

namespace cui {

namespace {

const char kNoTicket[] = "@&!*@*@(msg.cui.noTicketWasReturned)No ticket was returned";
const char kUnknownKind[] = "@&!*@*@(msg.cui.VMTicketingQOR.unknownKind)Unknown ticket kind %d";
const char kDisabledName[] = "AcquireMksTicket";
const int kDefaultPort = 902;

// Product lines whose early versions need the pause before a queued request: versions from
// the first (inclusive, "" for any) to the second (exclusive).
const struct {
    const char *productLine;
    const char *from;
    const char *below;
} kDelayedServers[] = {
    {"tarn", "3.5", "4.0"},
    {"embeddedTarn", "3.5", "4.0"},
    {"zorv", "", "4.0"},
};

GObject *Raw(const Glib::RefPtr<Glib::Object> &object)
{
    return object ? object->gobj() : nullptr;
}

}  // namespace

VMTicketingQOR::VMTicketingQOR(const Glib::RefPtr<Glib::Object> &remoteVM, const ServerKey &key)
    : mVM(remoteVM), mKey(key)
{
    // The server kind is read once; a VM without a session reads as an unknown server.
    GObject *session = (GObject *)gmorel_managed_object_get_session(Raw(mVM));
    SetDelayQueued(NeedsQueueDelay(GetProductLineId(session), GetVersion(session)));
    if (session != nullptr) {
        g_object_unref(session);
    }
    gmorel::WatchProperty(mVM, "disabledMethod",
                          sigc::mem_fun(*this, &VMTicketingQOR::OnDisabledMethodChanged));
}

VMTicketingQOR::~VMTicketingQOR() = default;

bool VMTicketingQOR::NeedsQueueDelay(const utf::string &productLine, const utf::string &version)
{
    if (productLine.empty() || version.empty()) {
        return true;
    }
    for (const auto &server : kDelayedServers) {
        if (productLine == server.productLine && version >= utf::string(server.from) &&
            version < utf::string(server.below)) {
            return true;
        }
    }
    return false;
}

utf::string VMTicketingQOR::GetProductLineId(GObject *session)
{
    return gmorel::GetAboutText(session, "productLineId");
}

utf::string VMTicketingQOR::GetVersion(GObject *session)
{
    return gmorel::GetAboutText(session, "version");
}

// An empty list counts as forbidden.
void VMTicketingQOR::OnDisabledMethodChanged()
{
    std::vector<utf::string> disabled = gmorel::GetTextsProperty(Raw(mVM), "disabledMethod");
    SetEnabled(!disabled.empty() && std::find(disabled.begin(), disabled.end(),
                                              utf::string(kDisabledName)) == disabled.end());
}

void VMTicketingQOR::Acquire(int kind, AcquireSlot done, AbortSlot abort)
{
    if (kind != TICKET_CONSOLE) {
        abort(false, Error(Format(GetLocalString(kUnknownKind).c_str(), kind)));
        return;
    }
    // Not bound to this object: a request in flight still ends once after it has gone.
    auto *listener = new gmorel::Listener();
    listener->done.connect(
        sigc::bind(sigc::ptr_fun(&VMTicketingQOR::OnMKSTicket), listener, mKey.mHost, done, abort));
    listener->ConnectAbort(abort);
    tessel_qor_virtual_machine_acquire_mks_ticket(Raw(mVM), listener->gobj());
}

// The ticket text is the console's user name and password: it is never logged.
void VMTicketingQOR::OnMKSTicket(gmorel::Listener *listener, const utf::string &fallbackHost,
                                 const AcquireSlot &done, const AbortSlot &abort)
{
    Glib::ValueBase result;
    GObject *object = nullptr;
    if (listener->GetResult(result) && G_VALUE_HOLDS_OBJECT(result.gobj())) {
        object = (GObject *)g_value_get_object(result.gobj());
    }
    if (object == nullptr ||
        !G_TYPE_CHECK_INSTANCE_TYPE(object, tessel_qor_virtual_machine_mks_ticket_get_type())) {
        abort(false, Error(GetLocalString(kNoTicket)));
        return;
    }
    const utf::string cfgFile = gmorel::GetStringProperty(object, "cfgFile");
    const utf::string host = gmorel::GetStringProperty(object, "host");
    const int port = gmorel::GetIntProperty(object, "port");
    const utf::string text = gmorel::GetStringProperty(object, "ticket");

    VMTicket ticket;
    ticket.host = host.empty() ? fallbackHost : host;
    ticket.remote = ticket.host != "localhost";
    ticket.port = port < 1 ? kDefaultPort : port;
    ticket.userName = text;
    ticket.thumbprint = gmorel::GetStringProperty(object, "sslThumbprint");
    if (!EncryptedPassword_Set(text.c_str(), text.bytes() + 1, &ticket.password)) {
        Warning("VMTicketingQOR: the ticket could not be stored\n");
        abort(false, Error(GetLocalString(kNoTicket)));
        return;
    }
    done(ticket, cfgFile);
}

}  // namespace cui
