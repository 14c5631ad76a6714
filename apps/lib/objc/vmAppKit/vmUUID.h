// New identifiers as text.
#pragma once

#include "foundationValues.h"

// A new random UUID as 32 lower-case hexadecimal digits; autoreleased.
NSString *VMNewUUIDString();
