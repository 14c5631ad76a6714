/*
 * Runs the library window: one shared controller builds the views in code, lists the virtual
 * machines and shows details of the selection beside them. updateEntries rebuilds the rows when a
 * store reports a change, while KXLibraryListLayout does the index arithmetic for selecting,
 * dragging and dropping, so both must keep the same row order. A changed selection ends in
 * updateInfoView, which puts one view controller into info_. Menu commands act on info_ or on the
 * selection, and sheets report back through the selector table in Class().
 */
#include "kxLibraryWindowController.h"

#include <sys/stat.h>

#include <algorithm>

#include "appKitApplication.h"
#include "appKitMenu.h"
#include "appKitOpenPanel.h"
#include "appKitWindow.h"
#include "duiController.h"
#include "duiDocument.h"
#include "duiDocumentController.h"
#include "duiLocalized.h"
#include "duiMKSChrome.h"
#include "kxLibrarySplitView.h"
#include "kxLibraryStatusBar.h"
#include "duiMKSWindowViewCoordinator.h"
#include "foundationKeyValue.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "kxBootCampDisk.h"
#include "kxController.h"
#include "kxLibraryEntries.h"
#include "kxLibraryEntryViewController.h"
#include "kxLibraryForeignEntries.h"
#include "kxLibraryForeignEntriesViewController.h"
#include "kxLibraryForeignEntryViewController.h"
#include "kxLibraryHomeEntryViewController.h"
#include "kxLibraryImportableEntry.h"
#include "kxLibraryMultiSelectViewController.h"
#include "kxLibraryPlaceholderEntry.h"
#include "kxNewVMWindowController.h"
#include "log.h"
#include "vmLibraryEntry.h"
#include "vmWindowAdditions.h"

using ns::String;

namespace {

using ns::Text;

// The same controller classes serve the information pane and the list's rows; these values tell
// them which view to make.
constexpr int kViewTypeInfo = 0;
constexpr int kViewTypeListItem = 1;
// Both the list's starting width and the smallest one the divider may be dragged to.
constexpr CGFloat kListMinWidth = 200;
constexpr CGFloat kStatusBarHeight = 23;
// The window's frame is looked up under this name, so a changed name would no longer find a frame
// saved under this one.
const char kFrameAutosaveName[] = "kxLibraryWindow30";

// Hands out the pointer by reference, so that instance() can fill it while isVisible() can look at
// it without creating a window.
KXLibraryWindowController *&Instance()
{
    static KXLibraryWindowController *instance = nullptr;
    return instance;
}

std::string Localized(const char *text)
{
    return Text(DUILocalizedString(text));
}

bool Exists(NSString *path)
{
    // stat follows symbolic links, so a link whose target is gone counts as missing, as does a
    // null path.
    struct stat st;
    return path != nullptr && stat(path->UTF8String().c_str(), &st) == 0;
}

}  // namespace

// Message and informative text come in already localized, while the button titles are localized
// here. The alert is returned owned, which is why callers adopt it.
NSAlert *KXLibraryClassicAlert(const std::string &message, const char *defaultButton,
                               const char *alternateButton, const char *otherButton,
                               const std::string &informative)
{
    auto *alert = new NSAlert;
    alert->setMessageText(message);
    alert->setInformativeText(informative);
    // The codes follow the older alert convention: 1 for the default button, 0 for the alternate
    // and -1 for the other. The sheets' end handlers compare against these numbers, so a change
    // here has to be made there too.
    const struct {
        const char *title;
        int code;
    } buttons[] = {
        {defaultButton != nullptr ? defaultButton : "@&!*@*@(button.ok)OK", 1},
        {alternateButton, 0},
        {otherButton, -1},
    };
    // A null alternate or other title leaves its button out, and the remaining buttons keep their
    // codes.
    for (const auto &button : buttons) {
        if (button.title != nullptr) {
            alert->setButtonTag(alert->addButtonWithTitle(Localized(button.title)), button.code);
        }
    }
    return alert;
}

// ---- List layout ----

long KXLibraryListLayout::itemCount() const
{
    // Own entries come first, then the group's row with its visible entries, a separator if
    // anything precedes it, and the home row. Three own entries and a group showing two give 3 + 1
    // + 2 = 6, so 8 items with separator and home; an empty library has just the home row.
    const long before = own + (shown ? 1 + visibleForeign() : 0);
    return before + (before > 0 ? 1 : 0) + 1;
}

std::vector<long> KXLibraryListLayout::dragIndexes(const std::vector<long> &indexes,
                                                   long start) const
{
    // Index own is the group's row, so its entries start one later. With three own entries and two
    // visible foreign ones, they take 4 and 5, and end is 6.
    const long first = own + 1, end = own + 1 + visibleForeign();
    long low = 0, high = 0;
    if (start >= 0 && start < own) {
        // A drag stays in the part of the list it started in. With those numbers, indexes 1, 2 and
        // 4 started at 1 keep 1 and 2, started at 4 keep 4, and started on the group's row at 3
        // keep nothing.
        high = own;
    } else if (shown && start >= first && start < end) {
        low = first;
        high = end;
    } else {
        return {};
    }
    std::vector<long> kept;
    for (long index : indexes) {
        if (index >= low && index < high) {
            kept.push_back(index);
        }
    }
    return kept;
}

KXLibraryIndexRange KXLibraryListLayout::dropRangeForIndexes(const std::vector<long> &indexes,
                                                             long start) const
{
    // The ranges count the places between rows, so they are one longer than the number of entries.
    // Three own entries give places 0 to 3; two foreign ones after them give 4 to 6, a range
    // starting at 4 with length 3.
    const long first = own + 1, end = own + 1 + visibleForeign();
    if (start >= 0 && start < own) {
        // One index from outside the starting part is enough to refuse the whole drop with the
        // default range.
        const bool ownOnly = std::all_of(indexes.begin(), indexes.end(),
                                         [this](long i) { return i >= 0 && i < own; });
        return ownOnly ? KXLibraryIndexRange{0, own + 1} : KXLibraryIndexRange{};
    }
    if (shown && start >= first && start < end) {
        const bool foreignOnly = std::all_of(indexes.begin(), indexes.end(),
                                             [&](long i) { return i >= first && i <= end; });
        return foreignOnly ? KXLibraryIndexRange{first, end - first + 1} : KXLibraryIndexRange{};
    }
    return {};
}

KXLibraryIndexRange KXLibraryListLayout::dropRangeForFiles(bool hasOwn, bool hasForeign) const
{
    // The whole draggable range stands for a mix of both kinds, for files of neither kind, and for
    // foreign files while the group isn't shown.
    KXLibraryIndexRange range{0, maxDragIndex()};
    if (hasOwn && !hasForeign) {
        range = {0, own + 1};
    } else if (hasForeign && !hasOwn && shown) {
        range = {own + 1, visibleForeign() + 1};
    }
    // Leaves at least one place, so that files can be dropped on an empty list.
    if (range.length == 0) {
        range.length = 1;
    }
    return range;
}

void KXLibraryListLayout::dropTargets(long row, long *ownTarget, long *foreignTarget) const
{
    // Turns one list row into a position in each store. With three own entries and two visible
    // foreign ones, row 2 gives own 2 and foreign 0, row 3 gives own 3, the end of the own
    // entries, and row 5 gives own 3 and foreign 1. A row past the end, such as 9, is cut to
    // foreign 2, and a negative one becomes own 0.
    if (row > own) {
        *foreignTarget = std::min(row - own - 1, visibleForeign());
        *ownTarget = own;
    } else {
        *ownTarget = std::max(row, 0L);
        *foreignTarget = 0;
    }
}

// ---- The window ----

KXLibraryWindowController *KXLibraryWindowController::instance()
{
    KXLibraryWindowController *&shared = Instance();
    // Built at the first request and reused after that; closing the window doesn't end the
    // controller.
    if (shared == nullptr) {
        const NSRect frame = NSMakeRect(0, 0, 800, 500);
        NSHolder<NSWindow> window = NSHolder<NSWindow>::Adopt(
            (new NSWindow)
                ->initWithContentRect(frame,
                                      NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                          NSWindowStyleMaskResizable,
                                      NSBackingStoreBuffered, false));
        window->setTitle(
            DUILocalizedFormat("@&!*@*@(msg.halvar.library.title)Virtual Machine Library")
                ->UTF8String());
        // Otherwise closing would release the window while this controller still refers to it and
        // may show it again.
        window->setReleasedWhenClosed(false);
        // Stored before the set-up below, so that a call to instance() from within it finds this
        // controller and doesn't build a second one.
        shared = new KXLibraryWindowController;
        shared->initWithWindow(window.get());
        shared->awakeFromNib();
    }
    return shared;
}

// Called by hand from instance(), not by a nib. The order matters: the views, then the controllers
// that fill them, then the observers, and the first filling of the list at the end.
void KXLibraryWindowController::awakeFromNib()
{
    NSWindow *w = window();
    w->setDelegate(this);
    NSWindowVMAppKitAdditions::setFrameOrCenterUsingName(w, kFrameAutosaveName);
    w->setExcludedFromWindowsMenu(true);

    // The list pane left of the info pane in the split view, which fills the content.
    NSView *content = w->contentView();
    const NSRect bounds = content->bounds();
    // These views belong to their superviews.
    const auto split =
        NSAdopt(static_cast<KXLibrarySplitView *>((new KXLibrarySplitView)->initWithFrame(bounds)));
    splitView_ = split.get();
    splitView_->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    content->addSubview(splitView_);
    // The list's pane is added before the information pane because the split view moves its first
    // subview when the divider is dragged.
    const auto left =
        NSAdopt((new NSView)->initWithFrame(NSMakeRect(0, 0, kListMinWidth, bounds.size.height)));
    leftSubviewPlaceholder_ = left.get();
    splitView_->addSubview(leftSubviewPlaceholder_);
    const CGFloat divider = splitView_->dividerThickness();
    // Takes what the list and the divider leave: in a content 800 wide it starts at 201 and is 599
    // wide.
    const auto right =
        NSAdopt((new NSView)
                    ->initWithFrame(NSMakeRect(kListMinWidth + divider, 0,
                                               bounds.size.width - kListMinWidth - divider,
                                               bounds.size.height)));
    rightSubviewPlaceholder_ = right.get();
    splitView_->addSubview(rightSubviewPlaceholder_);
    splitView_->setLeftView(leftSubviewPlaceholder_);
    // Set once both panes exist. From here on this controller limits the divider and shares out
    // the width when the split view is resized.
    splitView_->setDelegate(this);
    // The status bar under the list; the split view draws its divider dark beside it.
    NSRect list = leftSubviewPlaceholder_->bounds();
    auto statusBar = NSAdopt(static_cast<KXLibraryStatusBar *>(
        (new KXLibraryStatusBar)
            ->initWithFrame(NSMakeRect(0, 0, list.size.width, kStatusBarHeight))));
    // Stretches in width but keeps its height at the bottom, the space above it growing instead.
    statusBar->setAutoresizingMask(NSViewWidthSizable | NSViewMaxYMargin);
    leftSubviewPlaceholder_->addSubview(statusBar.get());
    splitView_->setStatusBarView(statusBar.get());
    // The list gets what is left above the bar: from a pane 500 high, 477 points starting at y 23.
    list.origin.y += kStatusBarHeight;
    list.size.height = std::max<CGFloat>(0, list.size.height - kStatusBarHeight);
    auto *scroll = (new NSScrollView)->initWithFrame(list);
    const auto collection =
        NSAdopt((new KXLibraryCollectionView)->initWithFrame(NSMakeRect(0, 0, kListMinWidth, 10)));
    entriesCollectionView_ = collection.get();
    entriesCollectionView_->setTarget(this);
    scroll->setDocumentView(entriesCollectionView_);
    leftSubview_ = scroll;
    leftSubview_->setFrame(list);
    leftSubview_->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    leftSubviewPlaceholder_->addSubview(leftSubview_);
    // No nib wakes the list, so it has to be done here, once it sits in its scroll view.
    entriesCollectionView_->awakeFromNib();

    homeEntry_ = NSHolder<VMLibraryEntry>::Adopt(KXLibraryPlaceholderEntry::make());
    // This one fills the information pane; the home row in the list gets a controller of its own
    // in updateEntries.
    welcome_.reset(
        KXLibraryHomeEntryViewController::viewControllerWithEntry(homeEntry_.get(), kViewTypeInfo));
    foreignVMsEntry_ = NSHolder<VMLibraryEntry>::Adopt(KXLibraryPlaceholderEntry::make());
    foreign_.reset(
        KXLibraryForeignEntriesViewController::viewControllerWithEntry(foreignVMsEntry_.get()));
    // Opening or closing the group changes this key and so rebuilds the list through
    // observeValueForKeyPath. The destructor takes the registration back.
    foreign_->addObserver(this, "showSubviews");
    multiSelect_.reset(KXLibraryMultiSelectViewController::viewControllerWithDelegate(this));
    // Used when the selection isn't exactly one entry. Its item targets this controller, so
    // validateMenuItem decides whether it is enabled.
    contextualMenuMultipleEntries_ = NSHolder<NSMenu>::Adopt((new NSMenu)->initWithTitle(""));
    auto remove = NSAdopt((new NSMenuItem)
                              ->initWithTitle(Localized("@&!*@*@(button.delete)Delete"),
                                              sel_registerName("onDeleteVM:"), ""));
    remove->setTarget(this);
    contextualMenuMultipleEntries_->addItem(remove.get());

    // The list has no rows yet, so nothing is selected and the welcome view comes up.
    updateInfoView();

    // The selectors are found by name in the table in Class(), so a new registration needs an
    // entry there too.
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    center->addObserver(this, sel_registerName("onControllerDidCancelAppTermination:"),
                        DUIControllerDidCancelTerminateNotification, nullptr);
    // Limited to the shared list as sender; the registrations around it accept a sender of any
    // kind.
    center->addObserver(this, sel_registerName("updateEntries:"),
                        KX_LIBRARY_FOREIGN_ENTRIES_UPDATED_NOTIFICATION,
                        KXLibraryForeignEntries::sharedLibraryForeignEntries());
    center->addObserver(this, sel_registerName("updateEntries:"),
                        VM_LIBRARY_ENTRIES_UPDATED_NOTIFICATION, nullptr);
    center->addObserver(this, sel_registerName("onNewVMCreated:"), KXNewVMCreatedNotification,
                        nullptr);
    center->addObserver(this, sel_registerName("onDocumentOpened:"),
                        DUIDocumentControllerNewDocumentNotification, nullptr);

    // The rows have to exist before the active document can be selected, since a selection is made
    // by row index.
    updateEntries(nullptr);
    selectActiveDocument();
    openDocumentsInBackground();
}

// The library store opens its entries' documents, one at a time, without showing them.
void KXLibraryWindowController::openDocumentsInBackground()
{
    KXController *own = KXController::sharedController();
    // Also runs after a cancelled quit. Without a shared controller or its store there is nothing
    // to open, and the call does nothing.
    if (KXLibraryEntries *store = own != nullptr ? own->libraryEntries() : nullptr) {
        store->setShouldOpenDocuments(true);
    }
}

KXLibraryWindowController::~KXLibraryWindowController()
{
    // Goes first, so that closing the controllers below can't bring a notification back into a
    // half-destroyed object.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    // Takes the information pane's controller out, and closes it if it was made for a single
    // entry, before the shared ones go.
    setInfoViewController(nullptr);
    if (foreign_ != nullptr) {
        foreign_->removeObserver(this, "showSubviews");
        // The group's controller is among the row controllers while its row is shown, and the loop
        // below closes it then. Closing it here just in the other case keeps it from being closed
        // twice.
        if (std::find(entryControllers_.begin(), entryControllers_.end(), foreign_.get()) ==
            entryControllers_.end()) {
            foreign_->closeViewController();
        }
    }
    for (const KXLibraryEntryHolder &controller : entryControllers_) {
        controller->closeViewController();
    }
    entryControllers_.clear();
    if (multiSelect_ != nullptr) {
        multiSelect_->closeViewController();
    }
    if (welcome_ != nullptr) {
        welcome_->closeViewController();
    }
}

void KXLibraryWindowController::show()
{
    instance()->showWindow(nullptr);
}

bool KXLibraryWindowController::canImportFileAtPath(NSString *path)
{
    return path != nullptr && isForeignFile(Text(path));
}

bool KXLibraryWindowController::isVisible()
{
    // Looks at the pointer directly: instance() would build the window merely to answer that it
    // isn't visible.
    KXLibraryWindowController *shared = Instance();
    return shared != nullptr && shared->isWindowLoaded() && shared->window()->isVisible();
}

std::vector<NSHolder<VMLibraryEntry>> KXLibraryWindowController::libraryEntries() const
{
    // Asks the store anew at each call and gives back a copy that holds its entries, so a caller
    // can go through it while the store changes. Without a store the result is empty.
    KXController *own = KXController::sharedController();
    KXLibraryEntries *store = own != nullptr ? own->libraryEntries() : nullptr;
    return store != nullptr ? store->libraryEntries() : std::vector<NSHolder<VMLibraryEntry>>();
}

std::vector<NSHolder<VMLibraryEntry>> KXLibraryWindowController::foreignVMLibraryEntries() const
{
    // Includes the entries of a collapsed group, which have no rows; code that works with rows
    // bounds itself by visibleForeign().
    return foreign_ != nullptr && foreign_->libraryEntries() != nullptr
               ? foreign_->libraryEntries()->libraryEntries()
               : std::vector<NSHolder<VMLibraryEntry>>();
}

std::vector<NSHolder<VMLibraryEntry>> KXLibraryWindowController::allVMEntries() const
{
    std::vector<NSHolder<VMLibraryEntry>> all = libraryEntries();
    // Moves from the temporary copy, so the store's own holders stay untouched.
    for (NSHolder<VMLibraryEntry> &entry : foreignVMLibraryEntries()) {
        all.push_back(std::move(entry));
    }
    return all;
}

bool KXLibraryWindowController::isForeignEntry(VMLibraryEntry *entry) const
{
    // Accepts null, which updateEntries passes when a notification carries no entry.
    return entry != nullptr && foreign_ != nullptr && foreign_->libraryEntries() != nullptr &&
           foreign_->libraryEntries()->containsEntry(entry);
}

KXLibraryListLayout KXLibraryWindowController::layout() const
{
    // Worked out from the stores at each call and not kept, so an index is good just until the
    // next change of entries. Code that handles several indexes takes one layout and uses it
    // throughout.
    KXLibraryListLayout layout;
    layout.own = static_cast<long>(libraryEntries().size());
    layout.foreign = foreign_ != nullptr ? foreign_->numberOfEntries() : 0;
    // The group's row shows as soon as there is a foreign entry, even if the setting is off.
    layout.shown = showForeignVMsEntry_ || layout.foreign > 0;
    layout.expanded = foreign_ != nullptr && foreign_->showSubviews();
    return layout;
}

bool KXLibraryWindowController::isForeignFile(const std::string &path)
{
    return KXLibraryForeignEntries::sharedLibraryForeignEntries()->canAddFileAtPath(path);
}

bool KXLibraryWindowController::isOwnFile(const std::string &path)
{
    // A file without an extension matches nothing. The drop methods ask this before isForeignFile,
    // so a type known to both counts as the library's own.
    const std::string extension = KXLibraryFileExtension(path);
    NSArray *extensions =
        DUIDocumentController::sharedDocumentController()->draggableDocumentPathExtensions();
    for (CFIndex i = 0; extensions != nullptr && i < extensions->count(); i++) {
        auto *known = dynamic_cast<NSString *>(extensions->objectAtIndex(i));
        if (known != nullptr && !extension.empty() && known->UTF8String() == extension) {
            return true;
        }
    }
    return false;
}

// ---- Entries and rows ----

std::vector<KXLibraryEntryViewControllerProtocol *>
KXLibraryWindowController::entryViewControllers() const
{
    // The pointers are borrowed from the list's holders; the next updateEntries may drop the
    // controllers behind them.
    std::vector<KXLibraryEntryViewControllerProtocol *> controllers;
    for (const KXLibraryEntryHolder &controller : entryControllers_) {
        controllers.push_back(controller.get());
    }
    return controllers;
}

KXLibraryEntryViewControllerProtocol *KXLibraryWindowController::controllerForEntry(
    VMLibraryEntry *entry) const
{
    // Searches the rows' controllers, not the one in the information pane, so an entry without a
    // row, such as one in a collapsed group, gives null. isEqual lets another object for the same
    // virtual machine find its row.
    for (const KXLibraryEntryHolder &controller : entryControllers_) {
        VMLibraryEntry *other = controller->libraryEntry();
        if (other == entry || (other != nullptr && entry != nullptr && other->isEqual(entry))) {
            return controller.get();
        }
    }
    return nullptr;
}

// Rebuilds the rows from the stores but keeps the controller an entry already has, so that its
// view and state survive. Called with null for a plain rebuild, or with a notification whose new
// value may name the entry just added.
void KXLibraryWindowController::updateEntries(NSNotification *notification)
{
    // The list doesn't exist until awakeFromNib has made it.
    if (entriesCollectionView_ == nullptr) {
        return;
    }
    // A foreign entry just added shows: the group expands, and the entry is selected below.
    NSHolder<VMLibraryEntry> added;
    if (notification != nullptr) {
        auto *entry = dynamic_cast<VMLibraryEntry *>(NSDictionary::objectOfClassForKey<NSObject>(
            notification->userInfo(), NSKeyValueChangeNewKey));
        if (isForeignEntry(entry)) {
            // Held until the end, because the rebuilds in between may replace what refers to it.
            added = NSHolder<VMLibraryEntry>(entry);
            if (!foreign_->showSubviews()) {
                // Observed: rebuilds the list at once, and again below.
                foreign_->setShowSubviews(true);
            }
        }
    }
    entriesCollectionView_->removeAllItems();
    std::vector<KXLibraryEntryHolder> list;
    long index = 0;
    // Puts a controller into the new list and its view into the next row. The index moves on just
    // for views that are list items, so it counts rows and not controllers.
    auto add = [&](KXLibraryEntryViewControllerProtocol *controller) {
        if (controller == nullptr) {
            return;
        }
        list.emplace_back(controller);
        if (auto *row = dynamic_cast<KXLibraryCollectionViewItem *>(controller->view())) {
            entriesCollectionView_->addItem(row, index++);
        }
    };
    // The order from here down has to match KXLibraryListLayout, which finds entries by position
    // without looking at these rows.
    for (const NSHolder<VMLibraryEntry> &entry : libraryEntries()) {
        KXLibraryEntryViewControllerProtocol *controller = controllerForEntry(entry.get());
        add(controller != nullptr ? controller
                                  : KXLibraryEntryViewController::viewControllerWithEntry(
                                        entry.get(), kViewTypeListItem));
    }
    // Read after the group may have been expanded above, so that it covers the foreign rows now
    // visible.
    const KXLibraryListLayout l = layout();
    if (l.shown) {
        add(foreign_.get());
        if (l.expanded) {
            for (const NSHolder<VMLibraryEntry> &entry : foreignVMLibraryEntries()) {
                KXLibraryEntryViewControllerProtocol *controller = controllerForEntry(entry.get());
                add(controller != nullptr ? controller : foreign_->controllerForEntry(entry.get()));
            }
        }
    }
    KXLibraryEntryViewControllerProtocol *home = controllerForEntry(homeEntry_.get());
    if (home == nullptr) {
        home = KXLibraryHomeEntryViewController::viewControllerWithEntry(homeEntry_.get(),
                                                                         kViewTypeListItem);
    }
    // The separator uses up an index. After three own entries, the group's row and two foreign
    // entries it sits at 6 and home at 7; in an empty library there is none and home is at 0.
    if (index > 0) {
        entriesCollectionView_->addSeparatorAtIndex(index++);
    }
    add(home);
    // Closes the controllers whose entries are gone, while the old list still holds them. The
    // group's controller is spared because it outlives its row and also serves the information
    // pane.
    for (const KXLibraryEntryHolder &old : entryControllers_) {
        if (old.get() != foreign_ && std::find(list.begin(), list.end(), old.get()) == list.end()) {
            old->closeViewController();
        }
    }
    entryControllers_ = std::move(list);
    entriesCollectionView_->updateDisplay();
    entriesCollectionView_->setNeedsDisplay(true);
    // Waits until the rows are in place, as the entry's index refers to the new list.
    if (added) {
        selectEntry(added.get());
    }
    // The selected entries may have gone or moved, so the pane is checked against the list as it
    // is now.
    updateInfoView();
}

VMLibraryEntry *KXLibraryWindowController::entryAtIndex(long index) const
{
    // With three own entries and two visible foreign ones: 0 to 2 are own, 3 is the group's row, 4
    // and 5 are foreign, 6 is the separator and gives null, and 7 is home.
    const KXLibraryListLayout l = layout();
    const std::vector<NSHolder<VMLibraryEntry>> own = libraryEntries();
    if (index >= 0 && index < l.own) {
        return own[size_t(index)].get();
    }
    if (index == l.homeIndex()) {
        return homeEntry_.get();
    }
    if (l.shown && index == l.own) {
        return foreignVMsEntry_.get();
    }
    // Only the rows shown: a collapsed group's entries have none.
    if (l.shown && index > l.own && index <= l.own + l.visibleForeign()) {
        return foreignVMLibraryEntries()[size_t(index - l.own - 1)].get();
    }
    return nullptr;
}

long KXLibraryWindowController::indexOfEntry(VMLibraryEntry *entry) const
{
    if (entry == nullptr) {
        return KXLibraryNotFound;
    }
    // The reverse of entryAtIndex, taken from the same layout. Null, unknown entries and those in
    // a collapsed group give KXLibraryNotFound.
    const KXLibraryListLayout l = layout();
    if (entry == homeEntry_) {
        return l.homeIndex();
    }
    if (entry == foreignVMsEntry_) {
        return l.shown ? l.own : KXLibraryNotFound;
    }
    const std::vector<NSHolder<VMLibraryEntry>> own = libraryEntries();
    for (size_t i = 0; i < own.size(); i++) {
        // Equality is enough, so an entry object other than the store's still finds its row.
        if (own[i].get() == entry || own[i]->isEqual(entry)) {
            return long(i);
        }
    }
    const std::vector<NSHolder<VMLibraryEntry>> foreign = foreignVMLibraryEntries();
    // Bounded by the visible rows as well as the entries at hand, so a collapsed group finds
    // nothing. After three own entries, the second foreign one (k 1) is at 3 + 1 + 1 = 5.
    for (long k = 0; k < l.visibleForeign() && size_t(k) < foreign.size(); k++) {
        if (foreign[size_t(k)].get() == entry || foreign[size_t(k)]->isEqual(entry)) {
            return l.own + 1 + k;
        }
    }
    return KXLibraryNotFound;
}

std::vector<long> KXLibraryWindowController::filterIndexesForLibraryEntries(
    const std::vector<long> &indexes) const
{
    const KXLibraryListLayout l = layout();
    const long limit = l.shown ? l.own + l.foreign + 1 : l.own;
    std::vector<long> kept;
    for (long index : indexes) {
        if (index < limit) {
            kept.push_back(index);
        }
    }
    return kept;
}

std::vector<VMLibraryEntry *> KXLibraryWindowController::selectedEntriesWithFilter(
    bool filter, bool includeForeign) const
{
    std::vector<VMLibraryEntry *> entries;
    if (entriesCollectionView_ == nullptr) {
        return entries;
    }
    std::vector<long> indexes = entriesCollectionView_->selectedIndexes();
    if (filter) {
        indexes = filterIndexesForLibraryEntries(indexes);
    }
    const KXLibraryListLayout l = layout();
    for (long index : indexes) {
        // Without includeForeign the rows from l.own on are passed over, the home row excepted.
        if (index >= l.own && index != l.homeIndex() && !includeForeign) {
            continue;
        }
        // The separator and indexes past the end have no entry and drop out here.
        if (VMLibraryEntry *entry = entryAtIndex(index)) {
            entries.push_back(entry);
        }
    }
    return entries;
}

std::vector<VMLibraryEntry *> KXLibraryWindowController::selectedEntries() const
{
    return selectedEntriesWithFilter(false, layout().shown);
}

std::vector<VMLibraryEntry *> KXLibraryWindowController::selectedLibraryEntries() const
{
    return selectedEntriesWithFilter(true, layout().shown);
}

std::vector<VMLibraryEntry *> KXLibraryWindowController::selectedHalvarLibraryEntries() const
{
    return selectedEntriesWithFilter(true, false);
}

std::vector<NSHolder<NSDocument>> KXLibraryWindowController::selectedDocuments() const
{
    std::vector<NSHolder<NSDocument>> documents;
    for (VMLibraryEntry *entry : selectedHalvarLibraryEntries()) {
        // Entries whose document isn't open are left out; the others' documents are held for the
        // caller.
        if (entry->document() != nullptr) {
            documents.emplace_back(entry->document());
        }
    }
    return documents;
}

int KXLibraryWindowController::selectedVMCount() const
{
    int count = 0;
    for (VMLibraryEntry *entry : selectedEntries()) {
        // The home row and the group's row are placeholders and don't count: the home row selected
        // with two virtual machines gives 2.
        if (dynamic_cast<KXLibraryPlaceholderEntry *>(entry) == nullptr) {
            count++;
        }
    }
    return count;
}

void KXLibraryWindowController::selectEntry(VMLibraryEntry *entry)
{
    const long index = indexOfEntry(entry);
    // An entry without a row leaves the present selection as it is, so callers may pass on a
    // failed lookup.
    if (index != KXLibraryNotFound && entriesCollectionView_ != nullptr) {
        entriesCollectionView_->selectItemAtIndexes({index});
    }
}

void KXLibraryWindowController::selectEntriesWithDocuments(
    const std::vector<NSDocument *> &documents)
{
    KXController *own = KXController::sharedController();
    KXLibraryEntries *store = own != nullptr ? own->libraryEntries() : nullptr;
    std::vector<VMLibraryEntry *> entries;
    for (NSDocument *document : documents) {
        // Documents that belong to no entry of the library's own store are skipped, and foreign
        // entries aren't searched.
        if (VMLibraryEntry *entry =
                store != nullptr ? store->entryForDocument(document) : nullptr) {
            entries.push_back(entry);
        }
    }
    selectEntries(entries);
}

void KXLibraryWindowController::selectActiveDocument()
{
    // With no current document the selection isn't touched.
    NSDocument *current =
        DUIDocumentController::sharedDocumentController()->currentDocumentForMenu();
    if (current != nullptr) {
        selectEntriesWithDocuments({current});
    }
}

// ---- Info pane ----

void KXLibraryWindowController::updateInfoView()
{
    // The right pane doesn't exist until awakeFromNib has built it.
    if (rightSubviewPlaceholder_ == nullptr) {
        return;
    }
    const std::vector<VMLibraryEntry *> selected = selectedEntries();
    // The entry is already shown. Leaving the pane alone keeps its view and a field being edited
    // intact through the list's rebuilds.
    if (selected.size() == 1 && info_ != nullptr && info_->libraryEntry() == selected.front()) {
        return;
    }
    // Ends a field's editing while its pane is still in the window, so that typed text reaches the
    // old controller.
    window()->endEditingFor(nullptr);
    // The old pane has to go before the new one is added. The welcome, group and multiple
    // selection controllers are reused, so when old and next are the same, a later removal would
    // take out the view just put in.
    setInfoViewController(nullptr);
    KXLibraryEntryViewControllerProtocol *next = nullptr;
    NSView *pane = nullptr;
    if (selected.empty() || (selected.size() == 1 && selected.front() == homeEntry_)) {
        next = welcome_.get();
    } else if (selected.size() == 1 && selected.front() == foreignVMsEntry_) {
        next = foreign_.get();
        // The group's controller plays two parts: view() is its row in the list and infoView() its
        // pane on the right, so the default further down would show the wrong one.
        pane = foreign_->infoView();
    } else if (selected.size() == 1 && isForeignEntry(selected.front())) {
        next = foreign_->infoViewControllerForEntry(selected.front());
    } else if (selected.size() == 1) {
        // A second controller for the entry, separate from the one behind its row;
        // setInfoViewController closes it when the selection moves on.
        next =
            KXLibraryEntryViewController::viewControllerWithEntry(selected.front(), kViewTypeInfo);
    } else {
        // More than one entry is selected, whatever their kinds.
        next = multiSelect_.get();
    }
    if (pane == nullptr && next != nullptr) {
        pane = next->view();
    }
    if (pane != nullptr) {
        // Fitted to the pane first, then stretched with it by the autoresizing mask.
        pane->setFrame(rightSubviewPlaceholder_->bounds());
        pane->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
        rightSubviewPlaceholder_->addSubview(pane);
    }
    // Comes after the view is in the window, since this opens the controller.
    setInfoViewController(next);
}

void KXLibraryWindowController::setInfoViewController(
    KXLibraryEntryViewControllerProtocol *controller)
{
    if (info_) {
        // The local holder keeps the controller alive until its view is out, even if nothing else
        // refers to it.
        const KXLibraryEntryHolder old = std::move(info_);
        // Controllers that are used again just have their view removed. One made for a single
        // entry is closed for good.
        if (old == welcome_.get() || old == multiSelect_.get()) {
            if (old->view() != nullptr) {
                old->view()->removeFromSuperview();
            }
        } else if (old == foreign_.get()) {
            if (foreign_->infoView() != nullptr) {
                foreign_->infoView()->removeFromSuperview();
            }
        } else {
            old->closeViewController();
        }
    }
    if (controller != nullptr) {
        // Null leaves the pane empty and info_ unset, which the commands and geometry methods
        // allow for.
        info_ = KXLibraryEntryHolder(controller);
        info_->openViewController();
    }
}

// ---- Commands ----

void KXLibraryWindowController::onPowerOnVM(id sender)
{
    // Acts on what the information pane shows. For the welcome, group or multiple selection view
    // the cast gives null and nothing happens.
    if (auto *entry = dynamic_cast<KXLibraryEntryViewController *>(info_.get())) {
        entry->onPlay(sender);
    }
}

void KXLibraryWindowController::onShowVMSettings(id sender)
{
    if (auto *entry = dynamic_cast<KXLibraryEntryViewController *>(info_.get())) {
        entry->onShowSettings(sender);
    }
}

void KXLibraryWindowController::onImportVM(id)
{
    // Sent by selector name and not through a common class, so an information controller that has
    // onImport: can take it whatever its type.
    NSSendIfAnswered(dynamic_cast<NSObject *>(info_.get()),
                     "onImport:", {NSArgument::Object(this)});
}

bool KXLibraryWindowController::isPowerOnEnabled()
{
    return info_ != nullptr && info_->isPowerOnEnabled();
}

bool KXLibraryWindowController::isSettingsEnabled()
{
    return info_ != nullptr && info_->isSettingsEnabled();
}

bool KXLibraryWindowController::isDeleteEnabled()
{
    return canDeleteEntries(selectedLibraryEntries());
}

bool KXLibraryWindowController::canDeleteEntries(const std::vector<VMLibraryEntry *> &entries)
{
    // An empty selection can't be deleted, and a single entry that refuses, or has no row
    // controller, blocks the whole selection.
    if (entries.empty()) {
        return false;
    }
    for (VMLibraryEntry *entry : entries) {
        KXLibraryEntryViewControllerProtocol *controller = controllerForEntry(entry);
        if (controller == nullptr || !controller->isDeleteEntryEnabled()) {
            return false;
        }
    }
    return true;
}

bool KXLibraryWindowController::canImportEntries(const std::vector<VMLibraryEntry *> &entries)
{
    // Importing works on exactly one entry.
    KXLibraryEntryViewControllerProtocol *controller =
        entries.size() == 1 ? controllerForEntry(entries.front()) : nullptr;
    return controller != nullptr && controller->isImportEnabled();
}

bool KXLibraryWindowController::validateMenuItem(NSMenuItem *item)
{
    // Both delete selectors lead to onDeleteVM and so share one test. An action not named here is
    // disabled, so a new menu command for this controller needs a case of its own.
    const SEL action = item->action();
    if (action == sel_registerName("onDeleteVM:") || action == sel_registerName("delete:")) {
        return isDeleteEnabled();
    }
    if (action == sel_registerName("onImportVM:")) {
        return canImportEntries(selectedLibraryEntries());
    }
    return false;
}

void KXLibraryWindowController::onDeleteVM(id)
{
    const std::vector<VMLibraryEntry *> selected = selectedLibraryEntries();
    // Checked again because the command can also arrive without menu validation.
    if (!canDeleteEntries(selected)) {
        return;
    }
    // existing counts the selected entries whose file is still on disk, and stuck those among them
    // that can't go to the trash. Three such entries with one file gone and one stuck give
    // existing 2 and stuck 1, hence the plural title and the mixed text.
    int existing = 0, stuck = 0;
    for (VMLibraryEntry *entry : selectedHalvarLibraryEntries()) {
        if (!Exists(entry->url())) {
            continue;
        }
        existing++;
        KXLibraryEntryViewControllerProtocol *controller = controllerForEntry(entry);
        if (controller == nullptr || !controller->canMoveEntryToTrash()) {
            stuck++;
        }
    }
    // No file is left to ask about, so the entries go without a question.
    if (existing == 0) {
        deleteEntries(selected, false);
        return;
    }
    const std::string title =
        Localized(existing == 1 ? "@&!*@*@(msg.halvar.library.deleteSelectionMessageText)Remove "
                                  "Virtual Machine"
                                : "@&!*@*@(msg.halvar.library.deleteMultiSelectionMessageText)"
                                  "Remove Virtual Machines");
    NSHolder<NSAlert> alert;
    const char *cancel = "@&!*@*@(button.cancel)Cancel";
    // No file here can be trashed, so there is no such choice. The first button keeps its default
    // title and returns 1, which removes the entries and leaves the files.
    if (stuck == existing) {
        alert = NSAdopt(KXLibraryClassicAlert(
            title, nullptr, cancel, nullptr,
            Localized(stuck == 1
                          ? "@&!*@*@(msg.halvar.library.warnNotDeletableInformativeText)The "
                            "virtual machine selected refers to a file which cannot be moved to "
                            "the trash. This file must be deleted manually."
                          : "@&!*@*@(msg.halvar.library.warnMultiNotDeletableInformativeText)The "
                            "virtual machines selected refer to files which cannot be moved to "
                            "the trash. These files must be deleted manually.")));
    } else {
        const char *keep = nullptr;
        const char *text = nullptr;
        if (existing == 1) {
            keep = "@&!*@*@(button.halvar.library.removeFromLibrary)Keep File";
            text =
                "@&!*@*@(msg.halvar.library.deleteSelectionInformativeText)The virtual "
                "machine selected refers to a file on your disk. Do you wish to move it to "
                "the trash in addition to removing it from the library?";
        } else {
            keep = "@&!*@*@(button.halvar.library.removeMultiSelectionFromLibrary)Keep Files";
            text = stuck > 0
                       ? "@&!*@*@(msg.halvar.library.deleteMixedSelectionInformativeText)Some of "
                         "the selected virtual machines cannot be moved to the trash. These "
                         "files must be deleted manually.\n\nDo you wish to move the other files "
                         "to the trash in addition to removing them from the library?"
                       : "@&!*@*@(msg.halvar.library.deleteMultiSelectionInformativeText)The "
                         "virtual machines selected refer to files on your disk. Do you wish to "
                         "move them to the trash in addition to removing them from the library?";
        }
        // In button order: keeping the files returns 1, cancelling 0 and moving to the trash -1.
        alert = NSAdopt(KXLibraryClassicAlert(
            title, keep, cancel, "@&!*@*@(button.halvar.library.moveToTrash)Move to Trash",
            Localized(text)));
    }
    // The sheet's context: the selection, kept by the sheet (as the alert) until it ends.
    NSMutableArray *context = NSMutableArray::array();
    for (VMLibraryEntry *entry : selected) {
        context->addObject(entry);
    }
    // The deletion itself happens in the end handler in Class(), which gets the array back as its
    // context. The selection may have changed by then, which is why the entries travel along.
    alert->beginSheetModalForWindow(window(), this,
                                    sel_registerName("deleteSelectionAlertDidEnd:returnCode:"
                                                     "contextInfo:"),
                                    context);
}

void KXLibraryWindowController::deleteEntries(const std::vector<VMLibraryEntry *> &entries,
                                              bool moveToTrash)
{
    // Deleting takes entries out of their stores, which may let go of them, so they are held until
    // the end.
    std::vector<NSHolder<VMLibraryEntry>> kept;
    for (VMLibraryEntry *entry : entries) {
        kept.emplace_back(entry);
    }
    // Taken once before the first deletion, so that sorting own from foreign entries doesn't
    // depend on what has already gone.
    const std::vector<NSHolder<VMLibraryEntry>> own = libraryEntries();
    std::vector<VMLibraryEntry *> others;
    for (const NSHolder<VMLibraryEntry> &entry : kept) {
        const bool isOwn = std::any_of(own.begin(), own.end(),
                                       [&](const auto &e) { return e.get() == entry.get(); });
        KXLibraryEntryViewControllerProtocol *controller = controllerForEntry(entry.get());
        // Foreign entries are gathered and handed over together after the loop.
        if (!isOwn) {
            others.push_back(entry.get());
            continue;
        }
        if (controller == nullptr) {
            Log("KXLibraryWindowController: no controller deletes the entry\n");
            continue;
        }
        // Held: the controller leaves the list when its entry does.
        NSHolder<NSObject> hold(dynamic_cast<NSObject *>(controller));
        // Decided per entry: in a mixed selection the files that can be moved go to the trash, and
        // the others just leave the library.
        controller->deleteEntry(moveToTrash && controller->canMoveEntryToTrash());
    }
    if (!others.empty() && foreign_ != nullptr) {
        foreign_->deleteEntries(others, moveToTrash);
    }
}

void KXLibraryWindowController::onChooseImport(id)
{
    KXLibraryForeignEntries *list = KXLibraryForeignEntries::sharedLibraryForeignEntries();
    NSOpenPanel *panel = NSOpenPanel::openPanel();
    // The foreign list supplies the message, the starting folder and the accepted types; the
    // result arrives in openSourceFileDidEnd.
    panel->setMessage(KXLibraryForeignEntries::defaultFileOpenMessage());
    panel->beginSheetForDirectory(
        list->defaultDirectory(), std::string(), list->supportedTypes(), window(), this,
        sel_registerName("openSourceFileDidEnd:returnCode:contextInfo:"), nullptr);
}

void KXLibraryWindowController::openSourceFileDidEnd(NSOpenPanel *panel, int returnCode)
{
    // The panel chooses one file.
    const std::string chosen = panel->filename();
    panel->orderOut(nullptr);
    if (returnCode == NSOKButton && !chosen.empty() && foreign_ != nullptr &&
        foreign_->libraryEntries() != nullptr) {
        // A collapsed group has no rows for its entries, so it is opened before the new ones are
        // selected.
        foreign_->setShowSubviews(true);
        const std::vector<VMLibraryEntry *> added =
            foreign_->libraryEntries()->addEntriesFromURLs({String(chosen)}, -1);
        // The rows are rebuilt first, because selectEntry needs the new entries' places in the
        // list.
        updateEntries(nullptr);
        for (VMLibraryEntry *entry : added) {
            selectEntry(entry);
        }
    }
}

void KXLibraryWindowController::importFileAtPath(NSString *path)
{
    if (path != nullptr && foreign_ != nullptr) {
        foreign_->addFileAtPath(Text(path));
    }
}

void KXLibraryWindowController::observeValueForKeyPath(const std::string &keyPath, id)
{
    // The one key this controller observes, on the foreign group's controller.
    if (keyPath == "showSubviews") {
        updateEntries(nullptr);
    }
}

// ---- Boot Camp ----

bool KXLibraryWindowController::handleOpenBootCampEntries()
{
    // Opens the first Boot Camp entry among the library's own and tells whether there was one.
    for (const NSHolder<VMLibraryEntry> &entry : libraryEntries()) {
        if (entry->isBootCampEntry()) {
            openBootCampEntry(entry.get());
            return true;
        }
    }
    return false;
}

void KXLibraryWindowController::openBootCampEntry(VMLibraryEntry *entry)
{
    // The entry is selected even if no controller is found to open it.
    selectEntry(entry);
    auto *controller = dynamic_cast<KXLibraryEntryViewController *>(controllerForEntry(entry));
    if (controller == nullptr) {
        return;
    }
    // Where powering on is the action at hand the machine is started; in other states its window
    // is brought up instead.
    if (controller->currentPowerAction() == KXLibraryPowerActionPowerOn) {
        controller->onPlay(this);
    } else {
        controller->onShowWindow(this);
    }
}

void KXLibraryWindowController::onFindBootCampPartitions(id)
{
    // An existing Boot Camp entry is opened at once, and no observer is added then. The flag keeps
    // repeated commands from registering twice.
    if (!handleOpenBootCampEntries() && !KXBootCampDisk::isBootCampCheckPending() &&
        !observingBootCampDone_) {
        observingBootCampDone_ = true;
        // Registered before the check starts, so that a check that finishes quickly is still
        // heard.
        NSNotificationCenter::defaultCenter()->addObserver(
            this, sel_registerName("onBootCampDiskDone:"), KXBootCampDiskAllDisksDoneNotification,
            nullptr);
    }
    KXBootCampDisk::checkDisksForBootCampWithListReset(true);
}

void KXLibraryWindowController::onBootCampDiskDone(NSNotification *)
{
    // Good for one search: removed by name, which leaves the other registrations in place, and the
    // cleared flag lets the next command register again.
    NSNotificationCenter::defaultCenter()->removeObserver(this,
                                                          KXBootCampDiskAllDisksDoneNotification);
    observingBootCampDone_ = false;
    // The finished check may have added an entry, so the search is repeated.
    handleOpenBootCampEntries();
}

// ---- Notifications ----

void KXLibraryWindowController::onNewVMCreated(NSNotification *notification)
{
    // A missing path, or a value that isn't a string, leaves the selection alone.
    auto *path =
        NSDictionary::objectOfClassForKey<NSString>(notification->userInfo(), KXNewVMCreatedPath);
    KXController *own = KXController::sharedController();
    KXLibraryEntries *store = own != nullptr ? own->libraryEntries() : nullptr;
    if (path != nullptr && store != nullptr) {
        selectEntry(store->entryForURL(path));
    }
}

void KXLibraryWindowController::onDocumentOpened(NSNotification *notification)
{
    NSDictionary *info = notification->userInfo();
    auto *display = NSDictionary::objectOfClassForKey<NSNumber>(
        info, DUIDocumentControllerNewDocumentDoDisplayKey);
    auto *url =
        NSDictionary::objectOfClassForKey<NSString>(info, DUIDocumentControllerNewDocumentURLKey);
    KXController *own = KXController::sharedController();
    KXLibraryEntries *store = own != nullptr ? own->libraryEntries() : nullptr;
    // Documents opened without being displayed, or without a display flag, don't move the user's
    // selection.
    if (display != nullptr && display->boolValue() && url != nullptr && store != nullptr) {
        selectEntry(store->entryForURL(url));
    }
}

void KXLibraryWindowController::onControllerDidCancelAppTermination(NSNotification *)
{
    // The application goes on running after all, so the opening of documents is asked for again.
    openDocumentsInBackground();
}

// ---- Quitting while importing ----

bool KXLibraryWindowController::isImporting() const
{
    // Looks through foreign entries too, even those in a collapsed group.
    for (const NSHolder<VMLibraryEntry> &entry : allVMEntries()) {
        auto *importable = dynamic_cast<KXLibraryImportableEntry *>(entry.get());
        if (importable != nullptr && importable->isImporting()) {
            return true;
        }
    }
    return false;
}

int KXLibraryWindowController::controllerShouldTerminate()
{
    if (!isImporting()) {
        // Quitting is free when nothing is being imported.
        return NSTerminateNow;
    }
    // The question is already on the window. A second attempt to quit is turned down without
    // another sheet.
    if (quitPendingAlert_ != nullptr) {
        return NSTerminateCancel;
    }
    quitPendingAlert_ = NSAdopt(KXLibraryClassicAlert(
        Localized("@&!*@*@(msg.halvar.import.terminate.in_progress)Import in progress"),
        "@&!*@*@(button.halvar.import.terminate.finish_import)Continue importing",
        "@&!*@*@(button.halvar.import.terminate.quit)Quit", nullptr,
        Localized("@&!*@*@(msg.halvar.import.terminate.message)The virtual machine is still being "
                  "imported. Do you want to continue importing or quit now? If you quit, the new "
                  "virtual machine will not be created.")));
    // The answer comes later through the sheet, so this attempt to quit is cancelled in the
    // meantime.
    quitPendingAlert_->beginSheetModalForWindow(
        window(), this, sel_registerName("applicationTerminateAlertDidEnd:returnCode:contextInfo:"),
        nullptr);
    return NSTerminateCancel;
}

void KXLibraryWindowController::applicationTerminateAlertDidEnd(NSAlert *alert, int returnCode)
{
    if (alert != nullptr && alert->window() != nullptr) {
        alert->window()->orderOut(nullptr);
    }
    // Emptied so that a later attempt to quit can ask again; the local holder keeps the alert
    // until this method is done.
    const NSHolder<NSAlert> ended = std::move(quitPendingAlert_);
    // 1 is the button that continues importing; other codes count as quitting.
    if (returnCode != 1) {
        bool told = false;
        for (const NSHolder<VMLibraryEntry> &entry : allVMEntries()) {
            auto *importable = dynamic_cast<KXLibraryImportableEntry *>(entry.get());
            // Entries that aren't importing, or have no converter yet, have nobody to tell.
            if (importable == nullptr || !importable->isImporting() ||
                importable->converter() == nullptr) {
                continue;
            }
            NSArgument delegate;
            // Three steps, each needing the one before: the converter answers "delegate", the
            // delegate isn't null, and it takes applicationWillTerminate. told is set if this
            // works for at least one import.
            if (NSSendIfAnswered(importable->converter(), "delegate", {}, &delegate) &&
                delegate.object != nullptr &&
                NSSendIfAnswered(delegate.object, "applicationWillTerminate", {})) {
                told = true;
            }
        }
        if (told) {
            closeButtonEnabled_ = false;
        }
    }
}

bool KXLibraryWindowController::windowShouldClose(id)
{
    // The window stays open while an import runs.
    return !isImporting();
}

void KXLibraryWindowController::onWindowClose(id sender)
{
    if (windowShouldClose(sender)) {
        window()->close();
    } else {
        // The refused close also turns the close button off.
        closeButtonEnabled_ = false;
    }
}

// ---- Geometry ----

NSSize KXLibraryWindowController::windowWillResizeToSize(NSWindow *w, NSSize size)
{
    // Holds the window at its present size while the screenshot still has a redraw pending: a
    // window of 800 by 500 offered 820 by 500 stays at 800 by 500. Without a screenshot or
    // coordinator the new size passes.
    DUIMKSChrome *screenshot = info_ != nullptr ? info_->infoViewScreenshotView() : nullptr;
    DUIMKSWindowViewCoordinator *coordinator =
        screenshot != nullptr ? screenshot->mksWindowViewCoordinator() : nullptr;
    return coordinator != nullptr && coordinator->redrawPending() ? w->frame().size : size;
}

CGFloat KXLibraryWindowController::splitViewConstrainMinCoordinate(NSSplitView *, CGFloat, long)
{
    return kListMinWidth;
}

CGFloat KXLibraryWindowController::splitViewConstrainMaxCoordinate(NSSplitView *, CGFloat, long)
{
    // Leaves the information pane its minimum width: in a window 800 wide with a minimum of 500,
    // the divider stops at 300. With an empty pane the whole width is open.
    return window()->frame().size.width - (info_ != nullptr ? info_->minWidth() : 0);
}

bool KXLibraryWindowController::splitViewResizeSubviewsWithOldSize(NSSplitView *, NSSize)
{
    // Panes that don't exist yet can't be laid out, so the answer is no.
    if (splitView_ == nullptr || leftSubviewPlaceholder_ == nullptr ||
        rightSubviewPlaceholder_ == nullptr) {
        return false;
    }
    const NSRect split = splitView_->bounds();
    const CGFloat divider = splitView_->dividerThickness();
    // The list keeps its width and the information pane takes the change.
    CGFloat left = leftSubviewPlaceholder_->frame().size.width;
    CGFloat right = split.size.width - left - divider;
    const CGFloat minimum = info_ != nullptr ? info_->minWidth() : 0;
    // When the pane would get too narrow, the list gives way. A split 700 wide with a list of 250
    // leaves 449; with a minimum of 500 the pane gets 500 and the list 199, so the pane's minimum
    // comes before the list's.
    if (minimum > right) {
        right = minimum;
        left = split.size.width - minimum - divider;
    }
    leftSubviewPlaceholder_->setFrame(NSMakeRect(0, 0, left, split.size.height));
    rightSubviewPlaceholder_->setFrame(NSMakeRect(left + divider, 0, right, split.size.height));
    return true;
}

// ---- The list's target ----

void KXLibraryWindowController::collectionViewOnSelectionDidChange()
{
    // The pane is chosen first, so that the multiple selection view is already in place when it is
    // refreshed.
    updateInfoView();
    if (multiSelect_ != nullptr) {
        multiSelect_->updateEverything();
    }
}

void KXLibraryWindowController::collectionViewPerformDoubleClickActionForIndex(long)
{
    // Goes by the selection and not by the index passed in, so a double click with several entries
    // selected does nothing.
    const std::vector<VMLibraryEntry *> selected = selectedEntries();
    if (selected.size() == 1) {
        if (KXLibraryEntryViewControllerProtocol *controller = controllerForEntry(selected[0])) {
            controller->onDoubleAction(this);
        }
    }
}

void KXLibraryWindowController::collectionViewPerformDelete()
{
    // The delete key has no menu validation in front of it, so the test is made here.
    if (canDeleteEntries(selectedLibraryEntries())) {
        onDeleteVM(nullptr);
    }
}

NSMenu *KXLibraryWindowController::collectionViewContextMenu()
{
    const std::vector<VMLibraryEntry *> selected = selectedEntries();
    // A single entry brings its own menu, or none if it has no controller. An empty or multiple
    // selection gets the shared menu with Delete.
    if (selected.size() == 1) {
        KXLibraryEntryViewControllerProtocol *controller = controllerForEntry(selected[0]);
        return controller != nullptr ? controller->contextMenu() : nullptr;
    }
    return contextualMenuMultipleEntries_.get();
}

std::vector<long> KXLibraryWindowController::collectionViewDragIndexes(
    const std::vector<long> &indexes, long startingIndex)
{
    return layout().dragIndexes(indexes, startingIndex);
}

KXLibraryIndexRange KXLibraryWindowController::collectionViewDragTargetIndexRangeForIndexes(
    const std::vector<long> &indexes, long startingIndex)
{
    return layout().dropRangeForIndexes(indexes, startingIndex);
}

std::string KXLibraryWindowController::collectionViewFilePathForIndex(long index)
{
    // Rows outside the draggable part, and entries without an open document or file, give an empty
    // path.
    if (index < 0 || index >= layout().maxDragIndex()) {
        return std::string();
    }
    VMLibraryEntry *entry = entryAtIndex(index);
    DUIDocument *document = entry != nullptr ? entry->document() : nullptr;
    return document != nullptr && document->fileURL() != nullptr ? Text(document->fileURL())
                                                                 : std::string();
}

NSDragOperation KXLibraryWindowController::collectionViewDragOperationForFiles(
    const std::vector<std::string> &paths)
{
    // One file of a known type is enough to accept the drag; collectionViewDragFiles leaves out
    // the unknown ones.
    const bool known = std::any_of(paths.begin(), paths.end(), [](const std::string &path) {
        return isOwnFile(path) || isForeignFile(path);
    });
    return known ? NSDragOperationMove : NSDragOperationNone;
}

KXLibraryIndexRange KXLibraryWindowController::collectionViewDragTargetIndexRangeForFiles(
    const std::vector<std::string> &paths)
{
    bool hasOwn = false, hasForeign = false;
    for (const std::string &path : paths) {
        // The library's own types are tested first, as in collectionViewDragFiles, so the
        // highlighted range agrees with where the files end up.
        if (isOwnFile(path)) {
            hasOwn = true;
        } else if (isForeignFile(path)) {
            hasForeign = true;
        }
    }
    return layout().dropRangeForFiles(hasOwn, hasForeign);
}

void KXLibraryWindowController::collectionViewDragItemsAtIndexes(const std::vector<long> &indexes,
                                                                 long toIndex)
{
    // Taken once before either store moves anything, because both the targets and the indexes
    // refer to the list as it was at the drop.
    const KXLibraryListLayout l = layout();
    long ownTarget = 0, foreignTarget = 0;
    l.dropTargets(toIndex, &ownTarget, &foreignTarget);
    std::vector<int> own, foreign;
    for (long index : indexes) {
        // Splits the list's rows by store and makes the foreign ones relative: with three own
        // entries, index 5 becomes 5 - 3 - 1 = 1. The group's row, the separator and home fall
        // through.
        if (index >= 0 && index < l.own) {
            own.push_back(int(index));
        } else if (index > l.own && index <= l.own + l.visibleForeign()) {
            foreign.push_back(int(index - l.own - 1));
        }
    }
    KXController *controller = KXController::sharedController();
    if (KXLibraryEntries *store = controller != nullptr ? controller->libraryEntries() : nullptr) {
        store->moveEntriesAtIndexes(own, int(ownTarget));
    }
    if (!foreign.empty() && foreign_ != nullptr && foreign_->libraryEntries() != nullptr) {
        // Expanded so that the moved entries can be seen in their new places.
        foreign_->setShowSubviews(true);
        foreign_->libraryEntries()->moveEntriesAtIndexes(foreign, int(foreignTarget));
    }
}

void KXLibraryWindowController::collectionViewDragFiles(const std::vector<std::string> &paths,
                                                        long toIndex)
{
    long ownTarget = 0, foreignTarget = 0;
    // The targets are fixed before files are added, since new own entries would shift the rows
    // below them.
    layout().dropTargets(toIndex, &ownTarget, &foreignTarget);
    std::vector<NSString *> own, foreign;
    for (const std::string &path : paths) {
        if (isOwnFile(path)) {
            own.push_back(String(path));
        } else if (isForeignFile(path)) {
            foreign.push_back(String(path));
        }
    }
    // Holds the new entries of both stores until they are selected, as adding to the second may
    // change what refers to the first.
    std::vector<NSHolder<VMLibraryEntry>> added;
    KXController *controller = KXController::sharedController();
    KXLibraryEntries *store = controller != nullptr ? controller->libraryEntries() : nullptr;
    if (store != nullptr && !own.empty()) {
        for (VMLibraryEntry *entry : store->addEntriesFromURLs(own, int(ownTarget))) {
            added.emplace_back(entry);
        }
    }
    if (!foreign.empty() && foreign_ != nullptr && foreign_->libraryEntries() != nullptr) {
        foreign_->setShowSubviews(true);
        for (VMLibraryEntry *entry :
             foreign_->libraryEntries()->addEntriesFromURLs(foreign, int(foreignTarget))) {
            added.emplace_back(entry);
        }
    }
    std::vector<VMLibraryEntry *> entries;
    for (const NSHolder<VMLibraryEntry> &entry : added) {
        entries.push_back(entry.get());
    }
    // Selected in one go, so that files of both kinds dropped together end up selected together.
    selectEntries(entries);
}

void KXLibraryWindowController::selectEntries(const std::vector<VMLibraryEntry *> &entries)
{
    std::vector<long> indexes;
    for (VMLibraryEntry *entry : entries) {
        const long index = indexOfEntry(entry);
        // Entries without a row are left out. If none has a row, the old selection stays.
        if (index != KXLibraryNotFound) {
            indexes.push_back(index);
        }
    }
    if (!indexes.empty() && entriesCollectionView_ != nullptr) {
        entriesCollectionView_->selectItemAtIndexes(indexes);
    }
}

// ---- Class ----

const NSClassInfo &KXLibraryWindowController::Class()
{
    // Ties selector names to methods, so that menus, notifications and sheets can reach them. The
    // table is built once, at the first call, and the helpers below are copied into its functions.
    auto self = [](id o) { return static_cast<KXLibraryWindowController *>(o); };
    // Wraps a method that takes a sender; a call without arguments passes null.
    auto action = [self](void (KXLibraryWindowController::*method)(id)) {
        return [self, method](id o, NSInvocation &inv) {
            (self(o)->*method)(inv.arguments().empty() ? nullptr : inv.arguments()[0].object);
            return NSArgument();
        };
    };
    // The same for a method that takes a notification, which arrives as a plain object and is
    // cast.
    auto notified = [self](void (KXLibraryWindowController::*method)(NSNotification *)) {
        return [self, method](id o, NSInvocation &inv) {
            (self(o)->*method)(inv.arguments().empty()
                                   ? nullptr
                                   : static_cast<NSNotification *>(inv.arguments()[0].object));
            return NSArgument();
        };
    };
    static const NSClassInfo info(
        "KXLibraryWindowController", &NSWindowController::Class(),
        {{"controllerShouldTerminate", "i@:",
          [=](id o, NSInvocation &) {
              return NSArgument::Integer(self(o)->controllerShouldTerminate());
          }},
         {"onChooseImport:", "v@:@", action(&KXLibraryWindowController::onChooseImport)},
         {"onDeleteVM:", "v@:@", action(&KXLibraryWindowController::onDeleteVM)},
         {"delete:", "v@:@", action(&KXLibraryWindowController::onDeleteVM)},
         {"onImportVM:", "v@:@", action(&KXLibraryWindowController::onImportVM)},
         {"onPowerOnVM:", "v@:@", action(&KXLibraryWindowController::onPowerOnVM)},
         {"onShowVMSettings:", "v@:@", action(&KXLibraryWindowController::onShowVMSettings)},
         {"onFindBootCampPartitions:", "v@:@",
          action(&KXLibraryWindowController::onFindBootCampPartitions)},
         {"onWindowClose:", "v@:@", action(&KXLibraryWindowController::onWindowClose)},
         {"windowShouldClose:", "c@:@",
          [=](id o, NSInvocation &inv) {
              return NSArgument::Integer(self(o)->windowShouldClose(
                  inv.arguments().empty() ? nullptr : inv.arguments()[0].object));
          }},
         {"validateMenuItem:", "c@:@",
          [=](id o, NSInvocation &inv) {
              // Unlike the wrappers above this reads the first argument unchecked, so the caller
              // has to pass a menu item.
              return NSArgument::Integer(
                  self(o)->validateMenuItem(static_cast<NSMenuItem *>(inv.arguments()[0].object)));
          }},
         {"updateEntries:", "v@:@", notified(&KXLibraryWindowController::updateEntries)},
         {"onBootCampDiskDone:", "v@:@", notified(&KXLibraryWindowController::onBootCampDiskDone)},
         {"onNewVMCreated:", "v@:@", notified(&KXLibraryWindowController::onNewVMCreated)},
         {"onDocumentOpened:", "v@:@", notified(&KXLibraryWindowController::onDocumentOpened)},
         {"onControllerDidCancelAppTermination:", "v@:@",
          notified(&KXLibraryWindowController::onControllerDidCancelAppTermination)},
         {"deleteSelectionAlertDidEnd:returnCode:contextInfo:", "v@:@i@",
          [=](id o, NSInvocation &inv) {
              // The arguments are the alert, the code of the button pressed and the context array
              // that onDeleteVM built.
              const auto &args = inv.arguments();
              auto *alert = static_cast<NSAlert *>(args[0].object);
              const int code = int(args[1].integer);
              auto *context = static_cast<NSMutableArray *>(args[2].object);
              // The sheet is taken off the window before the deletion starts.
              if (alert->window() != nullptr) {
                  alert->window()->orderOut(nullptr);
              }
              std::vector<VMLibraryEntry *> entries;
              for (CFIndex i = 0; context != nullptr && i < context->count(); i++) {
                  entries.push_back(static_cast<VMLibraryEntry *>(context->objectAtIndex(i)));
              }
              // 1 removes the entries and keeps their files, -1 also moves files to the trash, and
              // 0 is a cancel that does nothing. Another code is logged and deletes nothing.
              if (code == 1 || code == -1) {
                  self(o)->deleteEntries(entries, code == -1);
              } else if (code != 0) {
                  Log("KXLibraryWindowController: the delete sheet ended with %d\n", code);
              }
              return NSArgument();
          }},
         {"openSourceFileDidEnd:returnCode:contextInfo:", "v@:@i@",
          [=](id o, NSInvocation &inv) {
              // The context is left unread, as onChooseImport passes none.
              const auto &args = inv.arguments();
              self(o)->openSourceFileDidEnd(static_cast<NSOpenPanel *>(args[0].object),
                                            int(args[1].integer));
              return NSArgument();
          }},
         {"applicationTerminateAlertDidEnd:returnCode:contextInfo:", "v@:@i@",
          [=](id o, NSInvocation &inv) {
              // Here too the context was null; the alert and its code are enough.
              const auto &args = inv.arguments();
              self(o)->applicationTerminateAlertDidEnd(static_cast<NSAlert *>(args[0].object),
                                                       int(args[1].integer));
              return NSArgument();
          }}});
    return info;
}
