/*
 * Runs the window that lists a virtual machine's snapshots beside a detail pane for the current
 * selection. The list comes from the document's snapshot controller and is drawn by a grid or a
 * table view, both driven through one view interface. The selection is recorded as an array of
 * UIDs rather than indexes, so it can be reapplied after the list changes; the context menu and
 * detail pane are rebuilt from that record. User actions are checked against the snapshot tree and
 * then passed to the snapshot controller by UID. Views exist only once windowDidLoad has run, so
 * state set earlier is stored and applied there. Closing the window hands the dialog manager back
 * and clears the proxy content that refers to this controller.
 */
#include "kxVMSnapshotWindowController.h"

#include <algorithm>

#include "appKitMenu.h"
#include "appKitNib.h"
#include "appKitToolbar.h"
#include "appKitWindow.h"
#include "duiAction.h"
#include "duiController.h"
#include "duiDlgMgr.h"
#include "duiDocumentActionController.h"
#include "duiDocumentController.h"
#include "duiLocalized.h"
#include "duiSnapshotTree.h"
#include "duiVM.h"
#include "duiVMScreenshot.h"
#include "foundationDate.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationUserDefaults.h"
#include "kxVMScreenshotView.h"
#include "kxVMSnapshotController.h"
#include "kxVMSnapshotGridView.h"
#include "kxVMSnapshotTableView.h"
#include "log.h"
#include "vm_assert.h"
#include "vmColoredBackgroundView.h"
#include "vmContextualActionButton.h"
#include "vmFoundationAdditions.h"
#include "vmImageAdditions.h"
#include "vmSegmentedControl.h"
#include "kxVMSnapshotSettingsWindowController.h"

using ns::String;

// Holds "list" or "grid". windowWillClose writes it and windowDidLoad reads it, so a style change
// reaches the defaults only when the window closes.
const char KXVMSnapshotViewStyleKey[] = "snapshots-view-style";
// Stores the opposite of onlyShowUserSnapshots: true here means automatic snapshots are listed
// too.
const char KXVMSnapshotShowAllKey[] = "ShowAllSnapshots";
// Posted with a null object and observed with a null object, so the change reaches each loaded
// snapshot window, whichever document it belongs to.
const char KXVMSnapshotShowAllChangedNotification[] = "ShowAllSnapshotsChangedNotification";

namespace {

const NSRect kWindowFrame = {{0, 0}, {700, 520}};
const CGFloat kDetailWidth = 220;
const CGFloat kButtonBarHeight = 24;
// Key paths observed on the document. observeDocument adds and removes them as a pair, and
// observeValueForKeyPath tells them apart by these same strings.
const char kPowerStatePath[] = "vm.powerState";
const char kActionPath[] = "vm.action";

using ns::Sel;

// The cast is unchecked: the array must hold only DUISnapshotUID objects, and the index must be
// within its count.
DUISnapshotUID *UIDAt(NSArray *uids, CFIndex i)
{
    return static_cast<DUISnapshotUID *>(uids->objectAtIndex(i));
}

// Compares by isEqual and by position, with null counting as empty. The same UIDs in another order
// are different: {4, 7} does not match {7, 4}, while null matches an empty array.
bool SameUIDs(NSArray *a, NSArray *b)
{
    const CFIndex n = a != nullptr ? a->count() : 0;
    if (n != (b != nullptr ? b->count() : 0)) {
        return false;
    }
    for (CFIndex i = 0; i < n; i++) {
        if (!UIDAt(a, i)->isEqual(UIDAt(b, i))) {
            return false;
        }
    }
    return true;
}

// Makes a new array that shares the UID objects, so later additions to or removals from the source
// do not alter a recorded selection. Null gives an empty array, never null.
NSMutableArray *CopyUIDs(NSArray *uids)
{
    NSMutableArray *copy = NSMutableArray::array();
    for (CFIndex i = 0; uids != nullptr && i < uids->count(); i++) {
        copy->addObject(uids->objectAtIndex(i));
    }
    return copy;
}

// One row per custom toolbar item. identifier and label are required; a null toolTip, image or
// action is skipped when the item is made.
struct ToolbarItemEntry {
    const char *identifier;
    const char *label;
    const char *toolTip;
    const char *image;
    const char *action;
    // When false, the item's target stays null and the action travels the responder chain, which
    // lets an object other than this controller handle it. Has no effect on rows without an
    // action.
    bool targetsController;
};

// The row order is also the order in which toolbarAllowedItemIdentifiers offers the items. An
// identifier used in the default layout must have a row here or be one of the system items added
// there.
const ToolbarItemEntry kToolbarItems[] = {
    {"toolbar-snapshots", "@&!*@*@(button.dui.toolbar.snapshots.snapshots)Snapshots",
     "@&!*@*@(msg.dui.toolbar.snapshots.snapshotsTooltip)Manage your snapshots.",
     "toolbar-snapshots-window", "showSnapshots:", true},
    {"toolbar-rollback", "@&!*@*@(button.dui.toolbar.snapshots.rollback)Rollback",
     "@&!*@*@(msg.dui.toolbar.snapshots.rollbackTooltip)Roll this virtual machine back to a "
     "previous snapshot.",
     "toolbar-snapshots-rollback", "showRollback:", true},
    {"toolbar-snapshot-create", "@&!*@*@(button.dui.toolbar.snapshots.takeSnapshot)Take Snapshot",
     "@&!*@*@(msg.dui.toolbar.snapshots.takeSnapshotTooltip)Save the exact state of your "
     "virtual machine, so you can restore it later.",
     "toolbar-snapshot-create", "takeSnapshot:", false},
    {"toolbar-view", "@&!*@*@(button.dui.toolbar.snapshots.view)View", nullptr, nullptr, nullptr,
     false},
    {"toolbar-action-menu", "@&!*@*@(button.dui.toolbar.snapshots.action)Action", nullptr, nullptr,
     nullptr, false},
    {"toolbar-snapwarden-settings",
     "@&!*@*@(button.dui.toolbar.snapshots.snapWardenSettings)SnapWarden Settings", nullptr,
     "toolbar-snapwarden-settings", "showSnapwardenSettings:", false},
};

// The default order, with the system's separator, space and flexible space items.
const char *const kDefaultToolbarItems[] = {
    "toolbar-snapshot-create", NSToolbarSeparatorItemIdentifier,     "toolbar-snapshots",
    "toolbar-rollback",        NSToolbarSpaceItemIdentifier,         "toolbar-view",
    "toolbar-action-menu",     NSToolbarFlexibleSpaceItemIdentifier, "toolbar-snapwarden-settings",
};

void RegisterWindow()
{
    // The flag makes repeated calls harmless: controllerForDocument calls this each time, but the
    // builder is registered only on the first call.
    static bool registered = false;
    if (!registered) {
        registered = true;
        // The window is built in code under a nib name, with an empty content view that buildViews
        // fills once the window has loaded.
        NSNibRegisterWindowBuilder("kxVMSnapshotWindow", [] {
            return (new NSWindow)
                ->initWithContentRect(kWindowFrame,
                                      NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                          NSWindowStyleMaskResizable,
                                      NSBackingStoreBuffered, true);
        });
    }
}

}  // namespace

KXVMSnapshotWindowController::KXVMSnapshotWindowController() = default;

// Maps selector names to methods. Toolbar items, menu items and notifications reach this class by
// name, so a method used with Sel() as an action or observer on this controller needs an entry
// whose string matches exactly, colon included.
const NSClassInfo &KXVMSnapshotWindowController::Class()
{
    using C = KXVMSnapshotWindowController;
    // Wraps a method taking one object: the first invocation argument is passed on unchecked, so
    // the methods themselves test its type where they use it.
    auto takesObject = [](void (C::*method)(id)) {
        return [=](id o, NSInvocation &inv) {
            (static_cast<C *>(o)->*method)(inv.arguments()[0].object);
            return NSArgument();
        };
    };
    // As above for methods taking an array; the dynamic_cast turns an argument of another type
    // into null.
    auto takesArray = [](void (C::*method)(NSArray *)) {
        return [=](id o, NSInvocation &inv) {
            (static_cast<C *>(o)->*method)(dynamic_cast<NSArray *>(inv.arguments()[0].object));
            return NSArgument();
        };
    };
    static const NSClassInfo info(
        "KXVMSnapshotWindowController", &DUIDocumentWindowController::Class(),
        {
            {"showSnapshots:", "v@:@", takesObject(&C::showSnapshots)},
            {"showRollback:", "v@:@", takesObject(&C::showRollback)},
            {"changeView:", "v@:@", takesObject(&C::changeView)},
            {"restoreSelectedSnapshot:", "v@:@", takesObject(&C::restoreSelectedSnapshot)},
            {"deleteSelectedSnapshot:", "v@:@", takesObject(&C::deleteSelectedSnapshot)},
            {"keepSelectedSnapshot:", "v@:@", takesObject(&C::keepSelectedSnapshot)},
            {"showSnapwardenSettings:", "v@:@", takesObject(&C::showSnapwardenSettings)},
            {"validateUserInterfaceItem:", "c@:@",
             [](id o, NSInvocation &inv) {
                 // Unlike the others, this entry returns a value, hence "c" rather than "v" at the
                 // start of its type string.
                 return NSArgument::Integer(
                     static_cast<C *>(o)->validateUserInterfaceItem(inv.arguments()[0].object));
             }},
            {"onSnapshotScreenshotLoaded:", "v@:@", takesObject(&C::onSnapshotScreenshotLoaded)},
            {"onLiveScreenshotsDone:", "v@:@", takesArray(&C::onLiveScreenshotsDone)},
            {"onSuspendScreenshotsDone:", "v@:@", takesArray(&C::onSuspendScreenshotsDone)},
            {"onCacheDidUpdate:", "v@:@", takesObject(&C::onCacheDidUpdate)},
            {"onNewSnapshot:", "v@:@", takesObject(&C::onNewSnapshot)},
            {"onShowAllChanged:", "v@:@", takesObject(&C::onShowAllChanged)},
            {"onWindowDidBecomeKey:", "v@:@", takesObject(&C::onWindowDidBecomeKey)},
            {"windowWillClose:", "v@:@", takesObject(&C::windowWillClose)},
        });
    return info;
}
NS_REGISTER_CLASS(KXVMSnapshotWindowController);

KXVMSnapshotWindowController *KXVMSnapshotWindowController::controllerForDocument(
    DUIDocument *document)
{
    // The builder has to be registered before an instance can load its window.
    RegisterWindow();
    return instanceForDocument<KXVMSnapshotWindowController>(document);
}

KXVMSnapshotWindowController *KXVMSnapshotWindowController::showSnapshotsForDocument(
    DUIDocument *document)
{
    KXVMSnapshotWindowController *controller = controllerForDocument(document);
    // Set before showing. If the window is not loaded yet, the style is only stored and
    // windowDidLoad applies it; if it is already loaded, the list and toolbar switch at once.
    controller->setShowStyle(KXVMSnapshotShowStyleSnapshots);
    controller->showWindow(nullptr);
    return controller;
}

KXVMSnapshotWindowController *KXVMSnapshotWindowController::showRollbackForDocument(
    DUIDocument *document)
{
    KXVMSnapshotWindowController *controller = controllerForDocument(document);
    controller->setShowStyle(KXVMSnapshotShowStyleRollback);
    controller->showWindow(nullptr);
    return controller;
}

KXVMSnapshotWindowController *KXVMSnapshotWindowController::init()
{
    DUIDocumentWindowController::init();
    showStyle_ = KXVMSnapshotShowStyleSnapshots;
    // Must differ from both view style constants: setViewStyle returns early on an unchanged
    // style, so the first call from windowDidLoad would otherwise create no view.
    viewStyle_ = 0;
    blankCell_ = NSHolder<KXVMScreenshotCell>::Adopt(new KXVMScreenshotCell);
    blankCell_->initImageCell(nullptr);
    blankCell_->setVMScreenshots(nullptr, 2);
    multipleSelectionCell_ = NSHolder<VMImageCell>::Adopt(new VMImageCell);
    multipleSelectionCell_->initImageCell(nullptr);
    // If the image is not found, the cell simply stays without images.
    if (NSImage *image = NSImage::imageNamed("snapshot_multiple_selection")) {
        multipleSelectionCell_->setImages({image});
    }
    // From here on selectedUIDs_ is never null, which lets the other methods call count() on it
    // without a check.
    selectedUIDs_.reset(NSMutableArray::array());
    return this;
}

// Unhooks everything that could still call back into this object: the trackable proxy,
// notifications, key-value observation, the detail controller, and the view's data source and
// delegate. Each step accepts that there is nothing to undo, so a controller whose window was
// never loaded can be destroyed too.
KXVMSnapshotWindowController::~KXVMSnapshotWindowController()
{
    invalidateTrackableProxy();
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    observeDocument(observedDocument_, false);
    setDetailViewController(nullptr);
    setSnapshotView(nullptr);
}

NSString *KXVMSnapshotWindowController::windowTitleSuffix() const
{
    return DUILocalizedFormat("@&!*@*@(msg.halvar.snapshot.windowTitle)Snapshots");
}

DUITrackableProxy *KXVMSnapshotWindowController::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl);
}

void KXVMSnapshotWindowController::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl);
}

// Looks the controller up through the document's delegate on each call instead of caching it.
// Returns null when there is no document or delegate, when the delegate does not answer the
// selector, or when it returns another type, so callers must check.
KXVMSnapshotController *KXVMSnapshotWindowController::snapshotController() const
{
    DUIDocument *document = duiDocument();
    id delegate = document != nullptr ? document->delegate() : nullptr;
    if (delegate == nullptr || !delegate->respondsToSelector(Sel("snapshotController"))) {
        return nullptr;
    }
    return dynamic_cast<KXVMSnapshotController *>(
        delegate->performSelector(Sel("snapshotController")).object);
}

// The window's views, made in code: the list with its bar on the left, the detail pane on
// the right.
void KXVMSnapshotWindowController::buildViews()
{
    NSView *content = window()->contentView();
    const NSRect bounds = content->bounds();
    // The list side takes what the fixed-width pane leaves: in a 700-point-wide window, 700 - 220
    // = 480 points.
    const NSRect left = {bounds.origin, {bounds.size.width - kDetailWidth, bounds.size.height}};
    // The three views belong to their superviews.
    const auto background = NSAdopt(new VMColoredBackgroundView);
    // The member is a plain pointer. The local holder drops its reference at the end of this
    // method, so the addSubview call below is what keeps the view alive; the scroll view and
    // detail box work the same way.
    backgroundView_ = background.get();
    backgroundView_->initWithFrame(left);
    backgroundView_->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    content->addSubview(backgroundView_);
    const auto scroll = NSAdopt((new NSScrollView)->initWithFrame(backgroundView_->bounds()));
    scrollView_ = scroll.get();
    scrollView_->setHasVerticalScroller(true);
    scrollView_->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    backgroundView_->addSubview(scrollView_);
    const auto detailBox = NSAdopt(new VMColoredBackgroundView);
    snapshotDetailBox_ = detailBox.get();
    snapshotDetailBox_->initWithFrame(
        NSMakeRect(left.size.width, 0, kDetailWidth, bounds.size.height));
    // The flexible left margin keeps the pane 220 points wide at the right edge while the list
    // side absorbs changes in window width.
    snapshotDetailBox_->setAutoresizingMask(NSViewMinXMargin | NSViewHeightSizable);
    content->addSubview(snapshotDetailBox_);
    // Created but not inserted here. updateShowStyle adds it to or removes it from the background
    // view, and the holder keeps it alive while it has no superview.
    buttonBar_ = NSHolder<KXVMSnapshotButtonBar>::Adopt(new KXVMSnapshotButtonBar);
    buttonBar_->initWithFrame(NSMakeRect(0, 0, left.size.width, kButtonBarHeight));
    buttonBar_->setAutoresizingMask(NSViewWidthSizable);
    viewControl_ = NSHolder<VMSegmentedControl>::Adopt(new VMSegmentedControl);
    viewControl_->initWithFrame(NSMakeRect(0, 0, 72, 25));
    viewControl_->setSegmentCount(2);
    // The tags are the view style constants themselves, so changeView can hand selectedTag()
    // straight to setViewStyle.
    viewControl_->setTag(KXVMSnapshotViewStyleGrid, 0);
    viewControl_->setTag(KXVMSnapshotViewStyleList, 1);
    viewControl_->setTarget(this);
    viewControl_->setAction(Sel("changeView:"));
    contextButton_ = NSHolder<VMContextualActionButton>::Adopt(new VMContextualActionButton);
    contextButton_->initWithFrame(NSMakeRect(0, 0, 40, 25));
    controllerProxy_ = NSHolder<NSObjectController>::Adopt(new NSObjectController);
    // The proxy's content refers back to this controller while the controller owns the proxy. That
    // hold has to be broken explicitly, which setDocument(nullptr) and windowWillClose both do.
    controllerProxy_->setContent(this);
}

void KXVMSnapshotWindowController::windowDidLoad()
{
    DUIDocumentWindowController::windowDidLoad();
    // Comes before everything below: the colours, toolbar, list and detail pane all use views made
    // here.
    buildViews();
    setShouldAutoConnectUSBWhenKey(true);
    backgroundView_->setBackgroundColor(NSColor::whiteColor());
    snapshotDetailBox_->setBackgroundColor(NSColor::colorWithCalibratedWhite(0.949, 1));
    // Starts with the first listed snapshot selected, or nothing if the list is empty. Only the
    // record is set now; the reload inside updateShowStyle marks it in the view.
    NSMutableArray *list = snapshots();
    NSMutableArray *first = NSMutableArray::array();
    if (list != nullptr && list->count() > 0) {
        first->addObject(list->objectAtIndex(0));
    }
    selectedUIDs_.reset(first);
    viewControl_->setSegmentStyle(NSSegmentStyleTexturedRounded);
    contextButton_->setImage(NSImage::imageNamed("toolbar-action"));
    contextButton_->setToolTip(
        DUILocalizedFormat(
            "@&!*@*@(msg.halvar.snapshot.actionButton)Action: Perform tasks with the selected "
            "snapshot.")
            ->UTF8String());
    // Needs the segmented control and action button, which become the views of two toolbar items,
    // and must precede updateShowStyle, which highlights an item on the window's toolbar.
    setupToolbar();
    id stored = NSUserDefaults::standardUserDefaults()->objectForKey(KXVMSnapshotViewStyleKey);
    auto *style = dynamic_cast<NSString *>(stored);
    // A missing or non-string default falls back to the grid. This call creates the list view, and
    // until it has run reloadData does nothing.
    setViewStyle(style != nullptr && style->UTF8String() == "list" ? KXVMSnapshotViewStyleList
                                                                   : KXVMSnapshotViewStyleGrid);
    // Called explicitly because reloadData rebuilds the menu only when the selection differs from
    // the record, which need not happen on first load.
    updateContextMenu();
    updateDetailView();
    updateShowStyle();

    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    DUIDocument *document = duiDocument();
    // The document passed as the object limits these three notifications to this window's own
    // document.
    center->addObserver(this, Sel("onCacheDidUpdate:"), kxVMSnapshotControllerCacheDidUpdate,
                        document);
    center->addObserver(this, Sel("onNewSnapshot:"), kxVMSnapshotControllerNewSnapshot, document);
    center->addObserver(this, Sel("onSnapshotScreenshotLoaded:"),
                        kxVMSnapshotControllerScreenshotDidLoad, document);
    center->addObserver(this, Sel("onWindowDidBecomeKey:"), NSWindowDidBecomeKeyNotification,
                        window());
    center->addObserver(this, Sel("windowWillClose:"), NSWindowWillCloseNotification, window());
    // The null object accepts the notification from any sender, matching how
    // setOnlyShowUserSnapshots posts it.
    center->addObserver(this, Sel("onShowAllChanged:"), KXVMSnapshotShowAllChangedNotification,
                        nullptr);

    if (DUIController *app = DUIController::sharedController()) {
        dlgMgr_.reset(app->dlgMgrForWindow(window()));
    } else {
        // Before the application's controller is up: a manager of the window's own.
        dlgMgr_ = NSHolder<DUIDlgMgr>::Adopt((new DUIDlgMgr)->initWithWindow(window()));
    }
    DUIVM *vm = document != nullptr ? document->vm() : nullptr;
    // While the window is open, the tree uses this window's dialog manager. windowWillClose gives
    // the document's manager back.
    if (DUISnapshotTree *tree = vm != nullptr ? vm->snapshotTree() : nullptr) {
        tree->setDlgMgr(dlgMgr_.get());
    }
    updateCurrentStateScreenshots();
    if (detailController_ != nullptr) {
        detailController_->reloadData();
    }
}

void KXVMSnapshotWindowController::setDocument(NSDocument *document)
{
    // The old document is released from observation before the base class switches, and
    // observedDocument_ rather than duiDocument() names it, so removal always targets the object
    // that was registered with.
    observeDocument(observedDocument_, false);
    DUIDocumentWindowController::setDocument(document);
    observeDocument(dynamic_cast<DUIDocument *>(document), true);
    // Leaving its document, the window lets go of what holds the controller.
    if (document == nullptr && controllerProxy_ != nullptr) {
        controllerProxy_->setContent(nullptr);
    }
}

// observedDocument_ records where the registrations are. It becomes null on removal, so calling
// this again with observedDocument_ and false does nothing instead of removing an observer twice.
void KXVMSnapshotWindowController::observeDocument(DUIDocument *document, bool observe)
{
    if (document == nullptr) {
        return;
    }
    if (observe) {
        document->addObserver(this, kPowerStatePath);
        document->addObserver(this, kActionPath);
        observedDocument_ = document;
    } else {
        document->removeObserver(this, kPowerStatePath);
        document->removeObserver(this, kActionPath);
        observedDocument_ = nullptr;
    }
}

void KXVMSnapshotWindowController::observeValueForKeyPath(const std::string &keyPath, id object)
{
    // A change of action affects only which controls are enabled, so the detail pane is
    // revalidated and not reloaded.
    if (keyPath == kActionPath) {
        if (detailController_ != nullptr) {
            detailController_->doValidation();
        }
    } else if (keyPath == kPowerStatePath) {
        // The document is observed from setDocument on, possibly before the window loads; a power
        // change that early is dropped, since windowDidLoad refreshes the same screenshots itself.
        if (isWindowLoaded()) {
            updateCurrentStateScreenshots();
            if (detailController_ != nullptr) {
                detailController_->reloadData();
            }
        }
    } else {
        DUIDocumentWindowController::observeValueForKeyPath(keyPath, object);
    }
}

void KXVMSnapshotWindowController::showWindow(id sender)
{
    // The base call comes first because it loads the window, and scrollView_ is null until
    // buildViews has run.
    DUIDocumentWindowController::showWindow(sender);
    scrollView_->setFrame(scrollView_->frame());
    if (snapshotView_ != nullptr) {
        // Only the grid needs an explicit layout; for the table the cast gives null.
        if (auto *grid = dynamic_cast<KXVMSnapshotGridView *>(snapshotView_->view())) {
            grid->performLayout();
        }
    }
}

// Each item's palette label is its label; an item with a view keeps the view's size.
NSToolbarItem *KXVMSnapshotWindowController::toolbarItemForItemIdentifier(
    NSToolbar *, const std::string &identifier, bool)
{
    // Finds the row by identifier and builds a new item from it. An identifier outside the table,
    // including the system ones, gives null.
    for (const ToolbarItemEntry &entry : kToolbarItems) {
        if (identifier != entry.identifier) {
            continue;
        }
        auto *item = (new NSToolbarItem)->initWithItemIdentifier(identifier);
        item->setLabel(DUILocalizedString(entry.label)->UTF8String());
        item->setPaletteLabel(item->label());
        if (entry.toolTip != nullptr) {
            item->setToolTip(DUILocalizedString(entry.toolTip)->UTF8String());
        }
        if (entry.image != nullptr) {
            item->setImage(NSImage::imageNamed(entry.image));
        }
        if (entry.action != nullptr) {
            item->setAction(Sel(entry.action));
            // A null target sends takeSnapshot: and showSnapwardenSettings: along the responder
            // chain, while the two mode items go directly to this controller.
            item->setTarget(entry.targetsController ? this : nullptr);
        }
        // These two items show existing controls instead of an image. Both controls are owned by
        // this controller, so any item made for the identifier refers to the same instance.
        NSView *view = identifier == "toolbar-view"          ? (NSView *)viewControl_.get()
                       : identifier == "toolbar-action-menu" ? (NSView *)contextButton_.get()
                                                             : nullptr;
        if (view != nullptr) {
            item->setView(view);
            item->setMinSize(view->frame().size);
        }
        // Balances the new above: the caller gets an item it does not own.
        return static_cast<NSToolbarItem *>(item->autorelease());
    }
    return nullptr;
}

void KXVMSnapshotWindowController::setupToolbar()
{
    auto toolbar = NSAdopt((new NSToolbar)->initWithIdentifier("KXVMSnapshotWindowToolbar"));
    // Set before the toolbar is attached to the window, because the toolbar asks its delegate for
    // identifiers and items.
    toolbar->setDelegate(this);
    window()->setToolbar(toolbar.get());
}

std::vector<std::string> KXVMSnapshotWindowController::toolbarAllowedItemIdentifiers(NSToolbar *)
{
    std::vector<std::string> identifiers;
    for (const ToolbarItemEntry &entry : kToolbarItems) {
        identifiers.push_back(entry.identifier);
    }
    // The three system items appear in the default layout, so they must be allowed as well.
    identifiers.insert(identifiers.end(),
                       {NSToolbarSpaceItemIdentifier, NSToolbarFlexibleSpaceItemIdentifier,
                        NSToolbarSeparatorItemIdentifier});
    return identifiers;
}

std::vector<std::string> KXVMSnapshotWindowController::toolbarDefaultItemIdentifiers(NSToolbar *)
{
    return {std::begin(kDefaultToolbarItems), std::end(kDefaultToolbarItems)};
}

void KXVMSnapshotWindowController::showSnapshots(id)
{
    setShowStyle(KXVMSnapshotShowStyleSnapshots);
}

void KXVMSnapshotWindowController::showRollback(id)
{
    setShowStyle(KXVMSnapshotShowStyleRollback);
}

void KXVMSnapshotWindowController::changeView(id)
{
    // Clicking the segment already shown changes nothing, since setViewStyle ignores the current
    // style.
    setViewStyle(viewControl_->selectedTag());
}

void KXVMSnapshotWindowController::setShowStyle(int style)
{
    if (style != KXVMSnapshotShowStyleSnapshots && style != KXVMSnapshotShowStyleRollback) {
        NOT_IMPLEMENTED();
    }
    // Showing the same mode again skips the reload and leaves the layout as it is.
    if (style == showStyle_) {
        return;
    }
    showStyle_ = style;
    // Before loading there is no toolbar or scroll view to update; the stored style takes effect
    // in windowDidLoad.
    if (isWindowLoaded()) {
        updateShowStyle();
    }
}

void KXVMSnapshotWindowController::updateShowStyle()
{
    // The mode decides which list snapshots() returns, so the view is reloaded and the selection
    // matched against the new list before the layout changes.
    reloadData();
    window()->toolbar()->setSelectedItemIdentifier(
        showStyle_ == KXVMSnapshotShowStyleSnapshots ? "toolbar-snapshots" : "toolbar-rollback");
    const NSRect s = scrollView_->frame();
    const NSRect b = backgroundView_->bounds();
    // Snapshots mode puts the button bar under the list. With a background 520 points high and a
    // 24-point bar, the scroll view starts at y = 24 and is 496 high; in rollback mode it starts
    // at 0 and takes all 520.
    if (showStyle_ == KXVMSnapshotShowStyleSnapshots) {
        const CGFloat h = buttonBar_->frame().size.height;
        buttonBar_->setFrame(NSMakeRect(b.origin.x, b.origin.y, s.size.width, h));
        // The bar may already be in place, for instance after a resize, so it is added only when
        // its superview differs.
        if (buttonBar_->superview() != backgroundView_) {
            backgroundView_->addSubview(buttonBar_.get());
        }
        scrollView_->setFrame(NSMakeRect(s.origin.x, h, s.size.width, b.size.height - h));
    } else {
        buttonBar_->removeFromSuperview();
        scrollView_->setFrame(NSMakeRect(s.origin.x, b.origin.y, s.size.width, b.size.height));
    }
}

// Returns a newly created view whose reference the caller must take over, as setViewStyle does.
// The 1 by 1 frame is a placeholder that setSnapshotView replaces.
KXVMSnapshotView *KXVMSnapshotWindowController::viewForStyle(int style)
{
    const NSRect unit = {{0, 0}, {1, 1}};
    if (style == KXVMSnapshotViewStyleGrid) {
        auto *grid = new KXVMSnapshotGridView;
        grid->initWithFrame(unit);
        return grid;
    }
    if (style == KXVMSnapshotViewStyleList) {
        auto *table = new KXVMSnapshotTableView;
        table->initWithFrame(unit);
        return table;
    }
    NOT_IMPLEMENTED();
}

void KXVMSnapshotWindowController::setViewStyle(int style)
{
    if (style == viewStyle_) {
        return;
    }
    KXVMSnapshotView *view = viewForStyle(style);
    // The holder releases this reference on return. By then setSnapshotView has taken its own in
    // shownView_, so the view survives.
    const auto made = NSHolder<NSView>::Adopt(view->view());  // the new view's reference
    viewStyle_ = style;
    setSnapshotView(view);
    // Keeps the segmented control right when the style comes from the stored default rather than
    // from a click.
    viewControl_->selectSegmentWithTag(style);
}

// Detaches the present list view and installs the given one; null only detaches. The caller keeps
// its own reference, and shownView_ holds the one that keeps snapshotView_ valid.
void KXVMSnapshotWindowController::setSnapshotView(KXVMSnapshotView *view)
{
    NSWindow *win = isWindowLoaded() ? window() : nullptr;
    bool wasFirstResponder = false;
    if (snapshotView_ != nullptr) {
        // Moving the reference into a local keeps the old view alive through this block, while it
        // is compared, disconnected and removed.
        const NSHolder<NSView> old = std::move(shownView_);
        wasFirstResponder = win != nullptr && win->firstResponder() == old.get();
        // The old view may outlive this block if something else retains it, so its links to this
        // controller are cut first.
        snapshotView_->setSnapshotDataSource(nullptr);
        snapshotView_->setSnapshotDelegate(nullptr);
        if (old->superview() != nullptr) {
            old->removeFromSuperview();
        }
        snapshotView_ = nullptr;
    }
    if (view == nullptr) {
        return;
    }
    snapshotView_ = view;
    shownView_.reset(view->view());
    if (scrollView_ != nullptr) {
        NSView *document = scrollView_->documentView();
        // Takes over the frame of the document view if there is one, otherwise fills the visible
        // area.
        view->view()->setFrame(document != nullptr ? document->frame()
                                                   : scrollView_->contentView()->bounds());
        scrollView_->setDocumentView(view->view());
    }
    view->setSnapshotDataSource(this);
    view->setSnapshotDelegate(this);
    // Has to follow the data source, from which the view gets its contents.
    view->reloadData();
    // Keyboard focus was on the view just removed, so it moves to the replacement; focus elsewhere
    // in the window is left alone.
    if (wasFirstResponder) {
        win->makeFirstResponder(view->view());
    }
}

bool KXVMSnapshotWindowController::onlyShowUserSnapshots() const
{
    // boolForKey gives false for a missing key, so until the preference is set only user snapshots
    // are listed.
    return !NSUserDefaults::standardUserDefaults()->boolForKey(KXVMSnapshotShowAllKey);
}

void KXVMSnapshotWindowController::setOnlyShowUserSnapshots(bool only)
{
    NSUserDefaults::standardUserDefaults()->setBool(!only, KXVMSnapshotShowAllKey);
    // No direct reload here: this window also observes the notification and refreshes through
    // onShowAllChanged like the others.
    NSNotificationCenter::defaultCenter()->postNotificationName(
        KXVMSnapshotShowAllChangedNotification, nullptr);
}

void KXVMSnapshotWindowController::onShowAllChanged(id)
{
    // The value lives in the user defaults, not in this object, so observers of the property are
    // told by hand that it may have changed.
    willChangeValueForKey("onlyShowUserSnapshots");
    didChangeValueForKey("onlyShowUserSnapshots");
    reloadData();
}

// The one source of list contents and order: indexes exchanged with the view refer to this array.
// Rollback mode ignores the show-all preference, and a missing controller gives an empty list.
NSMutableArray *KXVMSnapshotWindowController::snapshots() const
{
    KXVMSnapshotController *controller = snapshotController();
    if (controller == nullptr) {
        return NSMutableArray::array();
    }
    if (showStyle_ == KXVMSnapshotShowStyleRollback) {
        return controller->relatedSnapshots();
    }
    return onlyShowUserSnapshots() ? controller->userSnapshots() : controller->allSnapshots();
}

DUISnapshotUID *KXVMSnapshotWindowController::snapshotUIDForIndex(long index) const
{
    NSMutableArray *list = snapshots();
    return index >= 0 && index < list->count() ? UIDAt(list, index) : nullptr;
}

// Linear search by isEqual over a freshly fetched list. Returns -1 for a null UID or one not in
// the current mode's list, so a valid snapshot can still have no index.
long KXVMSnapshotWindowController::indexOfSnapshotWithUID(DUISnapshotUID *uid) const
{
    NSMutableArray *list = snapshots();
    for (CFIndex i = 0; uid != nullptr && i < list->count(); i++) {
        if (UIDAt(list, i)->isEqual(uid)) {
            return i;
        }
    }
    return -1;
}

DUISnapshot *KXVMSnapshotWindowController::snapshotWithUID(DUISnapshotUID *uid) const
{
    KXVMSnapshotController *controller = snapshotController();
    return controller != nullptr && uid != nullptr ? controller->snapshotWithUID(uid) : nullptr;
}

// UID 0 marks the machine's present state, which is listed among the snapshots but cannot be
// restored, deleted or kept. Null is not the current state.
bool KXVMSnapshotWindowController::isCurrentState(DUISnapshotUID *uid) const
{
    return uid != nullptr && uid->uid() == 0;
}

// The recorded selection, which may briefly differ from what the view shows; selectedSnapshotUIDs
// reads the view itself.
NSArray *KXVMSnapshotWindowController::selectedUIDs() const
{
    return selectedUIDs_.get();
}

// Translates the view's selected indexes into UIDs. With a list of UIDs {0, 4, 7} and indexes 1
// and 2 selected, the result is {4, 7}.
NSArray *KXVMSnapshotWindowController::selectedSnapshotUIDs() const
{
    NSMutableArray *uids = NSMutableArray::array();
    if (snapshotView_ == nullptr) {
        return uids;
    }
    NSMutableArray *list = snapshots();
    for (long index : snapshotView_->selectedSnapshotIndexes()) {
        // The view can still hold an index from before the list became shorter; such an index is
        // skipped.
        if (index >= 0 && index < list->count()) {
            uids->addObject(list->objectAtIndex(index));
        }
    }
    return uids;
}

// Replaces the record with a copy and does nothing else: callers must refresh the context menu and
// the detail pane themselves.
void KXVMSnapshotWindowController::setSelectedUIDs(NSArray *uids)
{
    selectedUIDs_.reset(CopyUIDs(uids));
}

// Changes only the view. UIDs not in the list are dropped: asked for {4, 9} in a list {0, 4, 7},
// it selects index 1 alone. reloadData reads the selection back to notice such losses.
void KXVMSnapshotWindowController::selectSnapshotsWithUIDs(NSArray *uids)
{
    if (snapshotView_ == nullptr) {
        return;
    }
    std::vector<long> indexes;
    for (CFIndex i = 0; uids != nullptr && i < uids->count(); i++) {
        const long index = indexOfSnapshotWithUID(UIDAt(uids, i));
        if (index >= 0) {
            indexes.push_back(index);
        }
    }
    snapshotView_->setSelectedSnapshotIndexes(indexes);
}

// Null for an empty or multiple selection, and also when the snapshot controller has no snapshot
// for the one selected UID.
DUISnapshot *KXVMSnapshotWindowController::singleSelection() const
{
    return selectedUIDs_->count() == 1 ? snapshotWithUID(UIDAt(selectedUIDs_.get(), 0)) : nullptr;
}

bool KXVMSnapshotWindowController::validateUserInterfaceItem(id item)
{
    // Stays null when the item is none of the three types below, and a null action ends up
    // disabled.
    SEL action = nullptr;
    if (auto *validated = dynamic_cast<NSValidatedUserInterfaceItem *>(item)) {
        action = validated->action();
    } else if (auto *control = dynamic_cast<NSControl *>(item)) {
        action = control->action();
    } else if (auto *toolbarItem = dynamic_cast<NSToolbarItem *>(item)) {
        action = toolbarItem->action();
    }
    DUIDocument *document = duiDocument();
    DUIVM *vm = document != nullptr ? document->vm() : nullptr;
    DUISnapshotTree *tree = vm != nullptr ? vm->snapshotTree() : nullptr;
    const bool one = selectedUIDs_->count() == 1;
    // True only if the current state is the sole selection; as one of several it does not count
    // here.
    const bool current = one && isCurrentState(UIDAt(selectedUIDs_.get(), 0));
    if (action == Sel("restoreSelectedSnapshot:")) {
        return one && !current && tree != nullptr && tree->canRestoreSnapshots();
    }
    if (action == Sel("deleteSelectedSnapshot:")) {
        // A multiple selection that includes the current state is accepted, because
        // deleteSelectedSnapshot leaves that entry out.
        return !current && tree != nullptr && tree->canDeleteSnapshots();
    }
    if (action == Sel("keepSelectedSnapshot:")) {
        // Keeping applies only to an automatic snapshot and depends on the tree's permission to
        // rename.
        DUISnapshot *snapshot = singleSelection();
        return one && !current && snapshot != nullptr && snapshot->isAutosave() &&
               tree != nullptr && tree->canRenameSnapshots();
    }
    // Other actions are enabled whenever this class has an entry for them.
    return action != nullptr && respondsToSelector(action);
}

// Called by the list view, and directly by onNewSnapshot. Copies the view's selection into the
// record, and rebuilds the menu and detail pane only if it really changed.
void KXVMSnapshotWindowController::selectionDidChangeInSnapshotView(NSView *)
{
    if (ignoreSelectionChange_ || snapshotView_ == nullptr) {
        return;
    }
    // The flag stops calls made while the selection is being processed from entering this method
    // or reloadData again. It must be cleared on each path that sets it, or later selection
    // changes would be ignored.
    ignoreSelectionChange_ = true;
    NSArray *uids = selectedSnapshotUIDs();
    if (!SameUIDs(uids, selectedUIDs_.get())) {
        setSelectedUIDs(uids);
        updateContextMenu();
        updateDetailView();
    }
    ignoreSelectionChange_ = false;
}

// Reloads the view and then restores the selection by UID. If {4, 7} was recorded and 7 is gone
// from the new list, only 4 can be selected again, and the record and menu are brought down to
// {4}.
void KXVMSnapshotWindowController::reloadData()
{
    if (ignoreSelectionChange_ || snapshotView_ == nullptr) {
        return;
    }
    // A view may report selection changes while it reloads. Without the flag, a passing empty
    // selection would overwrite the record before it could be reapplied.
    ignoreSelectionChange_ = true;
    snapshotView_->reloadData();
    selectSnapshotsWithUIDs(selectedUIDs_.get());
    NSArray *actual = selectedSnapshotUIDs();
    if (!SameUIDs(actual, selectedUIDs_.get())) {
        setSelectedUIDs(actual);
        updateContextMenu();
    }
    ignoreSelectionChange_ = false;
    // Cheap when nothing changed, since updateDetailView returns early if the pane already shows
    // these UIDs.
    updateDetailView();
    pruneScreenshotCells();
}

void KXVMSnapshotWindowController::onCacheDidUpdate(id)
{
    reloadData();
}

void KXVMSnapshotWindowController::onNewSnapshot(id notification)
{
    auto *note = dynamic_cast<NSNotification *>(notification);
    auto *uid = note != nullptr ? NSDictionary::objectOfClassForKey<DUISnapshotUID>(
                                      note->userInfo(), "newSnapshotUID")
                                : nullptr;
    // A notification without a UID, or with one the snapshot controller cannot find, leaves the
    // selection as it was.
    if (uid == nullptr || snapshotWithUID(uid) == nullptr) {
        return;
    }
    NSMutableArray *only = NSMutableArray::array();
    only->addObject(uid);
    selectSnapshotsWithUIDs(only);
    // Makes the record, menu and detail pane follow even if the view does not report a selection
    // set from code. If it did report it, the comparison there finds nothing to do.
    selectionDidChangeInSnapshotView(nullptr);
}

void KXVMSnapshotWindowController::onWindowDidBecomeKey(id)
{
    if (detailController_ != nullptr) {
        detailController_->doValidation();
    }
}

// Builds a new menu for each selection. UID 0 alone offers only Take Snapshot; one saved snapshot
// offers Restore and Delete, plus Keep if it is automatic; several offer Delete alone. The items
// get no target, so their actions go along the responder chain.
void KXVMSnapshotWindowController::updateContextMenu()
{
    auto *menu = (new NSMenu)->initWithTitle("");
    auto add = [&](const char *title, const char *action) {
        auto item =
            NSAdopt((new NSMenuItem)
                        ->initWithTitle(DUILocalizedString(title)->UTF8String(), Sel(action), ""));
        menu->addItem(item.get());
    };
    const bool one = selectedUIDs_->count() == 1;
    if (one && isCurrentState(UIDAt(selectedUIDs_.get(), 0))) {
        add("@&!*@*@(button.halvar.snapshot.takeAction)Take Snapshot...", "takeSnapshot:");
    } else {
        if (one) {
            add("@&!*@*@(button.halvar.snapshot.restoreAction)Restore Snapshot...",
                "restoreSelectedSnapshot:");
        }
        add("@&!*@*@(button.halvar.snapshot.deleteAction)Delete Snapshot...",
            "deleteSelectedSnapshot:");
        DUISnapshot *snapshot = singleSelection();
        if (snapshot != nullptr && snapshot->isAutosave()) {
            add("@&!*@*@(button.halvar.snapshot.keepAction)Keep Snapshot", "keepSelectedSnapshot:");
        }
    }
    // Takes ownership of the new menu and drops the previous one; the button is switched to the
    // new menu right after.
    contextMenu_ = NSHolder<NSMenu>::Adopt(menu);
    if (contextButton_ != nullptr) {
        contextButton_->setMenu(menu);
    }
}

void KXVMSnapshotWindowController::setDetailViewController(
    KXVMSnapshotDetailViewController *controller)
{
    // The outgoing controller closes its view before its reference is dropped. Passing null just
    // closes the pane.
    if (detailController_ != nullptr) {
        detailController_->closeView();
    }
    detailController_.reset(controller);
}

void KXVMSnapshotWindowController::updateDetailView()
{
    // Does nothing before buildViews, or when the pane already shows these UIDs in this order,
    // which avoids rebuilding it on each reload.
    if (snapshotDetailBox_ == nullptr ||
        (detailController_ != nullptr &&
         SameUIDs(detailController_->selectedUIDs(), selectedUIDs_.get()))) {
        return;
    }
    setDetailViewController(nullptr);
    // The subviews are asked for again on each pass because removing one changes the list.
    while (!snapshotDetailBox_->subviews().empty()) {
        snapshotDetailBox_->subviews().back()->removeFromSuperview();
    }
    int type = KXVMSnapshotDetailEmpty;
    if (selectedUIDs_->count() > 1) {
        type = KXVMSnapshotDetailMultiple;
    } else if (selectedUIDs_->count() == 1) {
        DUISnapshot *snapshot = singleSelection();
        // The current state is tested first, as it is recognised by its UID alone. A single UID
        // without a matching snapshot falls through to the ordinary snapshot pane.
        type = isCurrentState(UIDAt(selectedUIDs_.get(), 0))   ? KXVMSnapshotDetailCurrentState
               : snapshot != nullptr && snapshot->isAutosave() ? KXVMSnapshotDetailSnapWarden
                                                               : KXVMSnapshotDetailSnapshot;
    }
    // The pane gets its own copy of the UIDs, so the comparison at the top of this method still
    // detects a later change of selection.
    auto detail = NSAdopt((new KXVMSnapshotDetailViewController)
                              ->initWithDelegate(this, type, CopyUIDs(selectedUIDs_.get())));
    setDetailViewController(detail.get());
    NSView *pane = detail->view();
    pane->setFrame(snapshotDetailBox_->bounds());
    snapshotDetailBox_->addSubview(pane);
    // Validates once the pane is in place, so its controls start in the right state.
    detail->doValidation();
}

void KXVMSnapshotWindowController::deleteSelectedSnapshot(id)
{
    DUIDocument *document = duiDocument();
    DUISnapshotTree *tree =
        document != nullptr && document->vm() != nullptr ? document->vm()->snapshotTree() : nullptr;
    KXVMSnapshotController *controller = snapshotController();
    // Checked here as well as in validateUserInterfaceItem, because the list view's delete request
    // calls this method without validation.
    if (tree == nullptr || controller == nullptr || !tree->canDeleteSnapshots()) {
        NSBeep();
        return;
    }
    NSMutableArray *uids = NSMutableArray::array();
    for (CFIndex i = 0; i < selectedUIDs_->count(); i++) {
        // The current state is left out: {0, 4, 7} deletes 4 and 7 together, {0, 4} deletes 4
        // through the single-snapshot call, and {0} deletes nothing.
        if (!isCurrentState(UIDAt(selectedUIDs_.get(), i))) {
            uids->addObject(selectedUIDs_->objectAtIndex(i));
        }
    }
    if (uids->count() == 1) {
        controller->deleteSnapshotWithUID(UIDAt(uids, 0));
    } else if (uids->count() > 1) {
        controller->deleteSnapshotsWithUIDs(uids);
    }
}

void KXVMSnapshotWindowController::restoreSelectedSnapshot(id)
{
    DUIDocument *document = duiDocument();
    DUISnapshotTree *tree =
        document != nullptr && document->vm() != nullptr ? document->vm()->snapshotTree() : nullptr;
    KXVMSnapshotController *controller = snapshotController();
    // Checked again because a double-click in the list arrives here without validation.
    if (tree == nullptr || controller == nullptr || !tree->canRestoreSnapshots()) {
        NSBeep();
        return;
    }
    // Only a single saved snapshot can be restored; any other selection is ignored without a beep.
    if (selectedUIDs_->count() == 1 && !isCurrentState(UIDAt(selectedUIDs_.get(), 0))) {
        controller->restoreSnapshotWithUID(UIDAt(selectedUIDs_.get(), 0));
    }
}

void KXVMSnapshotWindowController::keepSelectedSnapshot(id)
{
    DUISnapshot *snapshot = singleSelection();
    KXVMSnapshotController *controller = snapshotController();
    // A non-null single selection implies exactly one recorded UID, so reading index 0 below is
    // within range.
    if (controller != nullptr && snapshot != nullptr && snapshot->isAutosave()) {
        controller->keepSnapshotWithUID(UIDAt(selectedUIDs_.get(), 0));
    }
}

void KXVMSnapshotWindowController::showSnapwardenSettings(id)
{
    KXVMSnapshotSettingsWindowController::beginSheetModalForWindow(window(), duiDocument());
}

void KXVMSnapshotWindowController::selectionWasDoubleClickedInSnapshotView(NSView *)
{
    if (selectedUIDs_->count() != 1) {
        return;
    }
    if (isCurrentState(UIDAt(selectedUIDs_.get(), 0))) {
        // Sent with a null target, so the responder chain finds the same handler as for the
        // toolbar's Take Snapshot item.
        NSApplicationSendAction(Sel("takeSnapshot:"), nullptr, this);
    } else {
        restoreSelectedSnapshot(nullptr);
    }
}

void KXVMSnapshotWindowController::selectionWasDeletedInSnapshotView(NSView *)
{
    deleteSelectedSnapshot(nullptr);
}

void KXVMSnapshotWindowController::windowWillClose(id)
{
    // Writes the value that windowDidLoad reads when a snapshot window is next loaded.
    NSUserDefaults::standardUserDefaults()->setObject(
        String(viewStyle_ == KXVMSnapshotViewStyleList ? "list" : "grid"),
        KXVMSnapshotViewStyleKey);
    if (snapshotView_ != nullptr) {
        // From here the list view can no longer ask this controller for contents, even if it is
        // still drawn during closing.
        snapshotView_->setSnapshotDataSource(nullptr);
    }
    setDetailViewController(nullptr);
    if (dlgMgr_ != nullptr) {
        DUIDocument *document = duiDocument();
        DUIVM *vm = document != nullptr ? document->vm() : nullptr;
        DUISnapshotTree *tree = vm != nullptr ? vm->snapshotTree() : nullptr;
        // Restores the document's manager only if the tree still uses this window's, so one
        // installed by someone else in the meantime is kept. A non-null tree implies a non-null
        // document, which the next line relies on.
        if (tree != nullptr && tree->dlgMgr() == dlgMgr_) {
            tree->setDlgMgr(document->dlgMgr());
        }
        dlgMgr_ = nullptr;
    }
    // Ends the proxy's hold on this controller, which could otherwise keep it alive after the
    // window has closed.
    controllerProxy_->setContent(nullptr);
    // A closed window is not shown again with the document's windows.
    windowWillCloseLeavesDocument();
}
