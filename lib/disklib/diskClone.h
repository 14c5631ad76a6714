// Internal routines of cloning, growing and converting disks.
#pragma once

#include "diskLibInt.h"

struct DiskChain;
struct DiskLibCreateParam;
struct KeySafeUserRing;

// The smallest grain among the sparse extents of links [first, first + count); 0 when none.
uint64 DiskLibChainMinGrainSize(DiskChain *chain, int first, int count);
// The capacity field of p's create type; NULL for types without one.
uint64 *DiskLibCreateParamCapacity(DiskLibCreateParam *p);
// Creates a new disk of p's create type at p->fileName through the disk creation (thin and
// with 128-sector grains unless p says otherwise); with a parent it then names that parent.
// New files are removed again on failure.
DiskLibError DiskLibCreateCloneTarget(DiskLibCreateParam *p, DiskChain *parent,
                                      Bool encodingInHeader, int32 encoding,
                                      DiskLibProgressFunc progressFn, void *progressData);
// The clone worker: full copy of what source shows, or (not full) of its top link as a new
// child of its parent.
DiskLibError DiskLibCloneInt(DiskHandle source, DiskLibCreateParam *p,
                             DiskLibProgressFunc progressFn, void *progressData,
                             KeySafeUserRing *newRing, Bool keepCapacity, Bool full,
                             Bool encodingInHeader, int32 encoding);
DiskLibError DiskLibCopyDDB(DiskHandle source, DiskHandle dest);
// Copies what source's top link holds into dest, gives dest the content ID cid and closes it.
DiskLibError DiskLibCloneCopyChains(DiskHandle source, DiskHandle dest,
                                    DiskLibProgressFunc progressFn, void *progressData, uint32 cid);
DiskLibError DiskLibCloneEncodedEx(DiskHandle source, DiskLibCreateParam *param,
                                   DiskLibProgressFunc progressFn, void *progressData, void *unused);
DiskLibError DiskLibCloneEncoded(DiskHandle source, DiskLibCreateParam *param,
                                 DiskLibProgressFunc progressFn, void *progressData, void *unused);
