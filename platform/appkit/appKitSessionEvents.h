// The host session's sleep, wake and screen-saver events, read from D-Bus: logind's
// PrepareForSleep on the system bus (true: NSWorkspaceWillSleepNotification, false:
// NSWorkspaceDidWakeNotification, on the workspace's centre) and the screen saver's
// ActiveChanged on the session bus (true: "com.apple.screensaver.didstart" on the distributed
// centre). Posts run on the main thread's run loop. A bus that cannot be reached posts
// nothing and is logged once; a signal from another sender or with other arguments is
// ignored.
#pragma once

#include <string>

#include <memory>

#include "cfThreads.h"
#include "foundationObject.h"

class NSNotificationCenter;
typedef struct _GVariant GVariant;

// The one boolean of a signal's arguments; FALSE when they are anything else (public for the
// fuzz target).
bool AppKitSessionEvents_BooleanArgument(GVariant *arguments, bool *value);
// The owner a bus's GetNameOwner answer ("(s)") names; FALSE for any other answer.
bool AppKitSessionEvents_NameOwner(GVariant *answer, std::string *owner);
// The new owner a NameOwnerChanged ("(sss)") from the bus itself gives the watched name;
// FALSE for any other sender, arguments or name.
bool AppKitSessionEvents_OwnerChange(const char *sender, GVariant *arguments, const char *watched,
                                     std::string *owner);

class AppKitSessionEvents {
public:
    // Sleep and wake go to workspaceCenter (retained), posted with no object.
    explicit AppKitSessionEvents(NSNotificationCenter *workspaceCenter);
    // Stops.
    ~AppKitSessionEvents();
    AppKitSessionEvents(const AppKitSessionEvents &) = delete;
    AppKitSessionEvents &operator=(const AppKitSessionEvents &) = delete;

    // Returns at once: the buses are reached on a thread this object owns, which exit ends
    // too (cfThreads.h). A second start while running does nothing.
    void start();
    // Ends and joins that thread; it queues no post after this returns (posts queued on the
    // main loop before still run).
    void stop();

private:
    struct Worker;
    NSHolder<NSNotificationCenter> center_;
    std::unique_ptr<Worker> worker_;
    CFThreadsID thread_ = 0;
};
