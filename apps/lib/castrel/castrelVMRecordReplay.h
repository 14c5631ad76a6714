// The record/replay state of a VM handle and the operations on a recording or replay through
// the VM process (pause, replay speed, time markers), plus the rolling snapshot tiers that the
// VM's back-end keeps.
#pragma once

#include "castrelAsyncOps.h"
#include "castrelEvents.h"
#include "castrelVM.h"

// Command codes of this module.
#define QUIB_COMMAND_VM_PAUSE 122
#define QUIB_COMMAND_VM_UNPAUSE 123
#define QUIB_COMMAND_SET_REPLAY_SPEED 125
#define QUIB_COMMAND_ADD_TIMEMARKER 131
#define QUIB_COMMAND_GET_NUM_TIMEMARKERS 152
#define QUIB_COMMAND_GET_TIMEMARKER 153
#define QUIB_COMMAND_REMOVE_TIMEMARKER 154
#define QUIB_COMMAND_ADD_ROLLING_SNAPSHOT_TIER 163
#define QUIB_COMMAND_REMOVE_ROLLING_SNAPSHOT_TIER 164
#define QUIB_COMMAND_LIST_ROLLING_SNAPSHOT_TIER 165

// Record/replay states and their events.
#define QUIB_RECORD_REPLAY_LIVE 0
#define QUIB_RECORD_REPLAY_RECORDING 1
#define QUIB_RECORD_REPLAY_REPLAYING 2
#define QUIB_EVENTTYPE_RECORDING_BEGAN 12
#define QUIB_EVENTTYPE_RECORDING_ENDED 13
#define QUIB_EVENTTYPE_REPLAY_BEGAN 14
#define QUIB_EVENTTYPE_REPLAY_ENDED 15

// Tier flags: when the tier takes snapshots.
#define QUIB_ROLLINGTIER_WHILE_RECORDING 0x1
#define QUIB_ROLLINGTIER_WHILE_REPLAYING 0x2
#define QUIB_ROLLINGTIER_WHILE_LIVE 0x4

// Job results of the tier operations.
#define ROLLINGTIER_COUNT 4235
#define ROLLINGTIER_UID 4236
#define ROLLINGTIER_INTERVAL 4237
#define ROLLINGTIER_MAXIMUM 4238
#define ROLLINGTIER_CLIENTFLAGS 4239
#define ROLLINGTIER_OPTIONS 4240

// opSpecific of the tier operations, shared with the back-ends (8-byte slots, two 32-bit
// halves each):
//   add (163):    slot 0 property list; 1 interval, maximum; 2 client flags, tier flags;
//                 3 result-present, new tier uid.
//   remove (164): slot 0 property list; 1 tier uid, options.
//   list (165):   slot 0 property list; 1 tier array (SnapshotRollingTier); 2 reply property
//                 list bytes; 3 byte 0 options, byte 1 list mode, second half the tier count
//                 (list mode) or the reply's length.

// Not supported here: each job finishes with QUIB_E_NOT_SUPPORTED.
QuibHandle QuibVM_BeginRecording(QuibHandle vmHandle, int32 unused1, int32 unused2, int32 options,
                                 int32 unused3, QuibEventProc callback, void *clientData);
QuibHandle QuibVM_EndRecording(QuibHandle vmHandle, int32 options, int32 unused,
                               QuibEventProc callback, void *clientData);
QuibHandle QuibVM_BeginReplay(QuibHandle vmHandle, int32 unused1, int32 options, int32 unused2,
                              QuibEventProc callback, void *clientData);
QuibHandle QuibVM_EndReplay(QuibHandle vmHandle, int32 options, int32 unused,
                            QuibEventProc callback, void *clientData);

QuibHandle QuibVM_Pause(QuibHandle vmHandle, int32 options, int32 unused, QuibEventProc callback,
                        void *clientData);
QuibHandle QuibVM_Unpause(QuibHandle vmHandle, int32 options, int32 unused, QuibEventProc callback,
                          void *clientData);
QuibHandle QuibVMSimpleRecordReplayImpl(QuibHandle vmHandle, int32 options, QuibEventProc callback,
                                        void *clientData, int32 opCode,
                                        CastrelAsyncOpCompletionProc completion);
QuibHandle QuibVM_SetSnapshotReplaySpeed(QuibHandle vmHandle, int32 options, int32 value,
                                         int64 speed, QuibEventProc callback, void *clientData);
QuibHandle QuibVM_AddTimeMarker(QuibHandle vmHandle, int32 options, int32 value, QuibHandle list,
                                QuibEventProc callback, void *clientData);
QuibHandle QuibVM_GetTimeMarker(QuibHandle vmHandle, int32 first, int32 second, int32 options,
                                QuibHandle list, QuibEventProc callback, void *clientData);
QuibHandle QuibVM_GetNumTimeMarkers(QuibHandle vmHandle, int32 options, QuibHandle list,
                                    QuibEventProc callback, void *clientData);
QuibHandle QuibVM_RemoveTimeMarker(QuibHandle vmHandle, int32 options, QuibHandle list,
                                   QuibEventProc callback, void *clientData);

QuibHandle QuibVM_AddRollingTier(QuibHandle vmHandle, int32 interval, int32 maximum,
                                 int32 clientFlags, int32 tierFlags, QuibHandle list,
                                 QuibEventProc callback, void *clientData);
QuibHandle QuibVM_RemoveRollingTier(QuibHandle vmHandle, int32 tierUid, int32 options,
                                    QuibHandle list, QuibEventProc callback, void *clientData);
QuibHandle QuibVM_ListRollingTier(QuibHandle vmHandle, int32 options, QuibHandle list,
                                  QuibEventProc callback, void *clientData);
void QuibExecuteAddRollingTier(CastrelAsyncOp *op);
void QuibExecuteRemoveRollingTier(CastrelAsyncOp *op);
void QuibExecuteListRollingTier(CastrelAsyncOp *op);
void QuibFinishAddRollingTier(QuibError error, CastrelAsyncOp *op, QuibHandle job);
void QuibFinishListRollingTier(QuibError error, CastrelAsyncOp *op, QuibHandle job);

// The state name: "live", "recording", "replaying" or "<INVALID STATE>".
const char *QuibVMRecordReplayStateName(CastrelVM *vm);
// QUIB_E_NOT_SUPPORTED on hosts of types 2, 4 and 10.
QuibError CastrelVMCheckRecordReplaySupport(CastrelVM *vm);
// Generic completion that first sets the VM live on success.
void CastrelVMGoLiveCompletion(QuibError error, CastrelAsyncOp *op, QuibHandle job);
