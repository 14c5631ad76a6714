// The database and event-loop class a library keeps for its later work, each held by a
// reference of its own.
#pragma once

#include "dudolib.h"

typedef struct DudoServiceRefs {
    DudoDbH db;
    IDudoPoll *poll;
} DudoServiceRefs;

// Takes a reference to each that is given, after letting go of what refs held before.
void DudoServiceRefs_Hold(DudoServiceRefs *refs, DudoDbH db, IDudoPoll *poll);

// Lets go of both and forgets them; a second call does nothing.
void DudoServiceRefs_Release(DudoServiceRefs *refs);
