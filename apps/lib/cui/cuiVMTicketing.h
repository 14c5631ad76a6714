// Console tickets of a VM on a remote server.
#pragma once

#include <sigc++/sigc++.h>

#include "cuiError.h"
#include "cuiScheduler.h"
#include "encryptedPassword.h"
#include "utfString.h"

namespace cui {

// What a ticket connects with: the server's daemon, the ticket as user name and as password
// (kept encrypted) and the thumbprint of the server's certificate (empty when unknown).
struct VMTicket {
    VMTicket() { EncryptedPassword_Init(&password); }
    VMTicket(const VMTicket &) = delete;
    VMTicket &operator=(const VMTicket &) = delete;
    ~VMTicket() { EncryptedPassword_Free(&password); }

    utf::string host;
    int port = 902;
    utf::string userName;
    EncryptedPassword password;
    utf::string thumbprint;
};

class VMTicketing : public sigc::trackable {
public:
    enum { TICKET_CONSOLE = 1 };
    // How a console ticket request waits: not at all, until requests are allowed, or for a
    // short timer first.
    enum QueueMode { NO_QUEUE = 0, QUEUE = 1, QUEUE_WITH_TIMEOUT = 2 };
    static constexpr unsigned int kQueueTimeoutMs = 500;
    // The ticket and the VM's configuration path on the server.
    using AcquireSlot = sigc::slot<void, const VMTicket &, const utf::string &>;

    virtual ~VMTicketing() { mQueueTimer.disconnect(); }

    // Exactly one of done and abort is called.
    virtual void Acquire(int kind, AcquireSlot done, AbortSlot abort) = 0;

    // A console ticket. Requests are always allowed here, so the first two modes ask at once;
    // a timed request asks after kQueueTimeoutMs and replaces the timer of an earlier one,
    // whose request then runs with it. Exactly one of done and abort is called per request.
    void AcquireMKSTicket(int mode, AcquireSlot done, AbortSlot abort)
    {
        if (mode != QUEUE_WITH_TIMEOUT) {
            Acquire(TICKET_CONSOLE, done, abort);
            return;
        }
        mQueueTimer.disconnect();
        mQueuedWithTimeout.connect(sigc::bind(sigc::mem_fun(*this, &VMTicketing::Acquire),
                                              int(TICKET_CONSOLE), done, abort));
        mQueueTimer =
            ScheduleCallback(sigc::mem_fun(*this, &VMTicketing::OnQueueTimeout), kQueueTimeoutMs);
    }

private:
    void OnQueueTimeout()
    {
        sigc::signal<void> queued = mQueuedWithTimeout;
        mQueuedWithTimeout = sigc::signal<void>();
        queued.emit();
    }

    sigc::signal<void> mQueuedWithTimeout;
    sigc::connection mQueueTimer;
};

}  // namespace cui
