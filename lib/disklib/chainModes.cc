// Chain-wide settings and tallies: access modes, fragmentation, the change-tracking file a
// link's descriptor names, the smallest grain of a range, and the chain's periodic work.
#include <stdlib.h>
#include <string.h>

#include "chain.h"
#include "descriptorStorage.h"
#include "diskLibInt.h"
#include "utilMem.h"

namespace {

// Returns a pointer into path itself, so there is nothing to free and it lives only as long as
// path does. Without a slash the whole path is the name: "/vm/a.vmdk" gives "a.vmdk", and so does
// "a.vmdk".
const char *BaseName(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash != NULL ? slash + 1 : path;
}

}  // namespace

// Index 0 is the top link and each step goes to the parent; an index past the bottom gives NULL.
DiskLink *DiskChainLinkAt(DiskChain *chain, int index)
{
    DiskLink *l = chain->top;
    for (int i = 0; l != NULL && i < index; i++) {
        l = l->parent;
    }
    return l;
}

// Keeps just the base name in the descriptor and moves the version with it: a path needs at least
// version 3, and clearing it takes version 3 back to 2.
DiskLibError DiskLinkSetChangeTrackPath(DiskLink *link, const char *path)
{
    DiskLibDescriptor *desc = link->desc;
    if (path != NULL) {
        const char *name = BaseName(path);
        if (desc->changeTrackPath == NULL) {
            desc->changeTrackPath = Util_SafeStrdup(name);
            // A version above 3 stays as it is; only older ones are raised.
            if (desc->version < 3) {
                desc->version = 3;
            }
            desc->dirty = TRUE;
        } else if (strcmp(desc->changeTrackPath, path) != 0 &&
                   strcmp(desc->changeTrackPath, name) != 0) {
            // Reached only when the stored text matches neither the full path nor its base name,
            // so setting the same file again does not mark the descriptor dirty.
            free(desc->changeTrackPath);
            desc->changeTrackPath = Util_SafeStrdup(name);
            desc->dirty = TRUE;
        }
    } else {
        if (desc->changeTrackPath != NULL) {
            free(desc->changeTrackPath);
            desc->changeTrackPath = NULL;
            desc->dirty = TRUE;
        }
        // Checked even if no path was stored.
        if (desc->version == 3) {
            desc->version = 2;
            desc->dirty = TRUE;
        }
    }
    return DescriptorWrite(desc, link->extents);
}

DiskLibError DiskChainSetChangeTrackPath(DiskChain *chain, int index, const char *path)
{
    DiskLink *link = DiskChainLinkAt(chain, index);
    if (link == NULL) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    return DiskLinkSetChangeTrackPath(link, path);
}

// Stops at the first link that refuses; the links above it have already been switched by then.
DiskLibError DiskChainSetIOMode(DiskChain *chain, int32 mode)
{
    for (DiskLink *l = chain->top; l != NULL; l = l->parent) {
        DiskLibError err = DiskLinkSetIOMode(l, mode);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
    }
    return DISKLIB_SUCCESS;
}

// Adds up both tallies before dividing, so big links weigh more: 10 of 100 and 90 of 300 give 25
// percent, not the average 20. The result is rounded down, and left unwritten on failure.
DiskLibError DiskChainGetFragmentation(DiskChain *chain, uint32 *percent)
{
    uint64 fragmented = 0;
    uint64 total = 0;
    for (DiskLink *l = chain->top; l != NULL; l = l->parent) {
        uint64 f = 0;
        uint64 t = 0;
        DiskLibError err = DiskLinkGetFragmentation(l, &f, &t);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
        fragmented += f;
        total += t;
    }
    *percent = total == 0 ? 0 : (uint32)(100 * fragmented / total);
    return DISKLIB_SUCCESS;
}

// Mind the parameter order, last before first. Both ends are included, and a last beyond the chain
// is cut at numLinks.
uint64 DiskLibChainMinGrainSize(const DiskLibChainInfo *info, int last, int first)
{
    uint64 grain = 0;
    for (int i = first; i <= last && i < info->numLinks; i++) {
        const DiskLibLinkInfo *link = info->links[i];
        for (int32 j = 0; j < link->numExtents; j++) {
            uint64 g = link->extents[j]->grainSize > 0 ? (uint64)link->extents[j]->grainSize : 0;
            if (grain == 0 || grain > g) {
                grain = g;
            }
        }
    }
    return grain;
}

void DiskChainPoll(DiskChain *chain)
{
    // Reads syncing again before each chunk, so a sync that starts meanwhile ends the loop before
    // another deferred chunk is taken.
    while (!chain->syncing && DiskChainCombineTakeDeferred(chain)) {
        DiskChainCombineNextChunk(chain);
    }
}
