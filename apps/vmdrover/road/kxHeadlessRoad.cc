/*
 * Drives the running application through a fixed list of user-like steps, from finding the VM in
 * the library to quitting, and reports each on standard output and in the log. Once the launch
 * notification arrives, a timer and a run-loop observer keep calling advance(), which begins the
 * current step, polls its condition and moves on when it holds. The steps share state through
 * members: failure_ ends the road at once, while waiting_ only explains a delay. The first failure
 * closes the console, tries to bring the VM back to the power state it was found in, and then
 * quits; the process then ends with status 1.
 */
#include "kxHeadlessRoad.h"

#include <stdio.h>
#include <unistd.h>

#include "appKitApplication.h"
#include "appKitBitmapImageRep.h"
#include "appKitControls.h"
#include "appKitMenu.h"
#include "appKitWindow.h"
#include "duiAction.h"
#include "duiController.h"
#include "duiDocument.h"
#include "duiDocumentController.h"
#include "duiGlue.h"
#include "duiMKSChrome.h"
#include "duiMKSChromeElementMKSView.h"
#include "duiMKSView.h"
#include "duiSnapshotTree.h"
#include "duiVM.h"
#include "file.h"
#include "foundationError.h"
#include "foundationText.h"
#include "foundationValues.h"
#include "log.h"
#include "openGLSurface.h"
#include "scriptedUser.h"

using ns::String;

namespace {

// The limits below count calls of tick(), not time read from a clock, so they hold only as far as
// the timer fires on schedule.
const double kTickSeconds = 0.02;
// How many ticks one step may wait for what it waits for: two minutes.
const int kStepTicks = 6000;
// The guest's screen is painted within a second or two of the power-on: half a minute.
const int kConsoleTicks = 1500;
// A step that waits this long (five seconds) says what for.
const int kNoticeTicks = 250;
const char kSnapshotName[] = "Road";

// Adding 0.5 before the cut rounds to the nearest second: 1500 ticks are 30.0, become 30.5 and
// print as "30 s". Without it a product just under 30 would print 29.
std::string Seconds(int ticks)
{
    return std::to_string((int)(ticks * kTickSeconds + 0.5)) + " s";
}

enum { kPoweredOn = 1, kPoweredOff = 2, kSuspended = 3 };

using ns::Sel;

using ns::Text;

std::string ErrorText(NSError *error)
{
    if (error == nullptr) {
        return "no error given";
    }
    return error->domain() + " " + std::to_string(error->code()) + ": " +
           error->localizedDescription();
}

// The separator is chosen by whether text is still empty, and the opening quote travels with it: A
// and B give "A", "B" with the quotes included. An empty list gives an empty string.
std::string Quoted(const std::vector<std::string> &names)
{
    std::string text;
    for (const std::string &name : names) {
        text += (text.empty() ? "\"" : ", \"") + name + "\"";
    }
    return text;
}

// A value outside the three named states is printed as a number, for example "state 5", so a
// message never hides an unexpected one.
std::string PowerStateName(int state)
{
    switch (state) {
        case kPoweredOn:
            return "powered on";
        case kPoweredOff:
            return "powered off";
        case kSuspended:
            return "suspended";
        default:
            return "state " + std::to_string(state);
    }
}

}  // namespace

// The library pointer is used by the steps without a null check, so it must be valid for as long
// as the road runs.
KXHeadlessRoad::KXHeadlessRoad(std::string outputFolder, KXRoadLibrary *library)
    : outputFolder_(std::move(outputFolder)), library_(library)
{
}

KXHeadlessRoad::~KXHeadlessRoad()
{
    invalidateTrackableProxy();
}

// The order matters: the scripted user and the steps must exist before the observers are
// registered, because onLaunched() starts the machinery that uses both.
KXHeadlessRoad *KXHeadlessRoad::install(const std::string &outputFolder, KXRoadLibrary *library)
{
    auto *road = new KXHeadlessRoad(outputFolder, library);  // kept to the end of the process
    road->user_ = std::make_unique<ScriptedUser>();
    // Alerts that no step prepared for get answered instead of blocking the run, and advanceStep()
    // then finds them in unanswered() and fails the road.
    road->user_->setAnswersUnexpectedPresentations(true);
    road->buildSteps();
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    // The selector names here must match the table in Class(), which maps them to the handlers.
    center->addObserver(road, Sel("launched:"), DUIControllerDidFinishLaunchingNotification,
                        nullptr);
    center->addObserver(road, Sel("documentError:"), DUIDocumentErrorNotification, nullptr);
    center->addObserver(road, Sel("willTerminate:"), DUIControllerWillTerminateNotification,
                        nullptr);
    center->addObserver(road, Sel("applicationWillTerminate:"),
                        NSApplicationWillTerminateNotification, nullptr);
    return road;
}

DUITrackableProxy *KXHeadlessRoad::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl_);
}

void KXHeadlessRoad::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl_);
}

// Flushed line by line, because the process may leave through _exit(), which does not write out
// buffered output.
void KXHeadlessRoad::print(const std::string &line)
{
    printf("%s\n", line.c_str());
    fflush(stdout);
    Log("Road: %s\n", line.c_str());
}

// Takes the first open DUIDocument and skips documents of other kinds. Null while none is open, so
// vm() is null as well and callers that may run that early must check.
DUIDocument *KXHeadlessRoad::document() const
{
    for (NSDocument *d : DUIDocumentController::sharedDocumentController()->documents()) {
        if (auto *document = dynamic_cast<DUIDocument *>(d)) {
            return document;
        }
    }
    return nullptr;
}

DUIVM *KXHeadlessRoad::vm() const
{
    DUIDocument *d = document();
    return d != nullptr ? d->vm() : nullptr;
}

// A VM in transition matches no state, even if powerState() already gives the wanted value; a step
// therefore ends only once the change has settled. Without a VM the answer is false.
bool KXHeadlessRoad::powerStateIs(int state) const
{
    DUIVM *v = vm();
    return v != nullptr && v->powerState() == state && !v->isPowerStateTransitioning();
}

// Goes through the same enabled check as a menu item or button would. True means that the action
// was sent, not that the VM has reached the new state. Both refusals fill failure_, but
// unavailable is set only for a disabled action and is never reset here, so callers start it at
// false.
bool KXHeadlessRoad::perform(const char *action, bool *unavailable)
{
    DUIDocument *d = document();
    if (d == nullptr || d->vm() == nullptr) {
        failure_ = "no VM document is open";
        return false;
    }
    DUIAction *a = DUIActionMake(Sel(action), nullptr, 0);
    if (!d->actionController()->enabledStateForAction(a)) {
        failure_ = std::string(action) + " is not available while the VM is " +
                   PowerStateName(d->vm()->powerState());
        if (unavailable != nullptr) {
            *unavailable = true;
        }
        return false;
    }
    a->performOnTarget(d);
    return true;
}

// Tries at once and leaves the action pending if it is merely disabled. In that case
// performPending() has emptied failure_, so the result is still true and the step goes on waiting;
// with no document open, failure_ stays filled and the step fails. This relies on advanceStep()
// clearing failure_ before a step begins.
bool KXHeadlessRoad::performWhenOffered(const char *action)
{
    pendingAction_ = action;
    return performPending() || failure_.empty();
}

// Polled from the reached part of a step until the action has gone out once; after that it returns
// true without sending again. A suspend asked for too early thus gives false on each pass, then is
// sent, and from then on the power state alone decides.
bool KXHeadlessRoad::performPending()
{
    if (pendingAction_ == nullptr) {
        return true;
    }
    bool unavailable = false;
    if (!perform(pendingAction_, &unavailable)) {
        if (unavailable) {
            // Not offered yet (the VM's state settles after the step before): waited for.
            waiting_ = failure_;
            // The text has moved to waiting_; left in failure_, it would make advanceStep() end
            // the step.
            failure_.clear();
        }
        return false;
    }
    pendingAction_ = nullptr;
    return true;
}

namespace {

// A view counts as shown only if neither it nor an ancestor is hidden, as a hidden parent hides
// its whole subtree.
bool Shown(NSView *view)
{
    for (; view != nullptr; view = view->superview()) {
        if (view->isHidden()) {
            return false;
        }
    }
    return true;
}

// Recognises the button by the action it sends, not by title or position. Walks depth first and
// collects hidden ones as well; playButton() sorts those out.
void CollectPlayButtons(NSView *view, std::vector<NSButton *> *buttons)
{
    auto *button = dynamic_cast<NSButton *>(view);
    if (button != nullptr && button->action() == Sel("onPlay:")) {
        buttons->push_back(button);
    }
    for (NSView *subview : view->subviews()) {
        CollectPlayButtons(subview, buttons);
    }
}

}  // namespace

NSButton *KXHeadlessRoad::playButton() const
{
    NSWindow *window = library_->window();
    std::vector<NSButton *> buttons;
    if (window != nullptr && window->contentView() != nullptr) {
        CollectPlayButtons(window->contentView(), &buttons);
    }
    for (NSButton *button : buttons) {
        if (Shown(button)) {
            return button;
        }
    }
    return nullptr;
}

// The caller chooses what a refusal means through the string it passes: "document opened" gives
// failure_ and fails, while "power on" gives waiting_ and tries again on the next pass.
bool KXHeadlessRoad::clickPlay(std::string *why)
{
    NSButton *button = playButton();
    if (button == nullptr) {
        *why = "the library window shows no play button for the entry";
        return false;
    }
    if (!button->isEnabled()) {
        *why = "the entry's play button is disabled";
        return false;
    }
    // A click in the middle of the button, where the window finds it.
    NSWindow *window = library_->window();
    // Converted to window coordinates, which the hit test and the click both take. A button at
    // (100, 40) sized 30 by 20 is clicked at (115, 50).
    const NSRect frame = button->convertRectToBase(button->bounds());
    const NSPoint middle =
        NSMakePoint(frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2);
    // The click is delivered by position, so a view lying on top would receive it instead of the
    // button.
    if (window->contentView()->hitTest(middle) != button) {
        *why = "the entry's play button is covered";
        return false;
    }
    user_->click(window, middle);
    return true;
}

// Each entry holds a name, what begins the step, what tells that it is reached, what was observed,
// the words for a timeout message and the tick limit. The order is a chain: the document gives the
// VM, the VM must run before its console paints, and the snapshot taken in the middle is the one
// deleted near the end. The functions keep a bare pointer to the road, so it must outlive them.
void KXHeadlessRoad::buildSteps()
{
    steps_ = {
        {"library",
         [this] {
             if (library_->window() != nullptr) {
                 return true;
             }
             // Not shown at launch: the Window menu shows it.
             libraryFromMenu_ =
                 user_->chooseMenuItemWithAction(NSApp->mainMenu(), Sel("showVMLibrary:"));
             if (!libraryFromMenu_) {
                 failure_ = "the library window is not shown and the Window menu cannot show it";
             }
             return libraryFromMenu_;
         },
         [this] {
             // An empty list ends the wait only once the search is over. The next function then
             // reports it as a failure, instead of the step running into its two-minute limit.
             return library_->window() != nullptr &&
                    (!library_->entryNames().empty() || !library_->isSearching());
         },
         [this] {
             // Setting failure_ here does not suppress the result: advanceStep() prints the
             // returned line first and fails afterwards, so two VMs show up as "2 entries" with
             // both names, followed by the failure.
             const std::vector<std::string> names = library_->entryNames();
             if (names.empty()) {
                 failure_ = "the library lists no VM";
             } else if (names.size() > 1) {
                 failure_ = "the library lists more VMs than the demo home's one";
             }
             return std::to_string(names.size()) + (names.size() == 1 ? " entry" : " entries") +
                    (names.empty() ? "" : " " + Quoted(names)) +
                    (libraryFromMenu_ ? ", the window shown from the Window menu" : "");
         },
         "the library window to list the VMs", kStepTicks},
        {"document opened",
         [this] {
             if (!library_->selectEntry(0)) {
                 failure_ = "the library window cannot select its entry";
                 return false;
             }
             // A document the launch restored needs no press.
             openAtLaunch_ = document() != nullptr;
             return openAtLaunch_ || clickPlay(&failure_);
         },
         [this] {
             if (vm() != nullptr) {
                 // Recorded before the power-on step changes anything, since restoreAndQuit() uses
                 // it as the state to return to.
                 foundState_ = vm()->powerState();
                 return true;
             }
             if (NSError *error = library_->entryError(0)) {
                 // Filling failure_ while returning false makes advanceStep() fail now rather than
                 // wait for the limit.
                 failure_ = "the document did not open: " + ErrorText(error);
             }
             return false;
         },
         [this] {
             DUIDocument *d = document();
             std::string how = openAtLaunch_ ? ", open since the launch"
                               : d->windowControllers().empty()
                                   ? ", opened by the play button without a window"
                                   : ", opened by the play button";
             return "\"" + d->displayName() + "\" from " + Text(d->fileURL()) + how;
         },
         "the VM's document to open", kStepTicks},
        {"power on",
         [this] {
             playPressed_ = false;
             onAtStart_ = false;
             return true;
         },
         [this] {
             // After the press this only waits for the state, so the button is clicked once.
             // Before it, a VM that already runs ends the step without a press.
             if (playPressed_) {
                 return powerStateIs(kPoweredOn);
             }
             if (powerStateIs(kPoweredOn)) {
                 onAtStart_ = true;
                 return true;
             }
             // Pressed once the entry offers the power-on.
             playPressed_ = clickPlay(&waiting_);
             // Even a click that landed returns false; the next pass checks the power state.
             return false;
         },
         [this] {
             return "powerState " + std::to_string(vm()->powerState()) +
                    (onAtStart_ ? " (powered on already)" : " (powered on by the play button)");
         },
         "the VM to power on", kStepTicks},
        {"console", [this] { return showConsole(); }, [this] { return consolePainted(); },
         [this] { return writeConsolePicture(); }, "the VM process to paint the guest's screen",
         kConsoleTicks},
        {"snapshot",
         [this] {
             DUISnapshotTree *tree = vm()->snapshotTree();
             if (tree == nullptr || !tree->canTakeSnapshots()) {
                 failure_ = "the VM cannot take snapshots now";
                 return false;
             }
             snapshotsBefore_ = tree->snapshotCount();
             // 0 means pending, 1 done and -1 aborted. Reset before the request, so that an answer
             // arriving during the call is not overwritten.
             snapshotResult_ = 0;
             tree->takeSnapshot(String(kSnapshotName), String("Taken on the headless road"), this,
                                Sel("snapshotAborted:"), Sel("snapshotDone:"),
                                NSMutableDictionary::dictionary());
             return true;
         },
         [this] {
             // Needs both the callback and a higher count, as one alone does not show that the
             // tree holds the new snapshot. snapshotFinished() stands first because it also turns
             // an abort into a failure.
             return snapshotFinished() && vm()->snapshotTree()->snapshotCount() > snapshotsBefore_;
         },
         [this] {
             DUISnapshotTree *tree = vm()->snapshotTree();
             DUISnapshot *current = tree->currentSnapshot();
             const std::string name = Text(current != nullptr ? current->displayName() : nullptr);
             if (name != kSnapshotName) {
                 failure_ = "the VM's current snapshot is not the one taken";
             } else {
                 // The uid is kept rather than the snapshot object; the deletion step looks the
                 // snapshot up again by it several steps later.
                 takenSnapshot_.reset(current->uid());
             }
             return "\"" + name + "\" taken, " + std::to_string(tree->snapshotCount()) +
                    " snapshot(s)";
         },
         "the snapshot to be taken", kStepTicks},
        {"suspend", [this] { return performWhenOffered("vmPowerSuspend:"); },
         [this] { return performPending() && powerStateIs(kSuspended); },
         [this] { return "powerState " + std::to_string(vm()->powerState()) + " (suspended)"; },
         "the VM to suspend", kStepTicks},
        {"resume", [this] { return performWhenOffered("vmPowerOn:"); },
         [this] { return performPending() && powerStateIs(kPoweredOn); },
         [this] { return "powerState " + std::to_string(vm()->powerState()) + " (powered on)"; },
         "the VM to resume", kStepTicks},
        {"power off",
         [this] {
             // The user is asked to confirm a power-off: "Power Off".
             user_->answerAlert(0);
             // The answer is queued before the action goes out, because the alert may appear while
             // the action is still being performed.
             return performWhenOffered("vmPowerOff:");
         },
         [this] { return performPending() && powerStateIs(kPoweredOff); },
         [this] {
             // The queue tells whether the alert came: an empty one means that the answer was
             // used.
             std::string asked = user_->pendingAnswers() == 0 ? ", confirmed with \"Power Off\""
                                                              : ", not asked to confirm";
             // An answer left over would otherwise be given to some later alert, such as one
             // during the quit.
             user_->dropPendingAnswers();
             return "powerState " + std::to_string(vm()->powerState()) + " (powered off)" + asked;
         },
         "the VM to power off", kStepTicks},
        // The road leaves the home as it found it: without the snapshot it took.
        {"snapshot deleted",
         [this] {
             DUISnapshotTree *tree = vm()->snapshotTree();
             if (tree == nullptr || !tree->canDeleteSnapshots() ||
                 tree->snapshotWithUID(takenSnapshot_.get()) == nullptr) {
                 // Reached when the tree is gone, deletion is not possible now, or the uid is no
                 // longer found.
                 failure_ = "the snapshot taken cannot be deleted now";
                 return false;
             }
             snapshotResult_ = 0;
             tree->deleteSnapshotWithUID(takenSnapshot_.get(), false, false, this,
                                         Sel("snapshotAborted:"), Sel("snapshotDone:"),
                                         NSMutableDictionary::dictionary());
             return true;
         },
         [this] {
             return snapshotFinished() &&
                    vm()->snapshotTree()->snapshotWithUID(takenSnapshot_.get()) == nullptr;
         },
         [this] {
             return "\"" + std::string(kSnapshotName) + "\" deleted, " +
                    std::to_string(vm()->snapshotTree()->snapshotCount()) + " snapshot(s)";
         },
         "the snapshot to be deleted", kStepTicks},
        {"quit",
         [this] {
             // This step never counts as reached. Its success line comes from onWillTerminate(),
             // and tick() handles a quit that does not end.
             quit();
             // Still here: the quit was refused or is waiting for the documents to close.
             return true;
         },
         [] { return false; }, [] { return std::string(); }, "the application to quit", kStepTicks},
    };
}

// A document restored during launch can fail before this runs, so the recorded error is checked
// before the timer is started.
void KXHeadlessRoad::onLaunched(NSNotification *)
{
    logPath_ = Log_GetFileName() != nullptr ? Log_GetFileName() : "";
    print("road: start-up chain done, log " + logPath_);
    if (!documentError_.empty()) {
        fail(documentError_);
        return;
    }
    CFRunLoopTimerContext context = {};
    // The context carries a bare pointer without retain or release callbacks, which works because
    // install() never frees the road.
    context.info = this;
    timer_ = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + kTickSeconds, kTickSeconds,
                                  0, 0, Tick, &context);
    // In the common modes the timer also fires in nested loops that run in one of those modes. The
    // quit limit in tick() depends on that, and it is why advance() needs its guard against
    // re-entry.
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer_, kCFRunLoopCommonModes);
    // After the window server's drawing pass, which observes the same moment.
    observer_ = CFRunLoopObserverCreate(nullptr, kCFRunLoopBeforeWaiting, true, 3000000,
                                        BeforeWaiting, &context);
    CFRunLoopAddObserver(CFRunLoopGetCurrent(), observer_, kCFRunLoopCommonModes);
}

// Only records the error, since it may arrive at launch or in the middle of a step; onLaunched()
// or the next advanceStep() fails the road with it.
void KXHeadlessRoad::onDocumentError(NSNotification *notification)
{
    NSDictionary *info = notification->userInfo();
    auto *error =
        info != nullptr ? dynamic_cast<NSError *>(info->objectForKey(DUIDocumentError)) : nullptr;
    documentError_ = "the document did not open: " + ErrorText(error);
}

void KXHeadlessRoad::Tick(CFRunLoopTimerRef, void *info)
{
    static_cast<KXHeadlessRoad *>(info)->tick();
}

// Lets steps move on as soon as the loop has handled its events, without waiting for the timer. It
// does not count a tick, so busy loops do not shorten the limits. Restoring and quitting are left
// to tick().
void KXHeadlessRoad::BeforeWaiting(CFRunLoopObserverRef, CFRunLoopActivity, void *info)
{
    auto *road = static_cast<KXHeadlessRoad *>(info);
    if (!road->restoring_ && !road->quitting_) {
        road->advance();
    }
}

// The only place that counts stepTicks_. It has three modes: waiting for the restored power state,
// watching the quit, and otherwise advancing the steps.
void KXHeadlessRoad::tick()
{
    if (current_ >= steps_.size()) {
        return;
    }
    NSAutoreleasePool pool;
    stepTicks_++;
    if (restoring_) {
        const int wanted = foundState_;
        // A VM that has gone away ends the wait too, as there is nothing left to bring back.
        if (powerStateIs(wanted) || vm() == nullptr) {
            print("road: the VM is " + PowerStateName(wanted) + " again, as the road found it");
            quit();
        } else if (stepTicks_ > kStepTicks) {
            print("road: the VM did not return to " + PowerStateName(wanted) + " within " +
                  Seconds(kStepTicks) + "; it is " + PowerStateName(vm()->powerState()));
            quit();
        }
        return;
    }
    if (quitting_) {
        // The documents close in nested loops of the quit; a quit that never ends is a
        // failure too.
        if (stepTicks_ > kStepTicks) {
            print("road " + std::to_string(current_ + 1) + "/" + std::to_string(steps_.size()) +
                  " quit FAILED: the application did not quit");
            // _exit() skips the flushing of open streams, so all of them are written out first. It
            // also skips exit handlers and static destructors, which lets it end the process from
            // inside a quit that hangs.
            fflush(nullptr);
            NSApplication_CloseInboxes();
            _exit(1);
        }
        return;
    }
    advance();
}

// A step may run a nested loop, for instance for an alert, in which the timer and the observer
// fire again; advancing_ stops them from entering a step that is still at work.
void KXHeadlessRoad::advance()
{
    if (advancing_ || failed_ || current_ >= steps_.size()) {
        return;
    }
    NSAutoreleasePool pool;
    advancing_ = true;
    // Goes on while there is progress, so one pass can begin a step, find it reached and begin the
    // next. It stops at a step that has to wait, or once the road fails, restores or quits.
    while (current_ < steps_.size() && !failed_ && !quitting_ && !restoring_ &&
           advanceStep()) {
    }
    advancing_ = false;
}

// True means progress, either a step begun or one completed; false means wait or failed. Alerts
// and document errors are checked before the step itself, because they explain a failure better
// than the timeout that would follow.
bool KXHeadlessRoad::advanceStep()
{
    const std::vector<std::string> &alerts = user_->unanswered();
    if (alerts.size() > alertsSeen_) {
        std::string text = alerts[alertsSeen_];
        // Jumps to the end of the list, so only the first of several new alerts is reported.
        alertsSeen_ = alerts.size();
        // Skips 6 characters from the match, the length of " alert", and keeps the space and the
        // quoted title. From: sheet alert "Disk full", the match is at 5, the rest starts at 11,
        // and the message reads: the alert "Disk full".
        size_t alert = text.find(" alert \"");
        fail(alert != std::string::npos ? "the alert" + text.substr(alert + 6)
                                        : "an unexpected " + text);
        return false;
    }
    if (!documentError_.empty()) {
        fail(documentError_);
        return false;
    }
    Step &step = steps_[current_];
    if (!begun_) {
        begun_ = true;
        stepTicks_ = 0;
        noticed_ = false;
        // Each step starts with both texts empty, so nothing left from the previous one can fail
        // or explain it.
        failure_.clear();
        waiting_.clear();
        if (!step.begin()) {
            fail(failure_);
            return false;
        }
        // Returning true lets the same pass ask at once whether the step is already reached.
        return true;
    }
    if (step.reached()) {
        print("road " + std::to_string(current_ + 1) + "/" + std::to_string(steps_.size()) + " " +
              step.name + ": " + step.observed());
        if (!failure_.empty()) {
            fail(failure_);
            return false;
        }
        current_++;
        begun_ = false;
        return true;
    }
    // Checked ahead of the limit, so a reason set by the polling ends the step on this pass.
    if (!failure_.empty()) {
        fail(failure_);
    } else if (stepTicks_ > step.limitTicks) {
        // For the console the limit is 1500 ticks, so the text can read "gave up waiting for the
        // VM process to paint the guest's screen after 30 s; the VM is powered on; the console's
        // screen is still black".
        fail(std::string("gave up waiting for ") + step.awaits + " after " +
             Seconds(step.limitTicks) +
             (vm() != nullptr ? "; the VM is " + PowerStateName(vm()->powerState()) : "") +
             (waiting_.empty() ? "" : "; " + waiting_));
    } else if (stepTicks_ > kNoticeTicks && !noticed_) {
        // Keeps the notice to one for each step; it is reset when a step begins.
        noticed_ = true;
        print("road " + std::to_string(current_ + 1) + "/" + std::to_string(steps_.size()) + " " +
              step.name + ": still waiting for " + step.awaits + " (at most " +
              Seconds(step.limitTicks) + ")" + (waiting_.empty() ? "" : "; " + waiting_));
    }
    return false;
}

// Only the first failure is reported and acted on. With ten steps, a failure in the fourth prints
// as "road 4/10 console FAILED: " and the reason.
void KXHeadlessRoad::fail(const std::string &error)
{
    if (failed_) {
        return;
    }
    failed_ = true;
    const char *name = current_ < steps_.size() ? steps_[current_].name : "road";
    print("road " + std::to_string(current_ + 1) + "/" + std::to_string(steps_.size()) + " " +
          name + " FAILED: " + error);
    // Detaches the console from the document before the VM's state is changed and the document is
    // closed.
    closeConsole();
    restoreAndQuit();
}

void KXHeadlessRoad::restoreAndQuit()
{
    // What the road changed of the VM's power state, it undoes as a user would; the quit's
    // closing of the document would suspend a VM left running.
    DUIVM *v = vm();
    // A VM found running, or one whose state matches neither case, gives no action, and the road
    // goes straight to the quit.
    const char *action = foundState_ == kPoweredOff  ? "vmPowerOff:"
                         : foundState_ == kSuspended ? "vmPowerSuspend:"
                                                     : nullptr;
    if (v == nullptr || action == nullptr || powerStateIs(foundState_)) {
        quit();
        return;
    }
    user_->answerAlert(0);  // "Power Off", when asked
    // Asked for once and not retried: if the action is refused now, the road says which state the
    // VM stays in and quits.
    if (!perform(action)) {
        print("road: the VM stays " + PowerStateName(v->powerState()) + ": " + failure_);
        user_->dropPendingAnswers();
        quit();
        return;
    }
    // From here tick() polls for the found state and calls quit() when it is reached or the limit
    // runs out.
    restoring_ = true;
    stepTicks_ = 0;
}

// The flags and the counter are set before terminate(), which may run nested loops or not return
// at all; tick() then measures the quit from zero.
void KXHeadlessRoad::quit()
{
    restoring_ = false;
    quitting_ = true;
    stepTicks_ = 0;
    NSApp->terminate(nullptr);
}

void KXHeadlessRoad::onWillTerminate(NSNotification *)
{
    // Holds only when the quit step is the current one, index 9 of ten. A termination before that
    // gets no success line.
    if (!failed_ && current_ + 1 == steps_.size()) {
        print("road " + std::to_string(steps_.size()) + "/" + std::to_string(steps_.size()) +
              " quit: the documents closed, shutting down");
    }
}

// Prints without print(), which would also write to the log. A road that held simply returns and
// lets the application's own termination continue; a failed one leaves here with status 1.
void KXHeadlessRoad::onApplicationWillTerminate(NSNotification *)
{
    // The libraries are torn down; the status tells whether the road held.
    printf("road: %s\n", failed_ ? "failed" : "done");
    fflush(stdout);
    if (failed_) {
        NSApplication_CloseInboxes();  // as the application's own end does
        _exit(1);
    }
}

// Polled by both snapshot steps. An abort copies its text to failure_ and gives false, so
// advanceStep() fails the step; 0 just keeps it waiting.
bool KXHeadlessRoad::snapshotFinished()
{
    if (snapshotResult_ < 0) {
        failure_ = snapshotError_;
    }
    return snapshotResult_ > 0;
}

void KXHeadlessRoad::onSnapshotDone(id)
{
    snapshotResult_ = 1;
}

void KXHeadlessRoad::onSnapshotAborted(id context)
{
    auto *info = dynamic_cast<NSDictionary *>(context);
    auto *error = info != nullptr ? dynamic_cast<NSError *>(info->objectForKey(DUICBInfoAbortError))
                                  : nullptr;
    snapshotError_ = "the snapshot operation failed: " + ErrorText(error);
    // The text is stored above before the result turns negative, as snapshotFinished() reads it
    // once it sees -1.
    snapshotResult_ = -1;
}

// The console as a window shows it: the document's screens in a chrome, which the window
// server draws before the loop waits.
bool KXHeadlessRoad::showConsole()
{
    // Adopt takes over the reference from the creation, so clearing the holder later gives it
    // back.
    consoleWindow_ = NSHolder<NSWindow>::Adopt(
        (new NSWindow)
            ->initWithContentRect(NSMakeRect(0, 0, 640, 480), NSWindowStyleMaskTitled,
                                  NSBackingStoreBuffered, false));
    consoleWindow_->setTitle(document()->displayName());
    chrome_ = NSHolder<DUIMKSChrome>::Adopt(
        (new DUIMKSChrome)->initWithFrame(NSMakeRect(0, 0, 640, 480)));
    chrome_->setDocument(document());
    consoleWindow_->contentView()->addSubview(chrome_.get());
    consoleWindow_->makeKeyAndOrderFront(nullptr);
    // Asks for a first drawing; consolePainted() finds no surface until the view has one.
    chrome_->setNeedsDisplay(true);
    return true;
}

namespace {

// Elements that are closed or have no views yet are passed over. The caller gets a borrowed
// pointer, and the view is looked up again for each use instead of being kept.
DUIMKSView *FirstLiveView(DUIMKSChrome *chrome)
{
    for (DUIMKSChromeElement *element : chrome->chromeElements()) {
        auto *live = dynamic_cast<DUIMKSChromeElementMKSView *>(element);
        if (live != nullptr && live->isOpen() && !live->mksViews().empty()) {
            return live->mksViews().front();
        }
    }
    return nullptr;
}

}  // namespace

bool KXHeadlessRoad::consolePainted()
{
    // The view draws in the window server's pass, and the VM process paints its surface.
    DUIMKSView *view = FirstLiveView(chrome_.get());
    // A missing view gives a null surface, so the one test below covers both cases and view only
    // selects the text.
    OpenGLSurface *surface =
        view != nullptr ? CGLContext_GetSurfaceObject(view->openGLContext()) : nullptr;
    if (surface == nullptr || OpenGLSurface_GetWidth(surface) == 0) {
        waiting_ = view == nullptr ? "the VM has published no screen for the console"
                                   : "the console's screen has no surface yet";
        return false;
    }
    // The VM process paints no pixel black: the frame buffer starts black.
    const uint32 *pixels = OpenGLSurface_GetPixels(surface);
    // Widened before the multiplication, so that the product is not computed in 32 bits.
    size_t count = (size_t)OpenGLSurface_GetWidth(surface) * OpenGLSurface_GetHeight(surface);
    waiting_ = "the console's screen is still black";
    // Looks at the first and the last pixel in memory, so a screen painted only from one end is
    // not taken as done. For 640 x 480 these are the indexes 0 and 307199.
    return pixels[0] != 0xff000000u && pixels[count - 1] != 0xff000000u;
}

// Runs right after consolePainted() returned true in the same advanceStep(), which is why the view
// and the surface are used without a check. The size text is returned even if the picture fails,
// as the step's line is printed before failure_ is looked at.
std::string KXHeadlessRoad::writeConsolePicture()
{
    DUIMKSView *view = FirstLiveView(chrome_.get());
    OpenGLSurface *surface = CGLContext_GetSurfaceObject(view->openGLContext());
    const uint32 width = OpenGLSurface_GetWidth(surface), height = OpenGLSurface_GetHeight(surface);
    const uint32 *pixels = OpenGLSurface_GetPixels(surface);
    std::vector<unsigned char> rgba;
    rgba.reserve((size_t)width * height * 4);
    for (size_t i = 0; i < (size_t)width * height; i++) {
        // A pixel holds alpha, red, green and blue from the high byte down, while the bitmap takes
        // red first and alpha last: 0xff336699 becomes 33 66 99 ff.
        const uint32 p = pixels[i];
        rgba.push_back((unsigned char)(p >> 16));
        rgba.push_back((unsigned char)(p >> 8));
        rgba.push_back((unsigned char)p);
        rgba.push_back((unsigned char)(p >> 24));
    }
    std::string observed = "guest screen " + std::to_string(width) + " x " +
                           std::to_string(height) + " painted by the VM process";
    NSBitmapImageRep *bitmap = NSBitmapImageRep::imageRepWithPixels(width, height, rgba);
    std::vector<unsigned char> png = bitmap != nullptr
                                         ? bitmap->representationUsingType(NSBitmapImageFileTypePNG)
                                         : std::vector<unsigned char>();
    std::string path = outputFolder_ + "/console.png";
    // A bitmap that could not be made leaves png empty too, so making, encoding and writing the
    // picture share this one failure.
    if (png.empty() || !File_ReplaceContents(path.c_str(), png.data(), png.size())) {
        failure_ = "the picture of the console could not be written to " + path;
        closeConsole();
        return observed;
    }
    closeConsole();
    return observed + ", picture " + path;
}

// Can be called at any step and more than once, because fail() calls it whether or not the console
// was ever shown; the holders are emptied to mark it closed. The chrome lets go of the document
// and leaves the window before the window closes.
void KXHeadlessRoad::closeConsole()
{
    if (chrome_ != nullptr) {
        chrome_->setDocument(nullptr);
        chrome_->removeFromSuperview();
        chrome_ = nullptr;
    }
    if (consoleWindow_ != nullptr) {
        consoleWindow_->close();
        consoleWindow_ = nullptr;
    }
}

const NSClassInfo &KXHeadlessRoad::Class()
{
    using Inv = NSInvocation;
    auto self = [](id object) { return static_cast<KXHeadlessRoad *>(object); };
    // The first entry is the first argument after the receiver and the selector, here the
    // notification.
    auto note = [](Inv &inv) { return static_cast<NSNotification *>(inv.arguments()[0].object); };
    // The table is built once and outlives this call, so its functions copy the two helpers;
    // capturing them by reference would leave them dangling.
    static const NSClassInfo info("KXHeadlessRoad", &NSObject::Class(),
                                  {
                                      {"launched:", "v@:@",
                                       [=](id o, Inv &inv) {
                                           self(o)->onLaunched(note(inv));
                                           return NSArgument();
                                       }},
                                      {"documentError:", "v@:@",
                                       [=](id o, Inv &inv) {
                                           self(o)->onDocumentError(note(inv));
                                           return NSArgument();
                                       }},
                                      {"willTerminate:", "v@:@",
                                       [=](id o, Inv &inv) {
                                           self(o)->onWillTerminate(note(inv));
                                           return NSArgument();
                                       }},
                                      {"applicationWillTerminate:", "v@:@",
                                       [=](id o, Inv &inv) {
                                           self(o)->onApplicationWillTerminate(note(inv));
                                           return NSArgument();
                                       }},
                                      {"snapshotDone:", "v@:@",
                                       [=](id o, Inv &inv) {
                                           // Unlike the notification handlers, the two snapshot
                                           // callbacks pass the object on as it is, and
                                           // onSnapshotAborted() checks its type itself.
                                           self(o)->onSnapshotDone(inv.arguments()[0].object);
                                           return NSArgument();
                                       }},
                                      {"snapshotAborted:", "v@:@",
                                       [=](id o, Inv &inv) {
                                           self(o)->onSnapshotAborted(inv.arguments()[0].object);
                                           return NSArgument();
                                       }},
                                  });
    return info;
}
