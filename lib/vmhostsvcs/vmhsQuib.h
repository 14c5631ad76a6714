// The automation seam: the automation layer's calls the host services make. Until the
// automation library installs its calls, every call takes the snapshot library's path.
#pragma once

#include <string>
#include <vector>

#include "snapshot.h"

struct KeyLocatorState;

// A VM's snapshots as the snapshot library describes them; indices are into snapshots,
// -1 for none.
struct VMHSSnapshotRecording {
    std::string sessionName;
    std::string filename;
};

struct VMHSSnapshotEntry {
    int uid = 0;
    std::string filename;  // the state file
    std::string displayName;
    std::string description;
    std::vector<std::string> clones;
    int type = 0;
    int clientFlags = 0;
    std::vector<int> tiers;  // as stored: a 0 ends the list
    int64 createTime = 0;
    Bool hasIndependentDisks = FALSE;
    std::vector<VMHSSnapshotRecording> replays;
    std::vector<std::string> files;
    int parent = -1;
    int sibling = -1;
    int firstChild = -1;
};

struct VMHSSnapshotTree {
    Bool suspended = FALSE;
    Bool hasIndependentDisks = FALSE;
    Bool needsConsolidate = FALSE;
    std::vector<std::string> cloneOf;
    int current = -1;
    int mruCount = 0;
    std::vector<int> mru;  // a 0 ends the list early
    std::vector<VMHSSnapshotEntry> snapshots;
};

// Where the description of a VM comes from: the snapshot library's reader of a VM's
// snapshot files unless another reader is set (NULL restores it).
typedef SnapshotError (*VMHSSnapshotTreeReader)(const char *cfgPath, KeyLocatorState *klState,
                                                VMHSSnapshotTree *tree);
void VMHSQuibSetSnapshotTreeReader(VMHSSnapshotTreeReader reader);

// The snapshot description of the VM: from the automation layer's open VM when there is
// one, else from the snapshot library.
SnapshotError QuibVM_GetSnapshotTreeObsolete(const char *cfgPath, KeyLocatorState *klState,
                                             int options, VMHSSnapshotTree *tree, Bool starting);

// Handles and errors of the automation layer; 0 is no handle, no error.
typedef uint32 QuibHandle;
typedef uint64 QuibError;

typedef void (*VMHSQuibEventProc)(QuibHandle handle, int32 eventType, QuibHandle moreInfo,
                                  void *clientData);
struct SnapshotInfo;
struct SnapshotScreenImages;

// The automation library's handle calls, installed by its initialisation. Without it the
// host services run alone: no automation handle is ever open.
struct VMHSQuibSeam {
    void (*addRefHandle)(QuibHandle handle);
    void (*releaseHandle)(QuibHandle handle);
    Bool (*getExistingHandleForPathName)(QuibHandle hostHandle, const char *path, int pathKind,
                                         int32 handleType, QuibHandle *outHandle);
    QuibError (*getProperties)(QuibHandle handle, int firstPropertyId, ...);
    QuibError (*setProperties)(QuibHandle handle, int firstPropertyId, ...);
    const char *(*getErrorText)(QuibError error, const char *locale);
    // The snapshot calls on open handles; each job reports its end to callback (event 2).
    QuibError (*getSnapshotByUid)(QuibHandle vm, int32 uid, QuibHandle *outSnapshot);
    QuibHandle (*removeBulkSnapshots)(QuibHandle vm, const int32 *uids, int32 count, uint32 options,
                                      VMHSQuibEventProc callback, void *clientData);
    QuibHandle (*setMostRecentSnapshotUID)(QuibHandle vm, int32 uid, int32 maximum,
                                           VMHSQuibEventProc callback, void *clientData);
    QuibHandle (*changeSnapshotProperties)(QuibHandle snapshot, const char *displayName,
                                           const char *description, Bool useClientFlags,
                                           uint32 clientFlags, int32 tierCount,
                                           const uint32 *tierUids, VMHSQuibEventProc callback,
                                           void *clientData);
    QuibError (*getScreenshot)(QuibHandle snapshot, SnapshotScreenImages *images);
    // The open VM's cached tree when useOpenVM, else the files'; the caller frees *outInfo.
    SnapshotError (*getSnapshotTree)(const char *cfgPath, KeyLocatorState *klState, int32 unused,
                                     SnapshotInfo **outInfo, Bool useOpenVM);
    // A clone from a snapshot that also copies the automation files of the VM.
    QuibError (*cloneVM)(const char *cfgPath, KeyLocatorState *klState, int uid, Bool linked,
                         const char *newCfgPath, const char *newDisplayName,
                         Bool (*progressFn)(void *data, int percent), void *progressData,
                         SnapshotError *snapshotError);
};
// The table is kept, not copied; NULL removes it.
void VMHSQuib_InstallSeam(const VMHSQuibSeam *seam);
const VMHSQuibSeam *VMHSQuib_GetSeam(void);

// An open automation handle of that type for the configuration path, with a reference the
// caller releases (VMHSQuib_ReleaseHandle); FALSE and 0 when there is none.
Bool Quib_GetExistingHandleForPathName(void *parent, const char *path, int handleType,
                                       QuibHandle *handle);
void VMHSQuib_ReleaseHandle(QuibHandle handle);
// The error a finished job reports (its property 3000), or the failure to read it.
QuibError VMHSQuib_GetJobError(QuibHandle job);
// The automation layer's text of an error; "" without the automation library.
const char *VMHSQuib_GetErrorText(QuibError error);
// The snapshot of the open VM handle with that uid, with a reference the caller releases;
// 0 when there is none or no automation library.
QuibHandle VMHSQuib_GetSnapshotByUid(QuibHandle vm, int32 uid);
// Clones the VM from snapshot uid (0: its current state) through the automation library,
// which copies the VM's automation files too; without it through the snapshot library alone.
// A non-zero result with a successful *snapshotError is a failed copy of those files.
QuibError VMHSQuib_CloneVM(const char *cfgPath, KeyLocatorState *klState, int uid, Bool linked,
                           const char *newCfgPath, const char *newDisplayName,
                           Bool (*progressFn)(void *data, int percent), void *progressData,
                           SnapshotError *snapshotError);
