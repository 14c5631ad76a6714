/*
 * Each maker returns a lambda that keeps its own copy of the abort slot, derives the cancelled
 * flag from the error's code, and hands both flag and error to CallAbort.
 */
#include "cuiErrorSlots.h"

#include "castrelMsg.h"

namespace cui {

namespace {

const int kDudoCancelled = -48;
const int kDudoMessageAlreadyShown = -57;

}  // namespace

sigc::slot<void, const dudo::Error &> MakeCmdErrorSlot(const AbortSlot &abort)
{
    return [abort](const dudo::Error &error) {
        int code = error.GetCode();
        CallAbort(abort, code == kDudoCancelled || code == kDudoMessageAlreadyShown, error);
    };
}

sigc::slot<void, const castrel::Error &> MakeJobErrorSlot(const AbortSlot &abort)
{
    return [abort](const castrel::Error &error) {
        CallAbort(abort, error.GetCode() == QUIB_E_CANCELLED, error);
    };
}

}  // namespace cui
