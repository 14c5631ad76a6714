// Numbered snapshot names such as "Snapshot 7": the number a name carries in a pattern's
// "%d" place, and the name a pattern gives a number. Patterns come from the message
// catalogue, so they are matched and filled here as plain text, never handed to scanf or
// printf.
#pragma once

#include <optional>

#include "utfString.h"

namespace cui {

// The pattern's text before and after its single "%d" ("%%" stands for "%"); nullopt when
// the pattern holds no "%d", more than one, or any other conversion.
struct SnapshotNamePattern {
    std::string prefix;
    std::string suffix;
};
std::optional<SnapshotNamePattern> SnapshotName_ParsePattern(const utf::string &pattern);

// The number in name, matched as scanf would: white space in the pattern matches any run of
// white space (also none), the number may follow white space and carry a sign, and the
// pattern's text after it must follow. Text after the whole pattern is ignored. nullopt when
// the name does not match or the number does not fit an int.
std::optional<int> SnapshotName_ScanNumber(const SnapshotNamePattern &pattern,
                                           const utf::string &name);

// A catalogue text as printf would leave it without arguments: "%%" reads "%".
utf::string SnapshotName_Unescape(const utf::string &text);

// The pattern with number in its "%d" place.
utf::string SnapshotName_Format(const SnapshotNamePattern &pattern, long long number);

}  // namespace cui
