// The DUDO event-loop interface over the poll callback registry.
#pragma once

#include "dudotypes.h"
#include "pollRegistry.h"

// A poll interface for the classes of classSet, with one reference; NULL when memory fails.
// It registers descriptors only: its timer slots are NULL.
IDudoPoll *DudoPoll_Alloc(PollClassSet classSet);
