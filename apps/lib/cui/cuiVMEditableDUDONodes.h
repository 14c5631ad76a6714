// The node forms of an editable configuration: array element keys, the words of the
// enumerated properties and the check that every enumerated property has a word.
#pragma once

#include <stddef.h>

#include <vector>

#include "utfString.h"
#include "vm_basic_types.h"

namespace cui {

class VMEditable;

namespace editnodes {

// The three nodes of one execution mode; null for mode 5, which writes none.
struct ExecutionModeWords {
    const char *virtualExec;
    const char *virtualMmu;
    bool needReplay;
};

// "<array>#<index in lower-case hex>/", e.g. ("sharedFolder/", 10) gives "sharedFolder/#a/".
utf::string ElementPath(const char *array, size_t index);
// The tags joined with "," in list order; empty for none.
utf::string JoinTags(const std::vector<utf::string> &tags);

// Null for a value without a word (and for execution mode 5).
const ExecutionModeWords *ExecutionModeRow(int32 mode);
const char *UndoPointActionWord(int32 action);
const char *DeploymentPlatformWord(int32 platform);
const char *KeyboardFilterWord(int32 filter);
// "soft" for a non-zero option, "hard" otherwise.
const char *PowerTypeWord(int32 option);

// Throws cui::Error naming the first enumerated property of editable that lies outside its
// words, so that a save stops before it writes anything.
void CheckEnumerations(const VMEditable &editable);

}  // namespace editnodes
}  // namespace cui
