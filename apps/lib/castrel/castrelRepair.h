// Repairing a VM or team handle whose files disagree: find the next issue, then repair it.
#pragma once

#include "castrelEvents.h"
#include "castrelHandles.h"

// The issue code, 0 when there is none or the handle is not live; *outText (caller frees) and
// *outDetail describe the issue.
int32 Quib_FindNextRepairIssue(QuibHandle handle, int32 continueScan, int32 option, char **outText,
                               int32 *outDetail);
// A job that finishes once the repair has ended.
QuibHandle Quib_RepairHandleState(QuibHandle handle, int32 issue, uint32 option, const char *text,
                                  QuibEventProc callback, void *clientData);
// Ends a repair: on success the record's store is saved first.
void CastrelFinishRepair(CastrelHandleState *record, QuibError error, QuibHandle job);
