/*
 * Answers the quit event first and terminates afterwards, by way of a timer on the current run
 * loop; the callback kept in gMayQuit can refuse, and a null one means consent.
 */
#include "vmQuitEvent.h"

#include "appKitApplication.h"
#include "appleEvents.h"
#include "cfRunLoop.h"

namespace {

bool (*gMayQuit)(void) = nullptr;

void TerminateLater(CFRunLoopTimerRef, void *)
{
    NSApp->terminate(nullptr);
}

OSErr HandleQuit(const AppleEvent *, AppleEvent *, SRefCon)
{
    if (gMayQuit != nullptr && !gMayQuit()) {
        return userCanceledErr;
    }
    // An interval of 0 makes the timer fire once. The run loop retains it when it is added, so the
    // release below leaves it alive.
    CFRunLoopTimerRef timer = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent(), 0, 0, 0,
                                                   TerminateLater, nullptr);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopDefaultMode);
    CFRelease(timer);
    return noErr;
}

}  // namespace

void VMQuitEvent_InstallHandler(bool (*mayQuit)(void))
{
    gMayQuit = mayQuit;
    AEInstallEventHandler(kCoreEventClass, kAEQuitApplication, HandleQuit, nullptr, false);
}
