// Console tickets of a VM on a remote server.
#pragma once

#include <sigc++/sigc++.h>

#include "cuiError.h"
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
    // The ticket and the VM's configuration path on the server.
    using AcquireSlot = sigc::slot<void, const VMTicket &, const utf::string &>;

    virtual ~VMTicketing() = default;

    // Exactly one of done and abort is called.
    virtual void Acquire(int kind, AcquireSlot done, AbortSlot abort) = 0;
};

}  // namespace cui
