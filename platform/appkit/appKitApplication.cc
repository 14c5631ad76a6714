/*
 * Runs the application: launches it, pumps a queue of events through the run loop, and sends
 * events and actions to windows, menus and delegates. postEvent fills events_ and signals a run
 * loop source; run() wakes, drains the queue into sendEvent, and sleeps again. Modal runs nest
 * their own loops on a stack in modals_, while sheets are kept in sheets_ and do not block.
 * Windows report their creation, key and main changes here, and the action search starts from
 * those pointers. Beside this stand the start-up helpers that read arguments and hand files to an
 * instance already running, and the one path that ends the process.
 */
#include "appKitApplication.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "appKitBackend.h"
#include "appKitDocument.h"
#include "appKitImage.h"
#include "appKitMenu.h"
#include "appKitWorkspace.h"
#include "appleEvents.h"
#include "cfThreads.h"
#include "file.h"
#include "foundationNotificationCenter.h"
#include "log.h"
#include "notificationCenter.h"

const CFRunLoopMode NSModalPanelRunLoopMode = CFSTR("NSModalPanelRunLoopMode");
const char NSWindowDidBecomeKeyNotification[] = "NSWindowDidBecomeKeyNotification";
const char NSWindowDidResignKeyNotification[] = "NSWindowDidResignKeyNotification";
const char NSWindowDidBecomeMainNotification[] = "NSWindowDidBecomeMainNotification";
const char NSWindowDidResignMainNotification[] = "NSWindowDidResignMainNotification";

namespace {

// The first of the window's responders, then the window's delegate, that answers.
id ChainTarget(NSWindow *window, SEL action)
{
    if (window == nullptr) {
        return nullptr;
    }
    for (NSResponder *r = window->firstResponder(); r != nullptr; r = r->nextResponder()) {
        if (r->respondsToSelector(action)) {
            return r;
        }
    }
    if (window->respondsToSelector(action)) {
        return window;
    }
    id delegate = window->delegate();
    if (delegate != nullptr && delegate->respondsToSelector(action)) {
        return delegate;
    }
    // A document's window: its document comes after the window's controller.
    auto *controller = dynamic_cast<NSWindowController *>(delegate);
    // The cast gives null both for a missing delegate and for one that is not a window controller,
    // so either case ends the search without a target.
    NSDocument *document = controller != nullptr ? controller->document() : nullptr;
    return document != nullptr && document->respondsToSelector(action) ? document : nullptr;
}

}  // namespace

void NSBeep(void)
{
    AppKitTell(&AppKitBackendOps::Beep);
}

bool NSApplicationSendAction(SEL action, id target, id sender)
{
    return NSApp->sendAction(action, target, sender);
}

const char NSApplicationWillFinishLaunchingNotification[] =
    "NSApplicationWillFinishLaunchingNotification";
const char NSApplicationDidFinishLaunchingNotification[] =
    "NSApplicationDidFinishLaunchingNotification";
const char NSApplicationWillTerminateNotification[] = "NSApplicationWillTerminateNotification";
const char NSApplicationDidBecomeActiveNotification[] = "NSApplicationDidBecomeActiveNotification";
const char NSApplicationDidResignActiveNotification[] = "NSApplicationDidResignActiveNotification";

const NSClassInfo &NSApplication::Class()
{
    // These entries let menu items and controls reach the methods by selector: targetForAction
    // finds the application through respondsToSelector. In "v@:@" the parts are a void result, the
    // receiver, the selector and one object. The handlers read that object as arguments()[0], so
    // receiver and selector are not counted there.
    static const NSClassInfo info(
        "NSApplication", &NSResponder::Class(),
        {{"terminate:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<NSApplication *>(self)->terminate(inv.arguments()[0].object);
              return NSArgument();
          }},
         {"showHelp:", "v@:@",
          [](id, NSInvocation &) {
              NSHelpManager::sharedHelpManager()->showHelp();
              return NSArgument();
          }},
         {"stop:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<NSApplication *>(self)->stop(inv.arguments()[0].object);
              return NSArgument();
          }}});
    return info;
}

void NSApplication::postAndTellDelegate(const char *name, SEL delegateSelector)
{
    // One notification object serves both audiences, and the delegate hears of it before the
    // observers do. The holder keeps it alive across both calls.
    const auto notification = NSAdopt(new NSNotification(name, this, nullptr));
    if (delegate_ != nullptr && delegate_->respondsToSelector(delegateSelector)) {
        delegate_->performSelector(delegateSelector, notification.get());
    }
    NSNotificationCenter::defaultCenter()->postNotification(notification.get());
}

void NSApplication::activateIgnoringOtherApps(bool)
{
    if (active_) {
        return;
    }
    // Set before anyone is told, so a handler that activates again returns at once and does not
    // post a second time.
    active_ = true;
    postAndTellDelegate(NSApplicationDidBecomeActiveNotification,
                        sel_registerName("applicationDidBecomeActive:"));
}

void NSApplication::deactivate()
{
    if (!active_) {
        return;
    }
    active_ = false;
    postAndTellDelegate(NSApplicationDidResignActiveNotification,
                        sel_registerName("applicationDidResignActive:"));
}

void NSApplication::finishLaunching()
{
    NSAutoreleasePool pool;
    launched_ = false;
    postAndTellDelegate(NSApplicationWillFinishLaunchingNotification,
                        sel_registerName("applicationWillFinishLaunching:"));
    // Paths queued so far, also by handlers of the notification just posted, are opened before the
    // did-finish notification. A delegate can therefore tell there whether a document is already
    // open. The queue is moved out first, and clear() makes it certainly empty, which a move alone
    // does not promise.
    std::vector<std::string> files = std::move(filesToOpen_);
    filesToOpen_.clear();
    if (!files.empty()) {
        openFiles(files);
    }
    launched_ = true;
    postAndTellDelegate(NSApplicationDidFinishLaunchingNotification,
                        sel_registerName("applicationDidFinishLaunching:"));
    activateIgnoringOtherApps(true);
}

void NSApplication::openFilesHandedOver(const std::vector<std::string> &paths)
{
    if (launched_) {
        openFiles(paths);
    } else {
        // Too early to open: the paths wait behind those already queued, and finishLaunching opens
        // them.
        filesToOpen_.insert(filesToOpen_.end(), paths.begin(), paths.end());
    }
}

namespace {

OSErr OpenDocumentsEvent(const AppleEvent *event, AppleEvent *, SRefCon)
{
    std::vector<std::string> paths;
    OSErr err = AppleEvents_DocumentPaths(event, &paths);
    // An event with an empty list opens nothing and still reports noErr to its sender.
    if (err == noErr && !paths.empty()) {
        NSApplication::sharedApplication()->openFilesHandedOver(paths);
    }
    return err;
}

}  // namespace

void NSApplication::setFilesToOpenAtLaunch(std::vector<std::string> paths)
{
    filesToOpen_ = std::move(paths);
}

void NSApplication::openFiles(const std::vector<std::string> &paths)
{
    NSAutoreleasePool pool;
    NSMutableArray *list = NSMutableArray::array();
    for (const std::string &path : paths) {
        list->addObject(NSString::stringWithUTF8String(path.c_str()));
    }
    // A delegate that answers the plural selector takes the whole list in one call, and its result
    // is not looked at. Otherwise each path is tried by itself, and one that fails does not keep
    // the next from being opened.
    if (NSSendIfAnswered(delegate_, "application:openFiles:",
                         {NSArgument::Object(this), NSArgument::Object(list)})) {
        return;
    }
    for (const std::string &path : paths) {
        openFile(path);
    }
}

bool NSApplication::openFile(const std::string &path)
{
    NSAutoreleasePool pool;
    NSString *file = NSString::stringWithUTF8String(path.c_str());
    NSArgument opened;
    // A delegate that answers with 0 has declined the file, which then goes to the document
    // controller just as if there were no delegate method.
    if (NSSendIfAnswered(delegate_, "application:openFile:",
                         {NSArgument::Object(this), NSArgument::Object(file)}, &opened) &&
        opened.integer != 0) {
        return true;
    }
    NSError *error = nullptr;
    NSDocument *document =
        NSDocumentController::sharedDocumentController()->openDocumentWithContentsOfURL(file, true,
                                                                                        &error);
    if (document != nullptr) {
        return true;
    }
    Log("NSApplication: \"%s\" was not opened: %s\n", path.c_str(),
        error != nullptr ? error->localizedDescription().c_str() : "no error given");
    // With an error this runs a modal alert, so the call does not return until the user has dealt
    // with it. Without one nothing is shown and the log line is the only trace.
    presentError(error);
    return false;
}

void NSApplication::presentError(NSError *error)
{
    if (error != nullptr) {
        NSAlert::alertWithError(error)->runModal();
    }
}

void NSApplication::run()
{
    finishLaunching();
    running_ = true;
    while (running_) {
        NSAutoreleasePool pool;
        // Returns after one source has been handled; the huge time limit stands for no limit.
        // Posting an event signals such a source, which is how the queue below gets its turn.
        CFRunLoopRunResult result = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e10, true);
        while (!events_.empty()) {
            // The event leaves the queue before it is sent, because sending can run a nested loop
            // that adds or removes events. The holder keeps it alive meanwhile.
            const NSHolder<NSEvent> event = std::move(events_.front());
            events_.erase(events_.begin());
            sendEvent(event.get());
        }
        // The mode has no source or timer left, so nothing could wake the loop again. This is
        // looked at after the queue is drained, so events already posted are still delivered.
        if (result == kCFRunLoopRunFinished) {
            break;
        }
    }
    running_ = false;
}

void NSApplication::abortModal()
{
    stopModalWithCode(NSModalResponseAbort);
    // Stopping the loop makes the inner CFRunLoopRunInMode return even from a timer callback, and
    // runModalForWindow then sees the stopped flag. With no modal run open, run() merely goes
    // round once more.
    CFRunLoopStop(CFRunLoopGetCurrent());
}

void NSApplication::stop(id)
{
    running_ = false;
    // run() may be asleep with a practically endless limit; without this it would not look at
    // running_ until the next source fired.
    CFRunLoopStop(CFRunLoopGetMain());
}

void NSApplication::terminate(id)
{
    SEL should = sel_registerName("applicationShouldTerminate:");
    // A missing delegate or one without the method counts as consent. Any reply other than
    // NSTerminateNow leaves the application running, and a delegate that wants to end it later
    // calls replyToApplicationShouldTerminate(true).
    int reply = NSTerminateNow;
    if (delegate_ != nullptr && delegate_->respondsToSelector(should)) {
        reply = (int)delegate_->performSelector(should, this).integer;
    }
    if (reply == NSTerminateNow) {
        terminateNow();
    }
}

void NSApplication::replyToApplicationShouldTerminate(bool shouldTerminate)
{
    if (shouldTerminate) {
        terminateNow();
    }
}

namespace {

// Set once in terminateNow and never cleared, since that method does not return.
bool terminating = false;

}  // namespace

bool AppKit_Terminating(void)
{
    return terminating;
}

void NSApplication::terminateNow()
{
    terminating = true;
    // No thread of ours runs on while the delegate tears the libraries down.
    CFThreads_StopAll();
    postAndTellDelegate(NSApplicationWillTerminateNotification,
                        sel_registerName("applicationWillTerminate:"));
    // The libraries are torn down by now (with the threads the teardown started); their
    // static objects are not destroyed again, but the inboxes' socket files go.
    CFThreads_StopAll();
    NSApplication_CloseInboxes();
    // _exit writes out no stdio buffers and runs no exit handlers, so buffered output would be
    // lost without this flush.
    fflush(nullptr);
    _exit(0);
}

void NSApplication_CloseInboxes()
{
    AppleEvents_CloseInbox();
    foundation::DistributedNotificationCenter::defaultCenter().closeInbox();
}

namespace {

// Guards the two variables below. A setPrincipalClass that races with the first sharedApplication
// either takes effect or returns false; it is not silently ignored.
std::mutex principalLock;
std::function<NSApplication *()> principalClass;
bool applicationMade = false;

}  // namespace

bool NSApplication::setPrincipalClass(std::function<NSApplication *()> make)
{
    std::lock_guard<std::mutex> guard(principalLock);
    if (applicationMade) {
        Log("setPrincipalClass: the application exists already\n");
        return false;
    }
    principalClass = std::move(make);
    return true;
}

NSApplication *NSApplication::sharedApplication()
{
    // The static is initialised once, even when several threads arrive together. The maker runs
    // inside that initialisation and under principalLock, so neither it nor the constructor it
    // calls may use sharedApplication or setPrincipalClass: the first would re-enter the
    // initialisation, the second would lock the mutex twice.
    static NSApplication *app = [] {
        std::lock_guard<std::mutex> guard(principalLock);
        applicationMade = true;
        // With no maker set, or an empty one, a plain NSApplication is made.
        NSApplication *made = principalClass ? principalClass() : new NSApplication;
        // As the system does for every application; a program may install its own instead.
        AEInstallEventHandler(kCoreEventClass, kAEOpenDocuments, OpenDocumentsEvent, nullptr,
                              false);
        return made;
    }();
    return app;
}

void NSApplication::setWindowsMenu(NSMenu *menu)
{
    windowsMenu_.reset(menu);
}

NSImage *NSApplication::applicationIconImage() const
{
    return iconImage_ ? iconImage_.get() : NSImage::imageNamed("NSApplicationIcon");
}

void NSApplication::setApplicationIconImage(NSImage *image)
{
    // Null drops the custom icon, and applicationIconImage goes back to the named one.
    iconImage_.reset(image);
}

int NSApplication::requestUserAttention(int type)
{
    AppKitTell(&AppKitBackendOps::RequestAttention, type);
    return ++attentionRequestCount_;
}

void NSApplication::setMainMenu(NSMenu *menu)
{
    mainMenu_.reset(menu);
}

NSWindow *NSApplication::windowWithWindowNumber(int number) const
{
    for (NSWindow *window : windows_) {
        if (window->windowNumber() == number) {
            return window;
        }
    }
    return nullptr;
}

void NSApplication::sendEvent(NSEvent *event)
{
    if (event == nullptr) {
        return;
    }
    // Key and modifier events follow the keyboard focus whatever window number they carry; others
    // go to the window they name. The result can be null, and a Command chord still reaches the
    // main menu then. Command-S, for example, is offered to the key window's views, the main menu,
    // the backend and lastly the window as an ordinary key, and stops at the first that takes it.
    NSWindow *window = event->isKeyEvent() || event->type() == NSEventTypeFlagsChanged
                           ? keyWindow_
                           : windowWithWindowNumber(event->windowNumber());
    // A Command chord is a key equivalent first: of the key window's views, then of the
    // main menu's items as they validate now.
    if (event->type() == NSEventTypeKeyDown &&
        (event->modifierFlags() & NSEventModifierFlagCommand) != 0) {
        if (window != nullptr && window->performKeyEquivalent(event)) {
            return;
        }
        if (mainMenu_ != nullptr) {
            // The chosen item's action may install another main menu, so this one is held until
            // the call is over.
            NSHolder<NSMenu> menu(mainMenu_);
            menu->update();
            if (menu->performKeyEquivalent(event)) {
                return;
            }
        }
    }
    // A key press the backend claims for the window goes no further, so the window does not handle
    // it a second time.
    if (event->type() == NSEventTypeKeyDown && window != nullptr &&
        AppKitAsk(&AppKitBackendOps::WindowTakesKey, false, window->windowNumber(),
                  event->characters().c_str(), event->modifierFlags())) {
        return;
    }
    if (window != nullptr) {
        window->sendEvent(event);
    }
}

// Empty because performing the source is the whole effect: it makes CFRunLoopRunInMode return, and
// the caller then looks at events_ itself.
void NSApplication::EventsPosted(void *) {}

void NSApplication::addEventSource()
{
    if (eventSource_ == nullptr) {
        CFRunLoopSourceContext context = {};
        context.perform = EventsPosted;
        eventSource_ = CFRunLoopSourceCreate(nullptr, 0, &context);
        // The source is made once and joins the loop of the thread that first gets here, so the
        // first post or wait belongs on the thread that runs the application. It is added for the
        // common modes; a loop running in a mode outside that set is not woken by it.
        CFRunLoopAddSource(CFRunLoopGetCurrent(), eventSource_, kCFRunLoopCommonModes);
    }
}

void NSApplication::postEvent(NSEvent *event, bool atStart)
{
    if (event == nullptr) {
        return;
    }
    addEventSource();
    // The queue holds a reference until the event is sent or taken. events_ has no lock, so it
    // must be used from one thread.
    events_.insert(atStart ? events_.begin() : events_.end(), NSHolder<NSEvent>(event));
    CFRunLoopSourceSignal(eventSource_);
}

NSEvent *NSApplication::nextEventMatchingMask(uint64 mask, CFTimeInterval seconds,
                                              CFRunLoopMode mode, bool dequeue)
{
    addEventSource();
    CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + seconds;
    eventWaits_++;
    // Lowers the count again on each way out of the loop below, so nested waits are counted
    // correctly.
    struct Waiting {
        int &waits;
        ~Waiting() { waits--; }
    } waiting{eventWaits_};
    for (;;) {
        for (auto it = events_.begin(); it != events_.end(); ++it) {
            int type = (*it)->type();
            // Bit n of the mask admits type n: type 3 passes with a mask of 8. Masks of 0 and of
            // all ones admit everything, including types outside 0 to 63, for which the shift
            // would be undefined. Events that do not match keep their place in the queue.
            if (mask == 0 || mask == ~0ull || (type >= 0 && type < 64 && (mask >> type) & 1)) {
                NSEvent *event = it->get();
                if (dequeue) {
                    // The queue's reference passes to the autorelease pool before the slot is
                    // erased. Without dequeue the event stays in the queue, which still owns it.
                    it->leak()->autorelease();  // the caller's until the pool drains
                    events_.erase(it);
                }
                return event;
            }
        }
        // The loop returns for sources of other kinds too, so the wait is measured against a fixed
        // deadline: if one fires 2 seconds into a wait of 5, the next round waits 3. A time of 0
        // or less makes this a poll that looks through the queue once and does not run the loop.
        CFTimeInterval left = deadline - CFAbsoluteTimeGetCurrent();
        if (left <= 0) {
            return nullptr;
        }
        if (CFRunLoopRunInMode(mode, left, true) == kCFRunLoopRunFinished) {
            // The mode holds nothing that could bring an event.
            Log("nextEventMatchingMask: nothing can run in the mode; no event\n");
            return nullptr;
        }
    }
}

id NSApplication::targetForAction(SEL action) const
{
    if (action == nullptr) {
        return nullptr;
    }
    if (id target = ChainTarget(keyWindow_, action)) {
        return target;
    }
    // When one window is both key and main, its chain has just been searched in vain and is not
    // walked again.
    if (mainWindow_ != keyWindow_) {
        if (id target = ChainTarget(mainWindow_, action)) {
            return target;
        }
    }
    // A null window skips the window chain, which leaves the application itself and then its
    // delegate.
    return targetForAction(action, nullptr);
}

id NSApplication::targetForAction(SEL action, NSWindow *window) const
{
    if (action == nullptr) {
        return nullptr;
    }
    if (id target = ChainTarget(window, action)) {
        return target;
    }
    if (respondsToSelector(action)) {
        return const_cast<NSApplication *>(this);
    }
    return delegate_ != nullptr && delegate_->respondsToSelector(action) ? delegate_ : nullptr;
}

bool NSApplication::sendAction(SEL action, id target, id sender)
{
    if (action == nullptr) {
        return false;
    }
    if (target == nullptr) {
        target = targetForAction(action);
    }
    // An explicit target that does not answer the action is not replaced by one from the chain;
    // the action just fails.
    if (target == nullptr || !target->respondsToSelector(action)) {
        return false;
    }
    target->performSelector(action, sender);
    return true;
}

void NSApplication::beginSheet(NSWindow *sheet, NSWindow *window, id delegate, SEL didEndSelector,
                               id contextInfo, id didEndArgument)
{
    if (sheet == nullptr) {
        Log("%s: no sheet\n", __func__);
        return;
    }
    // Without a window the sheet stands alone, answered like any other.
    if (window != nullptr && window->attachedSheet() != nullptr) {
        Log("%s: window %d already shows a sheet\n", __func__, window->windowNumber());
        return;
    }
    // Catches a sheet that was begun without a window, or on a different one, which the check of
    // attachedSheet does not see.
    if (std::any_of(sheets_.begin(), sheets_.end(),
                    [sheet](const SheetSession &s) { return s.sheet == sheet; })) {
        Log("%s: the sheet is already begun\n", __func__);
        return;
    }
    if (window != nullptr) {
        window->setAttachedSheet(sheet);
        // It drops from the top of its window's content, across the middle.
        const NSRect parent = window->frame();
        NSRect frame = sheet->frame();
        // Floor keeps the offset whole: a parent at x 100 and 800 wide with a sheet 301 wide gives
        // 100 + floor(249.5) = 349. As y grows upwards, a parent at y 50 and 600 high with a sheet
        // 200 high gives 450, so both top edges lie at 650.
        frame.origin.x = parent.origin.x + std::floor((parent.size.width - frame.size.width) / 2);
        frame.origin.y = parent.origin.y + parent.size.height - frame.size.height;
        sheet->setFrame(frame, false);
    } else {
        sheet->center();
    }
    // The sheet takes the keyboard, as the window it belongs to had it.
    sheet->orderFront(nullptr);
    sheet->makeKeyWindow();
    // Recorded before present(), so an endSheet that arrives during it finds the session. The
    // holders keep the sheet, its window and both arguments alive until the end. Without a
    // didEndArgument the selector receives the sheet.
    sheets_.push_back({NSHolder<NSWindow>(sheet), NSHolder<NSWindow>(window), delegate,
                       didEndSelector, NSHolder<NSObject>(contextInfo),
                       NSHolder<NSObject>(didEndArgument != nullptr ? didEndArgument : sheet)});
    present(sheet, window, false);
}

void NSApplication::endSheet(NSWindow *sheet, int returnCode)
{
    auto it = std::find_if(sheets_.begin(), sheets_.end(),
                           [sheet](const SheetSession &s) { return s.sheet == sheet; });
    if (it == sheets_.end()) {
        Log("%s: no such sheet\n", __func__);
        return;
    }
    // The session is copied and erased first, and the window's attached sheet cleared, so the
    // didEnd method can begin this sheet or another at once. The copy also keeps the objects alive
    // until that method returns.
    SheetSession session = *it;
    sheets_.erase(it);
    AppKitTell(&AppKitBackendOps::PresentationEnded, sheet->windowNumber(), returnCode);
    if (session.window != nullptr) {
        session.window->setAttachedSheet(nullptr);
        // The key sheet hands the keyboard back to its window.
        if (keyWindow_ == sheet) {
            session.window->makeKeyWindow();
        }
    }
    if (session.didEnd != nullptr && session.delegate != nullptr) {
        NSInvocation invocation(session.didEnd, {NSArgument::Object(session.didEndArgument.get()),
                                                 NSArgument::Integer(returnCode),
                                                 NSArgument::Object(session.contextInfo.get())});
        invocation.invokeWithTarget(session.delegate);
    }
}

int NSApplication::runModalForWindow(NSWindow *window)
{
    if (window == nullptr) {
        Log("%s: no window\n", __func__);
        return NSModalResponseAbort;
    }
    // Callbacks during the run may release the window, yet it is needed again for orderOut.
    const NSHolder<NSWindow> kept(window);
    window->orderFront(nullptr);
    modals_.push_back({window, false, NSModalResponseStop});
    // The session is found by index throughout, because a nested modal run pushes onto modals_ and
    // may move its elements. With an alert opened from a modal window, the window has depth 1 and
    // index 0, the alert depth 2 and index 1.
    size_t depth = modals_.size();
    present(window, nullptr, true);
    // If present() has already stopped the session, the loop is not entered and the code set then
    // is returned.
    while (!modals_[depth - 1].stopped) {
        // A finished result means the mode has no source or timer, so the loop would spin for
        // ever. The run is aborted unless it was stopped in the meantime.
        if (CFRunLoopRunInMode(NSModalPanelRunLoopMode, 1e9, true) == kCFRunLoopRunFinished &&
            !modals_[depth - 1].stopped) {
            Log("%s: nothing can end the modal run of window %d\n", __func__,
                window->windowNumber());
            stopModal(depth - 1, NSModalResponseAbort);
        }
    }
    int code = modals_[depth - 1].code;
    // Removes this session with any still above it, before the window is ordered out, so
    // modalWindow() already names the outer run's window by then.
    modals_.erase(modals_.begin() + (depth - 1), modals_.end());
    window->orderOut(nullptr);
    return code;
}

void NSApplication::stopModalWithCode(int code)
{
    if (modals_.empty()) {
        Log("%s: no modal run\n", __func__);
        return;
    }
    // Only the innermost run is stopped; an outer one has to be stopped again after it has
    // returned.
    stopModal(modals_.size() - 1, code);
}

void NSApplication::stopModal(size_t index, int code)
{
    ModalSession &session = modals_[index];
    // A second stop before the run has unwound replaces the code, but the backend is told of the
    // end only once. The index must be that of an existing session.
    bool ending = !session.stopped;
    session.stopped = true;
    session.code = code;
    if (ending) {
        AppKitTell(&AppKitBackendOps::PresentationEnded, session.window->windowNumber(), code);
    }
    CFRunLoopWakeUp(CFRunLoopGetCurrent());
}

NSWindow *NSApplication::modalWindow() const
{
    return modals_.empty() ? nullptr : modals_.back().window;
}

void NSApplication::windowCreated(NSWindow *window)
{
    windows_.push_back(window);
}

void NSApplication::windowDestroyed(NSWindow *window)
{
    // windows_ holds plain pointers, so a window must be taken out before it goes. Ordering it out
    // afterwards clears the key and main pointers as well, and observers told of that can no
    // longer find the window by its number.
    windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
    windowOrderedOut(window);
}

void NSApplication::windowBecameKey(NSWindow *window)
{
    if (keyWindow_ == window) {
        return;
    }
    NSWindow *old = keyWindow_;
    // Switched before either notification, so an observer of the resigning window already sees the
    // new key window. windowBecameMain differs: its observers see no main window at that moment.
    keyWindow_ = window;
    if (old != nullptr) {
        NSNotificationCenter::defaultCenter()->postNotificationName(
            NSWindowDidResignKeyNotification, old);
    }
    NSNotificationCenter::defaultCenter()->postNotificationName(NSWindowDidBecomeKeyNotification,
                                                                window);
}

void NSApplication::windowBecameMain(NSWindow *window)
{
    if (mainWindow_ == window) {
        return;
    }
    if (NSWindow *previous = mainWindow_) {
        mainWindow_ = nullptr;
        NSNotificationCenter::defaultCenter()->postNotificationName(
            NSWindowDidResignMainNotification, previous);
    }
    mainWindow_ = window;
    NSNotificationCenter::defaultCenter()->postNotificationName(NSWindowDidBecomeMainNotification,
                                                                window);
}

void NSApplication::windowResignedKey(NSWindow *window)
{
    // A window that is not key changes nothing. The null check keeps a null argument from matching
    // an empty keyWindow_ and posting for no window. No successor is chosen here.
    if (keyWindow_ == window && window != nullptr) {
        keyWindow_ = nullptr;
        NSNotificationCenter::defaultCenter()->postNotificationName(
            NSWindowDidResignKeyNotification, window);
    }
}

void NSApplication::windowOrderedOut(NSWindow *window)
{
    windowResignedKey(window);
    if (mainWindow_ == window) {
        mainWindow_ = nullptr;
        NSNotificationCenter::defaultCenter()->postNotificationName(
            NSWindowDidResignMainNotification, window);
    }
}

namespace {

NSMainInterfaceLoader &MainInterface()
{
    // Made on first use, so a loader can be set from a static initialiser elsewhere, whatever
    // order those run in.
    static NSMainInterfaceLoader loader;
    return loader;
}

}  // namespace

void NSApplicationSetMainInterface(NSMainInterfaceLoader loader)
{
    MainInterface() = std::move(loader);
}

std::vector<std::string> NSApplication_FileArguments(int argc, const char *const *argv)
{
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i] != nullptr ? argv[i] : "";
        if (arg.size() > 1 && arg[0] == '-') {
            // "-Name value" sets a default for the run; "--" and "-x" stand alone.
            if (arg[1] != '-' && arg.size() > 2 && i + 1 < argc) {
                i++;
            }
            continue;
        }
        if (!arg.empty()) {
            files.push_back(arg);
        }
    }
    return files;
}

std::vector<const char *> NSApplication_ReadOptions(int argc, char **argv, const char *usage,
                                                    const std::vector<NSApplicationOption> &options)
{
    const char *program = argc > 0 && argv[0] != nullptr ? argv[0] : "program";
    if (const char *slash = strrchr(program, '/')) {
        program = slash + 1;
    }
    std::vector<const char *> rest;
    for (int i = 0; i < argc; i++) {
        const char *arg = argv[i];
        // The program name, single-dash arguments, files and a bare "--" pass through in order, so
        // the result still has the shape of an argv. A bare "--" does not end the options; a later
        // "--name" is still read.
        if (i == 0 || arg == nullptr || strncmp(arg, "--", 2) != 0 || arg[2] == '\0') {
            rest.push_back(arg);
            continue;
        }
        if (strcmp(arg, "--help") == 0) {
            fputs(usage, stdout);
            fflush(stdout);
            exit(0);
        }
        // The whole text after the dashes must match, so "--name=value" is an unknown option. The
        // next argument is taken as the value whatever it looks like, even "--help", and a
        // repeated option keeps its last value. Values point into argv and are not copied.
        auto option = std::find_if(options.begin(), options.end(),
                                   [&](const auto &o) { return strcmp(arg + 2, o.name) == 0; });
        const char *fault = option == options.end() ? "unknown option"
                            : i + 1 >= argc         ? "a value is missing after"
                                                    : nullptr;
        if (fault != nullptr) {
            fprintf(stderr, "%s: %s %s\nTry --help\n", program, fault, arg);
            exit(2);
        }
        *option->value = argv[++i];
    }
    return rest;
}

int NSApplication_OpenInboxOrHandOver(const char *bundleIdentifier, const char *programName,
                                      const std::vector<std::string> &files)
{
    // Called on the main thread, whose loop may not exist yet.
    CFRunLoopRef loop = CFRunLoopGetMain() != NULL ? CFRunLoopGetMain() : CFRunLoopGetCurrent();
    OSStatus status = AppleEvents_OpenInbox(bundleIdentifier, loop);
    // The function returns only when the identifier's inbox is not already taken, with noErr or
    // another error for the caller to judge. Past this point the process exits: 0 after handing
    // over, 1 if that failed.
    if (status != errAEInboxTaken) {
        return status;
    }
    std::vector<std::string> absolute;
    for (const std::string &file : files) {
        // The running instance may have another working directory, so relative paths would mean
        // other files there. A path that cannot be resolved is sent as it was given.
        char *full = File_FullPath(file.c_str());
        absolute.push_back(full != nullptr ? full : file);
        free(full);
    }
    AEAddressDesc target = {typeNull, nullptr};
    status = AECreateDesc(typeApplicationBundleID, bundleIdentifier, (Size)strlen(bundleIdentifier),
                          &target);
    // With no files nothing is sent, and the launch still ends as a success.
    if (status == noErr && !absolute.empty()) {
        status = AppleEvents_SendOpenDocuments(&target, absolute);
    }
    AEDisposeDesc(&target);
    if (status != noErr) {
        fprintf(stderr,
                "%s: already running for this user, but the files could not be handed to it "
                "(error %d)\n",
                programName, (int)status);
        exit(1);
    }
    printf("%s: already running for this user; %s\n", programName,
           absolute.empty()       ? "nothing to hand over"
           : absolute.size() == 1 ? "the file went to it"
                                  : "the files went to it");
    fflush(stdout);
    exit(0);
}

int NSApplicationMain(int argc, const char **argv)
{
    // Creates the application, so a principal class has to be set before this call.
    NSApplication *application = NSApplication::sharedApplication();
    std::vector<std::string> files = NSApplication_FileArguments(argc, argv);
    if (MainInterface()) {
        // Objects autoreleased while the interface loads are let go before the event loop starts.
        // A missing loader is only logged, and the application runs without an interface.
        NSAutoreleasePool pool;
        MainInterface()(application);
    } else {
        Log("NSApplicationMain: no main interface\n");
    }
    application->setFilesToOpenAtLaunch(std::move(files));
    application->run();
    // Reached when run() ends through stop: or an empty run loop; terminate: leaves the process
    // without coming back here.
    return 0;
}
