// Internal steps of the worker library, for its tests.
#pragma once

#include "workerLib.h"

// Whether op is selected by at most one of: a group, an id other than (WORKER_NO_ID,
// WORKER_NO_ID), a handle; none selects every operation. More than one is fatal.
Bool WorkerOpMatches(const WorkerOp *op, const WorkerGroup *group, uint32 idLow, uint32 idHigh,
                     const WorkerOp *handle);
// Unlinks and frees a group that has no operation running; one running is fatal.
void WorkerGroupRelease(WorkerGroup *group);
