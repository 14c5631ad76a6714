// The inventory of the VMs registered on one remote server.
#pragma once

#include "libgmorel.h"

namespace cui {
class Cnx;
}

namespace cui::inventory {

class RegisteredInventory {
public:
    // Neither the connection nor the session is owned.
    RegisteredInventory(Cnx *cnx, GmorelSession *session) : mSession(session), mCnx(cnx) {}
    virtual ~RegisteredInventory() = default;

    Cnx *GetCnx() const { return mCnx; }

private:
    [[maybe_unused]] GmorelSession *mSession;
    Cnx *mCnx;
};

}  // namespace cui::inventory
