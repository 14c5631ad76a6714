// The declarers of the shared schema subtrees. Each declares its nodes below the state's
// current path with the flags of the current level, and returns with the path and the depth
// it was given unless a declaration failed; see dudoSchemaTable.h.
#pragma once

#include "dudoSchemaDecl.h"

// A command element of a cmd/## list: cancel, user, allowCancel and status. Leaves flags 1
// stored at its level.
void DudoSchema_DeclareCmdStatus(DudoSchemaDeclState *state);
// A request or job element: allowCancel, status, answer, cancel.
void DudoSchema_DeclareCmdProgress(DudoSchemaDeclState *state);
// req and new beside the caller's val; leaves flags 7 stored at its level.
void DudoSchema_DeclareReqVal(DudoSchemaDeclState *state);
// A message list: event/#.
void DudoSchema_DeclareEvent(DudoSchemaDeclState *state);
// One message; leaves flags 7 stored at its level.
void DudoSchema_DeclareEventFields(DudoSchemaDeclState *state);

// Resource statistics of a host and of one VM; both may be declared at one path.
void DudoSchema_DeclareHostStats(DudoSchemaDeclState *state);
void DudoSchema_DeclareVMStats(DudoSchemaDeclState *state);

// Device data below a VM process's device-data node.
void DudoSchema_DeclareEmptyDeviceData(DudoSchemaDeclState *state);
void DudoSchema_DeclarePowerPolicies(DudoSchemaDeclState *state);
void DudoSchema_DeclareHotButton(DudoSchemaDeclState *state);

// The status of a long operation with its list of error messages.
void DudoSchema_DeclareStatusMsgList(DudoSchemaDeclState *state);

// A VM's MKS subtree, with the view, windows and commands below; each of these leaves the
// flags of its start level as it found them.
void DudoSchema_DeclareMKS(DudoSchemaDeclState *state);
void DudoSchema_DeclareMKSView(DudoSchemaDeclState *state);
void DudoSchema_DeclareMKSWindow(DudoSchemaDeclState *state);
void DudoSchema_DeclareMKSCmds(DudoSchemaDeclState *state);
// The four remote-display settings, below a node vnc that the caller declared.
void DudoSchema_DeclareVNC(DudoSchemaDeclState *state);

// Subtrees of the host-services tree. The settings, limits, information, device and
// configuration declarers change no flags; the command lists give flags 7 below cmd.
void DudoSchema_DeclareHostSettings(DudoSchemaDeclState *state);
void DudoSchema_DeclareCfgLimits(DudoSchemaDeclState *state);
void DudoSchema_DeclareHostInfo(DudoSchemaDeclState *state);
// One host device, at an element of the device array.
void DudoSchema_DeclareHostDevice(DudoSchemaDeclState *state);
void DudoSchema_DeclareFileUtil(DudoSchemaDeclState *state);
void DudoSchema_DeclareCdromUtil(DudoSchemaDeclState *state);
void DudoSchema_DeclareAccessUtil(DudoSchemaDeclState *state);
void DudoSchema_DeclarePrinterUtil(DudoSchemaDeclState *state);
void DudoSchema_DeclareHostVMs(DudoSchemaDeclState *state);
void DudoSchema_DeclareHostConfig(DudoSchemaDeclState *state);

// Managed-VM subtrees. None of these stores flags: every node carries the caller's flags.
// A template's configuration, with its package records at pkg/#.
void DudoSchema_DeclareMvmtConfig(DudoSchemaDeclState *state);
void DudoSchema_DeclarePackage(DudoSchemaDeclState *state);
// The pieces of the policy sets.
void DudoSchema_DeclarePolicyHeader(DudoSchemaDeclState *state);
void DudoSchema_DeclarePolicyServer(DudoSchemaDeclState *state);
void DudoSchema_DeclarePkgSettings(DudoSchemaDeclState *state);
void DudoSchema_DeclareResourceSignatures(DudoSchemaDeclState *state);
// Network quarantine: zone descriptions, one rule set, and the default and per-zone rule sets.
void DudoSchema_DeclareQuarantineZones(DudoSchemaDeclState *state);
void DudoSchema_DeclareZoneFilter(DudoSchemaDeclState *state);
void DudoSchema_DeclareZoneList(DudoSchemaDeclState *state);
// The alternatives of an auth one-of that the caller has declared and descended into.
void DudoSchema_DeclareAuthMethod(DudoSchemaDeclState *state);
void DudoSchema_DeclareScript(DudoSchemaDeclState *state);
// The open hot fixes (/hotfix) and the metadata of one hot fix.
void DudoSchema_DeclareHotfix(DudoSchemaDeclState *state);
void DudoSchema_DeclareHotfixMetadata(DudoSchemaDeclState *state);
void DudoSchema_DeclareHostPolicySet(DudoSchemaDeclState *state);
void DudoSchema_DeclarePolicySet(DudoSchemaDeclState *state);
void DudoSchema_DeclareInstanceMetadata(DudoSchemaDeclState *state);
// policyState/val, serverPolicyState and hostPolicyState.
void DudoSchema_DeclarePolicyState(DudoSchemaDeclState *state);
// A managed-VM template as a command's input.
void DudoSchema_DeclareMvmt(DudoSchemaDeclState *state);
// The managed-VM templates (/mvmt): each template's state, its files' mirror and its commands.
void DudoSchema_DeclareMvmtTree(DudoSchemaDeclState *state);
// The instance policies (/instance).
void DudoSchema_DeclareInstancePolicy(DudoSchemaDeclState *state);
// The managed-VM and virtual-network command lists of the host (cmd/##).
void DudoSchema_DeclareKoruUtil(DudoSchemaDeclState *state);
void DudoSchema_DeclareZirizUtil(DudoSchemaDeclState *state);

// Host setup at /host2/#/setup.
void DudoSchema_DeclareHostSetup(DudoSchemaDeclState *state);
// The virtual-network state (zirizState) of a host element, and the host's network interfaces
// (nic/#) in its val.
void DudoSchema_DeclareZirizState(DudoSchemaDeclState *state);
void DudoSchema_DeclareNetState(DudoSchemaDeclState *state);
// A user's preferences (mks, vmui, support); none of these stores flags.
void DudoSchema_DeclareUserPrefs(DudoSchemaDeclState *state);
// Inside a toolbar node: its position, and its list of items.
void DudoSchema_DeclareToolbarPosition(DudoSchemaDeclState *state);
void DudoSchema_DeclareToolbarItems(DudoSchemaDeclState *state);
// The current and opened objects of one UI mode.
void DudoSchema_DeclareObjectHistory(DudoSchemaDeclState *state);
// The user's tree, /user.
void DudoSchema_DeclareUserState(DudoSchemaDeclState *state);

// Fragments of the VM tree, each declared at several places; none stores flags.
// Fault-tolerance pairing: the primary, the secondaries and the pair's uuid.
void DudoSchema_DeclareFTConfig(DudoSchemaDeclState *state);
// The configuration as verbatim key and value texts, all/#.
void DudoSchema_DeclareRawConfig(DudoSchemaDeclState *state);
// The template and session identity among the inputs of a managed-VM policy command.
void DudoSchema_DeclarePolicyCmdIn(DudoSchemaDeclState *state);
// The description of one USB device, as leaves at the current level.
void DudoSchema_DeclareUSBDevice(DudoSchemaDeclState *state);
// On a fork command's in: the clones to make and whether removable devices are disconnected.
void DudoSchema_DeclareClones(DudoSchemaDeclState *state);
// A VM's snapshot command list (cmd/##) and its stunned indicator. The command level keeps
// flags 7 and the status part flags 1; stunned has the caller's flags.
void DudoSchema_DeclareSnapshotCmds(DudoSchemaDeclState *state);
// A VM's migration commands, the migration under way and the last one's outcome; the command
// level keeps flags 7 and both status parts flags 1.
void DudoSchema_DeclareMigrate(DudoSchemaDeclState *state);

// A VM's configuration, below the graft point the caller stands on; its nodes take the
// caller's flags except the few it fixes (7, and 0 for the data-file keys), and it leaves
// the caller's flags as it found them.
void DudoSchema_DeclareVMConfig(DudoSchemaDeclState *state);

// How one disk is to be created, and how one VM is, with its configuration values and the
// disks to create with it; neither stores flags.
void DudoSchema_DeclareDiskCreateParams(DudoSchemaDeclState *state);
void DudoSchema_DeclareVMCreateParams(DudoSchemaDeclState *state);
// The host's disk and VM command lists (cmd/##), flags 7 below cmd.
void DudoSchema_DeclareDiskUtil(DudoSchemaDeclState *state);
void DudoSchema_DeclareVMUtil(DudoSchemaDeclState *state);
// The host side of the database: /appdata and /host2/#, with every host subtree mounted.
void DudoSchema_DeclareHost(DudoSchemaDeclState *state);
// The access-control tree /access/ below the current path; leaves the flags of its level as
// it found them.
void DudoSchema_DeclareAccess(DudoSchemaDeclState *state);
// The VM tree: /access/ and then /vm/#, below the current path. A caller that sees a depth
// other than 0 afterwards treats the run as failed.
void DudoSchema_DeclareVM(DudoSchemaDeclState *state);
