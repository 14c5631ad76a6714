// The automation seam: the automation layer's calls the host services make. Until an
// automation handle can be open, every call takes the snapshot library's path.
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
// snapshot files.
typedef SnapshotError (*VMHSSnapshotTreeReader)(const char *cfgPath, KeyLocatorState *klState,
                                                VMHSSnapshotTree *tree);
void VMHSQuibSetSnapshotTreeReader(VMHSSnapshotTreeReader reader);

// The snapshot description of the VM: from the automation layer's open VM when there is
// one, else from the snapshot library.
SnapshotError QuibVM_GetSnapshotTreeObsolete(const char *cfgPath, KeyLocatorState *klState,
                                             int options, VMHSSnapshotTree *tree,
                                             Bool starting);
