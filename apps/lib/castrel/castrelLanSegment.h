// LAN segment handles (type 5): a private network of a team, stored as one "Network" group of
// the team file. The team owns the segment handles; a segment keeps its identity ("PVN") as
// 16 bytes.
#pragma once

#include <libxml/tree.h>

#include "castrelHandles.h"
#include "uuid.h"

// Segment properties.
#define NETWORK_BANDWIDTH 700  // kilobits per second, -1 for unlimited
#define NETWORK_PERCENT_PACKET_LOSS_SIMULATED 701
#define NETWORK_NAME 702
#define NETWORK_ID 703

struct CastrelLANSegment {
    CastrelHandleState *team;  // not referenced: the team deletes its segments when it goes
    uint8 segmentId[UUID_SIZE];
};

// Gives type 5 its operations; called when the handle types are set up.
void CastrelVNet_InitHandleType(void);

// A handle for the new, empty networkGroup the caller has just added: writes a random "PVN"
// and the client metadata. The caller keeps the handle's one reference.
QuibError CastrelVNet_Create(CastrelHandleState *teamRecord, xmlNodePtr networkGroup,
                             QuibHandle *outHandle);
// A handle for a "Network" group read from the team file.
QuibError CastrelVNet_Open(CastrelHandleState *teamRecord, xmlNodePtr networkGroup,
                           QuibHandle *outHandle);
// Continues the save of a segment's working copy: every running member of the team gets the
// new LAN state, and the save goes on when that job completes.
QuibError CastrelVNet_UpdateRUX(CastrelHandleState *record);
void CastrelVNetFreeState(void *typeState);
