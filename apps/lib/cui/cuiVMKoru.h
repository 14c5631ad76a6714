// The managed-VM aspect of a VM: whether its policies come from a management or policy
// server, and the name synchronisation with that server.
#pragma once

#include <sigc++/sigc++.h>

#include "cuiError.h"

namespace cui {

class KORUServer;

class VMKoru : public sigc::trackable {
public:
    virtual ~VMKoru();

    // "mvmt/policy/policyState/val/header/policyServer/useServer/".
    virtual bool UsesManagementServer() = 0;
    // Sets the VM's current name on the management server.
    virtual void SyncNameWithServer(const AbortSlot &abort, const DoneSlot &done) = 0;
    virtual bool UsesPolicyServer() = 0;
    // Null when the policies come from no server.
    virtual KORUServer *GetPolicyServer() = 0;
    // Attaches the VM to its policy server's connection once that server connects; nothing
    // while no registry of policy servers runs.
    virtual void WatchPolicyServer() {}
};

}  // namespace cui
