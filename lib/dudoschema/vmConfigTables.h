// The groups of a VM's configuration subtree, declared in this order by the configuration
// declarer after its general settings. Each table starts with its groups' top nodes.
#pragma once

#include "dudoSchemaTable.h"

namespace vmconfig {

extern const DudoSchemaTable kGuestIsolation;  // guestIsolation
// opt, priority, tools, powerType, undopoint, managedUpdate, sharedFolder, printers, vnc, ...
extern const DudoSchemaTable kOptions;
extern const DudoSchemaTable kDevices;  // dev
// policy, the data-file keys, applianceView, replay, ft, seamwork, ..., snapshot, xpMode
extern const DudoSchemaTable kManaged;

}  // namespace vmconfig
