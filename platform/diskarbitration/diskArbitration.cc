#include "diskArbitration.h"

#include <string.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "cfRuntime.h"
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

namespace {

std::mutex sourceLock;
DADiskSource *installedSource = nullptr;
std::atomic<size_t> deliveredCallbacks{0};

DADiskSource &Source()
{
    static DALinuxDiskSource *host = new DALinuxDiskSource;
    std::lock_guard<std::mutex> guard(sourceLock);
    return installedSource != nullptr ? *installedSource : *host;
}

typedef void (*DACallback)(DADiskRef disk, DADissenterRef dissenter, void *context);

// An answer waiting for the session's run loop.
struct Answer {
    DACallback callback;
    DADiskRef disk;            // retained
    DADissenterRef dissenter;  // retained, NULL for success
    void *context;
};

struct SessionState {
    std::mutex lock;
    std::deque<Answer> answers;
    CFRunLoopSourceRef source = NULL;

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
    void Post(const Answer &a)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            answers.push_back(a);
        }
        CFRunLoopSourceSignal(source);
    }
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
        if (more) {
            CFRunLoopSourceSignal(state->source);
        }
        deliveredCallbacks++;
        a.callback(a.disk, a.dissenter, a.context);
        Drop(a);
    }
};

}  // namespace

struct DASessionObj : CFObject {
    DASessionObj() : CFObject(DASessionGetTypeID()), state(std::make_shared<SessionState>())
    {
        CFRunLoopSourceContext ctx = {};
        ctx.info = state.get();
        ctx.perform = SessionState::PerformOne;
        state->source = CFRunLoopSourceCreate(NULL, 0, &ctx);
    }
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
    bool Equal(const CFObject &other) const override
    {
        return name == static_cast<const DADiskObj &>(other).name;
    }
    const std::string name;
    // Weak: answers hold their disks, and the session's answers go with the session.
    const std::weak_ptr<SessionState> session;
};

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
    std::shared_ptr<SessionState> state = AsDisk(disk)->session.lock();
    if (!status.has_value() || callback == NULL || state == nullptr) {
        return;
    }
    DADissenterRef dissenter = *status == kDAReturnSuccess
                                   ? NULL
                                   : CFRuntime_Ref<DADissenterRef>(new DADissenterObj(*status));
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
}

void DASessionUnscheduleFromRunLoop(DASessionRef session, CFRunLoopRef runLoop, CFStringRef mode)
{
    DASessionObj *s = AsSession(session);
    VERIFY(s != NULL);
    CFRunLoopRemoveSource(runLoop, s->state->source, mode);
}

DADiskRef DADiskCreateFromBSDName(CFAllocatorRef, DASessionRef session, const char *name)
{
    DASessionObj *s = AsSession(session);
    if (s == NULL || name == NULL) {
        return NULL;
    }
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
    return NewDisk(whole, d->session);
}

CFDictionaryRef DADiskCopyDescription(DADiskRef disk)
{
    return Source().CopyDescription(AsDisk(disk)->name);
}

void DADiskUnmount(DADiskRef disk, DADiskUnmountOptions options, DADiskUnmountCallback callback,
                   void *context)
{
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
    std::optional<DAReturn> status =
        path != NULL ? kDAReturnUnsupported : Source().Mount(AsDisk(disk)->name);
    PostAnswer(disk, status, callback, context);
}

DAReturn DADissenterGetStatus(DADissenterRef dissenter)
{
    const DADissenterObj *d =
        CFRuntime_As<const DADissenterObj>(dissenter, DADissenterObj::DADissenterTypeID());
    VERIFY(d != NULL);
    return d->status;
}

char *MountSource_CopyForDescriptor(int fd)
{
    std::string source = Source().MountSourceOf(fd);
    return source.empty() ? NULL : Util_SafeStrdup(source.c_str());
}
