// The automation error table, for the lookups and their tests.
#pragma once

#include <stddef.h>

#include "castrelMsg.h"

extern QuibErrorEntry quibErrorTable[];
extern const size_t quibErrorTableSize;
