// A mark of a full pass of the main Poll loop, for tests that wait for what was ready to run.
#pragma once

#include "pollRegistry.h"

namespace ombrix::test {

// Queues a callback on the main loop that sets *ran; a loop that has run it has made a full
// pass over what was ready when it was queued. False when it could not be queued.
inline bool MarkLoopPass(bool *ran)
{
    *ran = false;
    return Poll_Callback(PollClassSet_Singleton(POLL_CLASS_MAIN), 0,
                         [](void *data) { *static_cast<bool *>(data) = true; }, ran,
                         POLL_MAIN_LOOP, 0, NULL) == OMBRIX_STATUS_SUCCESS;
}

}  // namespace ombrix::test
