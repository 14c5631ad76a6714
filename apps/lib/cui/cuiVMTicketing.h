// Console tickets of a VM on a remote server.
#pragma once

#include <sigc++/sigc++.h>

#include <list>
#include <map>

#include "cuiError.h"
#include "cuiScheduler.h"
#include "encryptedPassword.h"
#include "utfString.h"
#include "vm_basic_types.h"

namespace cui {

// What a ticket connects with: the server's daemon, the ticket as user name and as password
// (kept encrypted) and the thumbprint of the server's certificate (empty when unknown).
// remote is false for a daemon on this machine ("localhost").
struct VMTicket {
    VMTicket() { EncryptedPassword_Init(&password); }
    VMTicket(const VMTicket &) = delete;
    VMTicket &operator=(const VMTicket &) = delete;
    ~VMTicket() { EncryptedPassword_Free(&password); }

    bool remote = true;
    utf::string host;
    int port = 902;
    utf::string userName;
    EncryptedPassword password;
    utf::string thumbprint;
};

// Hands out console tickets. Requests may be forbidden for a while (SetEnabled); a request
// then fails, waits until they are allowed, or waits for a short timer, as its queue mode
// says. Every request completes exactly once: the ones still waiting when the object goes
// abort cancelled.
class VMTicketing : public sigc::trackable {
public:
    enum { TICKET_CONSOLE = 1 };
    // How a console ticket request waits: not at all, until requests are allowed, or for a
    // short timer first.
    enum QueueMode { NO_QUEUE = 0, QUEUE = 1, QUEUE_WITH_TIMEOUT = 2 };
    static constexpr unsigned int kQueueTimeoutMs = 500;
    // How long a released QUEUE request waits on servers that need it (SetDelayQueued).
    static constexpr unsigned int kQueueDelayMs = 2000;
    // The ticket and the VM's configuration path on the server.
    using AcquireSlot = sigc::slot<void, const VMTicket &, const utf::string &>;

    virtual ~VMTicketing();

    // Asks for a ticket of kind now, whether requests are allowed or not. Exactly one of done
    // and abort is called.
    virtual void Acquire(int kind, AcquireSlot done, AbortSlot abort) = 0;

    virtual bool CanAcquireMKSTicket() { return mEnabled; }
    // A console ticket, in one of the queue modes. A timed request waits kQueueTimeoutMs and
    // replaces the timer of an earlier one, which then shares its fate.
    virtual void AcquireMKSTicket(int mode, AcquireSlot done, AbortSlot abort);

    sigc::signal<void> canAcquireMKSTicketChanged;

protected:
    // Allowing requests releases every waiting one; changes emit canAcquireMKSTicketChanged.
    void SetEnabled(bool enabled);
    // Whether released QUEUE requests wait kQueueDelayMs more; set once, before any request.
    void SetDelayQueued(bool delay) { mDelayQueued = delay; }

private:
    struct Request {
        AcquireSlot done;
        AbortSlot abort;
        sigc::connection delay;  // a released QUEUE request's kQueueDelayMs timer
    };
    using Requests = std::list<Request>;

    void Release(Request request);
    void OnDelayOver(uint64 id);
    void DoAcquireMKSTicket(const AcquireSlot &done, const AbortSlot &abort);
    void OnQueueTimeout();

    bool mEnabled = true;
    bool mDelayQueued = false;
    bool mClosing = false;
    Requests mQueued;                    // QUEUE requests waiting for permission
    Requests mQueuedWithTimeout;         // QUEUE_WITH_TIMEOUT requests waiting for the timer
    std::map<uint64, Request> mDelayed;  // released QUEUE requests waiting kQueueDelayMs
    uint64 mNextDelayed = 0;
    sigc::connection mQueueTimer;
};

}  // namespace cui
