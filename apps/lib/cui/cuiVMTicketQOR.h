// Console tickets of a VM on a remote server: the server's "acquireMksTicket" task. Requests
// are allowed while the VM's "disabledMethod" list is not empty and does not name
// "AcquireMksTicket". On the server kinds that need it, released queued requests wait a
// further two seconds.
#pragma once

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiServerKey.h"
#include "cuiVMTicketing.h"
#include "utfString.h"

#include <glibmm/object.h>

namespace gmorel {
class Listener;
}

namespace cui {

class VMTicketingQOR : public VMTicketing {
public:
    // remoteVM: the VM's managed object, held for the back-end's life; key: the connection's,
    // whose host stands in for a ticket without one.
    VMTicketingQOR(const Glib::RefPtr<Glib::Object> &remoteVM, const ServerKey &key);
    ~VMTicketingQOR() override;

    // Whether queued requests of a server with this product line and version wait the extra
    // delay: when either is empty, and for the early versions of some product lines. The
    // versions compare as texts.
    static bool NeedsQueueDelay(const utf::string &productLine, const utf::string &version);

    void Acquire(int kind, AcquireSlot done, AbortSlot abort) override;

private:
    void OnDisabledMethodChanged();
    // fallbackHost: the host of a ticket that names none.
    static void OnMKSTicket(gmorel::Listener *listener, const utf::string &fallbackHost,
                            const AcquireSlot &done, const AbortSlot &abort);
    static utf::string GetProductLineId(GObject *session);
    static utf::string GetVersion(GObject *session);

    Glib::RefPtr<Glib::Object> mVM;
    ServerKey mKey;
};

}  // namespace cui
