#include <condition_variable>
#include <deque>
#include <mutex>

#include "cfMessagePort.h"
#include "cfRuntime.h"
#include "cfThreads.h"
#include "log.h"
#include "vmipc.h"
#include "vmipcHandOver.h"

// The receiver thread's state, shared by the thread, the endpoint's main thread and the
// calls queued between them.
struct VMIPCMessageReceiver::Worker : std::enable_shared_from_this<Worker> {
    CFThreadsID thread = 0;
    std::mutex lock;
    std::condition_variable changed;
    CFRunLoopRef loop = nullptr;  // retained once the thread runs
    bool started = false;         // the port was made, or failed to be
    bool stopping = false;
    bool portClosed = false;
    bool told = false;               // main thread: the delegate heard of the thread's end
    NSHolder<VMIPCCommon> delegate;  // until the thread has ended
};

namespace {

using Worker = VMIPCMessageReceiver::Worker;

struct HandOvers {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::function<void()>> queue;
};

HandOvers &Shared()
{
    static HandOvers &handOvers = *new HandOvers;
    return handOvers;
}

// Main thread: the oldest hand-over, if a synchronous send did not run it already.
void RunOldest()
{
    HandOvers &h = Shared();
    std::function<void()> fn;
    {
        std::lock_guard<std::mutex> l(h.lock);
        if (h.queue.empty()) {
            return;
        }
        fn = std::move(h.queue.front());
        h.queue.pop_front();
    }
    fn();
}

// A received record on its way to the main thread, cleared however the hand-over ends, run or
// dropped with the main loop.
struct Received {
    std::shared_ptr<Worker> w;
    VMIPCWireRecord record{};
    bool dispatched = false;  // under w->lock
    ~Received() { VMIPCWire_Clear(&record); }
};

// Decodes the record (checking its sender) and hands it to the endpoint on the main thread,
// waiting until it was dispatched when the sender waits too. Replies carry no data.
CFDataRef WorkerThreadOnMessageReceived(CFMessagePortRef, SInt32, CFDataRef data, void *info)
{
    auto received = std::make_shared<Received>();
    received->w = static_cast<Worker *>(info)->shared_from_this();
    Worker *w = received->w.get();
    if (!VMIPCWire_Decode(data, CFMessagePort_SenderPID(), &received->record)) {
        return NULL;
    }
    bool synchronous = received->record.synchronous;
    NSHolder<VMIPCCommon> delegate;
    {
        std::lock_guard<std::mutex> l(w->lock);
        delegate = w->delegate;
    }
    // Let go of on the main thread, right after the call.
    VMIPCHandOver_Queue([received, synchronous, delegate = std::move(delegate)]() mutable {
        {
            NSAutoreleasePool pool;
            delegate->onRemoteMessageReceived(received->record);
        }
        delegate.reset();
        if (synchronous) {  // only a synchronous message's receiver waits for it
            std::lock_guard<std::mutex> l(received->w->lock);
            received->dispatched = true;
            received->w->changed.notify_all();
        }
    });
    if (synchronous) {
        // A stopping receiver does not wait: the endpoint ignores the message anyway, and the
        // main thread may be waiting for this port to close.
        std::unique_lock<std::mutex> l(w->lock);
        w->changed.wait(l, [&] { return received->dispatched || w->stopping; });
    }
    return NULL;
}

// From any thread: the receiver's loop ends its run and the thread lets go of the port.
void RequestStop(Worker *w)
{
    std::lock_guard<std::mutex> l(w->lock);
    if (w->stopping) {
        return;
    }
    w->stopping = true;
    w->changed.notify_all();
    if (w->loop != nullptr && !w->portClosed) {
        CFRunLoopPerformFunction(w->loop, kCFRunLoopDefaultMode,
                                 [] { CFRunLoopStop(CFRunLoopGetCurrent()); });
    }
}

void MarkStarted(Worker *w, bool portClosed)
{
    std::lock_guard<std::mutex> l(w->lock);
    w->loop = (CFRunLoopRef)CFRetain(CFRunLoopGetCurrent());
    w->started = true;
    w->portClosed = portClosed;
    w->changed.notify_all();
}

void WorkerThreadStartReceiving(std::shared_ptr<Worker> w, std::string portName)
{
    CFMessagePortRef port = NULL;
    CFRunLoopSourceRef source = NULL;
    {
        NSAutoreleasePool pool;
        CFStringRef name = CFRuntime_CreateString(portName);
        CFMessagePortContext ctx = {0, w.get(), NULL, NULL, NULL};
        port = CFMessagePortCreateLocal(NULL, name, WorkerThreadOnMessageReceived, &ctx, NULL);
        CFRelease(name);
        source = port != NULL ? CFMessagePortCreateRunLoopSource(NULL, port, 0) : NULL;
        if (source == NULL) {
            Warning("%s, listening for messages failed\n",
                    "-[VMIPCMessageReceiver workerThreadStartReceiving:]");
        } else {
            CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);
        }
        MarkStarted(w.get(), source == NULL);
        for (;;) {
            {
                std::lock_guard<std::mutex> l(w->lock);
                if (w->stopping || source == NULL) {
                    break;
                }
            }
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e9, false);
        }
    }
    if (port != NULL) {
        CFMessagePortInvalidate(port);
        CFRelease(port);
    }
    if (source != NULL) {
        CFRelease(source);
    }
    NSHolder<VMIPCCommon> delegate;
    {
        std::lock_guard<std::mutex> l(w->lock);
        w->portClosed = true;
        w->changed.notify_all();
        delegate = std::move(w->delegate);
    }
    // Let go of on the main thread, once told.
    CFRunLoopPerformFunction(CFRunLoopGetMain(), kCFRunLoopCommonModes,
                             [w, delegate = std::move(delegate)]() mutable {
                                 CFThreads_Join(w->thread);
                                 w->told = true;
                                 NSAutoreleasePool pool;
                                 delegate->onMessageReceiverDidTerminate(nullptr);
                                 delegate.reset();
                             });
}

}  // namespace

// One queued call per hand-over, each running the oldest: the order stays the order of
// arrival whoever runs them.
void VMIPCHandOver_Queue(std::function<void()> fn)
{
    HandOvers &h = Shared();
    {
        std::lock_guard<std::mutex> l(h.lock);
        h.queue.push_back(std::move(fn));
        h.changed.notify_all();
    }
    CFRunLoopPerformFunction(CFRunLoopGetMain(), kCFRunLoopCommonModes, RunOldest);
}

void VMIPCHandOver_ServeUntil(const bool *done)
{
    HandOvers &h = Shared();
    std::unique_lock<std::mutex> l(h.lock);
    for (;;) {
        h.changed.wait(l, [&] { return *done || !h.queue.empty(); });
        if (*done) {
            return;
        }
        std::function<void()> fn = std::move(h.queue.front());
        h.queue.pop_front();
        l.unlock();
        fn();
        fn = nullptr;  // what it holds goes outside the lock
        l.lock();
    }
}

void VMIPCHandOver_Finish(bool *done)
{
    HandOvers &h = Shared();
    std::lock_guard<std::mutex> l(h.lock);
    *done = true;
    h.changed.notify_all();
}

const NSClassInfo &VMIPCMessageReceiver::Class()
{
    static const NSClassInfo info("VMIPCMessageReceiver", &NSObject::Class());
    return info;
}

VMIPCMessageReceiver *VMIPCMessageReceiver::initWithDelegate(VMIPCCommon *delegate)
{
    delegate_.reset(delegate);
    return this;
}

VMIPCMessageReceiver::~VMIPCMessageReceiver()
{
    stopReceiving();
}

void VMIPCMessageReceiver::startReceivingWithPortName(const std::string &portName)
{
    if (messageReceiverThread_ != nullptr) {
        return;
    }
    CFRunLoopGetCurrent();  // the main thread's loop must exist for the hand-over
    auto w = std::make_shared<Worker>();
    w->delegate = delegate_;
    // Exit asks the thread to stop as stopReceiving does; it joins it then, or the main
    // thread once the delegate heard of its end.
    std::unique_lock<std::mutex> l(w->lock);
    w->thread = CFThreads_Start([w, portName] { WorkerThreadStartReceiving(w, portName); },
                                [raw = w.get()] { RequestStop(raw); });
    w->changed.wait(l, [&] { return w->started || w->thread == 0; });
    messageReceiverThread_ = w;
}

bool VMIPCMessageReceiver::isReceiving() const
{
    return messageReceiverThread_ != nullptr && !messageReceiverThread_->told;
}

// Waits only until the port is closed, so that its name is free when this returns; the
// delegate hears of the thread's end later, on the main thread.
bool VMIPCMessageReceiver::stopReceiving()
{
    std::shared_ptr<Worker> w = std::move(messageReceiverThread_);
    if (w == nullptr) {
        return false;
    }
    RequestStop(w.get());
    std::unique_lock<std::mutex> l(w->lock);
    w->changed.wait(l, [&] { return w->portClosed; });
    if (w->loop != nullptr) {
        CFRelease(w->loop);
        w->loop = nullptr;
    }
    return w->told;
}
