/*
 * Requests go straight to the current disk source, and their results are queued as answers on the
 * session that the disk belongs to. The session's run loop source then takes them off the queue
 * and calls the callbacks. News of disks that come or go uses the same queue: a watch thread
 * compares successive readings of the loop devices and posts the differences for the registered
 * watchers. Disks and watchers hold their session weakly, so releasing the session ends delivery
 * without any unregistering. Three locks guard the shared state: one for the installed source, one
 * for the watcher list and one in each session for its queue.
 */
#include "diskArbitration.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "cfRuntime.h"
#include "cfThreads.h"
#include "daSource.h"
#include "mountSource.h"
#include "utilMem.h"
#include "vm_assert.h"

const CFStringRef kDADiskDescriptionMediaSizeKey = CFSTR("DAMediaSize");
const CFStringRef kDADiskDescriptionMediaNameKey = CFSTR("DAMediaName");
const CFStringRef kDADiskDescriptionMediaWholeKey = CFSTR("DAMediaWhole");
const CFStringRef kDADiskDescriptionMediaBSDNameKey = CFSTR("DAMediaBSDName");
const CFStringRef kDADiskDescriptionMediaRemovableKey = CFSTR("DAMediaRemovable");
const CFStringRef kDADiskDescriptionDeviceInternalKey = CFSTR("DADeviceInternal");
const CFStringRef kDADiskDescriptionDeviceModelKey = CFSTR("DADeviceModel");
const CFStringRef kDADiskDescriptionDeviceProtocolKey = CFSTR("DADeviceProtocol");
const CFStringRef kDADiskDescriptionDeviceVendorKey = CFSTR("DADeviceVendor");
const CFStringRef kDADiskDescriptionMediaBSDUnitKey = CFSTR("DAMediaBSDUnit");
const CFStringRef kDADiskDescriptionVolumePathKey = CFSTR("DAVolumePath");

namespace {

std::mutex sourceLock;
DADiskSource *installedSource = nullptr;
std::atomic<size_t> deliveredCallbacks{0};

// The lock covers only the choice. Callers use the reference after it is released, so an installed
// source must stay alive while a request or the watch may still be using it. The host object is
// never deleted, so a thread still running at exit does not find it destroyed.
DADiskSource &Source()
{
    static DALinuxDiskSource *host = new DALinuxDiskSource;
    std::lock_guard<std::mutex> guard(sourceLock);
    return installedSource != nullptr ? *installedSource : *host;
}

typedef void (*DACallback)(DADiskRef disk, DADissenterRef dissenter, void *context);

// An answer, or the news of a disk that came or went, waiting for the session's run loop.
struct Answer {
    DACallback callback;
    DADiskRef disk;            // retained
    DADissenterRef dissenter;  // retained, NULL for success
    void *context;
    // PerformOne picks the call by this field: PostAnswer leaves it NULL and fills callback, while
    // Tell passes NULL for callback and dissenter and sets this one.
    DADiskDisappearedCallback news = NULL;  // set instead of callback
};

// The part of a session that answers need. It is separate from the session object so that disks
// and watchers can refer to it weakly.
struct SessionState {
    std::mutex lock;
    std::deque<Answer> answers;
    CFRunLoopSourceRef source = NULL;

    // Answers that were never delivered still own their references, so they are released here
    // without calling anyone.
    ~SessionState()
    {
        for (Answer &a : answers) {
            Drop(a);
        }
    }
    static void Drop(Answer &a)
    {
        CFRelease(a.disk);
        if (a.dissenter != NULL) {
            CFRelease(a.dissenter);
        }
    }
    // Takes over the references in the answer, so the caller must not release them afterwards. The
    // loops are copied under the lock, and the run loop calls are made without it.
    void Post(const Answer &a)
    {
        std::vector<CFRunLoopRef> wake;
        {
            std::lock_guard<std::mutex> guard(lock);
            answers.push_back(a);
            wake = loops;
        }
        // Signal comes before wake: a loop woken first could find nothing to perform and go back
        // to sleep.
        CFRunLoopSourceSignal(source);
        // News from the watch thread must wake loops that wait.
        for (CFRunLoopRef loop : wake) {
            CFRunLoopWakeUp(loop);
        }
    }
    // The run loops the session is scheduled on (not retained: a loop lives with its thread).
    std::vector<CFRunLoopRef> loops;
    // One answer per pass, so that a callback that stops the run loop leaves the next
    // answer for the next run.
    static void PerformOne(void *info)
    {
        SessionState *state = static_cast<SessionState *>(info);
        Answer a;
        bool more;
        {
            std::lock_guard<std::mutex> guard(state->lock);
            if (state->answers.empty()) {
                return;
            }
            a = state->answers.front();
            state->answers.pop_front();
            more = !state->answers.empty();
        }
        // A signal is a flag, not a count, so two posts before a pass cause only one call here.
        // With two answers queued, the first pass takes one, finds one left and signals again for
        // the second. This happens before the callback because the state is not touched after it.
        if (more) {
            CFRunLoopSourceSignal(state->source);
        }
        // Counted before the call, so a callback that reads the count finds itself included.
        deliveredCallbacks++;
        if (a.news != NULL) {
            a.news(a.disk, a.context);
        } else {
            a.callback(a.disk, a.dissenter, a.context);
        }
        // The queue's references last until the callback returns; a callback that wants to keep
        // the disk or dissenter must retain it.
        Drop(a);
    }
};

}  // namespace

struct DASessionObj : CFObject {
    DASessionObj() : CFObject(DASessionGetTypeID()), state(std::make_shared<SessionState>())
    {
        // The source gets a plain pointer to the state, not a share of it, so it must be
        // invalidated before the state goes.
        CFRunLoopSourceContext ctx = {};
        ctx.info = state.get();
        ctx.perform = SessionState::PerformOne;
        state->source = CFRunLoopSourceCreate(NULL, 0, &ctx);
    }
    // This body runs before the state member is released, so the source can no longer be performed
    // by the time its info pointer goes stale.
    ~DASessionObj() override
    {
        CFRunLoopSourceInvalidate(state->source);
        CFRelease(state->source);
    }
    std::shared_ptr<SessionState> state;
};

struct DADiskObj : CFObject {
    DADiskObj(std::string n, std::weak_ptr<SessionState> s)
        : CFObject(DADiskGetTypeID()), name(std::move(n)), session(std::move(s))
    {
    }
    // Identity is the name alone: "disk2" made through two different sessions compares equal.
    bool Equal(const CFObject &other) const override
    {
        return name == static_cast<const DADiskObj &>(other).name;
    }
    ~DADiskObj() override
    {
        if (lastDescription != NULL) {
            CFRelease(lastDescription);
        }
    }
    const std::string name;
    // Weak: answers hold their disks, and the session's answers go with the session.
    const std::weak_ptr<SessionState> session;
    // A disk that disappeared keeps what was known of it.
    CFDictionaryRef lastDescription = NULL;
};

// Carries the status of a failed request; success is expressed by having no dissenter at all.
struct DADissenterObj : CFObject {
    explicit DADissenterObj(DAReturn s) : CFObject(DADissenterTypeID()), status(s) {}
    static CFTypeID DADissenterTypeID()
    {
        static const CFTypeID id = CFRuntime_RegisterType("DADissenter");
        return id;
    }
    const DAReturn status;
};

namespace {

// The result can be NULL, and each caller either returns early or verifies it; AsDisk instead
// insists on a real disk.
DASessionObj *AsSession(DASessionRef session)
{
    return CFRuntime_As<DASessionObj>(session, DASessionGetTypeID());
}

DADiskObj *AsDisk(DADiskRef disk)
{
    DADiskObj *d = CFRuntime_As<DADiskObj>(disk, DADiskGetTypeID());
    VERIFY(d != NULL);
    return d;
}

DADiskRef NewDisk(const std::string &name, std::weak_ptr<SessionState> session)
{
    return CFRuntime_Ref<DADiskRef>(new DADiskObj(name, std::move(session)));
}

// Queues the answer to a request on the disk's session.
void PostAnswer(DADiskRef disk, const std::optional<DAReturn> &status, DACallback callback,
                void *context)
{
    // By now the request has been carried out, since its status is an argument. A missing
    // callback, a session that is gone or a source that gives no status therefore drops only the
    // answer, not the work.
    std::shared_ptr<SessionState> state = AsDisk(disk)->session.lock();
    if (!status.has_value() || callback == NULL || state == nullptr) {
        return;
    }
    // For example, kDAReturnBusy becomes a dissenter holding that status, while kDAReturnSuccess
    // becomes NULL.
    DADissenterRef dissenter = *status == kDAReturnSuccess
                                   ? NULL
                                   : CFRuntime_Ref<DADissenterRef>(new DADissenterObj(*status));
    // The caller keeps its own reference, so the queued answer needs another one, which Drop
    // releases.
    CFRetain(disk);
    state->Post({callback, disk, dissenter, context});
}

}  // namespace

void DA_SetDiskSource(DADiskSource *source)
{
    std::lock_guard<std::mutex> guard(sourceLock);
    installedSource = source;
}

size_t DA_DeliveredCallbackCount(void)
{
    return deliveredCallbacks.load();
}

CFTypeID DASessionGetTypeID(void)
{
    static const CFTypeID id = CFRuntime_RegisterType("DASession");
    return id;
}

CFTypeID DADiskGetTypeID(void)
{
    static const CFTypeID id = CFRuntime_RegisterType("DADisk");
    return id;
}

DASessionRef DASessionCreate(CFAllocatorRef)
{
    return CFRuntime_Ref<DASessionRef>(new DASessionObj);
}

void DASessionScheduleWithRunLoop(DASessionRef session, CFRunLoopRef runLoop, CFStringRef mode)
{
    DASessionObj *s = AsSession(session);
    VERIFY(s != NULL);
    CFRunLoopAddSource(runLoop, s->state->source, mode);
    // One entry is added per call, so a loop scheduled in two modes is listed twice. Unscheduling
    // one mode erases one entry, and the loop is still woken for the other.
    std::lock_guard<std::mutex> guard(s->state->lock);
    s->state->loops.push_back(runLoop);
}

void DASessionUnscheduleFromRunLoop(DASessionRef session, CFRunLoopRef runLoop, CFStringRef mode)
{
    DASessionObj *s = AsSession(session);
    VERIFY(s != NULL);
    CFRunLoopRemoveSource(runLoop, s->state->source, mode);
    std::lock_guard<std::mutex> guard(s->state->lock);
    auto at = std::find(s->state->loops.begin(), s->state->loops.end(), runLoop);
    if (at != s->state->loops.end()) {
        s->state->loops.erase(at);
    }
}

DADiskRef DADiskCreateFromBSDName(CFAllocatorRef, DASessionRef session, const char *name)
{
    DASessionObj *s = AsSession(session);
    if (s == NULL || name == NULL) {
        return NULL;
    }
    // "/dev/disk2" loses its first five characters and becomes "disk2"; a bare "disk2" is kept.
    // The plain name check comes first, so a name that fails it is never passed to the source.
    std::string bsdName = strncmp(name, "/dev/", 5) == 0 ? name + 5 : name;
    if (!BlockDevice_IsPlainName(bsdName) || !Source().Exists(bsdName)) {
        return NULL;
    }
    return NewDisk(bsdName, s->state);
}

const char *DADiskGetBSDName(DADiskRef disk)
{
    return AsDisk(disk)->name.c_str();
}

DADiskRef DADiskCopyWholeDisk(DADiskRef disk)
{
    DADiskObj *d = AsDisk(disk);
    std::string whole = Source().WholeDiskOf(d->name);
    if (whole.empty()) {
        return NULL;
    }
    // The whole disk shares the session of the disk it came from, so answers to its requests
    // arrive in the same place.
    return NewDisk(whole, d->session);
}

CFDictionaryRef DADiskCopyDescription(DADiskRef disk)
{
    DADiskObj *d = AsDisk(disk);
    // A disk reported as gone answers from its saved copy, because its name may by now belong to
    // another disk. The extra retain gives the caller a reference to release, as with a fresh
    // description.
    if (d->lastDescription != NULL) {
        CFRetain(d->lastDescription);
        return d->lastDescription;
    }
    return Source().CopyDescription(d->name);
}

/*
 * Disks that come and go: one watch thread while any callback is registered reads the loop
 * devices whenever the mount table changes, and at least every DA_WATCH_INTERVAL_MS.
 */

namespace {

// Both kinds of registration share this type, since the two callback types have the same
// signature; the flag alone tells them apart.
struct Watcher {
    std::weak_ptr<SessionState> session;
    DADiskDisappearedCallback callback;
    void *context;
    bool appeared;  // told of disks that come, else of disks that go
};

// Guards the list and the running flag together, so that the watch's decision to end and a
// registration's decision to start it cannot overlap. The source's lock may be taken while this
// one is held.
std::mutex watchLock;
std::vector<Watcher> watchers;
bool watchRunning = false;

// A description of a disk that has gone: its BSD name, and what the host still tells.
CFDictionaryRef GoneDescription(const std::string &name)
{
    CFDictionaryRef known = Source().CopyDescription(name);
    // The copy is needed because the name has to be set even when the source gives no description
    // at all; the dictionary then holds just that entry.
    CFMutableDictionaryRef d =
        known != NULL ? CFDictionaryCreateMutableCopy(NULL, 0, known)
                      : CFDictionaryCreateMutable(NULL, 0, &kCFTypeDictionaryKeyCallBacks,
                                                  &kCFTypeDictionaryValueCallBacks);
    if (known != NULL) {
        CFRelease(known);
    }
    CFStringRef bsdName = CFRuntime_CreateString(name);
    CFDictionarySetValue(d, kDADiskDescriptionMediaBSDNameKey, bsdName);
    CFRelease(bsdName);
    return d;
}

void Tell(const Watcher &w, const std::string &name)
{
    std::shared_ptr<SessionState> state = w.session.lock();
    if (state == nullptr) {
        return;
    }
    // The new disk's first reference passes to the queued answer, so there is no retain here,
    // unlike in PostAnswer.
    DADiskRef disk = NewDisk(name, state);
    if (!w.appeared) {
        AsDisk(disk)->lastDescription = GoneDescription(name);
    }
    state->Post({NULL, disk, NULL, w.context, w.callback});
}

void TellAll(const std::vector<std::string> &names, bool appeared)
{
    // Telling reads descriptions and takes session locks, so it works on a copy, outside the watch
    // lock.
    std::vector<Watcher> targets;
    {
        std::lock_guard<std::mutex> guard(watchLock);
        targets = watchers;
    }
    for (const std::string &name : names) {
        for (const Watcher &w : targets) {
            if (w.appeared == appeared) {
                Tell(w, name);
            }
        }
    }
}

// What ends one run of the watch early: exit asks it through wake.
struct WatchRun {
    std::atomic<bool> stopping{false};
    int wake = eventfd(0, EFD_CLOEXEC);
    ~WatchRun()
    {
        if (wake >= 0) {
            close(wake);
        }
    }
    // The flag is set before the write, so a watch woken by the write finds it set. The counter is
    // never read back, so each later poll also returns at once.
    void Stop()
    {
        stopping.store(true);
        const uint64_t one = 1;
        if (wake >= 0 && write(wake, &one, sizeof one) < 0) {
            // The counter is full: it is signalled already.
        }
    }
    // Waits up to ms for the mount table (fd, when open) to change; false once asked to stop.
    bool Wait(int fd, int ms, bool *changed)
    {
        // Without an eventfd the negative descriptor is ignored by poll, and a stop is noticed
        // when the wait times out. An interrupted poll counts as no change and merely brings the
        // next reading forward.
        struct pollfd pfds[2] = {{wake, POLLIN, 0}, {fd, POLLPRI, 0}};
        const int ready = poll(pfds, fd >= 0 ? 2 : 1, ms);
        *changed = ready > 0 && (pfds[1].revents & POLLPRI) != 0;
        return !stopping.load();
    }
};

// Starts from the reading taken at registration, so a change that happens before the thread runs
// still shows up in the first comparison.
void WatchDisks(DALoopDevices last, WatchRun *run)
{
    int mountInfo = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(watchLock);
            watchers.erase(std::remove_if(watchers.begin(), watchers.end(),
                                          [](const Watcher &w) { return w.session.expired(); }),
                           watchers.end());
            // The flag is cleared under the same lock as the emptiness check: a registration
            // either adds its watcher in time to keep this thread going, or sees the flag cleared
            // and starts a new one.
            if (watchers.empty() || run->stopping.load()) {
                watchRunning = false;
                break;
            }
        }
        bool changed = false;
        if (!run->Wait(mountInfo, DA_WATCH_INTERVAL_MS, &changed)) {
            // Goes back to the top rather than leaving here, so that the running flag is cleared
            // in one place, under the lock.
            continue;
        }
        if (changed) {
            // The table is read to its end before the next wait, and a host whose mounts
            // change all the time is read at most every DA_WATCH_MIN_GAP_MS.
            char buffer[4096];
            lseek(mountInfo, 0, SEEK_SET);
            while (read(mountInfo, buffer, sizeof buffer) > 0) {
            }
            bool again = false;
            // Passing no mount table means that further mount changes cannot cut the pause short,
            // but a stop can.
            if (!run->Wait(-1, DA_WATCH_MIN_GAP_MS, &again)) {
                continue;
            }
        }
        DALoopDevices now = Source().LoopDevices();
        // Departures go first. If loop3 is detached and attached to another file between two
        // readings, it is in both lists, and watchers must hear that the old disk went before the
        // new one came.
        TellAll(DA_DisappearedDisks(last, now), false);
        TellAll(DA_AppearedDisks(last, now), true);
        last = std::move(now);
    }
    if (mountInfo >= 0) {
        close(mountInfo);
    }
}

}  // namespace

namespace {

void Register(DASessionRef session, CFDictionaryRef match, DADiskDisappearedCallback callback,
              void *context, bool appeared)
{
    DASessionObj *s = AsSession(session);
    if (s == NULL || callback == NULL || match != NULL) {
        return;
    }
    const Watcher w{s->state, callback, context, appeared};
    DALoopDevices present;
    bool start = false;
    {
        // The watcher is listed before the present disks are read for it below; in the other
        // order, a disk attached in between could be missed.
        std::lock_guard<std::mutex> guard(watchLock);
        watchers.push_back(w);
        if (!watchRunning) {
            watchRunning = true;
            start = true;
            // Read under the lock as the new watch's starting point; the same reading also serves
            // as the first list for an appeared callback.
            present = Source().LoopDevices();
        }
    }
    if (appeared) {
        // The disks there are now come first; the watch reports only later arrivals.
        for (const auto &entry : start ? present : Source().LoopDevices()) {
            Tell(w, entry.first);
        }
    }
    // The thread starts only after the present disks are queued, so their news comes ahead of what
    // the new watch finds.
    if (start) {
        // Joined by exit, which ends it first, or by the next thread's start.
        auto run = std::make_shared<WatchRun>();
        const CFThreadsID thread = CFThreads_Start(
            [run, present = std::move(present)]() mutable {
                WatchDisks(std::move(present), run.get());
            },
            [raw = run.get()] { raw->Stop(); });
        // The watcher stays listed, and clearing the flag lets the next registration try to start
        // the thread again.
        if (thread == 0) {
            std::lock_guard<std::mutex> guard(watchLock);
            watchRunning = false;
        }
    }
}

}  // namespace

void DARegisterDiskDisappearedCallback(DASessionRef session, CFDictionaryRef match,
                                       DADiskDisappearedCallback callback, void *context)
{
    Register(session, match, callback, context, false);
}

void DARegisterDiskAppearedCallback(DASessionRef session, CFDictionaryRef match,
                                    DADiskAppearedCallback callback, void *context)
{
    Register(session, match, callback, context, true);
}

void DAUnregisterCallback(DASessionRef session, void *callback, void *context)
{
    DASessionObj *s = AsSession(session);
    if (s == NULL) {
        return;
    }
    // Only the list changes here: news already queued on the session is still delivered. If the
    // list becomes empty, the watch thread ends itself at its next round.
    std::lock_guard<std::mutex> guard(watchLock);
    watchers.erase(std::remove_if(watchers.begin(), watchers.end(),
                                  [&](const Watcher &w) {
                                      return w.session.lock() == s->state &&
                                             (void *)w.callback == callback && w.context == context;
                                  }),
                   watchers.end());
}

void DADiskUnmount(DADiskRef disk, DADiskUnmountOptions options, DADiskUnmountCallback callback,
                   void *context)
{
    // Only this bit is examined: 0x00080001 gives true and 0x00080000 gives false.
    bool whole = (options & kDADiskUnmountOptionWhole) != 0;
    PostAnswer(disk, Source().Unmount(AsDisk(disk)->name, whole), callback, context);
}

void DADiskEject(DADiskRef disk, DADiskEjectOptions, DADiskEjectCallback callback, void *context)
{
    PostAnswer(disk, Source().Eject(AsDisk(disk)->name), callback, context);
}

void DADiskMount(DADiskRef disk, CFURLRef path, DADiskMountOptions, DADiskMountCallback callback,
                 void *context)
{
    // With a path the source is not asked at all, yet the callback still gets its answer, as a
    // dissenter with the unsupported status.
    std::optional<DAReturn> status =
        path != NULL ? kDAReturnUnsupported : Source().Mount(AsDisk(disk)->name);
    PostAnswer(disk, status, callback, context);
}

DAReturn DADissenterGetStatus(DADissenterRef dissenter)
{
    const DADissenterObj *d =
        CFRuntime_As<const DADissenterObj>(dissenter, DADissenterObj::DADissenterTypeID());
    // A successful answer carries NULL, so a callback must test its dissenter before asking for
    // the status.
    VERIFY(d != NULL);
    return d->status;
}

char *MountSource_CopyForDescriptor(int fd)
{
    std::string source = Source().MountSourceOf(fd);
    return source.empty() ? NULL : Util_SafeStrdup(source.c_str());
}
