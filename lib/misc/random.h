// Random bytes from the operating system, and a small seeded generator for spreading and
// jitter that is not meant for security.
#pragma once

#include "vm_basic_types.h"

// State of the quick generator: a malloc block owned by the caller, freed with free().
struct rngstate {
    uint32 x[25];
    int p;
    int q;
};

Bool Random_Crypto(size_t size, void *buffer);

struct rngstate *Random_QuickSeed(uint32 seed);
uint32 Random_Quick(struct rngstate *state);
