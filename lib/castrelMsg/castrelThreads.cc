/*
 * Runs a procedure on a thread of the process's list and keeps its record alive through shared
 * ownership. CastrelThreads_StartThread gives one reference to the thread's closure and one to the
 * record itself, for the caller; CastrelThreads_StopThread or CastrelThreads_FreeThreadRecord
 * drops the latter, so a record takes just one of the two calls. A stop request only sets a flag,
 * which the procedure has to poll.
 */
#include "castrelThreads.h"

#include <stdlib.h>

#include <atomic>
#include <memory>

#include "castrelLog.h"
#include "cfThreads.h"

namespace {

// The record and its owners: the caller, until it stops the thread or frees the record, and
// the thread, until the thread list can no longer ask it to stop.
struct OwnedThread {
    CastrelThread record = {};
    std::shared_ptr<OwnedThread> caller;
};

OwnedThread *Owner(const CastrelThread *thread)
{
    // The record is the first member.
    return reinterpret_cast<OwnedThread *>(const_cast<CastrelThread *>(thread));
}

void RequestStop(CastrelThread *thread)
{
    std::atomic_ref<uint8>(thread->stopRequested).store(1, std::memory_order_release);
}

// The caller gives the record up.
void ReleaseCaller(CastrelThread *thread)
{
    // Moved to a local first, so the record, if this was the last reference, is destroyed after
    // its own member has been emptied.
    std::shared_ptr<OwnedThread> caller = std::move(Owner(thread)->caller);
}

thread_local const CastrelThread *tCurrent = nullptr;

}  // namespace

CastrelThread *CastrelThreads_StartThread(CastrelThreadProc proc, void *clientData)
{
    std::shared_ptr<OwnedThread> owned;
    try {
        owned = std::make_shared<OwnedThread>();
    } catch (const std::bad_alloc &) {
        return NULL;
    }
    CastrelThread *thread = &owned->record;
    thread->proc = proc;
    thread->clientData = clientData;
    // This cycle keeps the record alive until ReleaseCaller breaks it, even after the thread has
    // ended.
    owned->caller = owned;
    thread->id = CFThreads_StartWithStackSize(
        [owned] {
            tCurrent = &owned->record;
            if (owned->record.proc != NULL) {
                owned->record.proc(&owned->record);
            }
            tCurrent = nullptr;
        },
        [thread] { RequestStop(thread); }, CASTREL_THREAD_STACK_SIZE);
    if (thread->id == 0) {
        Log("%s: thread creation failed.\n", "CastrelThreads_StartThread");
        ReleaseCaller(thread);
        return NULL;
    }
    return thread;
}

void CastrelThreads_StopThread(CastrelThread *thread)
{
    if (thread == NULL) {
        return;
    }
    // The id is read from the record, so the caller's reference is dropped only afterwards.
    CFThreads_Stop(thread->id);
    ReleaseCaller(thread);
}

Bool CastrelThreads_IsCurrentThread(const CastrelThread *thread)
{
    return thread != NULL && tCurrent == thread;
}

void CastrelThreads_FreeThreadRecord(CastrelThread *thread)
{
    if (thread == NULL) {
        return;
    }
    ReleaseCaller(thread);
}

Bool CastrelThreads_ShouldStop(const CastrelThread *thread)
{
    return std::atomic_ref<uint8>(const_cast<uint8 &>(thread->stopRequested))
               .load(std::memory_order_acquire) != 0;
}
