// Names for new snapshots: the next number after the largest one a display name carries.
#include <algorithm>

#include "cuiSnapshotName.h"
#include "cuiSnapshotTree.h"
#include "log.h"

namespace cui {

namespace {

const char kBuiltInPattern[] = "Snapshot %d";

// The pattern's parts; a pattern that is not one "%d" between literal text gives way to the
// built-in one.
SnapshotNamePattern UsablePattern(const utf::string &format)
{
    std::optional<SnapshotNamePattern> parts = SnapshotName_ParsePattern(format);
    if (!parts) {
        Warning("SnapshotTree: unusable name pattern \"%s\"; using \"%s\"\n", format.c_str(),
                kBuiltInPattern);
        parts = SnapshotName_ParsePattern(kBuiltInPattern);
    }
    return *parts;
}

}  // namespace

const LazyString SnapshotTree::kNewSnapshotName(
    "@&!*@*@(msg.cui.SnapshotTree.SnapshotNewName)Snapshot %%d");

utf::string SnapshotTree::GetUniqueName(const utf::string &format, int minimum)
{
    SnapshotNamePattern pattern = UsablePattern(format);
    long long largest = 0;
    for (const_iterator it = begin(); it.IsValid(); ++it) {
        std::optional<int> number = SnapshotName_ScanNumber(pattern, (*it)->GetDisplayName());
        largest = std::max<long long>(largest, number.value_or(0));
    }
    return SnapshotName_Format(pattern, std::max<long long>(largest + 1, minimum));
}

utf::string SnapshotTree::GetNewSnapshotName()
{
    int visible = 0;
    for (const_iterator it = begin(); it.IsValid(); ++it) {
        visible += (*it)->IsVisible() && !(*it)->IsReplay() ? 1 : 0;
    }
    return GetUniqueName(SnapshotName_Unescape(kNewSnapshotName.Get()), visible + 1);
}

}  // namespace cui
