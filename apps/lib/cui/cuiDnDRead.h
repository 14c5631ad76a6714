// Reads of guest and status nodes for the copy/paste and drag-and-drop models: a node that
// is not a number gives the fallback and a log line under who, and nothing escapes.
#pragma once

#include "dudoError.h"
#include "log.h"

namespace cui::dnd {

template <typename Read>
auto ReadOr(const char *who, const char *what, Read read, decltype(read()) fallback)
{
    try {
        return read();
    } catch (const dudo::Error &e) {
        Log("%s: %s is not a number, taken as 0: %s\n", who, what, e.what());
        return fallback;
    }
}

}  // namespace cui::dnd
