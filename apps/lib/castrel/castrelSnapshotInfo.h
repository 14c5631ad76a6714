// What a snapshot handle stores (its screenshot, files and disks) and changes of its name,
// description, client flags and tiers. Reads use the VM's dictionary texts of its last
// snapshot update when it holds both, else the VM's files.
//
// Locks: the snapshot handle first, then its VM handle; released in reverse.
#pragma once

#include "castrelAsyncOps.h"
#include "castrelEvents.h"
#include "castrelSnapshot.h"
#include "snapshot.h"

struct KeyLocatorState;
struct KeySafeUserRing;
struct SnapshotScreenImages;

// Operation codes.
#define QUIB_COMMAND_GET_SNAPSHOT_SCREENSHOT 130
#define QUIB_COMMAND_SET_SNAPSHOT_INFO 155

// Job results of a screenshot.
#define JOB_RESULT_SCREEN_IMAGE_SIZE 3058
#define JOB_RESULT_SCREEN_IMAGE_DATA 3059

// Properties of the set-information reply's list.
#define SNAPSHOT_RUX_CONFIG_DICT_TEXT 4228
#define SNAPSHOT_VMSD_DICT_TEXT 4229

// The one device type whose snapshot devices are listed.
#define QUIB_DEVICE_TYPE_DISK 50

// Fixed part of the set-information request (header included).
#define QUIB_SET_SNAPSHOT_INFO_FIXED_SIZE 79

// opSpecific of a set-information operation: slot 0 the snapshot handle (referenced), slots 1
// and 2 the display name and description (owned, NULL: the snapshot's own), slot 3 this block
// (owned).
struct CastrelSetInfoArgs {
    uint8 useClientFlags;
    uint8 sentToVM;
    uint32 clientFlags;
    int32 tierCount;
    uint32 tierUids[];
};

QuibHandle QuibSnapshot_GetScreenshot(QuibHandle snapshot, int32 unused1, int32 unused2,
                                      QuibEventProc callback, void *clientData);
void QuibSnapshotExecuteGetScreenshot(CastrelAsyncOp *op);
QuibError QuibSnapshot_GetScreenshotEx(QuibHandle snapshot, SnapshotScreenImages *images);
// A snapshot-library error, not a QuibError.
SnapshotError CastrelGetSnapshotScreenshotForPath(const char *cfgPath, KeyLocatorState *dictionary,
                                                  KeySafeUserRing *keyRing, int32 uid,
                                                  char **outData, uint64 *outSize);

// The caller frees each string and the array.
QuibError QuibSnapshot_GetFileNames(QuibHandle snapshot, char ***outNames, int32 *outCount);
QuibError QuibSnapshot_GetNumDevices(QuibHandle snapshot, int32 deviceType, int32 *outCount);
// An index past the disks succeeds with both outputs NULL; the caller frees the names.
QuibError QuibSnapshot_GetDevice(QuibHandle snapshot, int32 deviceType, int32 index,
                                 char **outFileName, char **outNodeName);

// NULL texts and, without useClientFlags, the client flags keep the snapshot's own.
QuibError QuibSnapshot_InternalOnlyChangeProperties(QuibHandle snapshot, const char *displayName,
                                                    const char *description, Bool useClientFlags,
                                                    uint32 clientFlags, int32 tierCount,
                                                    const uint32 *tierUids);
QuibHandle QuibSnapshot_InternalOnlyChangePropertiesAsync(QuibHandle snapshot,
                                                          const char *displayName,
                                                          const char *description,
                                                          Bool useClientFlags, uint32 clientFlags,
                                                          int32 tierCount, const uint32 *tierUids,
                                                          QuibEventProc callback, void *clientData);
void QuibSnapshotExecuteSetInfo(CastrelAsyncOp *op);
void QuibSnapshotFinishSetInfo(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);

// The VM's tree for the host services; a snapshot-library error. The caller frees *outInfo
// with Snapshot_FreeSnapshotInfo.
SnapshotError QuibVM_GetSnapshotTreeObsolete(const char *cfgPath, KeyLocatorState *dictionary,
                                             int32 unused, SnapshotInfo **outInfo, Bool useOpenVM);
