// The priority of the VM process and its configuration texts.
#pragma once

#include "utfString.h"

namespace cui {

// Stored as an int: values read from elsewhere may lie outside the list.
enum Priority : int {
    PRIORITY_HIGH = 0,
    PRIORITY_NORMAL = 1,
    PRIORITY_LOW = 2,
    PRIORITY_DEFAULT = 3,
};

// "high", "normal" or "low", compared exactly; every other text is PRIORITY_DEFAULT.
Priority StringToPriority(const utf::string &text);
// "default" for PRIORITY_DEFAULT and for values outside the enumeration.
utf::string PriorityToString(Priority priority);

}  // namespace cui
