/*
 * Runs the software update window as a small state machine: checking, offering, downloading,
 * confirming and installing, with idle meaning closed. The work itself is done by the shared
 * DUIUpdateController, which answers a check through showUpdateID or noUpdateAvailable and an
 * installation through the abort and done selectors. changeWindowToState picks the tab page and
 * refits the window, so texts that are to be measured must be in place before it or before
 * layoutText. A progress item handed to setProgress drives the bar, the text and the Cancel button
 * through key observation until its done notification. A finished installation starts a relaunch
 * script and ends the application.
 */
#include "duiUpdateWindowController.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "appKitApplication.h"
#include "appKitAttributedString.h"
#include "appKitBackend.h"
#include "appKitControls.h"
#include "appKitMenu.h"
#include "appKitTabView.h"
#include "appKitTextView.h"
#include "appKitWorkspace.h"
#include "cuiText.h"
#include "duiController.h"
#include "duiDlgMgr.h"
#include "duiGlue.h"
#include "duiProgress.h"
#include "duiUpdateController.h"
#include "foundationFileManager.h"
#include "foundationNotificationCenter.h"
#include "foundationTask.h"
#include "foundationText.h"
#include "foundationUserDefaults.h"
#include "foundationValues.h"
#include "log.h"
#include "productState.h"

namespace {

using ns::Sel;

// A null name becomes an empty string, since callers pass the result straight to a %s placeholder.
const char *ProductName()
{
    const char *name = ProductState_GetName();
    return name != nullptr ? name : "";
}

// The result owns its characters. Callers take c_str() of it inside a cui::Format call, which
// works because the temporary lives until the end of that full expression.
std::string Text(const char *message)
{
    return cui::GetLocalString(message).c_str();
}

std::string Formatted(const utf::string &text)
{
    return text.c_str();
}

// Links the window builder registered in the constructor to the initWithWindowNibName call there;
// both must use the same name.
const char kNibName[] = "duiUpdateWindow";
constexpr CGFloat kWidth = 600;
constexpr CGFloat kHeight = 400;
constexpr CGFloat kMargin = 20;
// Leaves 400 - 300 = 100 points for the texts above. windowDidLoad uses 16 + one title line + 4 +
// three information lines of it, so lines up to 20 points high fit: 16 + 20 + 4 + 60 = 100.
constexpr CGFloat kTabHeight = 300;  // below the title and the information
constexpr CGFloat kButtonHeight = 28;
constexpr CGFloat kButtonsBand = 56;  // the buttons along the bottom of a page
// Set as the content minimum in windowDidLoad and read back in changeWindowToState, which widens
// the window to at least this when it changes page.
const NSSize kMinSize = {520, 360};

// A text the window shows and the user does not edit: it never takes the keyboard, and the
// accessibility bus reads it by its name.
class DUIUpdateTextView : public NSTextView {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DUIUpdateTextView", &NSTextView::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    bool acceptsFirstResponder() override { return false; }
};

// Keeps the accessibility label equal to the visible text. Changing the string of such a view
// without going through here would leave the old text being read out.
void ShowText(NSTextView *view, const std::string &text)
{
    view->setString(text);
    view->setAccessibilityRole(AppKitAccessiblePanel);
    view->setAccessibilityLabel(text);
}

// The holder gives up its reference on return and the page keeps the button alive as its subview,
// so the returned pointer does not own anything. The target is not owned either, which is why the
// destructor clears it.
NSButton *AddButton(NSView *page, NSRect frame, unsigned mask, const char *title, id target,
                    const char *action)
{
    auto button = NSAdopt(static_cast<NSButton *>((new NSButton)->initWithFrame(frame)));
    button->setTitle(Text(title));
    button->setTarget(target);
    button->setAction(Sel(action));
    button->setAutoresizingMask(mask);
    page->addSubview(button.get());
    return button.get();
}

// The flexible width and bottom margin keep the label at the top edge, as wide as the window
// allows, when layoutText or the user changes the window's size. Ownership is as in AddButton.
NSTextField *AddLabel(NSView *content, NSRect frame, NSFont *font)
{
    auto label = NSAdopt(static_cast<NSTextField *>((new NSTextField)->initWithFrame(frame)));
    label->setFont(font);
    label->setAutoresizingMask(NSViewWidthSizable | NSViewMinYMargin);
    content->addSubview(label.get());
    return label.get();
}

// A page of the tab view: an item of the identifier whose view fills the tab view.
NSView *AddPage(NSTabView *tabs, const char *identifier)
{
    auto item = NSAdopt((new NSTabViewItem)->initWithIdentifier(identifier));
    auto view = NSAdopt((new NSView)->initWithFrame(tabs->bounds()));
    item->setView(view.get());
    tabs->addTabViewItem(item.get());
    return view.get();
}

// A button's action: the controller's method, the sender left aside.
NSClassInfo::Method Action(const char *name, void (DUIUpdateWindowController::*method)())
{
    // The encoding reads: returns void, takes the receiver, the selector and one object, the
    // sender. The static_cast relies on the method being registered for this class alone.
    return {name, "v@:@", [method](id self, NSInvocation &) {
                (static_cast<DUIUpdateWindowController *>(self)->*method)();
                return NSArgument();
            }};
}

// A flexible margin is the one that grows. Here the left and top margins grow, so the button stays
// in the bottom right corner; kLeftButton does the same for the bottom left.
constexpr unsigned kRightButton = NSViewMinXMargin | NSViewMaxYMargin;
constexpr unsigned kLeftButton = NSViewMaxXMargin | NSViewMaxYMargin;
constexpr unsigned kFills = NSViewWidthSizable | NSViewHeightSizable;

}  // namespace

// Maps selector names to methods. The names must match, colons included, the strings given to
// Sel() elsewhere: a renamed method still compiles, but its button, notification or callback would
// no longer find it. Object arguments go through dynamic_cast, so an argument of another type
// reaches the method as null.
const NSClassInfo &DUIUpdateWindowController::Class()
{
    static const NSClassInfo info(
        "DUIUpdateWindowController", &NSWindowController::Class(),
        {Action("updateGo:", &DUIUpdateWindowController::updateGo),
         Action("updateRemindLater:", &DUIUpdateWindowController::updateRemindLater),
         Action("updateDontShowAgain:", &DUIUpdateWindowController::updateDontShowAgain),
         Action("onCancel:", &DUIUpdateWindowController::onCancel),
         Action("onInstallAndRestartGo:", &DUIUpdateWindowController::onInstallAndRestartGo),
         {"onUpdateAbort:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<DUIUpdateWindowController *>(self)->onUpdateAbort(
                  dynamic_cast<NSMutableDictionary *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"onUpdateDone:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<DUIUpdateWindowController *>(self)->onUpdateDone(
                  dynamic_cast<NSMutableDictionary *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"onProgressDone:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<DUIUpdateWindowController *>(self)->onProgressDone(
                  dynamic_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"onRestartNeededMessageDone:returnCode:contextInfo:", "v@:@i^v",
          [](id self, NSInvocation &inv) {
              static_cast<DUIUpdateWindowController *>(self)->onRestartNeededMessageDone(
                  dynamic_cast<NSAlert *>(inv.arguments()[0].object),
                  (int)inv.arguments()[1].integer,
                  reinterpret_cast<void *>((intptr_t)inv.arguments()[2].integer));
              // The encoding here adds an int and a pointer after the alert; the pointer travels
              // in the argument's integer member and is cast back above.
              return NSArgument();
          }}});
    return info;
}
NS_REGISTER_CLASS(DUIUpdateWindowController);

// Registers the builder that stands in for a nib file, once per process however many controllers
// are made, and then loads the window from it. The window starts empty; windowDidLoad fills it.
DUIUpdateWindowController::DUIUpdateWindowController()
{
    static std::once_flag once;
    std::call_once(once, [] {
        NSNibRegisterWindowBuilder(kNibName, [] {
            return (new NSWindow)
                ->initWithContentRect(NSMakeRect(0, 0, kWidth, kHeight),
                                      NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                          NSWindowStyleMaskMiniaturizable |
                                          NSWindowStyleMaskResizable,
                                      NSBackingStoreBuffered, true);
        });
    });
    // Must come after the registration, because the name is looked up among the registered
    // builders. The window() calls below need the name to be set.
    initWithWindowNibName(kNibName);
    window()->setDelegate(this);
    window()->setCollectionBehavior(NSWindowCollectionBehaviorMoveToActiveSpace);
}

// The title and the information over the tab view; on its page "1" the release notes with the
// offer's buttons below them, on "2" the bar over the progress text with Cancel below, on
// "3" the prompt with the Install button below.
void DUIUpdateWindowController::windowDidLoad()
{
    NSWindow *w = window();
    w->setTitle(Text("@&!*@*@(msg.dui.update.windowTitle)Software Update"));
    w->setContentMinSize(kMinSize);
    w->center();
    NSView *content = w->contentView();
    // 600 - 2 * 20 = 560 points between the side margins.
    const CGFloat inner = kWidth - 2 * kMargin;
    NSFont *font =
        NSFont::systemFontOfSize(NSFont::systemFontSizeForControlSize(NSRegularControlSize));
    NSFont *bold = NSFont::boldSystemFontOfSize(font->pointSize());
    updateTitle_ = AddLabel(
        content, NSMakeRect(kMargin, kHeight - 16 - bold->lineHeight(), inner, bold->lineHeight()),
        bold);
    // Room for three lines of information.
    const CGFloat infoHeight = 3 * font->lineHeight();
    updateInfo_ = AddLabel(
        content,
        NSMakeRect(kMargin, updateTitle_->frame().origin.y - 4 - infoHeight, inner, infoHeight),
        font);

    // The local holders in this method drop their references when it ends; the raw pointers kept
    // in the fields stay valid because the view tree holds the views.
    auto tabs = NSAdopt(static_cast<NSTabView *>(
        (new NSTabView)->initWithFrame(NSMakeRect(0, 0, kWidth, kTabHeight))));
    updateTabView_ = tabs.get();
    // Without visible tabs the user cannot change page; the pages are switched in
    // changeWindowToState.
    updateTabView_->setTabViewType(NSNoTabsNoBorder);
    updateTabView_->setAutoresizingMask(kFills);
    content->addSubview(updateTabView_);
    const CGFloat pageTop = kTabHeight - 8;
    // With pageTop at 292 this is 560 wide and 292 - 56 = 236 high, starting 56 above the bottom.
    // The buttons sit centred in that lower band, at (56 - 28) / 2 = 14.
    const NSRect body = NSMakeRect(kMargin, kButtonsBand, inner, pageTop - kButtonsBand);
    const CGFloat buttonY = (kButtonsBand - kButtonHeight) / 2;

    NSView *offer = AddPage(updateTabView_, "1");
    auto notes = NSAdopt(new WebView);
    updateWebView_ = notes.get();
    updateWebView_->setFrame(body);
    updateWebView_->setAutoresizingMask(kFills);
    // Makes the web view ask decidePolicyForNavigationAction before it follows a link, and
    // contextMenuItemsForElement before it shows a menu. Both delegates are cleared in the
    // destructor.
    updateWebView_->setPolicyDelegate(this);
    updateWebView_->setUIDelegate(this);
    offer->addSubview(updateWebView_);
    updateDontShowAgainButton_ = AddButton(
        offer, NSMakeRect(kMargin, buttonY, 150, kButtonHeight), kLeftButton,
        "@&!*@*@(button.dui.update.dontShowAgain)Don't Show Again", this, "updateDontShowAgain:");
    // Placed from the right edge: 600 - 20 - 170 - 12 - 150 = 248, so it ends at 398, 12 points
    // before the go button at 410. A change to the width 170 has to be made in both frames.
    updateRemindLaterButton_ =
        AddButton(offer, NSMakeRect(kWidth - kMargin - 170 - 12 - 150, buttonY, 150, kButtonHeight),
                  kRightButton, "@&!*@*@(button.dui.update.remindLater)Remind Me Later", this,
                  "updateRemindLater:");
    updateRemindLaterButton_->setKeyEquivalent("\x1b");
    // The title stays empty until showUpdateID calls updateButtonTitles, since it depends on the
    // offer.
    updateGoButton_ =
        AddButton(offer, NSMakeRect(kWidth - kMargin - 170, buttonY, 170, kButtonHeight),
                  kRightButton, "", this, "updateGo:");
    updateGoButton_->setKeyEquivalent("\r");

    NSView *download = AddPage(updateTabView_, "2");
    auto bar = NSAdopt(static_cast<NSProgressIndicator *>(
        (new NSProgressIndicator)->initWithFrame(NSMakeRect(kMargin, pageTop - 20, inner, 20))));
    progressIndicator_ = bar.get();
    progressIndicator_->setAutoresizingMask(NSViewWidthSizable | NSViewMinYMargin);
    download->addSubview(progressIndicator_);
    NSRect below = body;
    // Makes room for the bar: the text area ends at 56 + 208 = 264 and the bar covers 272 to 292,
    // which leaves a gap of 8.
    below.size.height -= 28;
    auto scroll = NSAdopt((new NSScrollView)->initWithFrame(below));
    progressTextScrollView_ = scroll.get();
    progressTextScrollView_->setHasVerticalScroller(true);
    progressTextScrollView_->setAutoresizingMask(kFills);
    download->addSubview(progressTextScrollView_);
    auto progressText = NSAdopt(static_cast<NSTextView *>(
        (new DUIUpdateTextView)->initWithFrame(progressTextScrollView_->contentView()->bounds())));
    progressTextView_ = progressText.get();
    progressTextView_->setAutoresizingMask(kFills);
    progressTextScrollView_->setDocumentView(progressTextView_);
    progressCancelButton_ =
        AddButton(download, NSMakeRect(kWidth - kMargin - 100, buttonY, 100, kButtonHeight),
                  kRightButton, "@&!*@*@(button.cancel)Cancel", this, "onCancel:");
    progressCancelButton_->setKeyEquivalent("\x1b");
    // Stays hidden until onIsCancellableChanged finds a progress item that can be cancelled.
    progressCancelButton_->setHidden(true);

    NSView *confirm = AddPage(updateTabView_, "3");
    auto prompt = NSAdopt(static_cast<NSTextView *>((new DUIUpdateTextView)->initWithFrame(body)));
    quiescePromptTextView_ = prompt.get();
    quiescePromptTextView_->setAutoresizingMask(kFills);
    confirm->addSubview(quiescePromptTextView_);
    installAndRestartButton_ =
        AddButton(confirm, NSMakeRect(kWidth - kMargin - 180, buttonY, 180, kButtonHeight),
                  kRightButton, "@&!*@*@(button.dui.update.installAndRestart)Install and Restart",
                  this, "onInstallAndRestartGo:");
    installAndRestartButton_->setKeyEquivalent("\r");
    // Shown on entering StateConfirming and hidden again once it is clicked.
    installAndRestartButton_->setHidden(true);
}

// Cuts the ties by which others could still call this object: the proxy given to alerts, the
// progress observers, the web view's delegates and the buttons' targets. The null checks cover a
// window whose views were never built.
DUIUpdateWindowController::~DUIUpdateWindowController()
{
    invalidateTrackableProxy();
    if (progressCancelButton_ != nullptr) {
        progressCancelButton_->setEnabled(false);
    }
    // Removes the key and notification observers. With a null item setProgress returns before it
    // touches a view, so this works without a built window too.
    setProgress(nullptr);
    if (updateWebView_ != nullptr) {
        updateWebView_->setPolicyDelegate(nullptr);
        updateWebView_->setUIDelegate(nullptr);
    }
    for (NSButton *button : {updateDontShowAgainButton_, updateRemindLaterButton_, updateGoButton_,
                             progressCancelButton_, installAndRestartButton_}) {
        if (button != nullptr) {
            button->setTarget(nullptr);
        }
    }
}

// A clicked link is kept out of the notes view and handed to DUIUpdateOpenLink, which refuses
// schemes other than http and https. Other navigation goes ahead; the loading of the notes' own
// HTML by showUpdateID depends on that.
void DUIUpdateWindowController::decidePolicyForNavigationAction(WebView *,
                                                                const WebNavigationAction &action,
                                                                WebFrame *,
                                                                WebPolicyDecisionListener *listener)
{
    if (action.navigationType == WebNavigationTypeLinkClicked) {
        listener->ignore();
        DUIUpdateOpenLink(action.url);
        return;
    }
    listener->use();
}

std::vector<std::string> DUIUpdateWindowController::contextMenuItemsForElement(
    WebView *, const std::string &, const std::vector<std::string> &)
{
    // An empty list leaves the notes without a context menu, whatever default items were proposed.
    return {};
}

// What onUpdateDone gives an alert as its delegate in place of this object, so that an answer
// arriving after the controller is gone does not reach a dead pointer.
DUITrackableProxy *DUIUpdateWindowController::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl_);
}

void DUIUpdateWindowController::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl_);
}

// The one place that moves between states and pages. A number outside StateIdle to StateInstalling
// is ignored. StateIdle changes nothing but state_, so callers follow it with close().
void DUIUpdateWindowController::changeWindowToState(int state)
{
    if (state < StateIdle || state > StateInstalling) {
        return;
    }
    state_ = State(state);
    NSWindow *w = window();
    NSRect frame = w->frame();
    const NSSize min = w->contentMinSize();
    switch (state_) {
        case StateChecking:
        case StateDownloading:
        case StateInstalling:
            w->setShowsResizeIndicator(false);
            updateTabView_->selectTabViewItemWithIdentifier("2");
            progressCancelButton_->setHidden(true);
            progressIndicator_->setIndeterminate(true);
            progressIndicator_->startAnimation(nullptr);
            // The width is settled before layoutText, because the wrapped height of the text
            // depends on it.
            frame.size.width = std::max(frame.size.width, min.width);
            w->setFrame(frame, true, true);
            // Clears what an earlier stage left behind. A single space stands for no text, as in
            // onProgressTextChanged.
            ShowText(progressTextView_, " ");
            layoutText(progressTextView_);
            break;
        case StateOffered:
            updateTabView_->selectTabViewItemWithIdentifier("1");
            frame.size.width = std::max(frame.size.width, min.width);
            // The height is raised here as well, since layoutText may have shrunk the window to a
            // few lines of text on another page.
            frame.size.height = std::max(frame.size.height, min.height);
            w->setFrame(frame, true, true);
            w->setShowsResizeIndicator(true);
            break;
        case StateConfirming:
            w->setShowsResizeIndicator(false);
            updateTabView_->selectTabViewItemWithIdentifier("3");
            // Undoes the hiding done by windowDidLoad and onInstallAndRestartGo, so that a second
            // installation can be confirmed too.
            installAndRestartButton_->setHidden(false);
            frame.size.width = std::max(frame.size.width, min.width);
            w->setFrame(frame, true, true);
            layoutText(quiescePromptTextView_);
            break;
        default:
            break;
    }
}

// Fits the window to a text by changing its height by the difference between the wrapped text and
// the view. A view 236 high whose text needs 68 makes the window 168 lower. This relies on the
// views' sizable masks passing the window's change on to the text view, and on the text being set
// beforehand.
void DUIUpdateWindowController::layoutText(NSTextView *textView)
{
    const CGFloat used = NSTextWrappedSize(textView->string(), textView->font(),
                                           textView->bounds().size.width, NSLineBreakByWordWrapping)
                             .height;
    NSWindow *w = window();
    NSRect frame = w->frame();
    frame.size.height += used - textView->bounds().size.height;
    w->setFrame(frame, true, true);
}

// An offer with a URL is followed in the browser and one without is downloaded here. updateGo
// makes the same distinction, so the two tests must stay alike.
void DUIUpdateWindowController::updateButtonTitles()
{
    updateGoButton_->setTitle(
        !update_.url.empty()
            ? Text("@&!*@*@(button.dui.update.followURLButton)Learn More...")
            : Text("@&!*@*@(button.dui.update.installUpdateButton)Download and Install"));
}

void DUIUpdateWindowController::checkForUpdates(bool userInitiated)
{
    // A check, offer or installation already under way is brought to the front and not restarted.
    if (state_ != StateIdle) {
        showWindow(nullptr);
        return;
    }
    updateTitle_->setStringValue(
        Text("@&!*@*@(msg.dui.update.checkingForUpdates)Checking for updates..."));
    updateInfo_->setStringValue("");
    // Set before the controller is asked: an answer that came back during that call would
    // otherwise have its state overwritten by this one.
    changeWindowToState(StateChecking);
    // A check the user did not ask for runs unseen; its window appears only if showUpdateID has
    // something to offer.
    if (userInitiated) {
        showWindow(nullptr);
    }
    DUIUpdateController::sharedUpdateController()->checkForUpdates(userInitiated);
}

// Shows the offer and keeps a copy of it in update_, from which updateGo and updateDontShowAgain
// later take the URL, version, build and identifier. The window is shown even after a check that
// ran unseen.
void DUIUpdateWindowController::showUpdateID(const Update &update)
{
    changeWindowToState(StateOffered);
    update_ = update;
    const std::string running = DUIUpdateRunningVersion();
    // Equal versions differ by build, so those texts name both builds: running 1.2.0 build 100
    // with 1.2.0 build 120 on offer gives "(build 120)" and "(build 100)". With different versions
    // the builds are left out.
    const bool sameVersion = running == update.version;
    const bool hasURL = !update.url.empty();
    updateWebView_->mainFrame()->loadHTMLString(update.description, "");
    updateButtonTitles();
    updateGoButton_->setEnabled(true);
    updateTitle_->setStringValue(
        Text("@&!*@*@(msg.dui.update.updateAvailableString)A new version of Ombrix Halvar is "
             "available!"));
    std::string info;
    // Cast to int to match the %d placeholders below.
    const int build = (int)update.build;
    const int runningBuild = (int)ProductState_GetBuildNumber();
    const char *version = update.version.c_str();
    // The URL and the version comparison give four texts. Those without a URL also ask whether to
    // download, and so take the product name and version a second time. The arguments must keep
    // the order and types of the placeholders in each message.
    if (hasURL && sameVersion) {
        info = Formatted(cui::Format(
            Text("@&!*@*@(msg.dui.update.upgradeVersionPaidStringSameVersionNumber)%s %s (build "
                 "%d) is now available. You have %s (build %d).")
                .c_str(),
            ProductName(), version, build, running.c_str(), runningBuild));
    } else if (hasURL) {
        info = Formatted(cui::Format(
            Text("@&!*@*@(msg.dui.update.upgradeVersionPaidStringDifferentVersionNumber)%s %s is "
                 "now available (you have %s).")
                .c_str(),
            ProductName(), version, running.c_str()));
    } else if (sameVersion) {
        info = Formatted(cui::Format(
            Text("@&!*@*@(msg.dui.update.updateVersionFreeStringSameVersionNumber)%s %s (build "
                 "%d) is now available. You have %s (build %d).\nWould you like to download %s "
                 "%s now?")
                .c_str(),
            ProductName(), version, build, running.c_str(), runningBuild, ProductName(), version));
    } else {
        info = Formatted(cui::Format(
            Text("@&!*@*@(msg.dui.update.updateVersionFreeStringDifferentVersionNumber)%s %s is "
                 "now available (you have %s).\nWould you like to download %s %s now?")
                .c_str(),
            ProductName(), version, running.c_str(), ProductName(), version));
    }
    updateInfo_->setStringValue(info);
    showWindow(nullptr);
}

// Ends the check. The window goes first, then an alert gives the result, but only when the user
// started the check; a failed automatic check stays silent here.
void DUIUpdateWindowController::noUpdateAvailable(const NoUpdate &none)
{
    changeWindowToState(StateIdle);
    close();
    if (!none.userInitiated) {
        return;
    }
    if (none.connected) {
        // Takes the version as the product reports it, without the "0.0.0" replacement made by
        // DUIUpdateRunningVersion.
        const char *running = ProductState_GetVersion();
        DUIUpdateShowAlert(
            cui::Format(
                Text("@&!*@*@(msg.dui.update.noUpdateAvailableTitle)%s is up to date.").c_str(),
                ProductName()),
            cui::Format(Text("@&!*@*@(msg.dui.update.noUpdateAvailableBody)Version %s is the "
                             "newest version available.")
                            .c_str(),
                        running != nullptr ? running : ""));
    } else {
        // Without a connection nothing is known about newer versions, so the alert carries the
        // connection's own message.
        DUIUpdateShowAlert(cui::Format(Text("@&!*@*@(msg.dui.update."
                                            "unableToCheckForUpdatesTitle)%s was unable to check "
                                            "for updates.")
                                           .c_str(),
                                       ProductName()),
                           none.connectResult.c_str());
    }
}

void DUIUpdateWindowController::updateGo()
{
    // An offer with a URL ends here: nothing is installed, and the window closes whether or not
    // the link could be opened.
    if (!update_.url.empty()) {
        DUIUpdateOpenLink(update_.url);
        changeWindowToState(StateIdle);
        close();
        return;
    }
    updateTitle_->setStringValue(Formatted(cui::Format(
        Text("@&!*@*@(msg.dui.update.downloadInProgressText)%s is downloading updates").c_str(),
        ProductName())));
    updateInfo_->setStringValue(
        Text("@&!*@*@(msg.dui.update.determiningUpdatedPackages)Determining updated packages..."));
    // Entered before installUpdate, so that an abort reported during the call ends in StateIdle
    // and is not overwritten afterwards.
    changeWindowToState(StateDownloading);
    // The fresh dictionary is the context that comes back to onUpdateAbort, where the cancelled
    // flag and the error are read from it.
    DUIUpdateController::sharedUpdateController()->installUpdate(
        NSString::stringWithUTF8String(update_.version.c_str()), update_.build, this,
        Sel("onUpdateAbort:"), Sel("onUpdateDone:"), NSMutableDictionary::dictionary());
}

// Stores nothing, so a later check can offer the same update again.
void DUIUpdateWindowController::updateRemindLater()
{
    changeWindowToState(StateIdle);
    close();
}

// Records the identifier of this one offer; an update with another identifier does not match it.
void DUIUpdateWindowController::updateDontShowAgain()
{
    NSUserDefaults *defaults = NSUserDefaults::standardUserDefaults();
    defaults->setObject(NSString::stringWithUTF8String(update_.identifier.c_str()),
                        DUIUpdateIgnoreUpdateDefault);
    // Writes the choice out at once, so that it does not depend on the application ending
    // normally.
    defaults->synchronize();
    changeWindowToState(StateIdle);
    close();
}

// Keeps the listener and its selectors until the user answers. The prompt text is set before the
// state changes, because StateConfirming measures it to size the window.
void DUIUpdateWindowController::promptForInstall(id listener, SEL abortSelector, SEL doneSelector)
{
    prompt_ = {listener, abortSelector, doneSelector};
    updateTitle_->setStringValue(
        Text("@&!*@*@(msg.dui.update.readyToInstallText)Ready to install update"));
    updateInfo_->setStringValue("");
    ShowText(quiescePromptTextView_,
             Formatted(cui::Format(
                 Text("@&!*@*@(msg.dui.update.readyToInstallInfo)All virtual machines must be "
                      "shut down or suspended before this update can be installed. When you "
                      "proceed, %s will try to suspend or shut down all running virtual "
                      "machines, but you may do this yourself now to make sure that your work "
                      "is saved.")
                     .c_str(),
                 ProductName())));
    changeWindowToState(StateConfirming);
}

// The user's consent: shows the installing page and sends the stored done selector to the
// listener, which may then go on with the virtual machines.
void DUIUpdateWindowController::onInstallAndRestartGo()
{
    installAndRestartButton_->setHidden(true);
    changeWindowToState(StateInstalling);
    updateTitle_->setStringValue(Formatted(cui::Format(
        Text("@&!*@*@(msg.dui.update.installInProgressText)%s is installing updates").c_str(),
        ProductName())));
    updateInfo_->setStringValue("");
    // Copied and cleared before the send, so that a second click finds no target and a new prompt
    // made during the send is not wiped out afterwards.
    Prompt prompt = prompt_;
    prompt_ = Prompt();
    if (prompt.target != nullptr && prompt.doneSelector != nullptr) {
        NSSend(prompt.target, prompt.doneSelector);
    }
}

// Lets the user resize the window while the release notes are shown. In the other states the
// height is set by layoutText, and answering with the current size holds it there.
NSSize DUIUpdateWindowController::windowWillResizeToSize(NSWindow *w, NSSize proposed)
{
    return state_ == StateOffered ? proposed : w->frame().size;
}

namespace {

// Used both to add and to remove the observers, which keeps the two in step. A new key also needs
// a branch in observeValueForKeyPath and an initial call in setProgress.
const char *const kProgressKeys[] = {"percent", "text", "isCancellable"};

}  // namespace

// Swaps the item being followed; null stops following. The old item's observers are removed before
// the holder lets go of it, as that may be its last reference.
void DUIUpdateWindowController::setProgress(DUIProgress *item)
{
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    if (progress_ != nullptr) {
        for (const char *key : kProgressKeys) {
            progress_->removeObserver(this, key);
        }
        center->removeObserver(this, DUIProgressDoneNotification, progress_.get());
    }
    progress_.reset(item);
    if (item == nullptr) {
        return;
    }
    for (const char *key : kProgressKeys) {
        item->addObserver(this, key);
    }
    // Limited to this item, so the end of another download does not close the window.
    center->addObserver(this, Sel("onProgressDone:"), DUIProgressDoneNotification, item);
    updateTitle_->setStringValue(Formatted(cui::Format(
        Text("@&!*@*@(msg.dui.update.downloadInProgressText)%s is downloading updates").c_str(),
        ProductName())));
    updateInfo_->setStringValue("");
    // Observers hear of later changes, so the item's present values are shown by hand once.
    onPercentChanged();
    onProgressTextChanged();
    onIsCancellableChanged();
}

void DUIUpdateWindowController::observeValueForKeyPath(const std::string &keyPath, id object)
{
    // Changes from an object other than the current item, and keys not handled here, go to the
    // base class.
    if (object == nullptr || object != progress_.get()) {
        NSObject::observeValueForKeyPath(keyPath, object);
    } else if (keyPath == "percent") {
        onPercentChanged();
    } else if (keyPath == "text") {
        onProgressTextChanged();
    } else if (keyPath == "isCancellable") {
        onIsCancellableChanged();
    } else {
        NSObject::observeValueForKeyPath(keyPath, object);
    }
}

// Zero, or no item, shows a bar without a measure; from 1 upwards it shows the actual share. So a
// download that has not yet reported progress looks busy and not stuck at nothing.
void DUIUpdateWindowController::onPercentChanged()
{
    const unsigned percent = progress_ != nullptr ? progress_->percent() : 0;
    progressIndicator_->setIndeterminate(percent == 0);
    progressIndicator_->startAnimation(nullptr);
    progressIndicator_->setDoubleValue(percent);
}

// A missing or empty text becomes a single space. The window is refitted after each change, so it
// grows and shrinks with the message.
void DUIUpdateWindowController::onProgressTextChanged()
{
    NSString *text = progress_ != nullptr ? progress_->text() : nullptr;
    ShowText(progressTextView_,
             text != nullptr && !text->UTF8String().empty() ? text->UTF8String() : " ");
    layoutText(progressTextView_);
}

void DUIUpdateWindowController::onIsCancellableChanged()
{
    progressCancelButton_->setHidden(progress_ == nullptr || !progress_->isCancellable());
}

// Passes the request to the item and leaves the window open. Closing is left to onProgressDone or
// onUpdateAbort, when the end is reported.
void DUIUpdateWindowController::onCancel()
{
    if (progress_ != nullptr) {
        progress_->cancel();
    }
}

void DUIUpdateWindowController::onProgressDone(NSNotification *)
{
    setProgress(nullptr);
    changeWindowToState(StateIdle);
    close();
}

// Ends an installation that did not complete. A cancel closes the window without an alert, while
// an error that is not a cancel is shown. A missing flag counts as not cancelled, and with a null
// context the window just closes.
void DUIUpdateWindowController::onUpdateAbort(NSMutableDictionary *context)
{
    auto *cancelled = dynamic_cast<NSNumber *>(
        context != nullptr ? context->objectForKey(DUICBInfoAbortCancelled) : nullptr);
    auto *error = dynamic_cast<NSError *>(
        context != nullptr ? context->objectForKey(DUICBInfoAbortError) : nullptr);
    // The alert is begun inside the condition: the test reaches DUIUpdateBeginAlert only when
    // there is an error to show, and its false answer, no dialog manager, sends the message to the
    // log.
    if ((cancelled == nullptr || !cancelled->boolValue()) && error != nullptr &&
        !DUIUpdateBeginAlert(NSAlert::alertWithError(error), nullptr, nullptr, nullptr)) {
        Warning("%s\n", error->localizedDescription().c_str());
    }
    changeWindowToState(StateIdle);
    close();
}

// Hands the relaunch to a script that is given this process's id and the bundle path, then quits
// so that the script's wait can end. If the script cannot be started, the user is asked to restart
// by hand.
void DUIUpdateWindowController::onUpdateDone(NSMutableDictionary *)
{
    NSBundle *bundle = NSBundle::mainBundle();
    NSString *bundlePath = bundle->bundlePath();
    const std::string path = bundlePath != nullptr ? bundlePath->UTF8String() : "";
    Log("%s: Installation complete, waiting for pid %d to finish before relaunching %s\n",
        "-[DUIUpdateWindowController(Private) onUpdateDone:]", (int)getpid(), path.c_str());
    // The launch reports failure by throwing. terminate stays outside the try block, so it is
    // reached directly only after a successful launch.
    try {
        NSTask::launchedTaskWithLaunchPath(
            bundle->pathForResource(NSString::stringWithUTF8String("relaunch"),
                                    NSString::stringWithUTF8String("sh")),
            {std::to_string(getpid()), path});
    } catch (const NSException &e) {
        Warning("Restart failure: %s: %s\n", e.name().c_str(), e.reason().c_str());
        NSHolder<NSAlert> alert = NSAdopt(new NSAlert);
        alert->setMessageText(
            Text("@&!*@*@(msg.dui.update.restartNeededNow)Congratulations, you're up to date! "
                 "Only one thing left - please quit and restart Halvar."));
        alert->setInformativeText("");
        alert->addButtonWithTitle(Text("@&!*@*@(button.dui.update.quit)Quit"));
        const bool shown =
            DUIUpdateBeginAlert(alert.get(), trackableProxy(),
                                Sel("onRestartNeededMessageDone:returnCode:contextInfo:"), nullptr);
        if (!shown) {
            // Nobody to tell: the application still has to end for the update to take.
            Warning("%s\n", alert->messageText().c_str());
        }
        if (!shown) {
            onRestartNeededMessageDone(nullptr, 1, nullptr);
        }
        // The application keeps running while the alert is up; its answer ends it through
        // onRestartNeededMessageDone.
        return;
    }
    NSApp->terminate(nullptr);
}

// The return code is ignored, because the alert has a single button. The alert is null when
// onUpdateDone calls this directly for want of a dialog manager, hence the check before its window
// is taken off the screen.
void DUIUpdateWindowController::onRestartNeededMessageDone(NSAlert *alert, int, void *)
{
    if (alert != nullptr && alert->window() != nullptr) {
        alert->window()->orderOut(nullptr);
    }
    NSApp->terminate(nullptr);
}

// Compares what stands before the first colon, in any letter case: "HTTPS" passes, "file" does
// not. Text without a colon has an empty scheme and is refused.
bool DUIUpdateIsWebLink(const std::string &url)
{
    const size_t colon = url.find(':');
    const std::string scheme = colon == std::string::npos ? "" : url.substr(0, colon);
    return strcasecmp(scheme.c_str(), "http") == 0 || strcasecmp(scheme.c_str(), "https") == 0;
}

// The common way out for links from the release notes and for an offer's URL. False means refused
// here or not opened by the workspace.
bool DUIUpdateOpenLink(const std::string &url)
{
    if (!DUIUpdateIsWebLink(url)) {
        // Logs the length and not the link itself.
        Log("%s: not opening a link that is not http or https (%zu bytes)\n", "DUIUpdateOpenLink",
            url.size());
        return false;
    }
    return NSWorkspace::sharedWorkspace()->openURL(url);
}

// A missing version or "e.x.p" is reported as "0.0.0", so showUpdateID can compare and print it.
// An offer of 1.2.0 then counts as a different version and gets the text without builds.
std::string DUIUpdateRunningVersion()
{
    const char *version = ProductState_GetVersion();
    if (version == nullptr || strcmp(version, "e.x.p") == 0) {
        return "0.0.0";
    }
    return version;
}
