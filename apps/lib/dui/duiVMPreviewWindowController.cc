/*
 * Runs a document's preview window: a strip of three view-mode buttons with the console view above
 * it. init builds both and the animator, and setDocument then connects the view, the tooltips and
 * the dialog notifications to a document. Changes reported by the console view drive resizing: a
 * new preferred size calls onScreenSizeChanged, and a pending redraw pauses the animator that
 * fitWindow starts. shownByUser_ links showWindow, windowShouldClose and close, so that a window
 * the user opened stays until the user closes it.
 */
#include "duiVMPreviewWindowController.h"

#include <algorithm>
#include <cmath>

#include "duiAction.h"
#include "duiDlgMgr.h"
#include "duiLocalized.h"
#include "duiMKSWindowViewCoordinator.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"

namespace {

// Used for adding, removing and comparing in observeValueForKeyPath, so the three can't drift
// apart.
const char kPreferredSizePath[] = "preferredSize";
const char kRedrawPendingPath[] = "mksWindowViewCoordinator.redrawPending";

using ns::Sel;

// A positive finite product or quotient, else 0.
double Positive(double value)
{
    // Zero stands for "unusable": NaN, infinity from an overflowing product, zero and negatives
    // all become 0, which fitWindow can test for.
    return std::isfinite(value) && value > 0 ? value : 0;
}

}  // namespace

const NSClassInfo &DUIVMPreviewWindowController::Class()
{
    using Self = DUIVMPreviewWindowController;
    // setDocument registers the two dialog handlers by these same selector strings, so a rename
    // must be made in both places.
    static const NSClassInfo info(
        "DUIVMPreviewWindowController", &DUIDocumentWindowController::Class(),
        {{"windowShouldClose:", "c@:@",
          [](id self, NSInvocation &inv) {
              return NSArgument::Integer(static_cast<Self *>(self)->windowShouldClose(
                  static_cast<NSWindow *>(inv.arguments()[0].object)));
          }},
         {"onDialogDisplayed:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<Self *>(self)->onDialogDisplayed(
                  static_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"onDialogDestroyed:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<Self *>(self)->onDialogDestroyed(
                  static_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }}});
    return info;
}
NS_REGISTER_CLASS(DUIVMPreviewWindowController);

NSString *DUIVMPreviewWindowController::windowTitleSuffix() const
{
    return DUILocalizedFormat("@&!*@*@(msg.dui.previewWindow.suffix)Preview");
}

DUIVMPreviewWindowController *DUIVMPreviewWindowController::init()
{
    DUIDocumentWindowController::init();
    NSWindow *window = this->window();
    NSView *content = window->contentView();
    const NSRect bounds = content->frame();

    const auto strip =
        NSAdopt((new NSView)->initWithFrame(NSMakeRect(0, 0, 3 * kButtonWidth, kStripHeight)));
    // A bare pointer; the content view keeps the strip alive once it is added below.
    buttonStrip_ = strip.get();
    // Left to right order in the strip. The strip is exactly three buttons wide, and minimumWidth
    // reports that width.
    NSButton **buttons[] = {&fullscreenButton_, &singleWindowButton_, &seamworkButton_};
    for (int i = 0; i < 3; i++) {
        const auto button = NSAdopt(static_cast<NSButton *>(
            (new NSButton)
                ->initWithFrame(NSMakeRect(i * kButtonWidth, 0, kButtonWidth, kStripHeight))));
        strip->addSubview(button.get());
        *buttons[i] = button.get();
    }
    content->addSubview(strip.get());

    // Leaves one point free at the left and right and starts above the strip: content 400 wide
    // gives x 1 and width 398. The clamp keeps a tiny window from producing a negative size.
    // frameForScreenView repeats this layout, so change them together.
    const auto chrome = NSAdopt(static_cast<DUIMKSChrome *>(
        (new DUIMKSChrome)
            ->initWithFrame(NSMakeRect(1, kStripHeight, std::max<CGFloat>(bounds.size.width - 2, 0),
                                       std::max<CGFloat>(bounds.size.height - kStripHeight, 0)))));
    chrome->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    content->addSubview(chrome.get());
    setMksChrome(chrome.get());

    const auto animator = NSAdopt((new VMWindowAnimator)->init());
    setAnimator(animator.get());
    animator->setWindow(window);
    return this;
}

DUIVMPreviewWindowController::~DUIVMPreviewWindowController()
{
    // Must come first: setDocument takes its observers off mksChrome_, which is let go further
    // down.
    setDocument(nullptr);
    if (animator_) {
        animator_->stop();
    }
    setMksChrome(nullptr);
    setAnimator(nullptr);
}

void DUIVMPreviewWindowController::setDocument(NSDocument *document)
{
    // duiDocument() still returns the old document until the base class is called, so the teardown
    // has to come before that call.
    if (duiDocument() != nullptr) {
        NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
        center->removeObserver(this, DUIDlgMgrDidDialogDisplayNotification, nullptr);
        center->removeObserver(this, DUIDlgMgrDidDialogDestroyNotification, nullptr);
        if (mksChrome_) {
            // The observers come off before the chrome loses its document, so changes caused by
            // that don't reach observeValueForKeyPath.
            mksChrome_->removeObserver(this, kPreferredSizePath);
            mksChrome_->removeObserver(this, kRedrawPendingPath);
            mksChrome_->setDocument(nullptr);
        }
    }
    DUIDocumentWindowController::setDocument(document);
    DUIDocument *d = duiDocument();
    // Nothing was registered on the chrome in this case.
    if (d == nullptr || !mksChrome_) {
        return;
    }
    mksChrome_->setCanShowInlineProgress(true);
    mksChrome_->setDocument(d);
    mksChrome_->addObserver(this, kPreferredSizePath);
    mksChrome_->addObserver(this, kRedrawPendingPath);

    if (DUIActionController *actions = d->actionController()) {
        const std::pair<NSButton *, const char *> tips[] = {
            {fullscreenButton_, "toggleViewModeFullScreen:"},
            {singleWindowButton_, "switchToSingleWindowViewMode:"},
            {seamworkButton_, "toggleViewModeSeamwork:"},
        };
        for (const auto &[button, selector] : tips) {
            NSString *tip = actions->tooltipForAction(DUIActionMake(Sel(selector), nullptr, 0));
            // An action without a tooltip gets an empty one, which also clears the tip left by a
            // previous document.
            button->setToolTip(tip != nullptr ? tip->UTF8String() : std::string());
        }
    }
    if (DUIDlgMgr *dialogs = d->dlgMgr()) {  // without one, nil would match every manager
        NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
        center->addObserver(this, Sel("onDialogDisplayed:"),
                            DUIDlgMgrDidDialogDisplayNotification, dialogs);
        center->addObserver(this, Sel("onDialogDestroyed:"),
                            DUIDlgMgrDidDialogDestroyNotification, dialogs);
    }
}

void DUIVMPreviewWindowController::showWindow(id sender)
{
    // A nil sender marks a call from code and leaves the flag as it was, so it can't undo an
    // earlier showing by the user.
    if (sender != nullptr) {
        shownByUser_ = true;
    }
    DUIDocumentWindowController::showWindow(sender);
}

bool DUIVMPreviewWindowController::windowShouldClose(NSWindow *)
{
    // The user's own close lifts the hold that close() respects.
    shownByUser_ = false;
    return true;
}

void DUIVMPreviewWindowController::close()
{
    // Ignores calls from code while the user wants the window. For example, after showWindow with
    // a menu item as sender, close() does nothing until windowShouldClose has cleared the flag.
    if (shownByUser_) {
        return;
    }
    DUIDocumentWindowController::close();
}

NSSize DUIVMPreviewWindowController::windowWillResizeToSize(NSWindow *window, NSSize proposed)
{
    DUIMKSWindowViewCoordinator *coordinator =
        mksChrome_ ? mksChrome_->mksWindowViewCoordinator() : nullptr;
    // Answering with the current size refuses the resize until the console has redrawn at the
    // present one.
    if (coordinator != nullptr && coordinator->redrawPending()) {
        return window->frame().size;
    }
    return proposed;
}

CGFloat DUIVMPreviewWindowController::minimumWidth() const
{
    return buttonStrip_ != nullptr ? buttonStrip_->frame().size.width : 0;
}

NSRect DUIVMPreviewWindowController::frameForScreenView()
{
    const NSRect content = window()->contentView()->frame();
    const CGFloat strip = buttonStrip_ != nullptr ? buttonStrip_->frame().size.height : 0;
    return NSMakeRect(content.origin.x + 1, content.origin.y + strip, content.size.width - 2,
                      content.size.height - strip);
}

// Reshapes the window to the console's proportions while keeping the area of the view about the
// same. A 400 by 400 view with a preferred size of 1600 by 400 has area 160000 and ratio 4, so the
// width is sqrt(640000) = 800 and the height 800 / 4 = 200.
void DUIVMPreviewWindowController::fitWindow()
{
    if (!mksChrome_) {
        return;
    }
    const NSSize size = mksChrome_->frame().size;
    const NSSize preferred = mksChrome_->preferredSize();
    // No ratio can be formed from a zero side, so the window keeps its size.
    if (preferred.width == 0 || preferred.height == 0) {
        return;
    }
    const double area = Positive(size.width) > 0 && Positive(size.height) > 0
                            ? Positive(size.width * size.height)
                            : 0;
    const double ratio = Positive(preferred.width) > 0 && Positive(preferred.height) > 0
                             ? Positive(preferred.width / preferred.height)
                             : 0;
    // The strip must stay fully visible. When the minimum wins, the height follows from it and the
    // area grows: with a minimum of 150 and ratio 0.25, a 100 by 100 view becomes 150 by 600, not
    // 50 by 200.
    const double width = std::max<double>(minimumWidth(), std::sqrt(area * ratio));
    const double height = ratio > 0 ? width / ratio : 0;
    const NSRect frame = window()->frame();
    // The window changes by the same amounts as the view, which preserves the space around it.
    // Screen y runs upward, so moving the origin by the height difference keeps the top edge
    // still: from 400 to 200 high, the origin rises by 200.
    animator_->setFrame(NSMakeRect(frame.origin.x, frame.origin.y - (height - size.height),
                                   frame.size.width + (width - size.width),
                                   frame.size.height + (height - size.height)));
    animator_->start();
}

void DUIVMPreviewWindowController::observeValueForKeyPath(const std::string &keyPath, id object)
{
    if (keyPath == kPreferredSizePath) {
        onScreenSizeChanged();
    } else if (keyPath == kRedrawPendingPath) {
        // mksChrome_ is set here, since this path is observed on the chrome alone. Without a
        // coordinator there is no redraw to wait for, and the animation resumes.
        DUIMKSWindowViewCoordinator *coordinator = mksChrome_->mksWindowViewCoordinator();
        if (coordinator != nullptr && coordinator->redrawPending()) {
            animator_->pause();
        } else {
            animator_->resume();
        }
    } else {
        DUIDocumentWindowController::observeValueForKeyPath(keyPath, object);
    }
}

void DUIVMPreviewWindowController::setStripButtonsEnabled(bool enabled)
{
    if (buttonStrip_ == nullptr) {
        return;
    }
    for (NSView *view : buttonStrip_->subviews()) {
        // Other kinds of subview have no enabled state to set here and are passed over.
        if (view->isKindOfClass(NSButton::Class())) {
            static_cast<NSButton *>(view)->setEnabled(enabled);
        }
    }
}

void DUIVMPreviewWindowController::onDialogDisplayed(NSNotification *)
{
    // Keeps the view mode from being switched from the strip while one of the document's dialogs
    // is up; onDialogDestroyed turns the buttons back on.
    setStripButtonsEnabled(false);
}

void DUIVMPreviewWindowController::onDialogDestroyed(NSNotification *)
{
    setStripButtonsEnabled(true);
}
