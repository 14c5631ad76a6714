#include "pollCF.h"

#include <exception>
#include <mutex>

#include "cfRunLoop.h"
#include "cfSocket.h"
#include "dbllnklst.h"
#include "foundationObject.h"
#include "log.h"
#include "vm_assert.h"

namespace {

struct PollCFSlot {
    int flags;
    PollerFunction function;  // NULL: the slot is empty
    void *clientData;
    PollClassSet classSet;
};

struct PollCFEntry {
    DblLnkLst_Links links;  // first: a list element is the entry itself
    int32 refCount;
    PollEventType kind;
    PollCFSlot slots[2];  // 0: timer, main loop or read; 1: write
    CFTypeRef object;     // the timer, socket or observer (one reference)
};

struct PollCFState {
    CFRunLoopRef runLoop;
    DblLnkLst_Links freeList;
    DblLnkLst_Links activeList;
};

PollCFState *pollState;

// Guards the state and every entry, so that any thread may register or remove. Recursive:
// the run-loop calls made under it release entries through PollCFEntryRelease.
std::recursive_mutex &PollCFLock()
{
    static auto *lock = new std::recursive_mutex;
    return *lock;
}

using Guard = std::lock_guard<std::recursive_mutex>;

// The bug number of this module's assertion reports.
const int kBugNr = 1;

PollCFEntry *EntryOf(DblLnkLst_Links *links)
{
    return reinterpret_cast<PollCFEntry *>(links);
}

const void *PollCFEntryRetain(const void *info)
{
    Guard guard(PollCFLock());
    auto *entry = static_cast<PollCFEntry *>(const_cast<void *>(info));
    entry->refCount++;
    return entry;
}

void PollCFEntryRelease(const void *info)
{
    Guard guard(PollCFLock());
    auto *entry = static_cast<PollCFEntry *>(const_cast<void *>(info));
    if (--entry->refCount > 0) {
        return;
    }
    if (pollState == nullptr) {
        delete entry;  // outlived the implementation
        return;
    }
    DblLnkLst_LinkFirst(&pollState->freeList, &entry->links);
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

void PollCFEntryDestroy(PollCFEntry *entry, bool invalidateSocket)
{
    switch (entry->kind) {
        case POLL_REALTIME:
            CFRunLoopTimerInvalidate((CFRunLoopTimerRef)entry->object);
            break;
        case POLL_MAIN_LOOP:
            CFRunLoopObserverInvalidate((CFRunLoopObserverRef)entry->object);
            break;
        case POLL_DEVICE:
            if (invalidateSocket) {
                CFSocketInvalidate((CFSocketRef)entry->object);
            }
            break;
        default:
            NOT_IMPLEMENTED();
    }
    CFRelease(entry->object);
    entry->object = NULL;
    PollCFEntryRelease(entry);
}

void PollCFEntryDetach(PollCFEntry *entry)
{
    if (entry->slots[0].function != NULL || entry->slots[1].function != NULL) {
        PollCFUpdateSocketCallBacks(entry);
        return;
    }
    DblLnkLst_Unlink1(&entry->links);
    PollCFEntryDestroy(entry, true);
}

void PollCFRemoveAll()
{
    while (DblLnkLst_IsLinked(&pollState->activeList)) {
        PollCFEntry *entry = EntryOf(pollState->activeList.next);
        entry->slots[0].function = NULL;
        entry->slots[1].function = NULL;
        PollCFEntryDetach(entry);
    }
}

PollCFEntry *TakeEntry()
{
    PollCFEntry *entry;
    if (DblLnkLst_IsLinked(&pollState->freeList)) {
        entry = EntryOf(pollState->freeList.next);
        DblLnkLst_Unlink1(&entry->links);
    } else {
        entry = new PollCFEntry();
        DblLnkLst_Init(&entry->links);
    }
    entry->refCount = 0;
    entry->slots[0].function = NULL;
    entry->slots[1].function = NULL;
    return static_cast<PollCFEntry *>(const_cast<void *>(PollCFEntryRetain(entry)));
}

void PollCFTimerCallBack(CFRunLoopTimerRef, void *info);
void PollCFObserverCallBack(CFRunLoopObserverRef, CFRunLoopActivity, void *info);
void PollCFSocketCallBack(CFSocketRef, CFSocketCallBackType type, CFDataRef, const void *,
                          void *info);

// Adds a device registration; FALSE when it went into the descriptor's existing entry.
bool AddSocket(PollCFEntry *entry, int slot, int fd)
{
    CFSocketContext context = {0, entry, PollCFEntryRetain, PollCFEntryRelease, NULL};
    CFSocketRef socket = CFSocketCreateWithNative(
        NULL, fd, kCFSocketReadCallBack | kCFSocketWriteCallBack, PollCFSocketCallBack, &context);
    entry->object = socket;
    CFSocketContext existing;
    CFSocketGetContext(socket, &existing);
    if (existing.info != entry) {
        auto *owner = static_cast<PollCFEntry *>(existing.info);
        owner->slots[slot] = entry->slots[slot];
        PollCFUpdateSocketCallBacks(owner);
        entry->slots[slot].function = NULL;
        PollCFEntryDestroy(entry, false);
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
    Guard guard(PollCFLock());
    pollState = new PollCFState;
    pollState->runLoop = CFRunLoopGetCurrent();
    DblLnkLst_Init(&pollState->freeList);
    DblLnkLst_Init(&pollState->activeList);
    PollCFRemoveAll();
}

void PollCF_Exit()
{
    Guard guard(PollCFLock());
    PollCFRemoveAll();
    while (DblLnkLst_IsLinked(&pollState->freeList)) {
        PollCFEntry *entry = EntryOf(pollState->freeList.next);
        DblLnkLst_Unlink1(&entry->links);
        delete entry;
    }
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

void PollCFHandleCallback(void *info, int slot)
{
    auto *entry = static_cast<PollCFEntry *>(info);
    PollerFunction function;
    void *clientData;
    {
        Guard guard(PollCFLock());
        PollCFSlot &s = entry->slots[slot];
        function = s.function;
        clientData = s.clientData;
        if (function == NULL) {
            return;  // removed by another thread since the loop chose it
        }
        // A one-shot is gone before it runs, so it may register itself again. A one-shot
        // timer is the loop's one-shot too, which the loop invalidates after this call-out:
        // the entry lets go of it here without invalidating it first.
        if ((s.flags & POLL_FLAG_PERIODIC) == 0) {
            s.function = NULL;
            if (entry->kind == POLL_REALTIME) {
                DblLnkLst_Unlink1(&entry->links);
                CFRelease(entry->object);
                entry->object = NULL;
                PollCFEntryRelease(entry);
            } else {
                PollCFEntryDetach(entry);
            }
        }
    }
    try {
        function(clientData);
    } catch (const std::exception &e) {
        Warning("%s: Error: Unhandled exception %s.\n", "PollCFHandleCallback", e.what());
    } catch (...) {
        Warning("%s: Error: unhandled exception\n", "PollCFHandleCallback");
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
    {
        Guard guard(PollCFLock());
        if (static_cast<PollCFEntry *>(info)->slots[slot].function == NULL) {
            return;
        }
    }
    NSAutoreleasePool pool;
    PollCFHandleCallback(info, slot);
}

}  // namespace

OmbrixStatus PollCF_CallbackRegister(PollClassSet classSet, int flags, PollerFunction func,
                                     void *clientData, PollEventType type, PollDevHandle info,
                                     void *)
{
    Guard guard(PollCFLock());
    ASSERT_BUG(kBugNr, pollState != nullptr);
    if (type != POLL_REALTIME && type != POLL_DEVICE && type != POLL_MAIN_LOOP) {
        NOT_IMPLEMENTED();
    }
    ASSERT_BUG(kBugNr, type != POLL_REALTIME || info >= 0);
    int slot = SlotIndex(type, &flags);
    PollCFEntry *entry = TakeEntry();
    entry->slots[slot] = {flags, func, clientData, classSet};
    entry->kind = type;
    CFRunLoopTimerContext context = {0, entry, PollCFEntryRetain, PollCFEntryRelease, NULL};
    if (type == POLL_REALTIME) {
        double delay = info / 1000000.0;
        double interval = (flags & POLL_FLAG_PERIODIC) == 0 ? 0 : delay < 0.001 ? 0.001 : delay;
        CFRunLoopTimerRef timer =
            CFRunLoopTimerCreate(NULL, CFAbsoluteTimeGetCurrent() + delay, interval, 0, 0,
                                 PollCFTimerCallBack, &context);
        entry->object = timer;
        CFRunLoopAddTimer(pollState->runLoop, timer, kCFRunLoopCommonModes);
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
    Guard guard(PollCFLock());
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
