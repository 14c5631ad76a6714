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
// their own, so steady-state registration does not allocate. Each thread keeps a short list
// that it uses without a lock, and trades batches of blocks with a shared list under one.
template <class T>
struct CFRunLoop_Recycled {
    static void *operator new(size_t size)
    {
        Cache &cache = ThreadCache();
        if (cache.head == nullptr && !cache.drained) {
            TakeBatch(cache);
        }
        if (cache.head != nullptr) {
            Block *b = cache.head;
            cache.head = b->next;
            cache.count--;
            return b;
        }
        return ::operator new(std::max(size, sizeof(Block)));
    }
    static void operator delete(void *p)
    {
        Cache &cache = ThreadCache();
        if (cache.drained) {
            ::operator delete(p);  // the thread is exiting
            return;
        }
        if (cache.count == 0) {
            KeepUntilExit();
        }
        Block *b = static_cast<Block *>(p);
        b->next = cache.head;
        cache.head = b;
        if (++cache.count >= 2 * kBatch) {
            GiveBatch(cache);
        }
    }

private:
    static constexpr unsigned kBatch = 64;
    struct Block {
        Block *next;
        Block *nextBatch;  // in a batch's first block on the shared list
    };
    struct Cache {
        Block *head;
        unsigned count;
        bool drained;
    };
    // Hands the thread's blocks to the shared list when the thread ends.
    struct Drainer {
        ~Drainer()
        {
            Cache &cache = ThreadCache();
            while (cache.count > 0) {
                GiveBatch(cache);
            }
            cache.drained = true;
        }
    };
    // Registers the thread's drainer, before the thread's list first holds a block.
    static void KeepUntilExit()
    {
        static thread_local Drainer drainer;
        (void)drainer;
    }
    static Cache &ThreadCache()
    {
        static thread_local Cache cache = {nullptr, 0, false};
        return cache;
    }
    // Batches of kBatch blocks, each linked through its blocks' next. Written under the
    // pool's lock; read without it only to skip the lock while it is empty.
    static std::atomic<Block *> &Shared()
    {
        static std::atomic<Block *> batches{nullptr};
        return batches;
    }
    static void TakeBatch(Cache &cache)
    {
        if (Shared().load(std::memory_order_relaxed) == nullptr) {
            return;
        }
        std::lock_guard<std::mutex> guard(PoolLock());
        Block *first = Shared().load(std::memory_order_relaxed);
        if (first != nullptr) {
            KeepUntilExit();
            Shared().store(first->nextBatch, std::memory_order_relaxed);
            cache.head = first;
            cache.count = kBatch;
        }
    }
    // Moves kBatch blocks (or what is left, at the thread's end) to the shared list.
    static void GiveBatch(Cache &cache)
    {
        Block *first = cache.head;
        Block *last = first;
        unsigned n = 1;
        for (; n < kBatch && last->next != nullptr; n++) {
            last = last->next;
        }
        cache.head = last->next;
        cache.count -= n;
        last->next = nullptr;
        if (n < kBatch) {
            // A short batch at a thread's end goes back to the allocator.
            while (first != nullptr) {
                Block *next = first->next;
                ::operator delete(first);
                first = next;
            }
            return;
        }
        std::lock_guard<std::mutex> guard(PoolLock());
        first->nextBatch = Shared().load(std::memory_order_relaxed);
        Shared().store(first, std::memory_order_relaxed);
    }
    static std::mutex &PoolLock()
    {
        static std::mutex *lock = new std::mutex;
        return *lock;
    }
};

// The running call-outs of an object whose info is released once none runs: a count, and
// whether an invalidation left the info's release to the last call-out's end. Begin,
// DeferRelease and EndOwnInvalidated run under the lock (the guard is its); End does not
// take it.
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
    // Ends a call-out of an object whose invalidation was this thread's own, so that no
    // release is pending on it: under the lock, no other thread writes the state.
    void EndOwnInvalidated(const std::lock_guard<std::mutex> &)
    {
        state.store(state.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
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
