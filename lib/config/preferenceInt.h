// Internals of the preference layer, visible to its tests.
#pragma once

#include "vm_basic_types.h"

// Failed reloads of a changed user preferences file before the user is told.
#define PREFERENCE_MAX_LOAD_ATTEMPTS 60

// The clock that times each poll, in microseconds (tests move it by hand).
extern VmTimeType (*preferenceTimer)(void);

// The delay in microseconds before the next poll, from the estimate of one poll's duration in
// milliseconds times 100.
int PreferencePollDelay(double periodEstimate);

// One poll of the user preferences file; registered as a one-shot timer of the main loop.
void PreferencePoll(void *clientData);
