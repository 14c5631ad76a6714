#include "pollCF.h"

#include <exception>

#include "cfRunLoop.h"
#include "cfRunLoopInt.h"
#include "cfSocket.h"
#include "dbllnklst.h"
#include "foundationObject.h"
#include "log.h"
#include "syncMutex.h"
#include "vm_assert.h"

namespace {

struct PollCFSlot {
    int flags;
    PollerFunction function;  // NULL: the slot is empty
    void *clientData;
    PollClassSet classSet;
};

// The info of its run-loop object, which lets go of it (deleting it) when invalidated or freed,
// never during a call-out. While the entry is registered it holds a reference to the object.
// Recycled as the loop's objects are, so that steady-state registration does not allocate.
struct PollCFEntry : CFRunLoop_Recycled<PollCFEntry> {
    DblLnkLst_Links links;  // first: a list element is the entry itself
    PollEventType kind;
    PollCFSlot slots[2];  // 0: timer, main loop or read; 1: write
    CFTypeRef object;     // the timer, socket or observer (one reference); NULL once let go
};

struct PollCFState {
    CFRunLoopRef runLoop;
    DblLnkLst_Links activeList;
};

PollCFState *pollState;

// Guards the state and every registered entry, so that any thread may register or remove.
// Nothing called under it takes it again: the objects' release of their info takes no lock.
// Zero-filled, it is unlocked from the start.
SyncMutex pollCFLock;

// Whether this thread holds the lock, for the functions called with it held.
thread_local bool holdsPollCFLock;

struct Guard {
    Guard()
    {
        SyncMutex_Lock(&pollCFLock);
        holdsPollCFLock = true;
    }
    ~Guard()
    {
        holdsPollCFLock = false;
        SyncMutex_Unlock(&pollCFLock);
    }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;
};

// The bug number of this module's assertion reports.
const int kBugNr = 1;

PollCFEntry *EntryOf(DblLnkLst_Links *links)
{
    return reinterpret_cast<PollCFEntry *>(links);
}

// The object's release of its info: nothing refers to the entry then, so it takes no lock.
void PollCFEntryRelease(const void *info)
{
    delete static_cast<PollCFEntry *>(const_cast<void *>(info));
}

int SlotIndex(PollEventType type, int *flags)
{
    if (type != POLL_DEVICE) {
        return 0;
    }
    if ((*flags & (POLL_FLAG_READ | POLL_FLAG_WRITE)) == 0) {
        *flags |= POLL_FLAG_READ;
    }
    return (*flags & POLL_FLAG_WRITE) != 0 ? 1 : 0;
}

void PollCFUpdateSocketCallBacks(PollCFEntry *entry)
{
    ASSERT(holdsPollCFLock);
    CFSocketRef socket = (CFSocketRef)entry->object;
    CFOptionFlags mask = 0;
    if (entry->slots[0].function != NULL) {
        mask |= kCFSocketReadCallBack;
    }
    if (entry->slots[1].function != NULL) {
        mask |= kCFSocketWriteCallBack;
    }
    CFSocketDisableCallBacks(socket, kCFSocketReadCallBack | kCFSocketWriteCallBack);
    CFSocketEnableCallBacks(socket, mask);
    // The descriptor belongs to the registrant: invalidation never closes it.
    CFOptionFlags flags = CFSocketGetSocketFlags(socket);
    flags &=
        ~(CFOptionFlags)(kCFSocketAutomaticallyReenableReadCallBack |
                         kCFSocketAutomaticallyReenableWriteCallBack | kCFSocketCloseOnInvalidate);
    CFSocketSetSocketFlags(socket, flags | mask);
}

// Unregisters an entry and lets go of its object, after which the entry may be gone.
void PollCFEntryDestroy(PollCFEntry *entry)
{
    ASSERT(holdsPollCFLock);
    DblLnkLst_Unlink1(&entry->links);
    CFTypeRef object = entry->object;
    entry->object = NULL;
    switch (entry->kind) {
        case POLL_REALTIME:
            CFRunLoopTimerInvalidate((CFRunLoopTimerRef)object);
            break;
        case POLL_MAIN_LOOP:
            CFRunLoopObserverInvalidate((CFRunLoopObserverRef)object);
            break;
        case POLL_DEVICE:
            CFSocketInvalidate((CFSocketRef)object);
            break;
        default:
            NOT_IMPLEMENTED();
    }
    CFRelease(object);
}

void PollCFEntryDetach(PollCFEntry *entry)
{
    ASSERT(holdsPollCFLock);
    if (entry->slots[0].function != NULL || entry->slots[1].function != NULL) {
        PollCFUpdateSocketCallBacks(entry);
        return;
    }
    PollCFEntryDestroy(entry);
}

void PollCFRemoveAll()
{
    ASSERT(holdsPollCFLock);
    while (DblLnkLst_IsLinked(&pollState->activeList)) {
        PollCFEntry *entry = EntryOf(pollState->activeList.next);
        entry->slots[0].function = NULL;
        entry->slots[1].function = NULL;
        PollCFEntryDetach(entry);
    }
}

void PollCFTimerCallBack(CFRunLoopTimerRef, void *info);
void PollCFObserverCallBack(CFRunLoopObserverRef, CFRunLoopActivity, void *info);
void PollCFSocketCallBack(CFSocketRef, CFSocketCallBackType type, CFDataRef, const void *,
                          void *info);

// Adds a device registration; FALSE when it went into the descriptor's existing entry and
// the new one is gone.
bool AddSocket(PollCFEntry *entry, int slot, int fd)
{
    ASSERT(holdsPollCFLock);
    CFSocketContext context = {0, entry, NULL, PollCFEntryRelease, NULL};
    CFSocketRef socket = CFSocketCreateWithNative(
        NULL, fd, kCFSocketReadCallBack | kCFSocketWriteCallBack, PollCFSocketCallBack, &context);
    entry->object = socket;
    CFSocketContext existing;
    CFSocketGetContext(socket, &existing);
    if (existing.info != entry) {
        auto *owner = static_cast<PollCFEntry *>(existing.info);
        owner->slots[slot] = entry->slots[slot];
        PollCFUpdateSocketCallBacks(owner);
        CFRelease(socket);  // the existing socket's, which does not refer to the new entry
        delete entry;
        return false;
    }
    PollCFUpdateSocketCallBacks(entry);
    CFRunLoopSourceRef source = CFSocketCreateRunLoopSource(NULL, socket, 0);
    CFRunLoopAddSource(pollState->runLoop, source, kCFRunLoopCommonModes);
    CFRelease(source);
    return true;
}

void PollCF_Init()
{
    Guard guard;
    pollState = new PollCFState;
    pollState->runLoop = CFRunLoopGetCurrent();
    DblLnkLst_Init(&pollState->activeList);
}

void PollCF_Exit()
{
    Guard guard;
    PollCFRemoveAll();
    delete pollState;
    pollState = nullptr;
}

void PollCF_LoopTimeout(Bool, Bool *, PollClass, int)
{
    NOT_IMPLEMENTED();  // NSApplication runs the loop
}

const PollImpl pollCFImpl = {PollCF_Init, PollCF_Exit, PollCF_LoopTimeout, PollCF_CallbackRegister,
                             PollCF_CallbackUnregister};

}  // namespace

namespace {

// Takes the call of an entry's slot in one hold of the lock; false when the slot was removed
// by another thread since the loop chose it.
bool TakeCall(PollCFEntry *entry, int slot, PollerFunction *function, void **clientData)
{
    Guard guard;
    PollCFSlot &s = entry->slots[slot];
    *function = s.function;
    *clientData = s.clientData;
    if (s.function == NULL) {
        return false;
    }
    // A one-shot is gone before it runs, so it may register itself again. A one-shot timer is
    // the loop's one-shot too, which the loop invalidates after this call-out: the entry lets
    // go of it here without invalidating it first (the loop's reference keeps the entry).
    if ((s.flags & POLL_FLAG_PERIODIC) == 0) {
        s.function = NULL;
        if (entry->kind == POLL_REALTIME) {
            DblLnkLst_Unlink1(&entry->links);
            CFRelease(entry->object);
            entry->object = NULL;
        } else {
            PollCFEntryDetach(entry);
        }
    }
    return true;
}

void RunCall(PollerFunction function, void *clientData)
{
    try {
        function(clientData);
    } catch (const std::exception &e) {
        Warning("%s: Error: Unhandled exception %s.\n", "PollCFHandleCallback", e.what());
    } catch (...) {
        Warning("%s: Error: unhandled exception\n", "PollCFHandleCallback");
    }
}

}  // namespace

void PollCFHandleCallback(void *info, int slot)
{
    PollerFunction function;
    void *clientData;
    if (TakeCall(static_cast<PollCFEntry *>(info), slot, &function, &clientData)) {
        RunCall(function, clientData);
    }
}

namespace {

void PollCFTimerCallBack(CFRunLoopTimerRef, void *info)
{
    PollCFHandleCallback(info, 0);
}

void PollCFObserverCallBack(CFRunLoopObserverRef, CFRunLoopActivity, void *info)
{
    PollCFHandleCallback(info, 0);
}

void PollCFSocketCallBack(CFSocketRef, CFSocketCallBackType type, CFDataRef, const void *,
                          void *info)
{
    int slot = (type & kCFSocketWriteCallBack) != 0 ? 1 : 0;
    PollerFunction function;
    void *clientData;
    if (TakeCall(static_cast<PollCFEntry *>(info), slot, &function, &clientData)) {
        NSAutoreleasePool pool;
        RunCall(function, clientData);
    }
}

}  // namespace

OmbrixStatus PollCF_CallbackRegister(PollClassSet classSet, int flags, PollerFunction func,
                                     void *clientData, PollEventType type, PollDevHandle info,
                                     void *)
{
    if (type != POLL_REALTIME && type != POLL_DEVICE && type != POLL_MAIN_LOOP) {
        NOT_IMPLEMENTED();
    }
    ASSERT_BUG(kBugNr, type != POLL_REALTIME || info >= 0);
    int slot = SlotIndex(type, &flags);
    auto *entry = new PollCFEntry();
    DblLnkLst_Init(&entry->links);
    entry->slots[slot] = {flags, func, clientData, classSet};
    entry->kind = type;
    // The object's reference to its info is the entry's life: it retains none.
    CFRunLoopTimerContext context = {0, entry, NULL, PollCFEntryRelease, NULL};
    if (type == POLL_REALTIME) {
        // Made before the lock: nothing else refers to the entry or the timer yet.
        double delay = info / 1000000.0;
        double interval = (flags & POLL_FLAG_PERIODIC) == 0 ? 0 : delay < 0.001 ? 0.001 : delay;
        entry->object = CFRunLoopTimerCreate(NULL, CFAbsoluteTimeGetCurrent() + delay, interval,
                                             0, 0, PollCFTimerCallBack, &context);
    }
    Guard guard;
    ASSERT_BUG(kBugNr, pollState != nullptr);
    if (type == POLL_REALTIME) {
        CFRunLoopAddTimer(pollState->runLoop, (CFRunLoopTimerRef)entry->object,
                          kCFRunLoopCommonModes);
    } else if (type == POLL_DEVICE) {
        if (!AddSocket(entry, slot, info)) {
            return OMBRIX_STATUS_SUCCESS;
        }
    } else {
        CFRunLoopObserverRef observer = CFRunLoopObserverCreate(
            NULL, kCFRunLoopBeforeSources, TRUE, 0, PollCFObserverCallBack, &context);
        entry->object = observer;
        CFRunLoopAddObserver(pollState->runLoop, observer, kCFRunLoopCommonModes);
    }
    DblLnkLst_LinkFirst(&pollState->activeList, &entry->links);
    return OMBRIX_STATUS_SUCCESS;
}

Bool PollCF_CallbackUnregister(PollClassSet classSet, int flags, PollerFunction func,
                               void *clientData, PollEventType type)
{
    Guard guard;
    if (pollState == nullptr) {
        return FALSE;
    }
    int slot = SlotIndex(type, &flags);
    for (DblLnkLst_Links *l = pollState->activeList.next; l != &pollState->activeList;
         l = l->next) {
        PollCFEntry *entry = EntryOf(l);
        PollCFSlot &s = entry->slots[slot];
        if (s.function == func && s.clientData == clientData &&
            PollClassSet_Equals(&s.classSet, &classSet) && entry->kind == type &&
            s.flags == flags) {
            s.function = NULL;
            PollCFEntryDetach(entry);
            return TRUE;
        }
    }
    return FALSE;
}

void PollCF_Install(void)
{
    Poll_InitWithImpl(&pollCFImpl);
}
