#include "cfRunLoop.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "cfRunLoopInt.h"
#include "vm_assert.h"

const CFRunLoopMode kCFRunLoopDefaultMode = CFSTR("kCFRunLoopDefaultMode");
const CFRunLoopMode kCFRunLoopCommonModes = CFSTR("kCFRunLoopCommonModes");

std::mutex &CFRunLoop_Lock()
{
    static std::mutex *lock = new std::mutex;
    return *lock;
}

namespace {

using Guard = std::lock_guard<std::mutex>;

// The sources whose signal no pass has taken yet, of every loop: while none is, a pass takes
// no lock for them. Grown under the lock; a pass that reads it after taking the lock sees
// every signal given before.
std::atomic<long> signalledSources{0};

void ReleaseInfo(const CFRunLoopTimerContext &context)
{
    if (context.release != NULL && context.info != NULL) {
        context.release(context.info);
    }
}

}  // namespace

struct CFRunLoopObj : CFObject {
    struct Registration {
        CFRunLoopSourceObj *source;  // retained
        CFStringRef mode;            // retained
    };
    struct Perform {
        CFStringRef mode;  // retained
        std::function<void()> fn;
    };

    CFRunLoopObj() : CFRunLoopObj(WakePipe()) {}
    ~CFRunLoopObj() override;
    void Wake()
    {
        char byte = 1;
        ssize_t n = write(wakeWriteFd, &byte, 1);
        (void)n;  // EAGAIN: the pipe is full, and readable already
    }
    // Wakes the loop for work added to it, unless the loop's own thread added it before the
    // pass chose its wait: that thread is not waiting, and the pass looks at the work first.
    void WakeForNewWork()
    {
        if (!pthread_equal(owner, pthread_self()) || waitChosen) {
            Wake();
        }
    }
    // Whether an object added in mode `registered` runs in mode `running`. Under the lock.
    bool ModeHolds(CFStringRef registered, CFStringRef running) const
    {
        if (registered == running) {
            return true;
        }
        // Most objects are added in the common modes, and run in one of them by the same
        // string: the pointers answer before any text is compared.
        if (registered == kCFRunLoopCommonModes) {
            for (CFStringRef m : commonModes) {
                if (m == running) {
                    return true;
                }
            }
        }
        if (CFEqual(registered, running)) {
            return true;
        }
        if (registered != kCFRunLoopCommonModes && !CFEqual(registered, kCFRunLoopCommonModes)) {
            return false;
        }
        for (CFStringRef m : commonModes) {
            if (m == running || CFEqual(m, running)) {
                return true;
            }
        }
        return false;
    }
    template <class Item>
    bool ItemHolds(const Item *item, CFStringRef running) const
    {
        for (int i = 0; i < item->modes.count; i++) {
            if (ModeHolds(item->modes.items[i], running)) {
                return true;
            }
        }
        return false;
    }

    // The wake-up is a pipe: a write to it is a synchronous wake-up (the writer is taken to
    // wait next), so the loop's thread may run on the writer's CPU at once instead of waiting
    // for one of its own, which on a busy machine is most of a hand-over's time.
    const int wakeFd;       // read end
    const int wakeWriteFd;  // write end
    const pthread_t owner;  // the thread whose loop this is (made by CFRunLoopGetCurrent)
    std::vector<Registration> registrations;
    std::vector<CFRunLoopTimerObj *> timers;        // retained; each knows its index
    std::vector<CFRunLoopObserverObj *> observers;  // retained; each knows its index
    std::vector<CFStringRef> commonModes;           // retained
    std::vector<CFStringRef> running;               // modes of the nested runs, innermost last
    std::deque<Perform> performs;
    // Written under the lock; a pass reads them without it to learn whether it needs the lock.
    std::atomic<bool> stopped{false};
    std::atomic<size_t> queuedPerforms{0};  // performs.size()
    // Moves on whenever the loop's sources, timers or common modes change, or a socket's
    // directions.
    std::atomic<uint64_t> objectsVersion{0};
    // Under the lock, whose holders alone write the version: it steps without a locked
    // instruction.
    void ObjectsChanged()
    {
        objectsVersion.store(objectsVersion.load(std::memory_order_relaxed) + 1,
                             std::memory_order_release);
    }
    uint64_t pass = 0;
    bool waitChosen = false;  // the owner's pass has chosen its wait (owner thread only)
    // Whether the lists above hold any timer, and the activities their observers watch: a
    // pass skips without the lock what none of them wants. Written under the lock.
    std::atomic<bool> hasTimers{false};
    std::atomic<CFOptionFlags> observedActivities{0};
    void NoteListSizes();

    // Buffers of one nesting level of runs, kept between passes so a pass does not allocate.
    // Only the loop's own thread touches them.
    struct Scratch {
        std::vector<Perform> performs;
        std::vector<CFRunLoopTimerObj *> timers;
        // One-shots that fired and were invalidated by the pass, still to be taken out of
        // the loop's list (each retained), and whether each was.
        std::vector<std::pair<CFRunLoopTimerObj *, bool>> fired;
        std::vector<CFRunLoopObserverObj *> observers;
        // What the run's waits watch (the sources retained), as listed at the objects'
        // version; the run's next waits watch it as long as the version stays.
        std::vector<struct pollfd> fds;
        std::vector<CFRunLoopSourceObj *> watched;
        bool listed = false;
        uint64_t listedVersion = 0;
    };
    std::vector<std::unique_ptr<Scratch>> scratch;
    size_t depth = 0;  // running CFRunLoopRunInMode calls
    Scratch &Level() { return *scratch[depth - 1]; }

private:
    struct Ends {
        int read, write;
    };
    static Ends WakePipe()
    {
        int fds[2];
        VERIFY(pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0);
        return {fds[0], fds[1]};
    }
    explicit CFRunLoopObj(Ends ends)
        : CFObject(CFRunLoopGetTypeID()),
          wakeFd(ends.read),
          wakeWriteFd(ends.write),
          owner(pthread_self())
    {
        commonModes.push_back(kCFRunLoopDefaultMode);
    }
};

struct CFRunLoopTimerObj : CFObject, CFRunLoop_Recycled<CFRunLoopTimerObj> {
    CFRunLoopTimerObj(CFAbsoluteTime date, CFTimeInterval i, CFIndex o, CFRunLoopTimerCallBack c,
                      const CFRunLoopTimerContext &ctx)
        : CFObject(CFRunLoopTimerGetTypeID()),
          fireDate(date),
          interval(i),
          order(o),
          callout(c),
          context(ctx)
    {
        if (context.retain != NULL) {
            context.info = const_cast<void *>(context.retain(context.info));
        }
    }
    ~CFRunLoopTimerObj() override { ReleaseInfo(context); }

    CFAbsoluteTime fireDate;
    const CFTimeInterval interval;
    const CFIndex order;
    const CFRunLoopTimerCallBack callout;
    CFRunLoopTimerContext context;
    // Cleared under the lock, or by the pass that fired a one-shot without it (an exchange
    // on both sides); read without it before a call-out.
    std::atomic<bool> valid{true};
    CFRunLoop_Firing firing;
    CFRunLoopObj *loop = nullptr;
    CFRunLoop_ModeList modes;
    size_t index = 0;
};

struct CFRunLoopObserverObj : CFObject, CFRunLoop_Recycled<CFRunLoopObserverObj> {
    CFRunLoopObserverObj(CFOptionFlags a, bool r, CFIndex o, CFRunLoopObserverCallBack c,
                         const CFRunLoopObserverContext &ctx)
        : CFObject(CFRunLoopObserverGetTypeID()),
          activities(a),
          repeats(r),
          order(o),
          callout(c),
          context(ctx)
    {
        if (context.retain != NULL) {
            context.info = const_cast<void *>(context.retain(context.info));
        }
    }
    ~CFRunLoopObserverObj() override { ReleaseInfo(context); }

    const CFOptionFlags activities;
    const bool repeats;
    const CFIndex order;
    const CFRunLoopObserverCallBack callout;
    CFRunLoopObserverContext context;
    std::atomic<bool> valid{true};  // written under the lock; read without it before a call-out
    CFRunLoop_Firing firing;
    CFRunLoopObj *loop = nullptr;
    CFRunLoop_ModeList modes;
    size_t index = 0;
};

void CFRunLoopObj::NoteListSizes()
{
    hasTimers.store(!timers.empty(), std::memory_order_relaxed);
    CFOptionFlags activities = 0;
    for (const CFRunLoopObserverObj *o : observers) {
        activities |= o->activities;
    }
    observedActivities.store(activities, std::memory_order_relaxed);
}

CFRunLoopSourceObj::CFRunLoopSourceObj(CFIndex o, const CFRunLoopSourceContext &c)
    : CFObject(CFRunLoopSourceGetTypeID()), order(o), context(c)
{
    if (context.retain != NULL) {
        context.info = const_cast<void *>(context.retain(context.info));
    }
}

CFRunLoopSourceObj::~CFRunLoopSourceObj()
{
    if (signalled) {
        signalledSources.fetch_sub(1, std::memory_order_relaxed);
    }
    if (context.release != NULL) {
        context.release(context.info);
    }
    if (socket != nullptr) {
        CFSocket_SourceGone(socket);
    }
}

namespace {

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

CFRunLoopTimerObj *AsTimer(CFRunLoopTimerRef timer)
{
    CFRunLoopTimerObj *t = CFRuntime_As<CFRunLoopTimerObj>(timer, CFRunLoopTimerGetTypeID());
    VERIFY(t != NULL);
    return t;
}

CFRunLoopObserverObj *AsObserver(CFRunLoopObserverRef observer)
{
    auto *o = CFRuntime_As<CFRunLoopObserverObj>(observer, CFRunLoopObserverGetTypeID());
    VERIFY(o != NULL);
    return o;
}

// Timers and observers share their membership rules: one loop at a time, several modes.
template <class Item>
void AddItem(CFRunLoopObj *loop, std::vector<Item *> &list, Item *item, CFStringRef mode)
{
    {
        Guard guard(CFRunLoop_Lock());
        if (!item->valid || (item->loop != nullptr && item->loop != loop) ||
            item->modes.Contains(mode)) {
            return;
        }
        item->modes.Add(mode);
        loop->ObjectsChanged();
        if (item->loop == nullptr) {
            item->loop = loop;
            item->index = list.size();
            list.push_back(item);
            loop->NoteListSizes();
            CFRetain(item);
        }
    }
    loop->WakeForNewWork();
}

// Takes the item out of its loop's list (under the lock); the caller releases the loop's
// reference outside it.
template <class Item>
bool UnlinkItem(std::vector<Item *> &list, Item *item)
{
    if (item->loop == nullptr) {
        return false;
    }
    item->modes.Clear();
    Item *last = list.back();
    list[item->index] = last;
    last->index = item->index;
    list.pop_back();
    item->loop->NoteListSizes();
    item->loop->ObjectsChanged();
    item->loop = nullptr;
    return true;
}

template <class Item>
void RemoveItem(CFRunLoopObj *loop, std::vector<Item *> &list, Item *item, CFStringRef mode)
{
    bool unlinked = false;
    {
        Guard guard(CFRunLoop_Lock());
        if (item->loop != loop || !item->modes.Contains(mode)) {
            return;
        }
        item->modes.Remove(mode);
        loop->ObjectsChanged();
        if (item->modes.count == 0) {
            unlinked = UnlinkItem(list, item);
        }
    }
    if (unlinked) {
        CFRelease(item);
    }
}

template <class Item>
void InvalidateItem(Item *item, std::vector<Item *> CFRunLoopObj::*list)
{
    bool unlinked = false;
    bool releaseInfo = false;
    CFRunLoopTimerContext context{};
    {
        Guard guard(CFRunLoop_Lock());
        // A pass invalidates the one-shots it fired without the lock: one of the two wins.
        if (!item->valid.exchange(false, std::memory_order_acq_rel)) {
            return;
        }
        if (item->loop != nullptr) {
            unlinked = UnlinkItem(item->loop->*list, item);
        }
        // The info stays until a running call-out returns.
        if (!item->firing.DeferRelease(guard)) {
            context = item->context;
            item->context.info = NULL;
            releaseInfo = true;
        }
    }
    if (releaseInfo) {
        ReleaseInfo(context);
    }
    if (unlinked) {
        CFRelease(item);
    }
}

// Ends a call-out of the item; the caller still holds the reference taken for it.
template <class Item>
void EndCallout(Item *item)
{
    if (item->firing.End()) {
        CFRunLoopTimerContext context;
        {
            Guard guard(CFRunLoop_Lock());
            context = item->context;
            item->context.info = NULL;
        }
        ReleaseInfo(context);
    }
}

template <class Item>
void EndFiring(Item *item)
{
    EndCallout(item);
    CFRelease(item);
}

// TRUE when any observer was due.
bool NotifyObservers(CFRunLoopObj *loop, CFStringRef mode, CFRunLoopActivity activity)
{
    if ((loop->observedActivities.load(std::memory_order_relaxed) & activity) == 0) {
        return false;
    }
    std::vector<CFRunLoopObserverObj *> &due = loop->Level().observers;
    due.clear();
    {
        Guard guard(CFRunLoop_Lock());
        for (CFRunLoopObserverObj *o : loop->observers) {
            if (o->valid && o->firing.Idle() && (o->activities & activity) != 0 &&
                loop->ItemHolds(o, mode)) {
                CFRetain(o);
                o->firing.Begin(guard);
                due.push_back(o);
            }
        }
    }
    std::stable_sort(due.begin(), due.end(), [](auto *a, auto *b) { return a->order < b->order; });
    // An earlier call-out may have invalidated a later observer; its info stays while it fires.
    for (CFRunLoopObserverObj *o : due) {
        if (o->valid.load(std::memory_order_acquire)) {
            o->callout(CFRuntime_Ref<CFRunLoopObserverRef>(o), activity, o->context.info);
            if (!o->repeats) {
                CFRunLoopObserverInvalidate(CFRuntime_Ref<CFRunLoopObserverRef>(o));
            }
        }
        EndFiring(o);
    }
    return !due.empty();
}

// Fires the due timers of the mode; TRUE when any fired.
bool FireTimers(CFRunLoopObj *loop, CFStringRef mode)
{
    if (!loop->hasTimers.load(std::memory_order_relaxed)) {
        return false;
    }
    std::vector<CFRunLoopTimerObj *> &due = loop->Level().timers;
    due.clear();
    const CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
    {
        Guard guard(CFRunLoop_Lock());
        for (CFRunLoopTimerObj *t : loop->timers) {
            if (t->valid && t->firing.Idle() && t->fireDate <= now && loop->ItemHolds(t, mode)) {
                CFRetain(t);
                t->firing.Begin(guard);
                due.push_back(t);
            }
        }
    }
    // Timers registered one after another fall due in the order they are listed.
    auto earlier = [](const CFRunLoopTimerObj *a, const CFRunLoopTimerObj *b) {
        return a->fireDate < b->fireDate || (a->fireDate == b->fireDate && a->order < b->order);
    };
    if (!std::is_sorted(due.begin(), due.end(), earlier)) {
        std::stable_sort(due.begin(), due.end(), earlier);
    }
    std::vector<std::pair<CFRunLoopTimerObj *, bool>> &fired = loop->Level().fired;
    fired.clear();
    for (CFRunLoopTimerObj *t : due) {
        void *info = nullptr;
        bool fire;
        bool repeats = t->interval > 0;
        if (repeats) {
            Guard guard(CFRunLoop_Lock());
            fire = t->valid;
            info = t->context.info;
            if (fire) {
                t->fireDate += t->interval;
                if (t->fireDate <= now) {
                    t->fireDate = now + t->interval;  // missed dates are skipped
                }
            }
        } else {
            // A one-shot's date stays; its info stays while its call-out runs.
            fire = t->valid.load(std::memory_order_acquire);
            info = t->context.info;
        }
        if (fire) {
            t->callout(CFRuntime_Ref<CFRunLoopTimerRef>(t), info);
        }
        // A one-shot is invalid once its call-out returned, unless another invalidation came
        // first, and its info goes: no call-out of it runs now and none begins. The pass ends
        // the fired ones' call-outs and takes them out of the list in one hold of the lock.
        if (fire && !repeats && t->valid.exchange(false, std::memory_order_acq_rel)) {
            CFRunLoopTimerContext context = t->context;
            t->context.info = NULL;
            ReleaseInfo(context);
            fired.emplace_back(t, false);
        } else {
            EndFiring(t);
        }
    }
    if (!fired.empty()) {
        {
            Guard guard(CFRunLoop_Lock());
            for (auto &entry : fired) {
                entry.first->firing.EndOwnInvalidated(guard);
                entry.second = UnlinkItem(loop->timers, entry.first);
            }
        }
        for (auto &[t, unlinked] : fired) {
            // The loop's reference and the pass's at once.
            if (unlinked && t->retainCount.fetch_sub(2, std::memory_order_acq_rel) == 2) {
                delete t;
            } else if (!unlinked) {
                CFRelease(t);
            }
        }
        fired.clear();
    }
    return !due.empty();
}

// Moves the queued functions of the mode to the level's list; the guard is the lock's.
void TakePerforms(const Guard &, CFRunLoopObj *loop, CFStringRef mode)
{
    std::vector<CFRunLoopObj::Perform> &ready = loop->Level().performs;
    for (auto it = loop->performs.begin(); it != loop->performs.end();) {
        if (loop->ModeHolds(it->mode, mode)) {
            ready.push_back(std::move(*it));
            it = loop->performs.erase(it);
            loop->queuedPerforms.fetch_sub(1, std::memory_order_relaxed);
        } else {
            ++it;
        }
    }
}

// Runs the functions TakePerforms took; TRUE when there were any.
bool RunTakenPerforms(CFRunLoopObj *loop)
{
    std::vector<CFRunLoopObj::Perform> &ready = loop->Level().performs;
    for (auto &p : ready) {
        p.fn();
        CFRelease(p.mode);
    }
    bool ran = !ready.empty();
    ready.clear();
    return ran;
}

bool RunPerforms(CFRunLoopObj *loop, CFStringRef mode)
{
    {
        Guard guard(CFRunLoop_Lock());
        TakePerforms(guard, loop, mode);
    }
    return RunTakenPerforms(loop);
}

// Collects (and un-signals) the signalled sources of the mode, retained and in order.
std::vector<CFRunLoopSourceObj *> TakeReadySources(CFRunLoopObj *loop, CFStringRef mode)
{
    std::vector<CFRunLoopSourceObj *> ready;
    for (auto &r : loop->registrations) {
        if (r.source->signalled && r.source->valid && loop->ModeHolds(r.mode, mode) &&
            std::find(ready.begin(), ready.end(), r.source) == ready.end()) {
            ready.push_back(r.source);
        }
    }
    std::stable_sort(ready.begin(), ready.end(),
                     [](auto *a, auto *b) { return a->order < b->order; });
    for (auto *s : ready) {
        s->signalled = false;
        signalledSources.fetch_sub(1, std::memory_order_relaxed);
        CFRetain(s);
    }
    return ready;
}

bool PerformSources(CFRunLoopObj *loop, CFStringRef mode)
{
    if (signalledSources.load(std::memory_order_relaxed) == 0) {
        return false;
    }
    std::vector<CFRunLoopSourceObj *> ready;
    {
        Guard guard(CFRunLoop_Lock());
        ready = TakeReadySources(loop, mode);
    }
    for (CFRunLoopSourceObj *s : ready) {
        if (s->valid && s->context.perform != NULL) {
            s->context.perform(s->context.info);
        }
        CFRelease(s);
    }
    return !ready.empty();
}

// Whether a source or a timer is in the mode.
bool HoldsObjects(CFRunLoopObj *loop, CFStringRef mode)
{
    for (auto &r : loop->registrations) {
        if (loop->ModeHolds(r.mode, mode)) {
            return true;
        }
    }
    // A one-shot that just fired stays listed, invalid, until the end of its pass.
    for (CFRunLoopTimerObj *t : loop->timers) {
        if (t->valid.load(std::memory_order_relaxed) && loop->ItemHolds(t, mode)) {
            return true;
        }
    }
    return false;
}

bool QueuesPerforms(CFRunLoopObj *loop, CFStringRef mode)
{
    for (auto &p : loop->performs) {
        if (loop->ModeHolds(p.mode, mode)) {
            return true;
        }
    }
    return false;
}

// Seconds until the first timer of the mode is due (limit when none is sooner). Under the
// test clock only a timer already due shortens the wait: the others fall due when the clock
// is moved on.
double TimeToNextTimer(CFRunLoopObj *loop, CFStringRef mode, double limit)
{
    if (loop->timers.empty()) {
        return std::max(limit, 0.0);
    }
    const CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
    const bool testClock = CFTestClockIsInstalled();
    double wait = limit;
    for (CFRunLoopTimerObj *t : loop->timers) {
        if (t->valid && t->firing.Idle() && loop->ItemHolds(t, mode) &&
            (!testClock || t->fireDate <= now)) {
            wait = std::min(wait, t->fireDate - now);
        }
    }
    return std::max(wait, 0.0);
}

bool HasPendingWork(CFRunLoopObj *loop, CFStringRef mode)
{
    for (auto &r : loop->registrations) {
        if (r.source->signalled && r.source->valid && loop->ModeHolds(r.mode, mode)) {
            return true;
        }
    }
    return QueuesPerforms(loop, mode);
}

// Lets go of what the level's waits watched; without the lock.
void UnwatchSockets(CFRunLoopObj *loop)
{
    CFRunLoopObj::Scratch &level = loop->Level();
    for (CFRunLoopSourceObj *s : level.watched) {
        CFRelease(s);
    }
    level.watched.clear();
    level.listed = false;
}

// Lists the wake-up and the descriptors of the mode's sockets for the level's waits, after
// UnwatchSockets; the guard is the lock's.
void WatchSockets(const Guard &, CFRunLoopObj *loop, CFStringRef mode)
{
    CFRunLoopObj::Scratch &level = loop->Level();
    std::vector<struct pollfd> &fds = level.fds;
    std::vector<CFRunLoopSourceObj *> &watched = level.watched;
    level.listed = true;
    level.listedVersion = loop->objectsVersion.load(std::memory_order_relaxed);
    fds.clear();
    fds.push_back({loop->wakeFd, POLLIN, 0});
    const uint64_t pass = ++loop->pass;
    for (auto &r : loop->registrations) {
        CFRunLoopSourceObj *s = r.source;
        short events;
        if (s->socket == nullptr || s->pass == pass || !s->valid ||
            !loop->ModeHolds(r.mode, mode) || (events = CFSocket_PollEvents(s->socket)) == 0) {
            continue;
        }
        s->pass = pass;
        fds.push_back({CFSocket_Descriptor(s->socket), events, 0});
        watched.push_back(s);
        CFRetain(s);
    }
}

// Waits up to seconds (without end when endless) for the wake-up or a descriptor WatchSockets
// listed and dispatches the ready sockets; TRUE when any socket call-out ran. *woken: the
// wake-up came.
bool WaitAndDispatchSockets(CFRunLoopObj *loop, double seconds, bool endless, bool *woken)
{
    std::vector<struct pollfd> &fds = loop->Level().fds;
    std::vector<CFRunLoopSourceObj *> &watched = loop->Level().watched;
    int ms = endless ? -1 : seconds <= 0 ? 0 : (int)std::min(seconds * 1000.0 + 0.999, 1e9);
    int n = poll(fds.data(), fds.size(), ms);
    loop->waitChosen = false;  // the call-outs below come before the next pass's choice
    *woken = n > 0 && fds[0].revents != 0;
    if (*woken) {
        char bytes[64];
        while (read(loop->wakeFd, bytes, sizeof bytes) == (ssize_t)sizeof bytes) {
        }
    }
    bool handled = false;
    for (size_t i = 0; n > 0 && i < watched.size(); i++) {
        if (fds[i + 1].revents != 0) {
            handled |= CFSocket_Dispatch(watched[i]->socket, fds[i + 1].revents);
        }
    }
    return handled;
}

std::atomic<CFRunLoopObj *> mainLoop{nullptr};

}  // namespace

CFRunLoopObj::~CFRunLoopObj()
{
    std::vector<Registration> gone;
    std::vector<CFRunLoopTimerObj *> goneTimers;
    std::vector<CFRunLoopObserverObj *> goneObservers;
    std::deque<Perform> gonePerforms;
    {
        Guard guard(CFRunLoop_Lock());
        gone.swap(registrations);
        for (Registration &r : gone) {
            r.source->loops.Remove(this);
        }
        for (CFRunLoopTimerObj *t : timers) {
            t->modes.Clear();
            t->loop = nullptr;
        }
        for (CFRunLoopObserverObj *o : observers) {
            o->modes.Clear();
            o->loop = nullptr;
        }
        goneTimers.swap(timers);
        goneObservers.swap(observers);
        gonePerforms.swap(performs);
        CFRunLoopObj *self = this;
        mainLoop.compare_exchange_strong(self, nullptr);
    }
    for (Registration &r : gone) {
        CFRelease(r.source);
        CFRelease(r.mode);
    }
    for (auto *t : goneTimers) {
        CFRelease(t);
    }
    for (auto *o : goneObservers) {
        CFRelease(o);
    }
    for (auto &p : gonePerforms) {
        CFRelease(p.mode);
    }
    for (CFStringRef m : commonModes) {
        CFRelease(m);
    }
    close(wakeFd);
    close(wakeWriteFd);
}

void CFRunLoop_ModeList::Add(CFStringRef mode)
{
    VERIFY(count < kMax);
    items[count++] = (CFStringRef)CFRetain(mode);
}

void CFRunLoop_ModeList::Remove(CFStringRef mode)
{
    for (int i = 0; i < count; i++) {
        if (CFEqual(items[i], mode)) {
            CFRelease(items[i]);
            items[i] = items[--count];
            return;
        }
    }
}

bool CFRunLoop_ModeList::Contains(CFStringRef mode) const
{
    for (int i = 0; i < count; i++) {
        if (CFEqual(items[i], mode)) {
            return true;
        }
    }
    return false;
}

void CFRunLoop_ModeList::Clear()
{
    while (count > 0) {
        CFRelease(items[--count]);
    }
}

void CFRunLoop_LoopList::Add(CFRunLoopObj *loop)
{
    VERIFY(count < kMax);
    items[count++] = loop;
}

void CFRunLoop_LoopList::Remove(CFRunLoopObj *loop)
{
    for (int i = 0; i < count; i++) {
        if (items[i] == loop) {
            items[i] = items[--count];
            return;
        }
    }
}

void CFRunLoop_WakeLoops(const CFRunLoop_LoopList &loops)
{
    for (int i = 0; i < loops.count; i++) {
        loops.items[i]->Wake();
    }
}

void CFRunLoop_NoteChangedWatch(const Guard &, const CFRunLoop_LoopList &loops)
{
    for (int i = 0; i < loops.count; i++) {
        loops.items[i]->ObjectsChanged();
    }
}

namespace {

// The longest run's limit, in seconds.
constexpr double kLongestRun = 1e9;

// The test clock: its time while installed.
std::atomic<bool> testClockInstalled{false};
std::atomic<double> testClockTime{0};

// A run's own time limit runs on the real clock, whatever clock the timers follow.
double RealSeconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The earliest fire date of the loop's timers in the mode that could fire now; FALSE when none.
bool NextFireDate(CFRunLoopObj *loop, CFStringRef mode, CFAbsoluteTime *date)
{
    Guard guard(CFRunLoop_Lock());
    bool found = false;
    for (CFRunLoopTimerObj *t : loop->timers) {
        if (t->valid && t->firing.Idle() && loop->ItemHolds(t, mode) &&
            (!found || t->fireDate < *date)) {
            *date = t->fireDate;
            found = true;
        }
    }
    return found;
}

// Loops waiting on other threads learn of a moved clock when they wake; the main loop and the
// caller's are woken.
void WakeMainAndCurrent()
{
    if (CFRunLoopRef main = CFRunLoopGetMain()) {
        CFRunLoopWakeUp(main);
    }
    CFRunLoopWakeUp(CFRunLoopGetCurrent());
}

}  // namespace

CFAbsoluteTime CFAbsoluteTimeGetCurrent(void)
{
    if (testClockInstalled.load()) {
        return testClockTime.load();
    }
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void CFTestClockInstall(CFAbsoluteTime start)
{
    testClockTime.store(start);
    testClockInstalled.store(true);
}

void CFTestClockRemove(void)
{
    testClockInstalled.store(false);
    WakeMainAndCurrent();
}

Boolean CFTestClockIsInstalled(void)
{
    return testClockInstalled.load();
}

void CFTestClockAdvance(CFRunLoopMode mode, CFTimeInterval seconds)
{
    if (!testClockInstalled.load()) {
        return;
    }
    CFRunLoopObj *loop = AsLoop(CFRunLoopGetCurrent());
    const CFAbsoluteTime target = testClockTime.load() + std::max(seconds, 0.0);
    CFAbsoluteTime date;
    CFAbsoluteTime last = -1;
    while (NextFireDate(loop, mode, &date) && date <= target) {
        if (date == last) {
            break;  // a timer that cannot fire here (its call-out is running further out)
        }
        last = date;
        testClockTime.store(std::max(testClockTime.load(), date));
        CFRunLoopRunInMode(mode, 0, FALSE);
    }
    testClockTime.store(target);
    WakeMainAndCurrent();
}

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

CFTypeID CFRunLoopTimerGetTypeID(void)
{
    static const CFTypeID id = CFRuntime_RegisterType("CFRunLoopTimer");
    return id;
}

CFTypeID CFRunLoopObserverGetTypeID(void)
{
    static const CFTypeID id = CFRuntime_RegisterType("CFRunLoopObserver");
    return id;
}

CFRunLoopRef CFRunLoopGetCurrent(void)
{
    // The thread's reference goes with the thread; the main thread's stays for the process,
    // since others may still queue calls on it while exit runs.
    struct Holder {
        CFRunLoopObj *loop = nullptr;
        ~Holder()
        {
            if (loop != nullptr && loop != mainLoop.load()) {
                CFRelease(CFRuntime_Ref<CFRunLoopRef>(loop));
            }
        }
    };
    static thread_local Holder holder;
    if (holder.loop == nullptr) {
        holder.loop = new CFRunLoopObj;
        if (syscall(SYS_gettid) == getpid()) {
            mainLoop.store(holder.loop);
        }
    }
    return CFRuntime_Ref<CFRunLoopRef>(holder.loop);
}

CFRunLoopRef CFRunLoopGetMain(void)
{
    return CFRuntime_Ref<CFRunLoopRef>(mainLoop.load());
}

CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                                      Boolean returnAfterSourceHandled)
{
    CFRunLoopObj *loop = AsLoop(CFRunLoopGetCurrent());
    // The real clock as last read: a pass that called nothing out since reads it no more.
    double now = RealSeconds();
    const double limit = std::clamp(seconds, 0.0, kLongestRun);
    const double deadline = now + limit;
    // A run as long as the longest is not timed: its waits that no timer ends have no end.
    const bool endless = limit == kLongestRun;
    // Whether the mode held a source or a timer at the objects' version read with it: until
    // the version moves on, the mode is not empty.
    bool holdsObjects;
    uint64_t objectsVersion;
    {
        Guard guard(CFRunLoop_Lock());
        loop->stopped = false;
        objectsVersion = loop->objectsVersion.load(std::memory_order_relaxed);
        holdsObjects = HoldsObjects(loop, mode);
        if (!holdsObjects && !QueuesPerforms(loop, mode)) {
            return kCFRunLoopRunFinished;
        }
        loop->running.push_back((CFStringRef)CFRetain(mode));
    }
    if (++loop->depth > loop->scratch.size()) {
        loop->scratch.push_back(std::make_unique<CFRunLoopObj::Scratch>());
    }
    bool calledOut = NotifyObservers(loop, mode, kCFRunLoopEntry);
    CFRunLoopRunResult result;
    for (;;) {
        // The end of the run is checked and the queued functions taken in one hold, which a
        // pass skips when it would find no stop, no queued function and the mode's objects
        // unchanged.
        bool ended = false;
        if (loop->stopped.load(std::memory_order_acquire) ||
            loop->queuedPerforms.load(std::memory_order_acquire) != 0 || !holdsObjects ||
            loop->objectsVersion.load(std::memory_order_acquire) != objectsVersion) {
            Guard guard(CFRunLoop_Lock());
            objectsVersion = loop->objectsVersion.load(std::memory_order_relaxed);
            holdsObjects = HoldsObjects(loop, mode);
            if (loop->stopped) {
                loop->stopped = false;
                result = kCFRunLoopRunStopped;
                ended = true;
            } else if (!holdsObjects && !QueuesPerforms(loop, mode)) {
                result = kCFRunLoopRunFinished;
                ended = true;
            } else {
                TakePerforms(guard, loop, mode);
            }
        }
        if (ended) {
            break;
        }
        // Queued functions count as handled sources, timers do not.
        bool handled = RunTakenPerforms(loop);
        calledOut |= NotifyObservers(loop, mode, kCFRunLoopBeforeTimers);
        bool busy = FireTimers(loop, mode);
        calledOut |= NotifyObservers(loop, mode, kCFRunLoopBeforeSources);
        handled |= PerformSources(loop, mode);
        // The wait is chosen and the sockets to watch listed in one hold, which a pass skips
        // when it would find no stop, no pending work, no timer and the objects unchanged
        // since the level's list.
        double wait = 0;
        bool endlessWait = false;
        const bool canWait = !busy && !handled;
        if (canWait && calledOut) {
            now = RealSeconds();
        }
        CFRunLoopObj::Scratch &level = loop->Level();
        if (level.listed &&
            loop->objectsVersion.load(std::memory_order_acquire) == level.listedVersion &&
            !loop->stopped.load(std::memory_order_acquire) &&
            loop->queuedPerforms.load(std::memory_order_acquire) == 0 &&
            !loop->hasTimers.load(std::memory_order_acquire) &&
            signalledSources.load(std::memory_order_acquire) == 0) {
            if (canWait) {
                wait = std::max(deadline - now, 0.0);
                endlessWait = endless && wait > 0;
            }
        } else {
            UnwatchSockets(loop);
            Guard guard(CFRunLoop_Lock());
            if (canWait && !loop->stopped && !HasPendingWork(loop, mode)) {
                const double left = deadline - now;
                wait = TimeToNextTimer(loop, mode, left);
                endlessWait = endless && wait > 0 && wait >= left;
            }
            WatchSockets(guard, loop, mode);
        }
        const bool outerWaitChosen = loop->waitChosen;
        loop->waitChosen = true;
        // Work the observers add wakes the wait; sockets they take away are listed anew.
        if (wait > 0 && NotifyObservers(loop, mode, kCFRunLoopBeforeWaiting) &&
            loop->objectsVersion.load(std::memory_order_acquire) != level.listedVersion) {
            UnwatchSockets(loop);
            Guard guard(CFRunLoop_Lock());
            WatchSockets(guard, loop, mode);
        }
        bool woken = false;
        handled |= WaitAndDispatchSockets(loop, wait, endlessWait, &woken);
        loop->waitChosen = outerWaitChosen;
        if (wait > 0) {
            NotifyObservers(loop, mode, kCFRunLoopAfterWaiting);
        }
        // What woke the wait is most often a queued function: it runs in this pass.
        if (wait > 0 && woken && loop->queuedPerforms.load(std::memory_order_acquire) != 0) {
            handled |= RunPerforms(loop, mode);
        }
        if (handled && returnAfterSourceHandled) {
            result = kCFRunLoopRunHandledSource;
            break;
        }
        now = RealSeconds();
        calledOut = false;
        if (deadline - now <= 0) {
            result = kCFRunLoopRunTimedOut;
            break;
        }
    }
    NotifyObservers(loop, mode, kCFRunLoopExit);
    UnwatchSockets(loop);
    loop->depth--;
    CFStringRef ended;
    {
        Guard guard(CFRunLoop_Lock());
        ended = loop->running.back();
        loop->running.pop_back();
    }
    CFRelease(ended);
    return result;
}

void CFRunLoopStop(CFRunLoopRef rl)
{
    CFRunLoopObj *loop = AsLoop(rl);
    {
        Guard guard(CFRunLoop_Lock());
        loop->stopped = true;
    }
    loop->Wake();
}

void CFRunLoopWakeUp(CFRunLoopRef rl)
{
    AsLoop(rl)->Wake();
}

void CFRunLoopAddCommonMode(CFRunLoopRef rl, CFRunLoopMode mode)
{
    CFRunLoopObj *loop = AsLoop(rl);
    {
        Guard guard(CFRunLoop_Lock());
        for (CFStringRef m : loop->commonModes) {
            if (CFEqual(m, mode)) {
                return;
            }
        }
        loop->commonModes.push_back((CFStringRef)CFRetain(mode));
        loop->ObjectsChanged();
    }
    loop->Wake();
}

CFRunLoopMode CFRunLoopCopyCurrentMode(CFRunLoopRef rl)
{
    CFRunLoopObj *loop = AsLoop(rl);
    Guard guard(CFRunLoop_Lock());
    return loop->running.empty() ? NULL : (CFStringRef)CFRetain(loop->running.back());
}

void CFRunLoopPerformFunction(CFRunLoopRef rl, CFRunLoopMode mode, std::function<void()> fn)
{
    CFRunLoopObj *loop = AsLoop(rl);
    {
        Guard guard(CFRunLoop_Lock());
        loop->performs.push_back({(CFStringRef)CFRetain(mode), std::move(fn)});
        loop->queuedPerforms.fetch_add(1, std::memory_order_release);
    }
    loop->Wake();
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
    {
        Guard guard(CFRunLoop_Lock());
        if (!s->valid) {
            return;
        }
        for (auto &r : loop->registrations) {
            if (r.source == s && CFEqual(r.mode, mode)) {
                return;
            }
        }
        CFRetain(source);
        loop->registrations.push_back({s, (CFStringRef)CFRetain(mode)});
        s->loops.Add(loop);
        loop->ObjectsChanged();
    }
    if (s->context.schedule != NULL) {
        s->context.schedule(s->context.info, rl, mode);
    }
    loop->Wake();  // a signalled source or a new descriptor to watch
}

void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode)
{
    CFRunLoopObj *loop = AsLoop(rl);
    CFRunLoopSourceObj *s = AsSource(source);
    CFStringRef registeredMode;
    {
        Guard guard(CFRunLoop_Lock());
        auto &regs = loop->registrations;
        auto it = std::find_if(regs.begin(), regs.end(),
                               [&](auto &r) { return r.source == s && CFEqual(r.mode, mode); });
        if (it == regs.end()) {
            return;
        }
        registeredMode = it->mode;
        regs.erase(it);
        s->loops.Remove(loop);
        loop->ObjectsChanged();
    }
    if (s->context.cancel != NULL) {
        s->context.cancel(s->context.info, rl, mode);
    }
    CFRelease(registeredMode);
    CFRelease(source);
}

Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode)
{
    CFRunLoopObj *loop = AsLoop(rl);
    CFRunLoopSourceObj *s = AsSource(source);
    Guard guard(CFRunLoop_Lock());
    for (auto &r : loop->registrations) {
        if (r.source == s && loop->ModeHolds(r.mode, mode)) {
            return TRUE;
        }
    }
    return FALSE;
}

void CFRunLoopSourceSignal(CFRunLoopSourceRef source)
{
    CFRunLoopSourceObj *s = AsSource(source);
    Guard guard(CFRunLoop_Lock());
    if (!s->signalled) {
        s->signalled = true;
        signalledSources.fetch_add(1, std::memory_order_relaxed);
    }
    CFRunLoop_WakeLoops(s->loops);  // writes to the loops' wake-up pipes: safe under the lock
}

void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source)
{
    CFRunLoopSourceObj *s = AsSource(source);
    // At most one registration per entry of the source's loop list; kept off the heap.
    std::pair<CFRunLoopObj *, CFStringRef> removed[CFRunLoop_LoopList::kMax];
    int removedCount = 0;
    {
        Guard guard(CFRunLoop_Lock());
        s->valid = false;
        for (int i = 0; i < s->loops.count; i++) {
            CFRunLoopObj *loop = s->loops.items[i];
            auto &regs = loop->registrations;
            for (auto it = regs.begin(); it != regs.end();) {
                if (it->source == s && removedCount < CFRunLoop_LoopList::kMax) {
                    removed[removedCount++] = {loop, it->mode};
                    it = regs.erase(it);
                    loop->ObjectsChanged();
                } else {
                    ++it;
                }
            }
        }
        s->loops.count = 0;
    }
    for (int i = 0; i < removedCount; i++) {
        auto [loop, mode] = removed[i];
        if (s->context.cancel != NULL) {
            s->context.cancel(s->context.info, CFRuntime_Ref<CFRunLoopRef>(loop), mode);
        }
        CFRelease(mode);
        CFRelease(source);
    }
}

Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source)
{
    Guard guard(CFRunLoop_Lock());
    return AsSource(source)->valid;
}

CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef, CFAbsoluteTime fireDate,
                                       CFTimeInterval interval, CFOptionFlags, CFIndex order,
                                       CFRunLoopTimerCallBack callout,
                                       CFRunLoopTimerContext *context)
{
    CFRunLoopTimerContext ctx = {};
    if (context != NULL) {
        VERIFY(context->version == 0);
        ctx = *context;
    }
    return CFRuntime_Ref<CFRunLoopTimerRef>(
        new CFRunLoopTimerObj(fireDate, std::max(interval, 0.0), order, callout, ctx));
}

void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode)
{
    CFRunLoopObj *loop = AsLoop(rl);
    AddItem(loop, loop->timers, AsTimer(timer), mode);
}

void CFRunLoopRemoveTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode)
{
    CFRunLoopObj *loop = AsLoop(rl);
    RemoveItem(loop, loop->timers, AsTimer(timer), mode);
}

Boolean CFRunLoopContainsTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode)
{
    CFRunLoopObj *loop = AsLoop(rl);
    CFRunLoopTimerObj *t = AsTimer(timer);
    Guard guard(CFRunLoop_Lock());
    return t->loop == loop && t->valid && loop->ItemHolds(t, mode);
}

void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer)
{
    InvalidateItem(AsTimer(timer), &CFRunLoopObj::timers);
}

Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer)
{
    Guard guard(CFRunLoop_Lock());
    return AsTimer(timer)->valid;
}

CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef timer)
{
    Guard guard(CFRunLoop_Lock());
    return AsTimer(timer)->fireDate;
}

void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef timer, CFAbsoluteTime fireDate)
{
    CFRunLoopTimerObj *t = AsTimer(timer);
    CFRunLoopObj *loop;
    {
        Guard guard(CFRunLoop_Lock());
        t->fireDate = fireDate;
        loop = t->loop;
        if (loop != nullptr) {
            loop->Wake();
        }
    }
}

CFTimeInterval CFRunLoopTimerGetInterval(CFRunLoopTimerRef timer)
{
    return AsTimer(timer)->interval;
}

Boolean CFRunLoopTimerDoesRepeat(CFRunLoopTimerRef timer)
{
    return AsTimer(timer)->interval > 0;
}

CFRunLoopObserverRef CFRunLoopObserverCreate(CFAllocatorRef, CFOptionFlags activities,
                                             Boolean repeats, CFIndex order,
                                             CFRunLoopObserverCallBack callout,
                                             CFRunLoopObserverContext *context)
{
    CFRunLoopObserverContext ctx = {};
    if (context != NULL) {
        VERIFY(context->version == 0);
        ctx = *context;
    }
    return CFRuntime_Ref<CFRunLoopObserverRef>(
        new CFRunLoopObserverObj(activities, repeats != FALSE, order, callout, ctx));
}

void CFRunLoopAddObserver(CFRunLoopRef rl, CFRunLoopObserverRef observer, CFRunLoopMode mode)
{
    CFRunLoopObj *loop = AsLoop(rl);
    AddItem(loop, loop->observers, AsObserver(observer), mode);
}

void CFRunLoopRemoveObserver(CFRunLoopRef rl, CFRunLoopObserverRef observer, CFRunLoopMode mode)
{
    CFRunLoopObj *loop = AsLoop(rl);
    RemoveItem(loop, loop->observers, AsObserver(observer), mode);
}

void CFRunLoopObserverInvalidate(CFRunLoopObserverRef observer)
{
    InvalidateItem(AsObserver(observer), &CFRunLoopObj::observers);
}

Boolean CFRunLoopObserverIsValid(CFRunLoopObserverRef observer)
{
    Guard guard(CFRunLoop_Lock());
    return AsObserver(observer)->valid;
}
