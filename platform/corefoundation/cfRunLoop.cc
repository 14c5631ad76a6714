#include "cfRunLoop.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "cfRuntime.h"
#include "vm_assert.h"

const CFRunLoopMode kCFRunLoopDefaultMode = CFSTR("kCFRunLoopDefaultMode");
const CFRunLoopMode kCFRunLoopCommonModes = CFSTR("kCFRunLoopCommonModes");

// Guards every loop's registrations and every source's state.
static std::mutex &LoopLock()
{
    static std::mutex *lock = new std::mutex;
    return *lock;
}

struct CFRunLoopSourceObj : CFObject {
    CFRunLoopSourceObj(CFIndex o, const CFRunLoopSourceContext &c)
        : CFObject(CFRunLoopSourceGetTypeID()), order(o), context(c)
    {
        if (context.retain != NULL) {
            context.info = const_cast<void *>(context.retain(context.info));
        }
    }
    ~CFRunLoopSourceObj() override
    {
        if (context.release != NULL) {
            context.release(context.info);
        }
    }

    const CFIndex order;
    CFRunLoopSourceContext context;
    bool signalled = false;
    bool valid = true;
    std::vector<CFRunLoopObj *> loops;  // one entry per registration
};

struct CFRunLoopObj : CFObject {
    struct Registration {
        CFRunLoopSourceObj *source;  // retained
        std::string mode;
    };

    CFRunLoopObj() : CFObject(CFRunLoopGetTypeID()), wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        VERIFY(wakeFd >= 0);
    }
    ~CFRunLoopObj() override
    {
        std::vector<Registration> gone;
        {
            std::lock_guard<std::mutex> guard(LoopLock());
            gone.swap(registrations);
            for (Registration &r : gone) {
                auto &loops = r.source->loops;
                loops.erase(std::find(loops.begin(), loops.end(), this));
            }
        }
        for (Registration &r : gone) {
            CFRelease(CFRuntime_Ref<CFRunLoopSourceRef>(r.source));
        }
        close(wakeFd);
    }
    void Wake()
    {
        uint64_t one = 1;
        ssize_t n = write(wakeFd, &one, sizeof one);
        (void)n;  // EAGAIN: the counter is already non-zero
    }

    const int wakeFd;
    std::vector<Registration> registrations;
    bool stopped = false;
};

namespace {

bool ModeHolds(const std::string &registered, const std::string &running)
{
    return registered == running || (registered == CFRuntime_StringUTF8(kCFRunLoopCommonModes) &&
                                     running == CFRuntime_StringUTF8(kCFRunLoopDefaultMode));
}

double Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

CFRunLoopObj *AsLoop(CFRunLoopRef rl)
{
    CFRunLoopObj *loop = CFRuntime_As<CFRunLoopObj>(rl, CFRunLoopGetTypeID());
    VERIFY(loop != NULL);
    return loop;
}

CFRunLoopSourceObj *AsSource(CFRunLoopSourceRef source)
{
    CFRunLoopSourceObj *s = CFRuntime_As<CFRunLoopSourceObj>(source, CFRunLoopSourceGetTypeID());
    VERIFY(s != NULL);
    return s;
}

// Collects (and un-signals) the signalled sources of the mode, retained and in order.
// *empty tells whether the mode holds any source at all.
std::vector<CFRunLoopSourceObj *> TakeReadySources(CFRunLoopObj *loop, const std::string &mode,
                                                   bool *empty)
{
    std::vector<CFRunLoopSourceObj *> ready;
    *empty = true;
    for (auto &r : loop->registrations) {
        if (!ModeHolds(r.mode, mode)) {
            continue;
        }
        *empty = false;
        if (r.source->signalled && r.source->valid &&
            std::find(ready.begin(), ready.end(), r.source) == ready.end()) {
            ready.push_back(r.source);
        }
    }
    std::stable_sort(ready.begin(), ready.end(),
                     [](auto *a, auto *b) { return a->order < b->order; });
    for (auto *s : ready) {
        s->signalled = false;
        CFRetain(CFRuntime_Ref<CFRunLoopSourceRef>(s));
    }
    return ready;
}

void WaitForWakeUp(CFRunLoopObj *loop, double seconds)
{
    struct pollfd pfd = {loop->wakeFd, POLLIN, 0};
    int ms = (int)std::min(seconds * 1000.0 + 0.999, 1e9);
    if (poll(&pfd, 1, ms) > 0) {
        uint64_t count;
        ssize_t n = read(loop->wakeFd, &count, sizeof count);
        (void)n;
    }
}

}  // namespace

CFTypeID CFRunLoopGetTypeID(void)
{
    static const CFTypeID id = CFRuntime_RegisterType("CFRunLoop");
    return id;
}

CFTypeID CFRunLoopSourceGetTypeID(void)
{
    static const CFTypeID id = CFRuntime_RegisterType("CFRunLoopSource");
    return id;
}

CFRunLoopRef CFRunLoopGetCurrent(void)
{
    // The thread's reference goes with the thread.
    struct Holder {
        CFRunLoopObj *loop = nullptr;
        ~Holder()
        {
            if (loop != nullptr) {
                CFRelease(CFRuntime_Ref<CFRunLoopRef>(loop));
            }
        }
    };
    static thread_local Holder holder;
    if (holder.loop == nullptr) {
        holder.loop = new CFRunLoopObj;
    }
    return CFRuntime_Ref<CFRunLoopRef>(holder.loop);
}

CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                                      Boolean returnAfterSourceHandled)
{
    CFRunLoopObj *loop = AsLoop(CFRunLoopGetCurrent());
    const std::string modeName = CFRuntime_StringUTF8(mode);
    const double deadline = Now() + std::clamp(seconds, 0.0, 1e9);
    {
        std::lock_guard<std::mutex> guard(LoopLock());
        loop->stopped = false;
    }
    for (;;) {
        std::vector<CFRunLoopSourceObj *> ready;
        {
            std::lock_guard<std::mutex> guard(LoopLock());
            if (loop->stopped) {
                loop->stopped = false;
                return kCFRunLoopRunStopped;
            }
            bool empty;
            ready = TakeReadySources(loop, modeName, &empty);
            if (empty) {
                return kCFRunLoopRunFinished;
            }
        }
        for (CFRunLoopSourceObj *s : ready) {
            if (s->valid && s->context.perform != NULL) {
                s->context.perform(s->context.info);
            }
            CFRelease(CFRuntime_Ref<CFRunLoopSourceRef>(s));
        }
        if (!ready.empty() && returnAfterSourceHandled) {
            return kCFRunLoopRunHandledSource;
        }
        double left = deadline - Now();
        if (left <= 0) {
            return kCFRunLoopRunTimedOut;
        }
        if (ready.empty()) {
            WaitForWakeUp(loop, left);
        }
    }
}

void CFRunLoopStop(CFRunLoopRef rl)
{
    CFRunLoopObj *loop = AsLoop(rl);
    {
        std::lock_guard<std::mutex> guard(LoopLock());
        loop->stopped = true;
    }
    loop->Wake();
}

void CFRunLoopWakeUp(CFRunLoopRef rl)
{
    AsLoop(rl)->Wake();
}

CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef, CFIndex order,
                                         CFRunLoopSourceContext *context)
{
    VERIFY(context != NULL && context->version == 0);
    return CFRuntime_Ref<CFRunLoopSourceRef>(new CFRunLoopSourceObj(order, *context));
}

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode)
{
    CFRunLoopObj *loop = AsLoop(rl);
    CFRunLoopSourceObj *s = AsSource(source);
    std::string modeName = CFRuntime_StringUTF8(mode);
    bool signalled;
    {
        std::lock_guard<std::mutex> guard(LoopLock());
        if (!s->valid) {
            return;
        }
        for (auto &r : loop->registrations) {
            if (r.source == s && r.mode == modeName) {
                return;
            }
        }
        CFRetain(source);
        loop->registrations.push_back({s, modeName});
        s->loops.push_back(loop);
        signalled = s->signalled;
    }
    if (s->context.schedule != NULL) {
        s->context.schedule(s->context.info, rl, mode);
    }
    if (signalled) {
        loop->Wake();
    }
}

void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode)
{
    CFRunLoopObj *loop = AsLoop(rl);
    CFRunLoopSourceObj *s = AsSource(source);
    std::string modeName = CFRuntime_StringUTF8(mode);
    {
        std::lock_guard<std::mutex> guard(LoopLock());
        auto &regs = loop->registrations;
        auto it = std::find_if(regs.begin(), regs.end(),
                               [&](auto &r) { return r.source == s && r.mode == modeName; });
        if (it == regs.end()) {
            return;
        }
        regs.erase(it);
        s->loops.erase(std::find(s->loops.begin(), s->loops.end(), loop));
    }
    if (s->context.cancel != NULL) {
        s->context.cancel(s->context.info, rl, mode);
    }
    CFRelease(source);
}

Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode)
{
    CFRunLoopObj *loop = AsLoop(rl);
    CFRunLoopSourceObj *s = AsSource(source);
    std::string modeName = CFRuntime_StringUTF8(mode);
    std::lock_guard<std::mutex> guard(LoopLock());
    for (auto &r : loop->registrations) {
        if (r.source == s && ModeHolds(r.mode, modeName)) {
            return TRUE;
        }
    }
    return FALSE;
}

void CFRunLoopSourceSignal(CFRunLoopSourceRef source)
{
    CFRunLoopSourceObj *s = AsSource(source);
    std::lock_guard<std::mutex> guard(LoopLock());
    s->signalled = true;
    for (CFRunLoopObj *loop : s->loops) {
        loop->Wake();  // a write to the loop's eventfd: safe under the lock
    }
}

void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source)
{
    CFRunLoopSourceObj *s = AsSource(source);
    std::vector<std::pair<CFRunLoopObj *, std::string>> removed;
    {
        std::lock_guard<std::mutex> guard(LoopLock());
        s->valid = false;
        for (CFRunLoopObj *loop : s->loops) {
            auto &regs = loop->registrations;
            for (auto it = regs.begin(); it != regs.end();) {
                if (it->source == s) {
                    removed.emplace_back(loop, it->mode);
                    it = regs.erase(it);
                } else {
                    ++it;
                }
            }
        }
        s->loops.clear();
    }
    for (auto &[loop, mode] : removed) {
        if (s->context.cancel != NULL) {
            CFStringRef modeStr = CFRuntime_CreateString(mode);
            s->context.cancel(s->context.info, CFRuntime_Ref<CFRunLoopRef>(loop), modeStr);
            CFRelease(modeStr);
        }
        CFRelease(source);
    }
}

Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source)
{
    std::lock_guard<std::mutex> guard(LoopLock());
    return AsSource(source)->valid;
}
