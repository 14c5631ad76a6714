/*
 * Wraps a process serial number in an object that describes, activates, kills and watches that
 * process. The bundle identifier is read once at init, while info, url, hasUI and pid ask the
 * system on each call. Lookups by identifier or URL walk a VMProcessEnumerator and return the
 * first match. Watching for death starts with the first observer: a pidfd is wrapped in a CFSocket
 * on the current thread's run loop, and its callback messages the observers. The watch ends when
 * the process dies, the last observer is removed or the object is destroyed.
 */
#include "vmProcess.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "cfNumber.h"
#include "log.h"
#include "vmFoundationAdditions.h"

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
    // This static owns the object and callers get it without a reference of their own, so one who
    // needs it past a replacement must retain it.
    static VMProcess *current = nullptr;
    ProcessSerialNumber psn;
    if (GetCurrentProcess(&psn) != noErr) {
        return nullptr;
    }
    // A forked child is another process: the kept object is replaced.
    if (current == nullptr ||
        ProcessSerialNumber_ToInt64(&current->psn_) != ProcessSerialNumber_ToInt64(&psn)) {
        NSRelease(current);  // the one kept for the process's life until a fork
        current = (new VMProcess)->initWithProcessSerialNumber(psn);
    }
    return current;
}

VMProcess *VMProcess::processWithBundleIdentifier(NSString *bundleIdentifier)
{
    VMProcessEnumerator *processes = processEnumerator();
    while (VMProcess *process = processes->nextObject()) {
        if (bundleIdentifier != nullptr && bundleIdentifier->isEqual(process->bundleIdentifier())) {
            return process;
        }
    }
    return nullptr;
}

VMProcess *VMProcess::processWithURL(NSURL *url)
{
    VMProcessEnumerator *processes = processEnumerator();
    while (VMProcess *process = processes->nextObject()) {
        NSURL *own = process->url();
        if (url != nullptr && own != nullptr &&
            NSURLVMFoundationAdditions::isEqualToURL(own, url)) {
            return process;
        }
    }
    return nullptr;
}

VMProcess *VMProcess::activeProcess()
{
    ProcessSerialNumber psn;
    return GetFrontProcess(&psn) == noErr ? processWithSerialNumber(psn) : nullptr;
}

VMProcessEnumerator *VMProcess::processEnumerator()
{
    return static_cast<VMProcessEnumerator *>((new VMProcessEnumerator)->init()->autorelease());
}

VMProcess *VMProcess::initWithProcessSerialNumber(const ProcessSerialNumber &psn)
{
    psn_ = psn;
    ProcessApplicationInfo information;
    // A failed query or an empty identifier does not fail the init: the object is still returned,
    // with bundleID_ left unset.
    if (Carbon_GetProcessInformation(&psn_, &information) == noErr &&
        !information.bundleIdentifier.empty()) {
        bundleID_.reset(NSString::stringWithUTF8String(information.bundleIdentifier.c_str()));
    }
    return this;
}

NSDictionary *VMProcess::info() const
{
    ProcessApplicationInfo information;
    // A failed query gives nil rather than an empty dictionary; isValid relies on that difference.
    if (Carbon_GetProcessInformation(&psn_, &information) != noErr) {
        return nullptr;
    }
    NSMutableDictionary *dictionary = NSMutableDictionary::dictionary();
    if (!information.bundleIdentifier.empty()) {
        dictionary->setObject(NSString::stringWithUTF8String(information.bundleIdentifier.c_str()),
                              "CFBundleIdentifier");
    }
    if (!information.bundlePath.empty()) {
        dictionary->setObject(NSString::stringWithUTF8String(information.bundlePath.c_str()),
                              "BundlePath");
    }
    dictionary->setObject(NSNumber::numberWithBool(information.uiElement), "LSUIElement");
    dictionary->setObject(NSNumber::numberWithBool(information.backgroundOnly), "LSBackgroundOnly");
    dictionary->setObject(NSNumber::numberWithInt(information.pid), "pid");
    return dictionary;
}

bool VMProcess::isValid() const
{
    return info() != nullptr;
}

NSURL *VMProcess::url() const
{
    NSDictionary *information = info();
    id path = information != nullptr ? information->objectForKey("BundlePath") : nullptr;
    if (path == nullptr || !path->isKindOfClass(NSString::Class())) {
        return nullptr;
    }
    return NSURLVMFoundationAdditions::URLWithPathOrURLString(static_cast<NSString *>(path));
}

bool VMProcess::hasUI() const
{
    NSDictionary *information = info();
    // A missing key, or a value that is not a number, reads as false.
    auto flag = [information](const char *key) {
        id value = information != nullptr ? information->objectForKey(key) : nullptr;
        return value != nullptr && value->isKindOfClass(NSNumber::Class()) &&
               static_cast<NSNumber *>(value)->boolValue();
    };
    if (flag("LSUIElement")) {
        return false;
    }
    return !flag("LSBackgroundOnly");
}

bool VMProcess::isActiveApplication() const
{
    VMProcess *active = activeProcess();
    // The const_cast only satisfies isEqual's parameter type; isEqual is itself const and does not
    // change the object.
    return active != nullptr && active->isEqual(const_cast<VMProcess *>(this));
}

void VMProcess::activate()
{
    OSErr err = SetFrontProcess(&psn_);
    if (err != noErr) {
        Warning("%s, Error: %d\n", "-[VMProcess activate]", err);
    }
}

void VMProcess::activateForFrontWindow()
{
    OSErr err = SetFrontProcessWithOptions(&psn_, kSetFrontProcessFrontWindowOnly);
    if (err != noErr) {
        Warning("%s, Error: %d\n", "-[VMProcess activateForFrontWindow]", err);
    }
}

VMProcess::~VMProcess()
{
    // The socket's context holds a bare pointer to this object, so the watch must be gone before
    // the memory is, or a later callback would use a destroyed object.
    unregisterProcessDeathFileDescriptor();
}

pid_t VMProcess::pid() const
{
    pid_t pid = 0;
    // 0 means the process could not be found; registerForProcessDeathNotification tests for it
    // before opening a descriptor.
    return GetProcessPID(&psn_, &pid) == noErr ? pid : 0;
}

bool VMProcess::kill()
{
    return KillProcess(&psn_) == noErr;
}

bool VMProcess::isEqual(id other) const
{
    if (other == nullptr || !other->isKindOfClass(Class())) {
        return false;
    }
    bool same = false;
    // Both conditions are needed: same is meaningful only if the call succeeded, and a failed
    // comparison counts as not equal.
    return SameProcess(&static_cast<VMProcess *>(other)->psn_, &psn_, &same) == noErr && same;
}

void VMProcess::addObserverForProcessDeath(id observer, SEL selector)
{
    // The first observer opens the watch and later ones share it. Registering comes before the
    // push_back, so a failure leaves no entry waiting for a call that cannot come.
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
    // Drops all entries of this observer whatever their selector, so one added twice is gone after
    // a single call.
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
    // A pidfd refers to the process itself rather than to its number, so once it is open, later
    // reuse of the pid cannot redirect the watch.
    int fd = (int)syscall(SYS_pidfd_open, p, 0);
    if (fd < 0) {
        return false;
    }
    // The pid may have been handed to a new process between the lookup and the open.
    if (pid() != p) {
        // No CFSocket owns the descriptor yet, so it has to be closed by hand on this path.
        close(fd);
        return false;
    }
    // The fields after this are the retain, release and description callbacks. With those null the
    // socket does not keep the object alive, which leaves the destructor free to run and end the
    // watch.
    CFSocketContext ctx = {0, this, NULL, NULL, NULL};
    processDeathFileDescriptor_ =
        CFSocketCreateWithNative(NULL, fd, kCFSocketReadCallBack, DeathCallBack, &ctx);
    // Hands the descriptor over to the socket: from here on CFSocketInvalidate closes it, and
    // closing it elsewhere as well could hit a reused number.
    CFSocketSetSocketFlags(processDeathFileDescriptor_, kCFSocketCloseOnInvalidate);
    CFRunLoopSourceRef source = CFSocketCreateRunLoopSource(NULL, processDeathFileDescriptor_, 0);
    // The source goes on the run loop of the thread that adds the first observer, so observers are
    // called on that thread, and only while its loop runs in the default mode.
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    // The run loop holds its own reference to the source, so the one from the create call is given
    // up.
    CFRelease(source);
    return true;
}

void VMProcess::unregisterProcessDeathFileDescriptor()
{
    if (processDeathFileDescriptor_ == nullptr) {
        return;
    }
    // Invalidating comes before the release because it takes the source off the run loop, stops
    // further callbacks and closes the descriptor; a release alone only gives up this object's
    // reference.
    CFSocketInvalidate(processDeathFileDescriptor_);
    CFRelease(processDeathFileDescriptor_);
    // Null marks the watch as off. The destructor can then run after onProcessDeath without
    // releasing the socket twice, and addObserverForProcessDeath knows to register again.
    processDeathFileDescriptor_ = nullptr;
}

void VMProcess::DeathCallBack(CFSocketRef, CFSocketCallBackType, CFDataRef, const void *,
                              void *info)
{
    static_cast<VMProcess *>(info)->onProcessDeath();
}

void VMProcess::onProcessDeath()
{
    // A pidfd stays readable once its process has ended, so the watch is stopped before the
    // observers run; otherwise a run loop spun by one of them could deliver the death again.
    unregisterProcessDeathFileDescriptor();
    // Over a copy, and with this object kept: an observer may remove itself or let us go.
    std::vector<Invocation> calls = processDeathInvocations_;
    retain();
    for (const Invocation &c : calls) {
        NSSend(c.target, c.selector, this);
    }
    // This may destroy the object if an observer gave up the last other reference, so no member
    // may be touched after it.
    release();
}

const NSClassInfo &VMProcessEnumerator::Class()
{
    static const NSClassInfo info("VMProcessEnumerator", &NSObject::Class());
    return info;
}

VMProcess *VMProcessEnumerator::nextObject()
{
    // currentPSN_ is both the position to continue from and the place the next number is written,
    // so each call advances the walk by one process. A failure ends it with nil, which stops the
    // while loops of the lookups.
    if (GetNextProcess(&currentPSN_) != noErr) {
        return nullptr;
    }
    return VMProcess::processWithSerialNumber(currentPSN_);
}

NSNumber *VMNumberWithUInt64(uint32 high, uint32 low)
{
    // The cast has to come before the shift, since shifting a 32-bit value by 32 is undefined. For
    // high 1 and low 2 the result is 0x100000002, or 4294967298.
    uint64 value = ((uint64)high << 32) | low;
    // The 64 bits are stored as a signed number, so a high word with its top bit set shows as
    // negative. VMProcessSerialNumberFromNumber reads them back with the same type, which restores
    // the bits.
    CFNumberRef n = CFNumberCreate(NULL, kCFNumberSInt64Type, &value);
    auto *number = static_cast<NSNumber *>(NSObjectFromPropertyList(n));
    CFRelease(n);
    return number;
}

ProcessSerialNumber VMProcessSerialNumberFromNumber(NSNumber *number)
{
    uint64 value = 0;
    CFPropertyListRef n = NSPropertyListFromObject(number);
    // The null test must come first because CFGetTypeID needs a real object. A nil number, an
    // object of another type, or a value that does not convert exactly to 64 bits, such as 1.5,
    // ends as the serial number {0, 0}.
    if (n == NULL || CFGetTypeID(n) != CFNumberGetTypeID() ||
        !CFNumberGetValue((CFNumberRef)n, kCFNumberSInt64Type, &value)) {
        return ProcessSerialNumber{0, 0};
    }
    return ProcessSerialNumber_FromInt64(value);
}
