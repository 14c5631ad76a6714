// The face of a long operation that somebody else executes: its completion, abort and
// progress signals, and cancelling it. Disconnecting a slot does not cancel the operation.
#pragma once

#include "cuiError.h"

namespace cui {

class Listener {
public:
    virtual ~Listener() = default;

    virtual sigc::connection ConnectDone(const DoneSlot &done) = 0;
    // The implementation decides from its own codes whether a failure is a cancellation.
    virtual sigc::connection ConnectAbort(const AbortSlot &abort) = 0;
    // Percent done and a status message (empty when the executor gives none).
    virtual sigc::connection ConnectProgress(const ProgressSlot &progress) = 0;
    // True when the request to stop was passed on.
    virtual bool Cancel() = 0;
    virtual bool CanCancel() = 0;
};

}  // namespace cui
