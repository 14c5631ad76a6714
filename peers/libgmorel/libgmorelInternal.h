// What the library's parts share: the loop, listener reports and faults.
#pragma once

#include <functional>
#include <string>

#include "libgmorel.h"

// Runs fn from the loop, after what was deferred before.
void GmorelDefer(std::function<void()> fn);
// Reports a call's end: fault (taken over) NULL for success; result copied when given.
void GmorelReport(GmorelListener *listener, GmorelFault *fault, const GValue *result);
GmorelFault *GmorelNewFault(bool cancelled, const std::string &message);
