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

// The automation library's handle calls, installed by its initialisation. Without it the
// host services run alone: no automation handle is ever open.
struct VMHSQuibSeam {
    void (*addRefHandle)(QuibHandle handle);
    void (*releaseHandle)(QuibHandle handle);
    Bool (*getExistingHandleForPathName)(QuibHandle hostHandle, const char *path, int pathKind,
                                         int32 handleType, QuibHandle *outHandle);
    QuibError (*getProperties)(QuibHandle handle, int firstPropertyId, ...);
    QuibError (*setProperties)(QuibHandle handle, int firstPropertyId, ...);
};
// The table is kept, not copied; NULL removes it.
void VMHSQuib_InstallSeam(const VMHSQuibSeam *seam);
const VMHSQuibSeam *VMHSQuib_GetSeam(void);

// An open automation handle of that type for the configuration path, with a reference the
// caller releases (VMHSQuib_ReleaseHandle); FALSE and 0 when there is none.
Bool Quib_GetExistingHandleForPathName(void *parent, const char *path, int handleType,
                                       QuibHandle *handle);
void VMHSQuib_ReleaseHandle(QuibHandle handle);
// Clones the VM from snapshot uid (0: its current state); with no automation files of the
// VM to copy, a non-zero result always comes with the library's error.
QuibError QuibVM_CloneObsolete(const char *cfgPath, KeyLocatorState *klState, int uid, Bool linked,
                               const char *newCfgPath, const char *newDisplayName,
                               Bool (*progressFn)(void *data, int percent), void *progressData,
                               SnapshotError *snapshotError);
