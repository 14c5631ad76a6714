// Adapters from the failure signals of DUDO commands and automation jobs to abort slots:
// they decide from the error's code whether the failure is a cancellation.
#pragma once

#include "castrelError.h"
#include "cuiError.h"
#include "dudoError.h"

namespace cui {

// Cancelled for the DUDO codes -48 ("Operation cancelled") and -57 ("Message has already
// been displayed").
sigc::slot<void, const dudo::Error &> MakeCmdErrorSlot(const AbortSlot &abort);
// Cancelled for the automation code 10 (cancelled).
sigc::slot<void, const castrel::Error &> MakeJobErrorSlot(const AbortSlot &abort);

}  // namespace cui
