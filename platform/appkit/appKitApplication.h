// The application: its windows, key and main window, event dispatch, actions along the
// responder chain, sheets with did-end selectors and modal runs on the run loop. The back end
// answers sheets and modal windows (a person, the headless default or a script).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "appKitWindow.h"
#include "cfRunLoop.h"

class NSImage;

class NSError;
class NSMenu;

enum : int {
    NSModalResponseStop = -1000,
    NSModalResponseAbort = -1001,
    NSModalResponseContinue = -1002,
    NSAlertFirstButtonReturn = 1000,
    NSAlertSecondButtonReturn = 1001,
    NSAlertThirdButtonReturn = 1002,
};

extern const CFRunLoopMode NSModalPanelRunLoopMode;

extern const char NSApplicationWillFinishLaunchingNotification[];
extern const char NSApplicationDidFinishLaunchingNotification[];
extern const char NSApplicationWillTerminateNotification[];
extern const char NSApplicationDidBecomeActiveNotification[];
extern const char NSApplicationDidResignActiveNotification[];

// The answers of applicationShouldTerminate:.
enum NSApplicationTerminateReply : int {
    NSTerminateCancel = 0,
    NSTerminateNow = 1,
    NSTerminateLater = 2,
};

// The kinds of requestUserAttention:.
enum NSRequestUserAttentionType : int {
    NSCriticalRequest = 0,
    NSInformationalRequest = 10,
};

class NSApplication : public NSResponder {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // The one application object; never freed.
    static NSApplication *sharedApplication();
    // What sharedApplication makes on its first call (the process's principal class);
    // NSApplication when none is set. FALSE (logged) once the application exists.
    static bool setPrincipalClass(std::function<NSApplication *()> make);

    id delegate() const { return delegate_; }
    void setDelegate(id delegate) { delegate_ = delegate; }
    NSMenu *mainMenu() const { return mainMenu_.get(); }
    void setMainMenu(NSMenu *menu);
    NSMenu *windowsMenu() const { return windowsMenu_.get(); }
    void setWindowsMenu(NSMenu *menu);  // retained
    // The icon the Dock shows for the application: the one set (retained), else the bundle's
    // "NSApplicationIcon" image; nil without either.
    NSImage *applicationIconImage() const;
    void setApplicationIconImage(NSImage *image);

    // Every window that exists, in the order made (not retained: windows leave on dealloc).
    const std::vector<NSWindow *> &windows() const { return windows_; }
    NSWindow *windowWithWindowNumber(int number) const;
    // Whether the user works in this application; it becomes active at the end of its
    // launch. Each change is posted with its notification and told to the delegate
    // (applicationDidBecomeActive:, applicationDidResignActive:).
    bool isActive() const { return active_; }
    void activateIgnoringOtherApps(bool flag);
    void deactivate();
    NSWindow *keyWindow() const { return keyWindow_; }
    NSWindow *mainWindow() const { return mainWindow_; }

    // The launch: the delegate's applicationWillFinishLaunching:, the opening of the files
    // handed over for the launch (openFiles), then applicationDidFinishLaunching:, each of
    // the two with its notification (posted too).
    void finishLaunching();
    // Files the launch opens, in order (the open-documents request of the launch).
    void setFilesToOpenAtLaunch(std::vector<std::string> paths);
    // Opens one file as the system's open request does: the delegate's application:openFile:
    // when it answers YES; else the shared document controller opens it as a document and
    // shows it; a failure is presented as an alert of its error. FALSE when not opened.
    bool openFile(const std::string &path);
    // Opens several files as the system's open request does: the delegate's
    // application:openFiles: when it has one, else openFile for each.
    void openFiles(const std::vector<std::string> &paths);
    // Files another program hands over (its open-documents request): opened at once once
    // launched, else by the launch after those it has.
    void openFilesHandedOver(const std::vector<std::string> &paths);
    // An alert of the error, run modally; nil does nothing.
    void presentError(NSError *error);
    // finishLaunching, then passes of the default mode until stop (or until the mode holds
    // nothing to wait for).
    void run();
    void stop(id sender);
    bool isRunning() const { return running_; }

    // Quitting asks the delegate's applicationShouldTerminate: (not implemented: now). Now:
    // applicationWillTerminate:, then its notification, then the process exits with status 0
    // (static objects are not destroyed).
    // Later: replyToApplicationShouldTerminate: decides; a second terminate: meanwhile asks
    // again.
    virtual void terminate(id sender);
    void replyToApplicationShouldTerminate(bool shouldTerminate);

    virtual void sendEvent(NSEvent *event);
    // Asks the window server for the user's attention; answers the request's number (from 1).
    virtual int requestUserAttention(int type);
    // Queues the event (at the front with atStart) and wakes the main loop.
    void postEvent(NSEvent *event, bool atStart);
    // The first queued event whose type is in mask (bit 1 << type; 0 or ~0 for any), running
    // the loop in mode until one arrives or the seconds pass; removed from the queue with
    // dequeue. nil when the time is up.
    NSEvent *nextEventMatchingMask(uint64 mask, CFTimeInterval seconds, CFRunLoopMode mode,
                                   bool dequeue);
    // Whether a loop waits in nextEventMatchingMask, which the user's events then reach
    // through the queue.
    bool isWaitingForEvent() const { return eventWaits_ > 0; }
    // The window server draws the marked windows itself before the loop waits, so a loop
    // that runs meanwhile has them drawn; there is nothing to hurry here.
    void updateWindows() {}
    // The action goes to the target, or with a nil target to the first of: the key window's
    // responder chain, the key window's delegate, the main window's chain and delegate, the
    // application and its delegate. TRUE when someone received it.
    bool sendAction(SEL action, id target, id sender);
    id targetForAction(SEL action) const;
    // As targetForAction, with the window's chain and delegate (a nil window's none) in
    // place of the key and main windows'.
    id targetForAction(SEL action, NSWindow *window) const;

    // The did-end selector receives (sheet or the given argument, return code, context); the
    // sheet, the window, the argument and the context stay retained until the did-end
    // selector has returned. A nil window gives a sheet of its own. The back end is told of
    // each sheet and modal run as it begins and ends, and answers them (AppKit_Answer).
    void beginSheet(NSWindow *sheet, NSWindow *window, id delegate, SEL didEndSelector,
                    id contextInfo, id didEndArgument = nullptr);
    void endSheet(NSWindow *sheet, int returnCode);
    // Runs the loop in the modal mode until stopModalWithCode; a run that nothing can end
    // (the mode holds nothing) is logged and answers NSModalResponseAbort.
    int runModalForWindow(NSWindow *window);
    void stopModalWithCode(int code);
    // Also from a timer, whose firing alone would not return the modal run to its check.
    void abortModal();
    NSWindow *modalWindow() const;

    // Window bookkeeping, called by the windows.
    void windowCreated(NSWindow *window);
    void windowDestroyed(NSWindow *window);
    void windowBecameKey(NSWindow *window);
    void windowBecameMain(NSWindow *window);
    // The key window stops being key (it keeps being main); another window is ignored.
    void windowResignedKey(NSWindow *window);
    void windowOrderedOut(NSWindow *window);

protected:
    NSApplication() = default;

private:
    struct SheetSession {
        NSHolder<NSWindow> sheet;
        NSHolder<NSWindow> window;
        id delegate;
        SEL didEnd;
        NSHolder<NSObject> contextInfo;
        NSHolder<NSObject> didEndArgument;
    };
    struct ModalSession {
        NSWindow *window;
        bool stopped;
        int code;
    };
    void terminateNow();
    void addEventSource();
    static void EventsPosted(void *info);
    void postAndTellDelegate(const char *name, SEL delegateSelector);
    void present(NSWindow *window, NSWindow *parent, bool modal);
    void stopModal(size_t index, int code);
    friend void AppKit_Answer(int window, int code, bool suppress, const char *path);

    id delegate_ = nullptr;
    bool running_ = false;
    bool active_ = false;
    NSHolder<NSMenu> mainMenu_;
    NSHolder<NSMenu> windowsMenu_;
    NSHolder<NSImage> iconImage_;
    int attentionRequestCount_ = 0;
    std::vector<NSWindow *> windows_;
    NSWindow *keyWindow_ = nullptr;
    NSWindow *mainWindow_ = nullptr;
    std::vector<SheetSession> sheets_;
    std::vector<ModalSession> modals_;
    std::vector<NSHolder<NSEvent>> events_;
    int eventWaits_ = 0;
    std::vector<std::string> filesToOpen_;
    bool launched_ = false;
    CFRunLoopSourceRef eventSource_ = nullptr;
};

#define NSApp (NSApplication::sharedApplication())

// What the main interface file makes once the application object exists: the objects it
// instantiates and connects, the application's delegate among them.
using NSMainInterfaceLoader = std::function<void(NSApplication *application)>;
void NSApplicationSetMainInterface(NSMainInterfaceLoader loader);

// The program's hand-over to the application: the application object (of the principal
// class), the main interface, then run with the arguments that are not options (those that
// start with "-", and the value after one of the form "-Name value") as the files the launch
// opens, as the system hands them over. Returns the loop's end status (quitting exits).
int NSApplicationMain(int argc, const char **argv);
// The files among the arguments, as NSApplicationMain reads them.
std::vector<std::string> NSApplication_FileArguments(int argc, const char *const *argv);

// An option of a program's own ahead of NSApplicationMain: "--NAME VALUE".
struct NSApplicationOption {
    const char *name;    // without the leading "--"
    std::string *value;  // gets the value
};
// Reads the program's own options: "--help" prints the usage on stdout and ends the process
// with status 0; an unknown "--" option, or one without its value, prints what is wrong and
// "Try --help" on stderr and ends it with status 2. Returns the other arguments in order (the
// program's name, "-Name value" defaults and files) for NSApplicationMain.
std::vector<const char *> NSApplication_ReadOptions(
    int argc, char **argv, const char *usage, const std::vector<NSApplicationOption> &options);
// One instance for each user: opens the process's Apple-event inbox under the bundle
// identifier on the main loop. When a live process of this user holds it already, the files
// (made absolute) go to that one as an open-documents request, stdout says so, and this
// process ends with status 0 before it logs or changes anything. Another failure is the
// answer, for the caller to log once its log is open.
int NSApplication_OpenInboxOrHandOver(const char *bundleIdentifier, const char *programName,
                                      const std::vector<std::string> &files);
// Closes the process's inboxes (Apple events, distributed notifications) and removes their
// socket files: the step before an end by _exit, which destroys no static object.
void NSApplication_CloseInboxes();
