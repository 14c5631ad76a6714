#include "appKitGtkLoop.h"

#include <glib.h>
#include <errno.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <map>
#include <set>
#include <vector>

#include "cfRunLoop.h"
#include "cfSocket.h"
#include "log.h"

namespace {

// Told after the model's own before-waiting work (the draw passes), so that the context
// sees what they queued.
const CFIndex kObserverOrder = 3000000;

// One prepared and queried pass of the context, checked after the wait. Passes nest when a
// dispatched call-out runs the loop again.
struct Pass {
    gint priority = 0;
    std::vector<GPollFD> fds;
};

// The context's state on the loop's thread; it is touched there only.
struct Source {
    GMainContext *context = nullptr;
    CFRunLoopRef loop = nullptr;
    int timerFd = -1;  // readable once the context's timeout is up
    CFSocketRef timerSocket = nullptr;
    CFRunLoopSourceRef timerSource = nullptr;
    // The descriptors the context asked to be watched, in an epoll set of ours that the loop
    // watches: the loop keeps no source on a descriptor it does not own, which the context
    // may close and another part of the program open again under the same number.
    int epollFd = -1;
    CFSocketRef epollSocket = nullptr;
    CFRunLoopSourceRef epollSource = nullptr;
    std::set<int> watched;
    bool unpollable = false;  // a descriptor epoll cannot watch: the wait does not block
    std::vector<Pass> passes;
    bool serviced = false;  // checked since the last pass began
    // Dispatches what the last check found ready. The loop does not tell an observer again
    // while its call-out runs, so a call-out of the context that runs the loop again (a modal
    // run entered from a key press) must not run inside one: it runs from this source.
    CFRunLoopSourceRef dispatch = nullptr;
    bool dispatchPending = false;
};

Source *source;

void Nothing(CFSocketRef, CFSocketCallBackType, CFDataRef, const void *, void *) {}

void DrainTimer(CFSocketRef, CFSocketCallBackType, CFDataRef, const void *, void *)
{
    uint64_t ticks;
    ssize_t got = read(source->timerFd, &ticks, sizeof ticks);
    (void)got;
}

// A socket of the loop on a descriptor of its own.
CFSocketRef WatchDescriptor(int fd, CFOptionFlags types, CFSocketCallBack callout,
                            CFRunLoopSourceRef *sourceOut)
{
    CFSocketRef socket = CFSocketCreateWithNative(NULL, fd, types, callout, NULL);
    CFSocketSetSocketFlags(socket, kCFSocketAutomaticallyReenableReadCallBack |
                                       kCFSocketAutomaticallyReenableWriteCallBack);
    *sourceOut = CFSocketCreateRunLoopSource(NULL, socket, 0);
    CFRunLoopAddSource(source->loop, *sourceOut, kCFRunLoopCommonModes);
    return socket;
}

uint32_t EpollEventsOf(gushort events)
{
    uint32_t out = 0;
    if (events & (G_IO_IN | G_IO_PRI)) {
        out |= EPOLLIN | EPOLLPRI;
    }
    if (events & G_IO_OUT) {
        out |= EPOLLOUT;
    }
    return out;
}

// The epoll set holds exactly the descriptors of the pass. Each is set again every pass: one
// closed since left the set, and the number may stand for another file now.
void SyncWatches(const std::vector<GPollFD> &fds)
{
    std::map<int, uint32_t> wanted;
    for (const GPollFD &fd : fds) {
        if (fd.fd >= 0) {
            wanted[fd.fd] |= EpollEventsOf(fd.events);
        }
    }
    for (int fd : source->watched) {
        if (wanted.count(fd) == 0) {
            epoll_ctl(source->epollFd, EPOLL_CTL_DEL, fd, nullptr);  // gone already, perhaps
        }
    }
    source->watched.clear();
    source->unpollable = false;
    for (const auto &[fd, events] : wanted) {
        struct epoll_event e = {};
        e.events = events;
        e.data.fd = fd;
        if (epoll_ctl(source->epollFd, EPOLL_CTL_MOD, fd, &e) != 0 &&
            (errno != ENOENT || epoll_ctl(source->epollFd, EPOLL_CTL_ADD, fd, &e) != 0)) {
            source->unpollable = source->unpollable || errno == EPERM;
            continue;
        }
        source->watched.insert(fd);
    }
}

// The wait ends no later than timeout milliseconds from now; -1 sets no bound.
void BoundWait(gint timeout)
{
    struct itimerspec spec = {};
    if (timeout == 0) {
        spec.it_value.tv_nsec = 1;
    } else if (timeout > 0) {
        spec.it_value.tv_sec = timeout / 1000;
        spec.it_value.tv_nsec = long(timeout % 1000) * 1000000;
    }
    timerfd_settime(source->timerFd, 0, &spec, nullptr);
}

// The context prepared and queried: its descriptors, and its timeout in milliseconds (-1 for
// none).
Pass Query(gint *timeout)
{
    Pass pass;
    g_main_context_prepare(source->context, &pass.priority);
    *timeout = -1;
    pass.fds.resize(8);
    for (;;) {
        gint n = g_main_context_query(source->context, pass.priority, timeout, pass.fds.data(),
                                      (gint)pass.fds.size());
        if ((size_t)n <= pass.fds.size()) {
            pass.fds.resize(n);
            break;
        }
        pass.fds.resize(n);
    }
    return pass;
}

void Prepare()
{
    gint timeout;
    Pass pass = Query(&timeout);
    SyncWatches(pass.fds);
    BoundWait(source->unpollable ? 0 : timeout);
    source->passes.push_back(std::move(pass));
}

// The context's sources that the descriptors' state (revents filled in) makes ready are
// dispatched from the loop's dispatch source.
void Check(gint priority, std::vector<GPollFD> &fds)
{
    if (!fds.empty()) {
        std::vector<struct pollfd> polled(fds.size());
        for (size_t i = 0; i < fds.size(); i++) {
            polled[i] = {fds[i].fd, (short)fds[i].events, 0};
        }
        if (poll(polled.data(), polled.size(), 0) > 0) {
            for (size_t i = 0; i < fds.size(); i++) {
                fds[i].revents = (gushort)polled[i].revents;
            }
        }
    }
    source->serviced = true;
    if (g_main_context_check(source->context, priority, fds.data(), (gint)fds.size())) {
        source->dispatchPending = true;
        CFRunLoopSourceSignal(source->dispatch);
    }
}

void CheckAfterWaiting()
{
    if (source->passes.empty()) {
        return;
    }
    Pass pass = std::move(source->passes.back());
    source->passes.pop_back();
    BoundWait(-1);
    Check(pass.priority, pass.fds);
}

// A pass of the loop that does not wait: the context is prepared and checked at once.
void CheckWithoutWaiting()
{
    gint timeout;
    Pass pass = Query(&timeout);
    Check(pass.priority, pass.fds);
}

void Dispatch(void *)
{
    source->dispatchPending = false;
    g_main_context_dispatch(source->context);
}

void Observe(CFRunLoopObserverRef, CFRunLoopActivity activity, void *)
{
    switch (activity) {
        case kCFRunLoopBeforeTimers:
            // The last pass did not wait, so the context was not serviced in it.
            if (!source->serviced && source->passes.empty() && !source->dispatchPending) {
                CheckWithoutWaiting();
            }
            source->serviced = false;
            break;
        case kCFRunLoopBeforeWaiting:
            Prepare();
            break;
        case kCFRunLoopAfterWaiting:
            CheckAfterWaiting();
            break;
        default:
            break;
    }
}

}  // namespace

void AppKitGtk_AttachMainContext(void)
{
    if (source != nullptr) {
        return;
    }
    source = new Source;  // for the process's life, as the context is
    source->context = g_main_context_default();
    source->loop = CFRunLoopGetCurrent();
    if (!g_main_context_acquire(source->context)) {
        Log("AppKit GTK: GLib's main context is owned by another thread\n");
    }
    source->timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    source->timerSocket =
        WatchDescriptor(source->timerFd, kCFSocketReadCallBack, DrainTimer, &source->timerSource);
    source->epollFd = epoll_create1(EPOLL_CLOEXEC);
    source->epollSocket =
        WatchDescriptor(source->epollFd, kCFSocketReadCallBack, Nothing, &source->epollSource);
    CFRunLoopSourceContext dispatch = {};
    dispatch.perform = Dispatch;
    source->dispatch = CFRunLoopSourceCreate(NULL, 0, &dispatch);
    CFRunLoopAddSource(source->loop, source->dispatch, kCFRunLoopCommonModes);
    CFRunLoopObserverRef observer = CFRunLoopObserverCreate(
        NULL, kCFRunLoopBeforeTimers | kCFRunLoopBeforeWaiting | kCFRunLoopAfterWaiting, TRUE,
        kObserverOrder, Observe, NULL);
    CFRunLoopAddObserver(source->loop, observer, kCFRunLoopCommonModes);
    CFRelease(observer);
}

void AppKitGtk_AfterHandlers(std::function<void()> work)
{
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()> *>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()> *>(data); });
}
