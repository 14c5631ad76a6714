#include "vmProcess.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "cfNumber.h"
#include "log.h"

const NSClassInfo &VMProcess::Class()
{
    static const NSClassInfo info("VMProcess", &NSObject::Class());
    return info;
}

VMProcess *VMProcess::processWithSerialNumber(const ProcessSerialNumber &psn)
{
    return static_cast<VMProcess *>(
        (new VMProcess)->initWithProcessSerialNumber(psn)->autorelease());
}

VMProcess *VMProcess::currentProcess()
{
    static VMProcess *current = nullptr;
    ProcessSerialNumber psn;
    if (GetCurrentProcess(&psn) != noErr) {
        return nullptr;
    }
    // A forked child is another process: the kept object is replaced.
    if (current == nullptr ||
        ProcessSerialNumber_ToInt64(&current->psn_) != ProcessSerialNumber_ToInt64(&psn)) {
        NSRelease(current);
        current = (new VMProcess)->initWithProcessSerialNumber(psn);
    }
    return current;
}

VMProcess *VMProcess::initWithProcessSerialNumber(const ProcessSerialNumber &psn)
{
    psn_ = psn;
    return this;
}

VMProcess::~VMProcess()
{
    unregisterProcessDeathFileDescriptor();
}

pid_t VMProcess::pid() const
{
    pid_t pid = 0;
    return GetProcessPID(&psn_, &pid) == noErr ? pid : 0;
}

bool VMProcess::kill()
{
    pid_t p = pid();
    return p != 0 && ::kill(p, SIGKILL) == 0;
}

bool VMProcess::isEqual(id other) const
{
    if (other == nullptr || !other->isKindOfClass(Class())) {
        return false;
    }
    const ProcessSerialNumber &o = static_cast<VMProcess *>(other)->psn_;
    return o.highLongOfPSN == psn_.highLongOfPSN && o.lowLongOfPSN == psn_.lowLongOfPSN;
}

void VMProcess::addObserverForProcessDeath(id observer, SEL selector)
{
    if (processDeathFileDescriptor_ == nullptr && !registerForProcessDeathNotification()) {
        Warning("%s: unable to register, ignoring request\n",
                "-[VMProcess addObserverForProcessDeath:selector:]");
        return;
    }
    processDeathInvocations_.push_back({observer, selector});
}

void VMProcess::removeObserverForProcessDeath(id observer)
{
    auto &calls = processDeathInvocations_;
    calls.erase(std::remove_if(calls.begin(), calls.end(),
                               [observer](const Invocation &c) { return c.target == observer; }),
                calls.end());
    if (calls.empty()) {
        unregisterProcessDeathFileDescriptor();
    }
}

// A pidfd turns readable when its process ends: it stands in for the kernel event queue.
bool VMProcess::registerForProcessDeathNotification()
{
    pid_t p = pid();
    if (p == 0) {
        return false;
    }
    int fd = (int)syscall(SYS_pidfd_open, p, 0);
    if (fd < 0) {
        return false;
    }
    // The pid may have been handed to a new process between the lookup and the open.
    if (pid() != p) {
        close(fd);
        return false;
    }
    CFSocketContext ctx = {0, this, NULL, NULL, NULL};
    processDeathFileDescriptor_ =
        CFSocketCreateWithNative(NULL, fd, kCFSocketReadCallBack, DeathCallBack, &ctx);
    CFSocketSetSocketFlags(processDeathFileDescriptor_, kCFSocketCloseOnInvalidate);
    CFRunLoopSourceRef source = CFSocketCreateRunLoopSource(NULL, processDeathFileDescriptor_, 0);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    CFRelease(source);
    return true;
}

void VMProcess::unregisterProcessDeathFileDescriptor()
{
    if (processDeathFileDescriptor_ == nullptr) {
        return;
    }
    CFSocketInvalidate(processDeathFileDescriptor_);
    CFRelease(processDeathFileDescriptor_);
    processDeathFileDescriptor_ = nullptr;
}

void VMProcess::DeathCallBack(CFSocketRef, CFSocketCallBackType, CFDataRef, const void *,
                              void *info)
{
    static_cast<VMProcess *>(info)->onProcessDeath();
}

void VMProcess::onProcessDeath()
{
    unregisterProcessDeathFileDescriptor();
    // Over a copy, and with this object kept: an observer may remove itself or let us go.
    std::vector<Invocation> calls = processDeathInvocations_;
    retain();
    for (const Invocation &c : calls) {
        NSSend(c.target, c.selector, this);
    }
    release();
}

NSNumber *VMNumberWithUInt64(uint32 high, uint32 low)
{
    uint64 value = ((uint64)high << 32) | low;
    CFNumberRef n = CFNumberCreate(NULL, kCFNumberSInt64Type, &value);
    auto *number = static_cast<NSNumber *>(NSObjectFromPropertyList(n));
    CFRelease(n);
    return number;
}

ProcessSerialNumber VMProcessSerialNumberFromNumber(NSNumber *number)
{
    uint64 value = 0;
    CFPropertyListRef n = NSPropertyListFromObject(number);
    if (n == NULL || CFGetTypeID(n) != CFNumberGetTypeID() ||
        !CFNumberGetValue((CFNumberRef)n, kCFNumberSInt64Type, &value)) {
        return ProcessSerialNumber{0, 0};
    }
    return ProcessSerialNumber_FromInt64(value);
}
