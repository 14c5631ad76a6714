/*
 * Turns enumerated properties into the words stored in the configuration and builds the keys of
 * array elements. The lookups return null for a value without a word, and CheckEnumerations
 * rejects such values before the writer starts. The word tables and the ranges in that check
 * therefore have to change together.
 */
#include "cuiVMEditableDUDONodes.h"

#include <stdio.h>

#include "cuiEnumText.h"
#include "cuiError.h"
#include "cuiVMEditable.h"

namespace cui::editnodes {

namespace {

// Indexed by the mode. Modes 0 and 1 have the same words and differ only in needReplay.
const ExecutionModeWords kExecutionModes[] = {
    {"automatic", "automatic", false}, {"automatic", "automatic", true},
    {"software", "software", false},   {"hardware", "software", false},
    {"hardware", "hardware", false},
};
// Passes the check but has no row, so the writer leaves the execution nodes alone.
const int32 kExecutionModeNone = 5;

// Values 3 and 4 share the word: the reader tells them apart by the configuration version.
const char *const kUndoPointActions[] = {"default",    "keep",       "autoRevert",
                                         "autoCommit", "autoCommit", "prompt"};
// These values start at 1, so callers pass 1 as the first value to WordOf.
const char *const kDeploymentPlatforms[] = {"windows", "linux", "both"};
const char *const kKeyboardFilters[] = {"off", "allow", "require"};

// Subtracts the first value before the lookup: platform 3 with first 1 reads index 2, "both",
// while platform 0 gives -1 and so null.
template <size_t N>
const char *WordOf(const char *const (&words)[N], int32 value, int32 first = 0)
{
    int32 i = value - first;
    return i >= 0 && size_t(i) < N ? words[i] : nullptr;
}

bool InRange(int32 value, int32 low, int32 high)
{
    return value >= low && value <= high;
}

}  // namespace

utf::string ElementPath(const char *array, size_t index)
{
    // Sixteen hex digits, the two marks and the terminator need 19 bytes, so any 64-bit index
    // fits.
    char key[32];
    snprintf(key, sizeof key, "#%zx/", index);
    return utf::string(array) + key;
}

// Commas inside a tag are not escaped, so a tag "a,b" reads like two tags.
utf::string JoinTags(const std::vector<utf::string> &tags)
{
    utf::string joined;
    for (const utf::string &tag : tags) {
        joined = joined.empty() ? tag : joined + "," + tag;
    }
    return joined;
}

// Null stands both for mode 5 and for a value out of range; only CheckEnumerations tells them
// apart.
const ExecutionModeWords *ExecutionModeRow(int32 mode)
{
    return InRange(mode, 0, 4) ? &kExecutionModes[mode] : nullptr;
}

const char *UndoPointActionWord(int32 action)
{
    return WordOf(kUndoPointActions, action);
}

const char *DeploymentPlatformWord(int32 platform)
{
    return WordOf(kDeploymentPlatforms, platform, 1);
}

const char *KeyboardFilterWord(int32 filter)
{
    return WordOf(kKeyboardFilters, filter);
}

// Accepts any number, so the power types need no row in CheckEnumerations.
const char *PowerTypeWord(int32 option)
{
    return option != 0 ? "soft" : "hard";
}

// Both bounds are inclusive and rows are tested in table order. A keyboard filter of 7 throws "The
// keyboard filter 7 cannot be saved."
void CheckEnumerations(const VMEditable &editable)
{
    struct Row {
        const char *property;
        int32 value;
        int32 low;
        int32 high;
    };
    const Row rows[] = {
        {"view mode at power-on", editable.GetViewModeAtPowerOn(), VIEW_MODE_WINDOWED,
         VIEW_MODE_NONE},
        {"monitor type", editable.GetMonitorType(), BUILD_TYPE_DEBUG, BUILD_TYPE_STATS},
        {"execution mode", editable.GetExecutionMode(), 0, kExecutionModeNone},
        {"hard disk host buffering", editable.GetHardDiskHostBuffer(), HOST_BUFFER_MODE_AUTOMATIC,
         HOST_BUFFER_MODE_DISABLED},
        {"hard disk page alignment", editable.GetHardDiskPageAlignment(), PAGE_ALIGNMENT_UNKNOWN,
         PAGE_ALIGNMENT_UNALIGNED},
        {"tools upgrade policy", editable.GetToolsUpgradePolicy(), TOOLS_UPGRADE_POLICY_MANUAL,
         TOOLS_UPGRADE_POLICY_USE_GLOBAL},
        {"undo point action", editable.GetUndoPointAction(), 0, 5},
        {"deployment platform", editable.GetDeploymentPlatform(), 1, 3},
        {"keyboard filter", editable.GetKeyboardFilter(), 0, 2},
    };
    for (const Row &row : rows) {
        if (!InRange(row.value, row.low, row.high)) {
            char text[160];
            snprintf(text, sizeof text, "The %s %d cannot be saved.", row.property, int(row.value));
            throw Error(text);
        }
    }
}

}  // namespace cui::editnodes
