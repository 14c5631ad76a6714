// New identifiers as text.
#pragma once

#include "foundationValues.h"

// A new random UUID: 36 characters, groups of 8, 4, 4, 4 and 12 lower-case hexadecimal
// digits joined by "-". Autoreleased; nil when no random identifier can be made.
NSString *VMNewUUIDString();
