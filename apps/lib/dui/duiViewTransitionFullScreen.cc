/*
 * Carries a document from one view mode to another and tells a delegate when the change ends. The
 * plain kind does its window work in one pass of start, then has the guest fitted. The animated
 * kind is a state machine: states 0, 2 and 4 do work, 1 waits for the animator, 3 for the guest
 * fit, and 5 is the end. updateState runs the steps; animatorDidStop and onFitGuestComplete move
 * it past a wait. The delegate also marks a running transition: reporting the end clears it, and
 * the animated kind then ignores late answers.
 */
#include "duiViewTransitionFullScreen.h"

#include "appKitScreen.h"
#include "appKitWindow.h"
#include "duiDlgMgr.h"
#include "duiDocument.h"
#include "duiDocumentTopology.h"
#include "duiFullScreenController.h"
#include "duiMKSChrome.h"
#include "duiMKSScreenMgr.h"
#include "duiMKSWindowViewCoordinator.h"
#include "duiSeamworkMgr.h"
#include "duiVM.h"
#include "duiVMFitGuestMgr.h"
#include "duiViewController.h"
#include "vm_assert.h"

namespace {

// One string serves to add, remove and recognise the observation, so the three always match.
const char kRedrawPending[] = "mksWindowViewCoordinator.redrawPending";
// Class registers the answer method under this name and performFitGuest hands the same name to the
// fit manager; if the two differed, the answer would not arrive.
const char kFitGuestAnswer[] = "fitGuestMgr:didFitGuest:didTimeOut:error:contextInfo:";
constexpr CFTimeInterval kAnimationDuration = 0.5;
constexpr int kLastState = 5;

// Null when the document, its view controller or a suitable full-screen controller is missing. A
// non-null result therefore also proves that the document is not null, which the step out of full
// screen relies on.
DUIFullScreenControllerProtocol *FullScreenOf(DUIDocument *document)
{
    DUIViewController *view = document != nullptr ? document->viewController() : nullptr;
    return view != nullptr
               ? dynamic_cast<DUIFullScreenControllerProtocol *>(view->fullScreenController())
               : nullptr;
}

void RedisplayCurrentDialog(DUIDocument *document)
{
    if (DUIDlgMgr *dlgMgr = document != nullptr ? document->dlgMgr() : nullptr) {
        dlgMgr->redisplayCurrentDialog();
    }
}

void CloseWindow(NSWindowController *controller)
{
    if (controller != nullptr) {
        controller->close();
    }
}

// The single window, made when needed and set not to follow the guest's size.
NSWindowController *SingleWindowWithoutAutoFit(DUIDocument *document)
{
    NSWindowController *single = DUISingleWindowController(document, true);
    DUISetShouldAutoFitWindow(single, false);
    return single;
}

// A controller that is null or cannot tell its guest area gives a zero rectangle.
NSRect GuestContentFrame(NSWindowController *controller)
{
    auto *source = dynamic_cast<DUIGuestContentFrameSource *>(controller);
    return source != nullptr ? source->guestContentFrame() : NSRect{};
}

}  // namespace

// The delegate is asked by selector, so it needs no particular base class; a result that is not a
// window controller becomes null. Callers that only close or adjust the window pass false, so that
// none is made just for that.
NSWindowController *DUISingleWindowController(DUIDocument *document, bool createIfNeeded)
{
    id delegate = document != nullptr ? document->delegate() : nullptr;
    SEL selector = sel_registerName(createIfNeeded ? "singleWindowControllerCreateIfNeeded"
                                                   : "singleWindowController");
    if (delegate == nullptr || !delegate->respondsToSelector(selector)) {
        return nullptr;
    }
    return dynamic_cast<NSWindowController *>(delegate->performSelector(selector).object);
}

void DUISetShouldAutoFitWindow(NSWindowController *controller, bool autoFit)
{
    NSSendIfAnswered(controller, "setShouldAutoFitWindow:", {NSArgument::Integer(autoFit)});
}

// The plain transition.

const NSClassInfo &DUIViewTransition::Class()
{
    // The encoding reads: returns void, takes self and the selector, then an object, two BOOLs
    // passed as chars, an object and a pointer. These last five match the five colons in the name
    // and a[0] to a[4] below.
    static const NSClassInfo info(
        "DUIViewTransition", &NSObject::Class(),
        {{kFitGuestAnswer, "v@:@cc@^v", [](id self, NSInvocation &inv) {
              const auto &a = inv.arguments();
              static_cast<DUIViewTransition *>(self)->fitGuestMgrDidFitGuest(
                  dynamic_cast<DUIVMFitGuestMgr *>(a[0].object), a[1].integer != 0,
                  a[2].integer != 0, dynamic_cast<NSError *>(a[3].object),
                  reinterpret_cast<void *>((intptr_t)a[4].integer));
              return NSArgument();
          }}});
    return info;
}
NS_REGISTER_CLASS(DUIViewTransition);

DUIViewTransition *DUIViewTransition::viewTransitionForDocument(DUIDocument *document,
                                                                int fromViewMode, int toViewMode,
                                                                bool shouldAnimate, id delegate,
                                                                SEL selector)
{
    // With animation asked for, 1 to 2 and 2 to 1 give the animated kind, while 2 to 3 falls back
    // to the plain one, because the state machine knows just those two pairs.
    bool fullScreenPair =
        (fromViewMode == DUIViewModeSingleWindow && toViewMode == DUIViewModeFullScreen) ||
        (fromViewMode == DUIViewModeFullScreen && toViewMode == DUIViewModeSingleWindow);
    DUIViewTransition *transition =
        shouldAnimate && fullScreenPair ? new DUIViewTransitionFullScreen : new DUIViewTransition;
    transition->initWithDocument(document, fromViewMode, toViewMode, shouldAnimate, delegate,
                                 selector);
    transition->autorelease();
    return transition;
}

DUIViewTransition *DUIViewTransition::initWithDocument(DUIDocument *document, int sourceViewMode,
                                                       int targetViewMode, bool shouldAnimate,
                                                       id delegate, SEL callbackSelector)
{
    setDocument(document);
    setSourceViewMode(sourceViewMode);
    setTargetViewMode(targetViewMode);
    setShouldAnimate(shouldAnimate);
    setDelegate(delegate);
    setSelector(callbackSelector);
    return this;
}

DUIViewTransition::~DUIViewTransition()
{
    setDocument(nullptr);
    setDelegate(nullptr);
}

void DUIViewTransition::setDocument(DUIDocument *document)
{
    document_.reset(document);
}

// Closes the windows of all three modes, whatever the source mode, before it opens the target's.
// The delegate may be told before this returns, since performFitGuest completes at once when there
// is nothing to fit.
void DUIViewTransition::start()
{
    DUIDocument *document = document_.get();
    RedisplayCurrentDialog(document);
    DUIVM *vm = document != nullptr ? document->vm() : nullptr;
    DUISeamworkMgr *seamwork = vm != nullptr ? vm->seamworkMgr() : nullptr;

    CloseWindow(DUISingleWindowController(document, false));
    DUIFullScreenControllerProtocol *fullScreen = FullScreenOf(document);
    if (fullScreen != nullptr) {
        fullScreen->closeWindows();
    }
    DUIViewController *view = document != nullptr ? document->viewController() : nullptr;
    DUISeamworkController *seamworkView = view != nullptr ? view->seamworkController() : nullptr;
    if (seamworkView != nullptr) {
        seamworkView->closeWindows();
    }
    if (seamwork != nullptr && seamwork->isOn()) {
        seamwork->off();
    }

    switch (targetViewMode_) {
        case DUIViewModeFullScreen:
            if (fullScreen != nullptr) {
                fullScreen->showWindows();
            }
            break;
        case DUIViewModeSeamwork:
            if (seamworkView != nullptr) {
                seamworkView->showWindows();
            }
            // A non-null manager came from vm, so vm needs no check of its own. When the guest
            // cannot run Seamwork the windows are still shown and the transition still goes on to
            // its end.
            if (seamwork != nullptr && vm->canGuestRunSeamwork()) {
                seamwork->on();
            }
            break;
        case DUIViewModeSingleWindow:
            if (NSWindowController *single = SingleWindowWithoutAutoFit(document)) {
                single->showWindow(nullptr);
            }
            break;
        default:
            break;
    }
    performFitGuest();
}

// Leads to onFitGuestComplete in two ways: through the manager's answer once a fit is started, or
// directly within this call when there is no manager, it cannot fit or the topology is empty.
// Callers must therefore have their state in order first.
void DUIViewTransition::performFitGuest()
{
    DUIDocument *document = document_.get();
    DUIVM *vm = document != nullptr ? document->vm() : nullptr;
    DUIVMFitGuestMgr *fitGuest = vm != nullptr ? vm->fitGuestMgr() : nullptr;
    if (fitGuest != nullptr && fitGuest->canFitGuest()) {
        std::vector<NSRect> topology = document->documentTopology()->desiredTopologyForViewMode(
            targetViewMode_, vm->fullScreenOnAllHostDisplays());
        if (!topology.empty()) {
            fitGuest->fitGuest(topology, this, sel_registerName(kFitGuestAnswer), nullptr);
            return;
        }
    }
    onFitGuestComplete();
}

// Both kinds of transition get their answer here; the virtual onFitGuestComplete decides what
// follows.
void DUIViewTransition::fitGuestMgrDidFitGuest(DUIVMFitGuestMgr *, bool, bool, NSError *, void *)
{
    // Fitted, timed out or failed: the mode is entered all the same.
    onFitGuestComplete();
}

// Turns auto-fit back on after start had switched it off, so the window does not follow the
// guest's size while the guest is being fitted to it.
void DUIViewTransition::onFitGuestComplete()
{
    if (targetViewMode_ == DUIViewModeSingleWindow) {
        DUISetShouldAutoFitWindow(DUISingleWindowController(document_.get(), false), true);
    }
    onTransitionDone(true);
}

// The animated kind's updateState reads its state again after this report, so the transition must
// outlive a delegate that lets go of it during the call.
void DUIViewTransition::onTransitionDone(bool success)
{
    if (!delegate_) {
        return;
    }
    // Both stay alive to the end of the current event, whatever the delegate does.
    retain();
    autorelease();
    // Emptying the member before the call makes a second report, such as an abort from within the
    // delegate's method, return at the check above. It also ends the transition's own hold on the
    // delegate.
    NSHolder<NSObject> delegate = std::move(delegate_);
    delegate->retain()->autorelease();  // the pool's reference, as this object's above
    NSInvocation invocation(selector_, {NSArgument::Object(this), NSArgument::Integer(success)});
    invocation.invokeWithTarget(delegate.get());
}

// The transition window.

const NSClassInfo &DUIScreenWindowController::Class()
{
    static const NSClassInfo info("DUIScreenWindowController",
                                  &DUIDocumentWindowController::Class());
    return info;
}
NS_REGISTER_CLASS(DUIScreenWindowController);

DUIScreenWindowController *DUIScreenWindowController::initWithContentRect(NSRect rect)
{
    auto *window = new NSWindow;
    window->initWithContentRect(rect, 0, NSBackingStoreBuffered, false);
    // Gives up the reference that came from new; the controller keeps the window from the next
    // line on.
    window->autorelease();
    initWithWindow(window);
    const auto animator = NSAdopt((new VMWindowAnimator)->init());
    animator->setWindow(window);
    setAnimator(animator.get());
    window->setDelegate(this);

    const auto chrome = NSAdopt(new DUIMKSChrome);
    chrome->initWithFrame(rect);
    chrome->setCanShowPlayButton(true);
    chrome->setCanShowInlineProgress(true);
    chrome->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    window->setContentView(chrome.get());
    return this;
}

DUIScreenWindowController::~DUIScreenWindowController()
{
    setAnimator(nullptr);
}

DUIMKSChrome *DUIScreenWindowController::mksChrome()
{
    NSWindow *w = window();
    return w != nullptr ? dynamic_cast<DUIMKSChrome *>(w->contentView()) : nullptr;
}

NSObject *DUIScreenWindowController::guestScreen()
{
    DUIMKSChrome *chrome = mksChrome();
    return chrome != nullptr ? chrome->mksScreen() : nullptr;
}

void DUIScreenWindowController::setGuestScreen(NSObject *screen)
{
    if (DUIMKSChrome *chrome = mksChrome()) {
        chrome->setMksScreen(screen);
    }
}

// The observer is added only along with a document and removed only while one is set, so the two
// calls stay paired when the document changes or is cleared.
void DUIScreenWindowController::setDocument(NSDocument *document)
{
    DUIMKSChrome *chrome = mksChrome();
    if (this->document() != nullptr && chrome != nullptr) {
        chrome->removeObserver(this, kRedrawPending);
        chrome->setDocument(nullptr);
    }
    DUIDocumentWindowController::setDocument(document);
    if (document != nullptr && chrome != nullptr) {
        chrome->setDocument(dynamic_cast<DUIDocument *>(document));
        chrome->addObserver(this, kRedrawPending);
    }
}

// Without a chrome or coordinator nothing counts as pending, so animation and resizing go ahead.
bool DUIScreenWindowController::redrawPending()
{
    DUIMKSChrome *chrome = mksChrome();
    DUIMKSWindowViewCoordinator *coordinator =
        chrome != nullptr ? chrome->mksWindowViewCoordinator() : nullptr;
    return coordinator != nullptr && coordinator->redrawPending();
}

void DUIScreenWindowController::observeValueForKeyPath(const std::string &keyPath, id object)
{
    if (keyPath != kRedrawPending) {
        DUIDocumentWindowController::observeValueForKeyPath(keyPath, object);
        return;
    }
    if (!animator_) {
        return;
    }
    if (redrawPending()) {
        animator_->pause();
    } else {
        animator_->resume();
    }
}

// Handing back the present size refuses the change: an 800 by 600 window asked to become 1000 by
// 700 stays 800 by 600 until the redraw is done.
NSSize DUIScreenWindowController::windowWillResizeToSize(NSWindow *window, NSSize size)
{
    return redrawPending() && window != nullptr ? window->frame().size : size;
}

// The animated transition.

const NSClassInfo &DUIViewTransitionFullScreen::Class()
{
    static const NSClassInfo info("DUIViewTransitionFullScreen", &DUIViewTransition::Class());
    return info;
}
NS_REGISTER_CLASS(DUIViewTransitionFullScreen);

// Covers a transition freed while its window is still up.
DUIViewTransitionFullScreen::~DUIViewTransitionFullScreen()
{
    tearDownTransitionWindow();
}

void DUIViewTransitionFullScreen::start()
{
    RedisplayCurrentDialog(document());
    updateState();
}

// The mode pair picks the counter, so the modes must not change once the transition has started.
// Any pair other than the two handled here panics.
int *DUIViewTransitionFullScreen::runningState()
{
    if (sourceViewMode() == DUIViewModeSingleWindow && targetViewMode() == DUIViewModeFullScreen) {
        return &singleToFullTransitionState_;
    }
    if (sourceViewMode() == DUIViewModeFullScreen && targetViewMode() == DUIViewModeSingleWindow) {
        return &fullToSingleTransitionState_;
    }
    Panic("NOT_REACHED %s:%d\n", "apps/lib/dui/duiViewTransitionFullScreen", __LINE__);
}

void DUIViewTransitionFullScreen::updateState()
{
    // Every step that needs no waiting follows at once.
    for (;;) {
        // An unchanged state means that the step is waiting or finished. From 0 with an animation
        // started, the loop sees 1, finds nothing to do there and returns.
        int before = *runningState();
        if (runningState() == &singleToFullTransitionState_) {
            resumeTransitionSingleWindowToFullScreen();
        } else {
            resumeTransitionFullScreenToSingleWindow();
        }
        if (*runningState() == before) {
            return;
        }
    }
}

// Stops at the last state, so a surplus call cannot run past the end.
void DUIViewTransitionFullScreen::advanceState()
{
    int *state = runningState();
    if (*state < kLastState) {
        ++*state;
    }
}

// The window goes first, while the transition is still whole; the base class then reports failure
// and clears the delegate, which blocks the later callbacks.
void DUIViewTransitionFullScreen::abort()
{
    tearDownTransitionWindow();
    DUIViewTransition::abort();
}

// Moves state 1 to 2, which swaps the windows.
void DUIViewTransitionFullScreen::animatorDidStop(VMWindowAnimator *)
{
    if (delegate() != nullptr) {
        advanceState();
        updateState();
    }
}

// Moves state 3 to 4. When there is nothing to fit, this runs inside step 2, and the nested
// updateState goes through 4 to 5; the outer loop then finds 5 and stops.
void DUIViewTransitionFullScreen::onFitGuestComplete()
{
    // A fit answered after an abort changes nothing.
    if (delegate() != nullptr) {
        advanceState();
        updateState();
    }
}

void DUIViewTransitionFullScreen::resumeTransitionSingleWindowToFullScreen()
{
    DUIDocument *doc = document();
    switch (singleToFullTransitionState_) {
        case 0: {
            advanceState();
            NSWindowController *single = DUISingleWindowController(doc, false);
            DUISetShouldAutoFitWindow(single, false);
            NSWindow *window = single != nullptr ? single->window() : nullptr;
            NSScreen *screen = window != nullptr ? window->screen() : nullptr;
            // Without a window on a screen there is nothing to animate from: the second advance
            // skips the wait, 0 to 1 to 2, and the loop goes straight on to the swap.
            if (single == nullptr || screen == nullptr) {
                advanceState();
                return;
            }
            transitionWindowFromSourceFrame(GuestContentFrame(single), screen->frame());
            return;
        }
        case 2:
            // The state advances before the work because performFitGuest can complete within this
            // step and must find state 3, not 2.
            advanceState();
            // The transition window stays up until the full-screen windows are shown, so it covers
            // the swap.
            CloseWindow(DUISingleWindowController(doc, false));
            if (DUIFullScreenControllerProtocol *fullScreen = FullScreenOf(doc)) {
                fullScreen->showWindows();
            }
            tearDownTransitionWindow();
            performFitGuest();
            return;
        case 4:
            advanceState();
            onTransitionDone(true);
            return;
        default:
            return;  // 1 and 3 wait; 5 is the end
    }
}

void DUIViewTransitionFullScreen::resumeTransitionFullScreenToSingleWindow()
{
    DUIDocument *doc = document();
    DUIFullScreenControllerProtocol *fullScreen = FullScreenOf(doc);
    switch (fullToSingleTransitionState_) {
        case 0: {
            advanceState();
            // With no full-screen window to shrink from, the single window is shown directly and
            // state 1 is skipped.
            if (fullScreen == nullptr || fullScreen->allHostWindows().empty()) {
                if (NSWindowController *single = SingleWindowWithoutAutoFit(doc)) {
                    single->showWindow(nullptr);
                }
                if (fullScreen != nullptr) {
                    fullScreen->closeWindows();
                }
                advanceState();
                return;
            }
            NSScreen *primary = doc->documentTopology()->primaryScreen();
            // The transition window covers the primary screen before the full-screen windows close
            // behind it.
            setupTransitionWindowWithFrame(primary != nullptr ? primary->frame() : NSRect{});
            transitionWindowController_->showWindow(nullptr);
            fullScreen->closeWindows();
            NSWindowController *single = SingleWindowWithoutAutoFit(doc);
            NSWindow *window = single != nullptr ? single->window() : nullptr;
            // No target to animate to, so go on to state 2, which takes the transition window
            // down.
            if (window == nullptr) {
                advanceState();
                return;
            }
            // The single window waits underneath, ready to be seen when the transition window is
            // removed.
            window->orderWindow(NSWindowBelow,
                                transitionWindowController_->window()->windowNumber());
            transitionWindowFromSourceFrame(primary != nullptr ? primary->frame() : NSRect{},
                                            GuestContentFrame(single));
            return;
        }
        case 2:
            advanceState();
            tearDownTransitionWindow();
            performFitGuest();
            return;
        // Only now, with the guest fitted, may the window follow the guest's size again and take
        // the keyboard.
        case 4: {
            advanceState();
            NSWindowController *single = DUISingleWindowController(doc, false);
            DUISetShouldAutoFitWindow(single, true);
            if (NSWindow *window = single != nullptr ? single->window() : nullptr) {
                window->makeKeyAndOrderFront(nullptr);
            }
            onTransitionDone(true);
            return;
        }
        default:
            return;
    }
}

// The source frame counts only when the window is made here; on the way out of full screen it
// already exists and the animation starts from where it stands.
void DUIViewTransitionFullScreen::transitionWindowFromSourceFrame(NSRect source, NSRect desired)
{
    if (!transitionWindowController_) {
        setupTransitionWindowWithFrame(source);
    }
    transitionWindowController_->showWindow(nullptr);
    VMWindowAnimator *animator = transitionWindowController_->animator();
    animator->setDelegate(this);
    animator->setDuration(kAnimationDuration);
    animator->setFrame(desired);
    animator->start();
}

// Without a document the window is still made, but shows no guest screen.
void DUIViewTransitionFullScreen::setupTransitionWindowWithFrame(NSRect frame)
{
    const auto controller = NSAdopt((new DUIScreenWindowController)->initWithContentRect(frame));
    setTransitionWindowController(controller.get());
    DUIDocument *doc = document();
    if (doc == nullptr) {
        return;
    }
    doc->addWindowController(controller.get());
    DUIVM *vm = doc->vm();
    DUIMKSScreenMgr *screens = vm != nullptr ? vm->mksScreenMgr() : nullptr;
    transitionWindowController_->setGuestScreen(screens != nullptr ? screens->screenWithID(0)
                                                                   : nullptr);
}

// May be called repeatedly: the member is emptied first, so later calls return at once. Clearing
// the animator's delegate before closing keeps a stop from reaching a transition that has moved on
// or is being destroyed.
void DUIViewTransitionFullScreen::tearDownTransitionWindow()
{
    if (!transitionWindowController_) {
        return;
    }
    NSHolder<DUIScreenWindowController> controller = std::move(transitionWindowController_);
    controller->animator()->setDelegate(nullptr);
    controller->close();
}
