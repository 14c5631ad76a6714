// Events that a running VM process sends on its automation connection, and the VM-level
// commands that are neither power nor guest operations: shared folders, the debugger, the
// virtual hardware version, the record/replay state and cancelling the VM's operations.
#pragma once

#include <string>

#include "castrelEvents.h"
#include "castrelVM.h"

// Event types of the VM process that the event code tells apart.
#define QUIB_EVENTTYPE_VM_POWER_STATE 5
#define QUIB_EVENTTYPE_DEVICES_REFRESHED 26

// Command codes of this module.
#define QUIB_COMMAND_ENABLE_SHARED_FOLDERS 100
#define QUIB_COMMAND_CHANGE_VIRTUAL_HARDWARE 135
#define QUIB_COMMAND_DEBUGGER_ATTACH 140
#define QUIB_COMMAND_DEBUGGER_DETACH 141
#define QUIB_COMMAND_DEBUGGER_SEND_COMMAND 142
#define QUIB_COMMAND_GET_RECORD_STATE 143
#define QUIB_COMMAND_SET_RECORD_STATE 144
#define QUIB_COMMAND_REMOVE_RECORD_STATE 145
#define QUIB_COMMAND_GET_REPLAY_STATE 146
#define QUIB_COMMAND_SET_REPLAY_STATE 147
#define QUIB_COMMAND_REMOVE_REPLAY_STATE 148
#define QUIB_COMMAND_GET_RUX_DEVICE_STATE 151

// Fills list from a time-marker event (the whole message of length bytes).
QuibError QuibVMProcessTimeMarkerEncounteredEvent(CastrelVM *vm, const uint8 *message,
                                                  uint32 length, QuibHandle list);
// A dictionary text the VM process sends as a blob (4228, 4229), as the NUL-terminated copy
// the dictionary readers take; the caller frees it.
QuibError CastrelVMGetDictText(QuibPropertyList *list, int32 propertyId, char **text);
// Takes the VM's dictionary texts from a snapshot update and refreshes its snapshot tree.
QuibError CastrelVMParseSnapshotUpdate(CastrelVM *vm, const uint8 *bytes, uint32 length);

QuibHandle QuibVM_EnableSharedFolders(QuibHandle vmHandle, Bool enabled, int32 options,
                                      QuibEventProc callback, void *clientData);
QuibHandle QuibVM_AttachDebugger(QuibHandle vmHandle, int32 options, QuibHandle list,
                                 QuibEventProc callback, void *clientData);
QuibHandle QuibVM_DetachDebugger(QuibHandle vmHandle, int32 options, QuibHandle list,
                                 QuibEventProc callback, void *clientData);
QuibHandle QuibVM_SendDebuggerCommand(QuibHandle vmHandle, int32 options, QuibHandle list,
                                      const uint8 *command, uint32 commandLength,
                                      QuibEventProc callback, void *clientData);
QuibHandle QuibVM_ChangeVirtualHardware(QuibHandle vmHandle, int32 hardwareVersion,
                                        int32 productFlags, QuibEventProc callback,
                                        void *clientData);
void CastrelExecuteChangeVirtualHardware(CastrelAsyncOp *op);
QuibHandle QuibVMSendRecordReplayStateCommand(int32 opCode, QuibHandle vmHandle, int32 options,
                                              QuibHandle list, QuibEventProc callback,
                                              void *clientData);
QuibHandle QuibVM_GetRecordState(QuibHandle vmHandle, int32 options, QuibHandle list,
                                 QuibEventProc callback, void *clientData);
QuibHandle QuibVM_SetRecordState(QuibHandle vmHandle, int32 options, QuibHandle list,
                                 QuibEventProc callback, void *clientData);
QuibHandle QuibVM_RemoveRecordState(QuibHandle vmHandle, int32 options, QuibHandle list,
                                    QuibEventProc callback, void *clientData);
QuibHandle QuibVM_GetReplayState(QuibHandle vmHandle, int32 options, QuibHandle list,
                                 QuibEventProc callback, void *clientData);
QuibHandle QuibVM_SetReplayState(QuibHandle vmHandle, int32 options, QuibHandle list,
                                 QuibEventProc callback, void *clientData);
QuibHandle QuibVM_RemoveReplayState(QuibHandle vmHandle, int32 options, QuibHandle list,
                                    QuibEventProc callback, void *clientData);
// Completion of a request whose reply carries a property list at 55: the list goes into the job.
void CastrelVMFinishRecordReplayStateCommand(QuibError error, CastrelAsyncOp *op, QuibHandle job);
// The serial form of a property-list handle, under its lock (0: none, nothing written).
QuibError CastrelVMSerializeListHandle(QuibHandle list, std::string *out);
QuibError QuibVM_CancelOps(QuibHandle vmHandle, int32 options, int32 ignored);
// 3029 for a recording VM, 3030 for a replaying one, else 0: what a VM-changing call refuses.
QuibError QuibVMRecordReplayRefusal(CastrelVM *vm);

// DUDO callbacks of the VM's device configuration and memory hot-add.
void CastrelVMCfgStateDeviceChangeCallback(CastrelVM *vm, DudoUpdateInfo *changes);
void CastrelVMHotAddMemoryCallback(CastrelVM *vm, DudoUpdateInfo *changes);

// Calls into the snapshot and device code.
QuibError QuibUpdateVmSnapshotTree(CastrelVM *vm, Bool force);
