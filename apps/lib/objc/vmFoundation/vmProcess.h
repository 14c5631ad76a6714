// A running process by its serial number: its pid, kill, and observers told on the run loop
// when it dies. A serial number joins pid and start time, so a handle never follows its pid
// to a newer process.
#pragma once

#include <sys/types.h>

#include <vector>

#include "carbonProcesses.h"
#include "cfSocket.h"
#include "foundationValues.h"

class VMProcess : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Autoreleased.
    static VMProcess *processWithSerialNumber(const ProcessSerialNumber &psn);
    // This process; nil when its number cannot be determined (not retained for the caller).
    static VMProcess *currentProcess();

    VMProcess *initWithProcessSerialNumber(const ProcessSerialNumber &psn);
    const ProcessSerialNumber &processSerialNumber() const { return psn_; }
    // The bundle identifier of the process information; nil: processes here carry none.
    NSString *bundleIdentifier() const { return nullptr; }
    // 0 once the process has ended.
    pid_t pid() const;
    bool isValid() const { return pid() != 0; }
    // Asks the system to kill the process (SIGKILL); FALSE when it has ended or the request
    // failed.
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
    CFSocketRef processDeathFileDescriptor_ = nullptr;
    std::vector<Invocation> processDeathInvocations_;
};

// A serial number as one unsigned 64-bit number (high × 2^32 + low) and back. Autoreleased.
NSNumber *VMNumberWithUInt64(uint32 high, uint32 low);
ProcessSerialNumber VMProcessSerialNumberFromNumber(NSNumber *number);
