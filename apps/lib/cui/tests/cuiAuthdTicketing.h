// Tickets for the class-code tests, asked of the daemon that Cnx_SetAuthdPath names: a VM
// connect as a user whom the daemon answers with "630 Ticket ticket,host,port" (the stand-in's
// --ticket option). The ticket's daemon is then reached over TCP with the ticket as user name
// and password, as the server's own would be.
#pragma once

#include <string>

#include "cnx.h"
#include "cnxInt.h"
#include "cuiVMTicketing.h"

namespace cui {
namespace test {

class AuthdTicketing : public VMTicketing {
public:
    AuthdTicketing(const std::string &user, const std::string &password, const std::string &cfgPath)
        : mUser(user), mPassword(password), mCfgPath(cfgPath)
    {
    }

    // The certificate thumbprint the tickets carry (none by default).
    void SetThumbprint(const std::string &thumbprint) { mThumbprint = thumbprint; }
    // Replaces the ticket's host, for tickets whose host does not fit.
    void SetHost(const std::string &host) { mHost = host; }
    // Forbids or allows ticket requests, as the server's "disabledMethod" would.
    void SetAllowed(bool allowed) { SetEnabled(allowed); }
    int acquired = 0;

    void Acquire(int kind, AcquireSlot done, AbortSlot abort) override
    {
        acquired++;
        std::string ticket, host, error;
        int port = 0;
        if (kind != TICKET_CONSOLE || !Ask(&ticket, &host, &port, &error)) {
            abort(false, Error(error.empty() ? "No ticket" : error.c_str()));
            return;
        }
        VMTicket result;
        result.host = (mHost.empty() ? host : mHost).c_str();
        result.port = port;
        result.userName = ticket.c_str();
        EncryptedPassword_Set(ticket.c_str(), ticket.size() + 1, &result.password);
        result.thumbprint = mThumbprint.c_str();
        done(result, utf::string(mCfgPath.c_str()));
    }

private:
    bool Ask(std::string *ticket, std::string *host, int *port, std::string *error)
    {
        CnxAuthParams *params = CnxUtil_NewAuthParams(NULL, 0, mUser.c_str(), mPassword.c_str(),
                                                      mCfgPath.c_str(), "remoteDevice");
        CnxConnection *conn = Cnx_NewConnection();
        bool ok = params != NULL && CnxAuthdConnect(params, conn) &&
                  CnxAuthdProtoAuthenticate(params, conn) && CnxAuthdProtoConnect(params, conn) &&
                  conn->hasTicket;
        if (ok) {
            *ticket = conn->ticket.ticket;
            *host = conn->ticket.host;
            *port = conn->ticket.port;
        } else if (Cnx_GetErrorText(conn) != NULL) {
            *error = Cnx_GetErrorText(conn);
        }
        Cnx_FreeConnection(conn);
        CnxUtil_FreeAuthParams(params);
        return ok;
    }

    std::string mUser, mPassword, mCfgPath, mThumbprint, mHost;
};

}  // namespace test
}  // namespace cui
