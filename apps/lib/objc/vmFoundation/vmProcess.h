// A running application process by its serial number: lookup by bundle identifier or
// location, its pid and bundle information, activation, kill, and observers told on the run
// loop when it dies. A serial number joins pid and start time, so a handle never follows its
// pid to a newer process.
#pragma once

#include <sys/types.h>

#include <vector>

#include "carbonProcesses.h"
#include "cfSocket.h"
#include "foundationURL.h"
#include "foundationValues.h"

class VMProcessEnumerator;

class VMProcess : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Autoreleased.
    static VMProcess *processWithSerialNumber(const ProcessSerialNumber &psn);
    // This process; nil when its number cannot be determined (not retained for the caller).
    static VMProcess *currentProcess();
    // The first application process, in the enumerator's order, of that bundle identifier
    // or whose url equals the URL; nil for none. Autoreleased.
    static VMProcess *processWithBundleIdentifier(NSString *bundleIdentifier);
    static VMProcess *processWithURL(NSURL *url);
    // The front process; nil when there is none. Autoreleased.
    static VMProcess *activeProcess();
    // Walks the user's application processes in the order they started. Autoreleased.
    static VMProcessEnumerator *processEnumerator();

    VMProcess *initWithProcessSerialNumber(const ProcessSerialNumber &psn);
    const ProcessSerialNumber &processSerialNumber() const { return psn_; }
    // The bundle identifier read when the object was made; nil when the process registered
    // none.
    NSString *bundleIdentifier() const { return bundleID_.get(); }
    // 0 once the process has ended.
    pid_t pid() const;
    // {"CFBundleIdentifier", "BundlePath", "LSUIElement", "LSBackgroundOnly", "pid"} as far as
    // known; nil once the process has ended. Autoreleased.
    NSDictionary *info() const;
    bool isValid() const;
    // The file URL of "BundlePath"; nil without one.
    NSURL *url() const;
    // NO for a user-interface element, else YES unless background-only.
    bool hasUI() const;
    bool isActiveApplication() const;
    // Makes it the front process (only its front window for activateForFrontWindow); a
    // failure is logged.
    void activate();
    void activateForFrontWindow();
    // Asks the system to kill the process (SIGKILL); FALSE when it has ended, belongs to
    // another user or the request failed.
    bool kill();
    bool isEqual(id other) const override;

    // Calls selector on the observer, with this process as argument, on the current run loop
    // (default mode) when the process dies. Not retained; an observer added twice is called
    // twice.
    void addObserverForProcessDeath(id observer, SEL selector);
    void removeObserverForProcessDeath(id observer);

protected:
    ~VMProcess() override;

private:
    bool registerForProcessDeathNotification();
    void unregisterProcessDeathFileDescriptor();
    void onProcessDeath();
    static void DeathCallBack(CFSocketRef s, CFSocketCallBackType type, CFDataRef address,
                              const void *data, void *info);

    struct Invocation {
        id target;
        SEL selector;
    };
    ProcessSerialNumber psn_{};
    NSHolder<NSString> bundleID_;
    CFSocketRef processDeathFileDescriptor_ = nullptr;
    std::vector<Invocation> processDeathInvocations_;
};

class VMProcessEnumerator : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    VMProcessEnumerator *init() { return this; }
    // The process after the last one given; nil at the end. Autoreleased.
    VMProcess *nextObject();

private:
    ProcessSerialNumber currentPSN_{0, 0};
};

// A serial number as one unsigned 64-bit number (high × 2^32 + low) and back. Autoreleased.
NSNumber *VMNumberWithUInt64(uint32 high, uint32 low);
ProcessSerialNumber VMProcessSerialNumberFromNumber(NSNumber *number);
