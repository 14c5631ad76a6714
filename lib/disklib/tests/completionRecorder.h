// Counts the calls of a completion callback and keeps the last result.
#pragma once

#include "diskLib.h"

struct Done {
    int calls = 0;
    DiskLibError result = DISKLIB_ASYNC;
    static void Routine(void *data, DiskLibError result)
    {
        Done *d = (Done *)data;
        d->calls++;
        d->result = result;
    }
};
