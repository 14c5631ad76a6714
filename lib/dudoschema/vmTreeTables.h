// Runs of children of a VM element (/vm/#) and of its VM-process subtree (/vm/#/rux), each
// declared where the VM tree places it among the other children. Every table starts at the
// level of the children it declares and leaves that level's flags as it found them.
#pragma once

#include "dudoSchemaTable.h"

namespace vmtree {

// Children of /vm/#.
extern const DudoSchemaTable kVMState;     // host, cfgPath, status, vmhsBusy, vmstate, ...
extern const DudoSchemaTable kVMDisplay;   // msg, mks, led
extern const DudoSchemaTable kVMPresence;  // present, ruxMounted, ruxDisconnectError
extern const DudoSchemaTable kVMUser;      // user, busyOp, keyLocatorCache

// Children of /vm/#/rux. The configuration pair is declared by its caller in three steps:
// the node cfgState with its val, the VM configuration in val, then kRuxCfgRequest inside
// cfgState, which leaves flags 7 there as the request/value declarer does.
extern const DudoSchemaTable kRuxIdentity;    // vigor ... rawCfgState
extern const DudoSchemaTable kRuxCfgRequest;  // cfgState's requests with their parameters
extern const DudoSchemaTable kRuxExecution;   // execState, ft, remDev, runtimeState
extern const DudoSchemaTable kRuxUSB;         // usbDev, usbDevEvent, usbDevInit, usbCmd
extern const DudoSchemaTable kRuxTools;       // guestTools, upgradeJob, mstat, plm
extern const DudoSchemaTable kRuxProcessIds;  // id, pid
extern const DudoSchemaTable kRuxCommands;    // migrateState, snapshot, replay, testOnly, policy
extern const DudoSchemaTable kRuxJobs;        // backgroundJob, security
extern const DudoSchemaTable kRuxWireless;    // wirelessIcon
extern const DudoSchemaTable kRuxHotplug;     // hotplug
extern const DudoSchemaTable kRuxStream;      // stream

}  // namespace vmtree

namespace vmtree {

// Further children of /vm/#/rux.
extern const DudoSchemaTable kRuxClipboard;         // copypaste, dnd
extern const DudoSchemaTable kRuxSeamwork;          // seamwork
extern const DudoSchemaTable kRuxGuestIntegration;  // ghIntegration

// Further children of /vm/#. The snapshot node is declared twice: kVMSnapshotTree after guest
// with the tree, and kVMSnapshotCmds after kVMPresence with the snapshot commands.
extern const DudoSchemaTable kVMGuest;         // guest
extern const DudoSchemaTable kVMSnapshotTree;  // snapshot with its tree
extern const DudoSchemaTable kVMSnapshotCmds;  // snapshot again, with its commands
extern const DudoSchemaTable kVMManaged;       // mvm, mvmt
// The VM's main command queue, cmd, a child of /vm/#.
extern const DudoSchemaTable kVMCommands;
// The managed-VM template ops of that queue (convertToMVMT to generateCustBundle), which a
// template's own queue (/mvmt/#/cmd) shares.
extern const DudoSchemaTable kTemplateOps;

// /vm and its element template with every child above, in their order; the VM tree's
// declarer places it after /access/.
extern const DudoSchemaTable kVMTree;

}  // namespace vmtree
