#include "cuiVMTicketing.h"

#include "cuiText.h"

namespace cui {

namespace {

const char kNotQueued[] = "AcquireMKSTicket is disabled and queuing was not requested";
const char kQueueTimeout[] =
    "@&!*@*@(msg.cui.VMTicketingQOR.queueTimeout)Queued MKS ticket "
    "acquisition timed out after %d ms";
const char kDisallowed[] =
    "@&!*@*@(msg.cui.VMTicketingQOR.ticketDisallowed)MKS ticket "
    "acquisition was disallowed at the time of scheduled invocation";
const char kBadQueueMode[] =
    "@&!*@*@(msg.cui.VMTicketingQOR.badQueueMode)Unknown MKS ticket queue mode %d";
const char kClosed[] =
    "@&!*@*@(msg.cui.VMTicketingQOR.closed)The MKS ticket request ended "
    "with its virtual machine";

}  // namespace

VMTicketing::~VMTicketing()
{
    mClosing = true;
    mQueueTimer.disconnect();
    Requests waiting;
    waiting.splice(waiting.end(), mQueued);
    waiting.splice(waiting.end(), mQueuedWithTimeout);
    for (auto &delayed : mDelayed) {
        waiting.push_back(delayed.second);
    }
    mDelayed.clear();
    const Error closed(GetLocalString(kClosed));
    for (Request &request : waiting) {
        request.delay.disconnect();
        request.abort(true, closed);
    }
}

void VMTicketing::AcquireMKSTicket(int mode, AcquireSlot done, AbortSlot abort)
{
    if (mClosing) {
        abort(true, Error(GetLocalString(kClosed)));
        return;
    }
    switch (mode) {
        case QUEUE:
            if (mEnabled) {
                Release(Request{done, abort, {}});
            } else {
                mQueued.push_back(Request{done, abort, {}});
            }
            return;
        case QUEUE_WITH_TIMEOUT:
            // Even when allowed now, the request waits for the timer.
            mQueueTimer.disconnect();
            mQueuedWithTimeout.push_back(Request{done, abort, {}});
            mQueueTimer = ScheduleCallback(sigc::mem_fun(*this, &VMTicketing::OnQueueTimeout),
                                           kQueueTimeoutMs);
            return;
        case NO_QUEUE:
            if (mEnabled) {
                DoAcquireMKSTicket(done, abort);
            } else {
                abort(true, Error(kNotQueued));
            }
            return;
        default:
            abort(false, Error(Format(GetLocalString(kBadQueueMode).c_str(), mode)));
            return;
    }
}

void VMTicketing::SetEnabled(bool enabled)
{
    if (enabled == mEnabled) {
        return;
    }
    mEnabled = enabled;
    if (enabled) {
        mQueueTimer.disconnect();
        Requests queued, timed;
        queued.swap(mQueued);
        timed.swap(mQueuedWithTimeout);
        for (Request &request : queued) {
            Release(request);
        }
        for (Request &request : timed) {
            DoAcquireMKSTicket(request.done, request.abort);
        }
    }
    canAcquireMKSTicketChanged.emit();
}

// A QUEUE request whose turn has come: asked now, or kQueueDelayMs later on servers that
// need the pause.
void VMTicketing::Release(Request request)
{
    if (!mDelayQueued) {
        DoAcquireMKSTicket(request.done, request.abort);
        return;
    }
    const uint64 id = mNextDelayed++;
    mDelayed[id] = request;
    sigc::connection delay = ScheduleCallback(
        sigc::bind(sigc::mem_fun(*this, &VMTicketing::OnDelayOver), id), kQueueDelayMs);
    // A scheduler without a run loop has run it already.
    if (auto it = mDelayed.find(id); it != mDelayed.end()) {
        it->second.delay = delay;
    }
}

void VMTicketing::OnDelayOver(uint64 id)
{
    auto it = mDelayed.find(id);
    if (it == mDelayed.end()) {
        return;
    }
    Request over = it->second;
    mDelayed.erase(it);
    DoAcquireMKSTicket(over.done, over.abort);
}

void VMTicketing::DoAcquireMKSTicket(const AcquireSlot &done, const AbortSlot &abort)
{
    if (!mEnabled) {
        abort(false, Error(GetLocalString(kDisallowed)));
        return;
    }
    Acquire(TICKET_CONSOLE, done, abort);
}

// Every request waiting for the timer shares the fate of the last one.
void VMTicketing::OnQueueTimeout()
{
    Requests timed;
    timed.swap(mQueuedWithTimeout);
    if (mEnabled) {
        for (Request &request : timed) {
            DoAcquireMKSTicket(request.done, request.abort);
        }
        return;
    }
    const Error timedOut(Format(GetLocalString(kQueueTimeout).c_str(), int(kQueueTimeoutMs)));
    for (Request &request : timed) {
        request.abort(true, timedOut);
    }
}

}  // namespace cui
