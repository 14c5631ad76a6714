// Internals shared by the run loop and the objects it watches (sockets).
#pragma once

#include <atomic>
#include <mutex>

#include "cfRunLoop.h"
#include "cfRuntime.h"
#include "cfSocket.h"

// Guards every loop's registrations and every source's, timer's, observer's and socket's
// state. Call-outs and context call-backs always run without it.
std::mutex &CFRunLoop_Lock();

// Objects created and freed on every registration take their memory from a free list of
// their own, so steady-state registration does not allocate.
template <class T>
struct CFRunLoop_Recycled {
    static void *operator new(size_t size)
    {
        std::lock_guard<std::mutex> guard(PoolLock());
        if (FreeList() != nullptr) {
            Block *b = FreeList();
            FreeList() = b->next;
            return b;
        }
        return ::operator new(std::max(size, sizeof(Block)));
    }
    static void operator delete(void *p)
    {
        std::lock_guard<std::mutex> guard(PoolLock());
        Block *b = static_cast<Block *>(p);
        b->next = FreeList();
        FreeList() = b;
    }

private:
    struct Block {
        Block *next;
    };
    static Block *&FreeList()
    {
        static Block *head = nullptr;
        return head;
    }
    static std::mutex &PoolLock()
    {
        static std::mutex *lock = new std::mutex;
        return *lock;
    }
};

// The running call-outs of an object whose info is released once none runs: a count, and
// whether an invalidation left the info's release to the last call-out's end. Begin and
// DeferRelease run under the lock (the guard is its); End does not take it.
struct CFRunLoop_Firing {
    bool Idle() const { return (state.load(std::memory_order_relaxed) & ~kReleasePending) == 0; }
    // Under the lock on the thread of the object's loop, which alone ends call-outs: no other
    // thread writes the count meanwhile, and the step takes no locked instruction.
    void Begin(const std::lock_guard<std::mutex> &)
    {
        state.store(state.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    // TRUE when a call-out runs and its end releases the info; else the caller releases it.
    bool DeferRelease(const std::lock_guard<std::mutex> &)
    {
        unsigned s = state.load(std::memory_order_relaxed);
        while ((s & ~kReleasePending) != 0) {
            if (state.compare_exchange_weak(s, s | kReleasePending, std::memory_order_acq_rel)) {
                return true;
            }
        }
        return false;
    }
    // TRUE when this ended the last call-out of an object whose info now goes: the caller
    // takes it under the lock.
    bool End()
    {
        if (state.fetch_sub(1, std::memory_order_acq_rel) != (kReleasePending | 1)) {
            return false;
        }
        // Invalid now: no call-out begins again and no invalidation defers to it.
        state.store(0, std::memory_order_relaxed);
        return true;
    }

private:
    static constexpr unsigned kReleasePending = 1u << 31;
    std::atomic<unsigned> state{0};
};

// A few retained modes, kept inline.
struct CFRunLoop_ModeList {
    static constexpr int kMax = 8;
    CFStringRef items[kMax];
    int count = 0;
    void Add(CFStringRef mode);
    void Remove(CFStringRef mode);
    bool Contains(CFStringRef mode) const;
    void Clear();
};

// The loops a source is registered in, one entry per registration, kept inline.
struct CFRunLoop_LoopList {
    static constexpr int kMax = 16;
    CFRunLoopObj *items[kMax];
    int count = 0;
    void Add(CFRunLoopObj *loop);
    void Remove(CFRunLoopObj *loop);
};

// Wakes each loop; under the lock.
void CFRunLoop_WakeLoops(const CFRunLoop_LoopList &loops);
// Tells each loop that a socket it watches changed its directions; the guard is the lock's.
void CFRunLoop_NoteChangedWatch(const std::lock_guard<std::mutex> &,
                                const CFRunLoop_LoopList &loops);

struct CFRunLoopSourceObj : CFObject, CFRunLoop_Recycled<CFRunLoopSourceObj> {
    CFRunLoopSourceObj(CFIndex o, const CFRunLoopSourceContext &c);
    ~CFRunLoopSourceObj() override;

    const CFIndex order;
    CFRunLoopSourceContext context;
    bool signalled = false;
    bool valid = true;
    CFRunLoop_LoopList loops;
    CFSocketObj *socket = nullptr;  // the socket this source watches (retained), or none
    uint64_t pass = 0;              // the loop pass that last collected it
};

// The poll(2) events the socket waits for now (0: none); under the lock.
short CFSocket_PollEvents(CFSocketObj *socket);
int CFSocket_Descriptor(CFSocketObj *socket);
// Runs the call-outs for the events that poll(2) reported; TRUE when any ran. Without the
// lock.
bool CFSocket_Dispatch(CFSocketObj *socket, short revents);
// The socket's source is being freed: forget it and drop the source's reference.
void CFSocket_SourceGone(CFSocketObj *socket);
