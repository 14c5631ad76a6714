/*
 * Builds the settings pane in code, maps Objective-C selectors to C++ methods, and moves data
 * between the controls, the VM's guest application manager and the start-menu manager. The builder
 * creates the views and hands them over through setOutlets, and awakeFromNib then fills them and
 * starts observing notifications. The two tables draw from arrays of row dictionaries that are
 * refilled from the guest application list and must be followed by a table reload. Edits go to the
 * list or a manager, and the view catches up through a notification or an explicit refresh. The
 * commitPending_ flag ties these paths together: while it is set, notifications about the pinned
 * list are ignored and host-to-guest changes are refused.
 */
#include "kxVMSettingsEditorApplications.h"

#include <mutex>
#include <vector>

#include "appKitApplication.h"
#include "appKitDrag.h"
#include "appKitNib.h"
#include "appKitPasteboard.h"
#include "appKitTableView.h"
#include "appKitView.h"
#include "appKitWindow.h"
#include "duiController.h"
#include "duiDocument.h"
#include "duiGuestAppList.h"
#include "duiGuestAppMgr.h"
#include "duiHost.h"
#include "duiLocalized.h"
#include "duiVM.h"
#include "foundationMethod.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "kxController.h"
#include "kxPinnedAppsDrag.h"
#include "kxPrefsWindowController.h"
#include "kxURLHandlingPrefsPaneController.h"
#include "kxVMApplicationsRows.h"
#include "kxVMStartMenuShortcutFieldEditor.h"
#include "log.h"
#include "vmStartMenuHotKey.h"
#include "vmStartMenuManager.h"

namespace {

using C = KXVMSettingsEditorApplications;
using ns::Sel;
using ns::Text;

// The texts by guest family: Windows, Linux, any other.
struct FamilyTexts {
    // Each text is a message key in parentheses followed by English wording, so it has to pass
    // through Localized before it is shown.
    const char *hostToGuest;
    const char *guestToHost;
    const char *example;
};
// awakeFromNib picks an entry by position (0, 1 or 2), so reordering the entries means changing
// the index choice there too.
const FamilyTexts kFamilyTexts[] = {
    {"@&!*@*@(msg.halvar.setting.allowOpenHostToGuestWindows)Open your Mac files and web links "
     "using Windows applications",
     "@&!*@*@(msg.halvar.setting.allowOpenGuestToHostWindows)Open your Windows files and web "
     "links using Mac applications",
     "@&!*@*@(msg.halvar.setting.allowOpenHostToGuestExampleWindows)For example, open Word "
     "documents using Windows Office."},
    {"@&!*@*@(msg.halvar.setting.allowOpenHostToGuestLinux)Open your Mac files and web links "
     "using Linux applications",
     "@&!*@*@(msg.halvar.setting.allowOpenGuestToHostLinux)Open your Linux files and web links "
     "using Mac applications",
     "@&!*@*@(msg.halvar.setting.allowOpenHostToGuestExampleLinux)For example, open Word "
     "documents using Linux Open Office."},
    {"@&!*@*@(msg.halvar.setting.allowOpenHostToGuestOther)Open your Mac files and web links "
     "using guest applications",
     "@&!*@*@(msg.halvar.setting.allowOpenGuestToHostOther)Open your guest files and web links "
     "using Mac applications",
     "@&!*@*@(msg.halvar.setting.allowOpenHostToGuestExampleOther)For example, open Word "
     "documents using your virtual machine."},
};

std::string Localized(const char *text)
{
    return Text(DUILocalizedString(text));
}

NSTableView *Table(id object)
{
    // Yields null when the object is some other class, so the callers compare a null table rather
    // than a wrongly typed one.
    return dynamic_cast<NSTableView *>(object);
}

// A drop hook of the tables, told the table, the drag, the row and the drop operation.
template <typename R>
NSClassInfo::Method DropHook(const char *selector, const char *types,
                             R (C::*hook)(NSTableView *, NSTableViewDraggingInfo *, long, int))
{
    // The member pointer is captured by value, so one wrapper serves both hooks: validateDrop's
    // int and acceptDrop's bool are each widened to an integer argument. The types string is what
    // declares the width to the caller, Q for the first and c for the second. Index 0 is the first
    // argument after self and the selector.
    return {selector, types, [hook](id self, NSInvocation &inv) {
                return NSArgument::Integer((static_cast<C *>(self)->*hook)(
                    Table(inv.arguments()[0].object),
                    dynamic_cast<NSTableViewDraggingInfo *>(inv.arguments()[1].object),
                    (long)inv.arguments()[2].integer, (int)inv.arguments()[3].integer));
            }};
}

// A new subview of the parent with the frame, owned by the parent.
template <typename T>
T *Add(NSView *parent, NSRect frame)
{
    // The local holder owns the new view only until the function returns. The parent's reference
    // from addSubview is what keeps the returned plain pointer valid, so the pointer must not be
    // used after the view leaves its parent.
    auto child = NSAdopt(static_cast<T *>((new T)->initWithFrame(frame)));
    parent->addSubview(child.get());
    return child.get();
}

// No title is given here because the wording depends on the guest family, which awakeFromNib finds
// out later. Target and action are left to the caller.
NSButton *CheckBox(NSView *parent, NSRect frame)
{
    auto *box = Add<NSButton>(parent, frame);
    box->cell()->setButtonType(NSSwitchButton);
    return box;
}

// The action is looked up by name, so it has to match a selector registered in Class(); a
// misspelled one compiles all the same.
NSButton *PushButton(NSView *parent, NSRect frame, const char *title, id target, const char *action)
{
    auto *button = Add<NSButton>(parent, frame);
    button->setTitle(Localized(title));
    button->setTarget(target);
    button->setAction(Sel(action));
    return button;
}

NSTableView *RowsTable(NSView *parent, NSRect frame, id owner)
{
    auto *table = Add<NSTableView>(parent, frame);
    // The identifiers double as keys into the row dictionaries: objectValueForTableColumn looks up
    // the cell's value by the column's identifier. Renaming one here without renaming the key in
    // the rows leaves that column empty.
    for (const char *identifier : {"icon", "name"}) {
        auto column = NSAdopt((new NSTableColumn)->initWithIdentifier(identifier));
        table->addTableColumn(column.get());
    }
    table->setDataSource(owner);
    table->setDelegate(owner);
    return table;
}

NSNibBuilder Builder()
{
    // Runs with the editor as owner. Frames count from the bottom left, as in an unflipped AppKit
    // view, so the combo box at y 350 is the topmost control and the button at y 20 the lowest.
    return [](id owner) {
        auto *editor = static_cast<C *>(owner);
        auto *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 460, 400));
        // The tables and the combo box get the editor as data source before setOutlets has stored
        // their pointers. A question asked in between matches no outlet and is answered with zero
        // rows or items.
        auto *pinned = RowsTable(view, NSMakeRect(20, 190, 420, 140), editor);
        PushButton(view, NSMakeRect(20, 160, 30, 24), "+", editor, "addPinnedApplication:");
        NSButton *remove =
            PushButton(view, NSMakeRect(52, 160, 30, 24), "-", editor, "removePinnedApplication:");
        PushButton(view, NSMakeRect(260, 160, 180, 24),
                   "@&!*@*@(msg.halvar.setting.clearRecentApps)Clear Recent Applications", editor,
                   "clearRecentApplications:");
        auto *combo = Add<KXKeyboardShortcutComboBox>(view, NSMakeRect(240, 350, 200, 26));
        combo->setDataSource(editor);
        combo->setTarget(editor);
        combo->setAction(Sel("onShortcutChanged:"));
        NSButton *hostToGuest = CheckBox(view, NSMakeRect(20, 110, 420, 18));
        hostToGuest->setTarget(editor);
        hostToGuest->setAction(Sel("onAllowOpenHostToGuestClicked:"));
        // Two lines between the check boxes: the longest example needs them.
        auto *example = Add<NSTextField>(view, NSMakeRect(40, 76, 400, 34));
        NSButton *guestToHost = CheckBox(view, NSMakeRect(20, 56, 420, 18));
        guestToHost->setTarget(editor);
        guestToHost->setAction(Sel("onAllowOpenGuestToHostClicked:"));
        PushButton(view, NSMakeRect(240, 20, 200, 24),
                   "@&!*@*@(msg.halvar.setting.openURLPreferences)Default Applications...", editor,
                   "openURLPreferences:");

        // The sheet is a window of its own and is not part of the returned list. This local
        // reference ends with the builder, so the holder filled by setOutlets is what keeps the
        // window for later.
        auto sheet =
            NSAdopt((new NSWindow)
                        ->initWithContentRect(NSMakeRect(0, 0, 360, 300), NSWindowStyleMaskTitled,
                                              NSBackingStoreBuffered, false));
        NSView *content = sheet->contentView();
        auto *appList = RowsTable(content, NSMakeRect(20, 60, 320, 220), editor);
        NSButton *addButton = PushButton(content, NSMakeRect(260, 20, 80, 24),
                                         "@&!*@*@(msg.button.add)Add", editor, "appListWindowAdd:");
        PushButton(content, NSMakeRect(170, 20, 80, 24), "@&!*@*@(msg.button.cancel)Cancel", editor,
                   "appListWindowCancel:");

        editor->setEditorView(view);
        // All outlets are handed over in one call, and awakeFromNib uses them without null checks,
        // so a control added to the pane has to be passed here before it can be used there.
        editor->setOutlets(pinned, remove, combo, hostToGuest, guestToHost, example, sheet.get(),
                           appList, addButton);
        return std::vector<id>{view};
    };
}

}  // namespace

// Maps the selectors used by controls, tables, sheets and notifications to the C++ methods. Simple
// one-argument actions go through NSMethodOf; the entries with a lambda unpack or convert
// arguments themselves. A new action or observer needs an entry here as well as a method. The type
// strings follow the Objective-C encoding: return type, self, selector, then the arguments.
const NSClassInfo &KXVMSettingsEditorApplications::Class()
{
    static const NSClassInfo info(
        "KXVMSettingsEditorApplications", &KXVMSettingsEditor::Class(),
        {
            NSMethodOf<&C::openURLPreferences>("openURLPreferences:"),
            NSMethodOf<&C::addPinnedApplication>("addPinnedApplication:"),
            NSMethodOf<&C::removePinnedApplication>("removePinnedApplication:"),
            NSMethodOf<&C::clearRecentApplications>("clearRecentApplications:"),
            NSMethodOf<&C::onShortcutChanged>("onShortcutChanged:"),
            NSMethodOf<&C::appListWindowAdd>("appListWindowAdd:"),
            NSMethodOf<&C::appListWindowCancel>("appListWindowCancel:"),
            {"onAllowOpenHostToGuestClicked:", "v@:@",
             [](id self, NSInvocation &inv) {
                 // The setter takes a bool, not a sender, so the box's new state is read here.
                 // AppKit has already flipped the box when the action arrives, which is why a
                 // refused change has to set it back. A sender that is not a button is ignored.
                 auto *box = dynamic_cast<NSButton *>(inv.arguments()[0].object);
                 if (box != nullptr) {
                     static_cast<C *>(self)->setAllowOpenHostToGuest(box->state() != 0);
                 }
                 return NSArgument();
             }},
            {"onAllowOpenGuestToHostClicked:", "v@:@",
             [](id self, NSInvocation &inv) {
                 auto *box = dynamic_cast<NSButton *>(inv.arguments()[0].object);
                 if (box != nullptr) {
                     static_cast<C *>(self)->setAllowOpenGuestToHost(box->state() != 0);
                 }
                 return NSArgument();
             }},
            NSMethodOf<&C::onPinnedAppsListChanged>("onPinnedAppsListChanged:"),
            NSMethodOf<&C::onShowStartMenuChanged>("onShowStartMenuChanged:"),
            NSMethodOf<&C::onShowStartMenuShortcutChanged>("onShowStartMenuShortcutChanged:"),
            NSMethodOf<&C::onSetAllowOpenHostToGuestDone>("onSetAllowOpenHostToGuestDone:"),
            {"numberOfRowsInTableView:", "q@:@",
             [](id self, NSInvocation &inv) {
                 return NSArgument::Integer(static_cast<C *>(self)->numberOfRowsInTableView(
                     Table(inv.arguments()[0].object)));
             }},
            {"tableView:objectValueForTableColumn:row:", "@@:@@q",
             [](id self, NSInvocation &inv) {
                 return NSArgument::Object(static_cast<C *>(self)->objectValueForTableColumn(
                     Table(inv.arguments()[0].object),
                     dynamic_cast<NSTableColumn *>(inv.arguments()[1].object),
                     (long)inv.arguments()[2].integer));
             }},
            {"tableViewSelectionDidChange:", "v@:@",
             [](id self, NSInvocation &) {
                 static_cast<C *>(self)->tableViewSelectionDidChange();
                 return NSArgument();
             }},
            DropHook("tableView:validateDrop:proposedRow:proposedDropOperation:", "Q@:@@qq",
                     &C::validateDrop),
            DropHook("tableView:acceptDrop:row:dropOperation:", "c@:@@qq", &C::acceptDrop),
            {"sheetDidEnd:returnCode:contextInfo:", "v@:@q@",
             [](id self, NSInvocation &inv) {
                 // The context argument is dropped, since beginSheet is given none.
                 static_cast<C *>(self)->sheetDidEnd(
                     dynamic_cast<NSWindow *>(inv.arguments()[0].object),
                     (int)inv.arguments()[1].integer);
                 return NSArgument();
             }},
        });
    return info;
}

KXVMSettingsEditorApplications *KXVMSettingsEditorApplications::initWithEditedItem(
    DUIVMItem *item, DUIDocument *document, const std::string &editorNibName)
{
    static std::once_flag once;
    // Registration happens once per process, however many editors are made, and comes before the
    // base initializer so that the name is known to any later load of the nib.
    std::call_once(once,
                   [] { NSNibRegisterBuilder("kxVMApplicationsEditorAccessory", Builder()); });
    KXVMSettingsEditor::initWithEditedItem(item, document, editorNibName);
    KXController *controller = KXController::sharedController();
    // Without a controller the manager stays null. The start-menu keys then read as false, their
    // setters do nothing and the shortcut box shows an empty text.
    startMenuManager_ = controller != nullptr ? controller->startMenuManager() : nullptr;
    pinnedAppsArray_.reset(NSMutableArray::array());
    pinnableAppsArray_.reset(NSMutableArray::array());
    return this;
}

KXVMSettingsEditorApplications::~KXVMSettingsEditorApplications()
{
    // The editor may be destroyed without closeView having run, so the observers are removed here
    // as well; otherwise the notification center could still call into a dead object. After a
    // closeView this is a no-op.
    stopObserving();
    invalidateTrackableProxy();
}

void KXVMSettingsEditorApplications::setOutlets(NSTableView *pinned, NSButton *removePinned,
                                                KXKeyboardShortcutComboBox *combo,
                                                NSButton *hostToGuest, NSButton *guestToHost,
                                                NSTextField *example, NSWindow *appList,
                                                NSTableView *appListTable, NSButton *appListAdd)
{
    pinnedAppsTableView_ = pinned;
    removePinnedAppButton_ = removePinned;
    shortcutComboBox_ = combo;
    allowOpenHostToGuestCheckbox_ = hostToGuest;
    allowOpenGuestToHostCheckbox_ = guestToHost;
    allowOpenHostToGuestExampleTextField_ = example;
    // The window is the one outlet kept in a holder. The others are plain pointers to views owned
    // by their parent views, so they last only as long as the pane or the sheet does.
    appListWindow_.reset(appList);
    appListTableView_ = appListTable;
    appListAddButton_ = appListAdd;
}

DUITrackableProxy *KXVMSettingsEditorApplications::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl_);
}

void KXVMSettingsEditorApplications::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl_);
}

DUIGuestAppMgr *KXVMSettingsEditorApplications::guestAppMgr() const
{
    // Looked up anew on each call and not cached, so callers must expect null whenever there is no
    // VM.
    return vm() != nullptr ? vm()->guestAppMgr() : nullptr;
}

DUIGuestAppList *KXVMSettingsEditorApplications::guestAppList() const
{
    DUIGuestAppMgr *mgr = guestAppMgr();
    return mgr != nullptr ? mgr->guestAppList() : nullptr;
}

// Needs the outlets in place. Copies the model's state into the controls first and registers for
// notifications last, so no handler runs by notification before the pane is filled.
void KXVMSettingsEditorApplications::awakeFromNib()
{
    KXVMSettingsEditor::awakeFromNib();
    DUIClientHost *host = DUIGetLocalClientHost();
    // Without a host or a VM the family counts as other, which selects the neutral wording at
    // index 2. A Linux guest, for example, gives index 1.
    const int family = host != nullptr && vm() != nullptr
                           ? static_cast<DUIHost *>(host)->familyTypeForGuest(vm()->guestOS())
                           : DUIHostFamilyOther;
    const FamilyTexts &texts = kFamilyTexts[family == DUIHostFamilyWindows ? 0
                                            : family == DUIHostFamilyLinux ? 1
                                                                           : 2];
    allowOpenHostToGuestCheckbox_->setTitle(Localized(texts.hostToGuest));
    allowOpenGuestToHostCheckbox_->setTitle(Localized(texts.guestToHost));
    allowOpenHostToGuestExampleTextField_->setStringValue(Localized(texts.example));
    // The boxes are set by hand here, so later changes to the model show only where code sets the
    // state again, as onSetAllowOpenHostToGuestDone does.
    allowOpenHostToGuestCheckbox_->setState(allowOpenHostToGuest() ? 1 : 0);
    allowOpenGuestToHostCheckbox_->setState(allowOpenGuestToHost() ? 1 : 0);

    // The two handlers ignore their notification argument, so calling them with null performs the
    // initial fill with the same code as later updates.
    onPinnedAppsListChanged(nullptr);
    onShowStartMenuShortcutChanged(nullptr);
    updateButtons();
    // Without this registration the table would be offered no drags of pinned rows, and
    // validateDrop would not be asked about them.
    pinnedAppsTableView_->registerForDraggedTypes({KXPinnedAppsDragType});

    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    // The null object means notifications from any sender are taken, so a change in another VM's
    // list also triggers a refresh; it merely rereads this VM's own list.
    center->addObserver(this, Sel("onPinnedAppsListChanged:"),
                        DUIGuestAppListPinnedAppsChangedNotification, nullptr);
    center->addObserver(this, Sel("onShowStartMenuChanged:"),
                        VM_START_MENU_MANAGER_SHOW_START_MENU_CHANGED_NOTIFICATION, nullptr);
    center->addObserver(this, Sel("onShowStartMenuShortcutChanged:"),
                        VM_START_MENU_MANAGER_START_MENU_SHORTCUT_NOTIFICATION, nullptr);
    observing_ = true;
}

void KXVMSettingsEditorApplications::stopObserving()
{
    // Both closeView and the destructor call this; the flag makes the second call, or a call
    // before awakeFromNib, do nothing.
    if (!observing_) {
        return;
    }
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    // These names must stay the same three that awakeFromNib registers. One added there and
    // forgotten here would leave an observer behind after the pane closes.
    for (const char *name : {DUIGuestAppListPinnedAppsChangedNotification,
                             VM_START_MENU_MANAGER_SHOW_START_MENU_CHANGED_NOTIFICATION,
                             VM_START_MENU_MANAGER_START_MENU_SHORTCUT_NOTIFICATION}) {
        center->removeObserver(this, name);
    }
    observing_ = false;
}

void KXVMSettingsEditorApplications::closeView()
{
    // Observers go first, so no notification refreshes tables while the base class takes the view
    // down.
    stopObserving();
    KXVMSettingsEditor::closeView();
}

// Keys

bool KXVMSettingsEditorApplications::showStartMenu() const
{
    return startMenuManager_ != nullptr && startMenuManager_->shouldShowStartMenu() != 0;
}

void KXVMSettingsEditorApplications::setShowStartMenu(bool on)
{
    if (startMenuManager_ != nullptr) {
        startMenuManager_->setShouldShowStartMenu(on ? 1 : 0);
    }
}

bool KXVMSettingsEditorApplications::startMenuShortcutEnabled() const
{
    return startMenuManager_ != nullptr && startMenuManager_->startMenuShortcutEnabled();
}

void KXVMSettingsEditorApplications::setStartMenuShortcutEnabled(bool on)
{
    if (startMenuManager_ != nullptr) {
        startMenuManager_->setStartMenuShortcutEnabled(on);
    }
}

bool KXVMSettingsEditorApplications::allowOpenHostToGuest() const
{
    // A missing manager reads as off, which also leaves the check box cleared.
    DUIGuestAppMgr *mgr = guestAppMgr();
    return mgr != nullptr && mgr->isHostToGuestEnabled();
}

// The two directions differ. Turning the option on is sent without callbacks and returns at once;
// turning it off marks a commit as pending until onSetAllowOpenHostToGuestDone is called.
void KXVMSettingsEditorApplications::setAllowOpenHostToGuest(bool on)
{
    if (commitPending_) {
        Warning("%s: Trying to change the value while a commit is pending, ignoring.\n",
                "-[KXVMSettingsEditorApplications setAllowOpenHostToGuest:]");
        // The click has already changed the box, so dropping the request also means putting the
        // box back to the manager's value.
        allowOpenHostToGuestCheckbox_->setState(allowOpenHostToGuest() ? 1 : 0);
        return;
    }
    DUIGuestAppMgr *mgr = guestAppMgr();
    if (mgr == nullptr) {
        return;
    }
    if (on) {
        mgr->setHostToGuestEnabled(true, nullptr, nullptr, nullptr, nullptr);
        return;
    }
    // The flag goes up before the request. If the callback came during the call and the flag were
    // set afterwards, nothing would clear it and further changes would be refused.
    setCommitPending(true);
    SEL done = Sel("onSetAllowOpenHostToGuestDone:");
    // The same selector is passed for both callbacks, so whichever is called ends the pending
    // state.
    mgr->setHostToGuestEnabled(false, this, done, done, nullptr);
}

void KXVMSettingsEditorApplications::onSetAllowOpenHostToGuestDone(id)
{
    // No proxy application bundles exist to upgrade yet.
    setCommitPending(false);
    // Rereads the manager instead of assuming the request worked, so the box shows the real value
    // even if the option is still on.
    allowOpenHostToGuestCheckbox_->setState(allowOpenHostToGuest() ? 1 : 0);
}

bool KXVMSettingsEditorApplications::allowOpenGuestToHost() const
{
    DUIGuestAppMgr *mgr = guestAppMgr();
    return mgr != nullptr && mgr->isGuestToHostEnabled();
}

void KXVMSettingsEditorApplications::setAllowOpenGuestToHost(bool on)
{
    // Uses no callbacks and no pending state, so this option can be changed even while a
    // host-to-guest commit is running.
    if (DUIGuestAppMgr *mgr = guestAppMgr()) {
        mgr->setGuestToHostEnabled(on, nullptr, nullptr, nullptr, nullptr);
    }
}

void KXVMSettingsEditorApplications::setCommitPending(bool pending)
{
    // The key-value observing pair must enclose the assignment so that interface elements bound to
    // commitPending notice the change. Assigning the field directly would leave them out of date.
    willChangeValueForKey("commitPending");
    commitPending_ = pending;
    didChangeValueForKey("commitPending");
}

id KXVMSettingsEditorApplications::documentDelegate() const
{
    return document() != nullptr ? document()->delegate() : nullptr;
}

// Actions

void KXVMSettingsEditorApplications::openURLPreferences(id)
{
    KXPrefsWindowController::showWithPane(KXURLHandlingPrefsPaneController::prefPaneIdentifier());
}

void KXVMSettingsEditorApplications::addPinnedApplication(id)
{
    // The pinnable rows are read when the sheet opens, and the table is reloaded before it
    // appears. appListWindowAdd later uses the selected row numbers as indexes into this same
    // array, so it must not be refilled while the sheet is up.
    updatePinnableAppsArray();
    appListTableView_->reloadData();
    updateButtons();
    NSWindow *window = editorView() != nullptr ? editorView()->window() : nullptr;
    // The selector named here is called when endSheet runs; sheetDidEnd then takes the window off
    // the screen.
    NSApp->beginSheet(appListWindow_.get(), window, this,
                      Sel("sheetDidEnd:returnCode:contextInfo:"), nullptr);
}

void KXVMSettingsEditorApplications::appListWindowAdd(id)
{
    DUIGuestAppList *list = guestAppList();
    // Holds off onPinnedAppsListChanged during the loop. With three rows selected there are three
    // additions but one rebuild of the pinned table, done by the explicit refresh below.
    setCommitPending(true);
    for (long row : appListTableView_->selectedRowIndexes()) {
        auto *entry = dynamic_cast<NSDictionary *>(pinnableAppsArray_->objectAtIndex(row));
        auto *uri = NSDictionary::objectOfClassForKey<NSString>(entry, "execPath");
        // Rows without an execPath string are skipped, and with no list nothing is added, yet the
        // sheet still closes and the flag is still cleared.
        if (list != nullptr && uri != nullptr) {
            list->addPinnedApp(uri);
        }
    }
    NSApp->endSheet(appListWindow_.get(), 0);
    // Notifications ignored during the loop are not repeated, so the array, the table and the
    // buttons have to be brought up to date here.
    setCommitPending(false);
    updatePinnedAppsArray();
    pinnedAppsTableView_->reloadData();
    updateButtons();
}

void KXVMSettingsEditorApplications::appListWindowCancel(id)
{
    // Leaves the selection and the lists alone. The return code is 0 here as for Add, and
    // sheetDidEnd ignores it.
    NSApp->endSheet(appListWindow_.get(), 0);
}

void KXVMSettingsEditorApplications::sheetDidEnd(NSWindow *sheet, int)
{
    if (sheet != nullptr) {
        // Ending a sheet stops its session but does not hide the window, so it is ordered out here
        // for both Add and Cancel.
        sheet->orderOut(nullptr);
    }
}

void KXVMSettingsEditorApplications::removePinnedApplication(id)
{
    DUIGuestAppList *list = guestAppList();
    if (list == nullptr) {
        return;
    }
    // The paths are collected before anything is removed, because a removal can post the
    // notification that refills pinnedAppsArray_. With rows 1 and 2 selected, removing row 1 would
    // move the old row 2 to index 1, and a later lookup by number would hit the wrong application.
    // The holders keep the strings alive once their rows are gone.
    std::vector<NSHolder<NSString>> uris;
    for (long row : pinnedAppsTableView_->selectedRowIndexes()) {
        auto *entry = dynamic_cast<NSDictionary *>(pinnedAppsArray_->objectAtIndex(row));
        if (auto *uri = NSDictionary::objectOfClassForKey<NSString>(entry, "execPath")) {
            uris.emplace_back(uri);
        }
    }
    for (const NSHolder<NSString> &uri : uris) {
        // The table is not refreshed here; that is left to onPinnedAppsListChanged.
        list->removePinnedApp(uri.get());
    }
}

void KXVMSettingsEditorApplications::clearRecentApplications(id)
{
    if (DUIGuestAppList *list = guestAppList()) {
        // Clearing means storing an empty list; the pinned applications are not touched, so no
        // table needs a reload.
        list->setFrequentlyUsedApps(NSMutableArray::array());
    }
}

void KXVMSettingsEditorApplications::onShortcutChanged(id sender)
{
    auto *box = dynamic_cast<KXKeyboardShortcutComboBox *>(static_cast<NSObject *>(sender));
    const auto &shortcuts = VMStartMenuManager::predefinedStartMenuShortcuts();
    // The index is -1 for a foreign sender, and AppKit also reports -1 when no list item is
    // selected, as with typed text. Both fall out at the range check.
    const long index = box != nullptr ? box->indexOfSelectedItem() : -1;
    if (startMenuManager_ == nullptr || index < 0 || index >= (long)shortcuts.size()) {
        return;
    }
    // The item index can be used directly because comboBox lists the same predefined shortcuts in
    // the same order.
    startMenuManager_->setStartMenuShortcut(shortcuts[(size_t)index].get());
}

// Notifications

void KXVMSettingsEditorApplications::onPinnedAppsListChanged(NSNotification *)
{
    // During a commit the code that raised the flag is still working through the list, so
    // rebuilding rows and selection here would interfere with it.
    if (commitPending_) {
        return;
    }
    updatePinnedAppsArray();
    pinnedAppsTableView_->reloadData();
    updateButtons();
}

void KXVMSettingsEditorApplications::onShowStartMenuChanged(NSNotification *)
{
    // The value lives in the manager and has already changed. The empty pair only makes observers
    // of the key read it again.
    willChangeValueForKey("showStartMenu");
    didChangeValueForKey("showStartMenu");
}

void KXVMSettingsEditorApplications::onShowStartMenuShortcutChanged(NSNotification *)
{
    willChangeValueForKey("startMenuShortcutEnabled");
    didChangeValueForKey("startMenuShortcutEnabled");
    VMStartMenuHotKey *key =
        startMenuManager_ != nullptr ? startMenuManager_->startMenuShortcut() : nullptr;
    // An empty text stands for no shortcut, whether the manager or its shortcut is missing.
    shortcutComboBox_->setStringValue(key != nullptr ? key->displayString() : std::string());
}

// Rows

void KXVMSettingsEditorApplications::addItemsFromArray(NSArray *items, NSMutableArray *array)
{
    KXVMApplicationsAddRows(items, array);
}

void KXVMSettingsEditorApplications::updatePinnedAppsArray()
{
    // The array is emptied in place, so without a guest application list the table ends up empty
    // instead of keeping old rows. The caller still has to reload the table.
    pinnedAppsArray_->removeAllObjects();
    if (DUIGuestAppList *list = guestAppList()) {
        addItemsFromArray(list->itemsForList(DUIGuestAppListPinned), pinnedAppsArray_.get());
    }
}

void KXVMSettingsEditorApplications::updatePinnableAppsArray()
{
    pinnableAppsArray_->removeAllObjects();
    if (DUIGuestAppList *list = guestAppList()) {
        addItemsFromArray(list->itemsForList(DUIGuestAppListPinnable), pinnableAppsArray_.get());
    }
}

// Both buttons depend only on their table's selection, so this has to run after each reload or
// selection change, even one made in code.
void KXVMSettingsEditorApplications::updateButtons()
{
    removePinnedAppButton_->setEnabled(pinnedAppsTableView_->numberOfSelectedRows() > 0);
    appListAddButton_->setEnabled(appListTableView_->numberOfSelectedRows() > 0);
}

long KXVMSettingsEditorApplications::numberOfRowsInTableView(NSTableView *table) const
{
    // The table is recognised by pointer, since one object serves both. The count must come from
    // the same array that objectValueForTableColumn reads.
    return table == pinnedAppsTableView_ ? pinnedAppsArray_->count()
           : table == appListTableView_  ? pinnableAppsArray_->count()
                                         : 0;
}

id KXVMSettingsEditorApplications::objectValueForTableColumn(NSTableView *table,
                                                             NSTableColumn *column, long row) const
{
    NSMutableArray *rows = table == pinnedAppsTableView_ ? pinnedAppsArray_.get()
                           : table == appListTableView_  ? pinnableAppsArray_.get()
                                                         : nullptr;
    auto *entry =
        rows != nullptr ? dynamic_cast<NSDictionary *>(rows->objectAtIndex(row)) : nullptr;
    // The column identifier is the dictionary key, "icon" or "name". The same dictionaries also
    // carry execPath, which has no column and identifies the application for edits.
    return entry != nullptr && column != nullptr ? entry->objectForKey(column->identifier().c_str())
                                                 : nullptr;
}

void KXVMSettingsEditorApplications::tableViewSelectionDidChange()
{
    updateButtons();
}

bool KXVMSettingsEditorApplications::writeRowsToPasteboard(NSTableView *table,
                                                           const std::set<long> &rows,
                                                           NSPasteboard *pasteboard)
{
    // Refusing here keeps rows of the sheet's table from being dragged at all.
    if (table != pinnedAppsTableView_ || pasteboard == nullptr) {
        return false;
    }
    return KXWritePinnedAppsDrag(pasteboard, rows, this);
}

int KXVMSettingsEditorApplications::validateDrop(NSTableView *table, NSTableViewDraggingInfo *info,
                                                 long, int dropOperation)
{
    // Only a drop between rows has a meaning for reordering; a drop onto a row is refused. The
    // null checks come before the type lookup, which returns an empty name when the pasteboard has
    // no pinned rows.
    if (table != pinnedAppsTableView_ || dropOperation != NSTableViewDropAbove || info == nullptr ||
        info->draggingPasteboard() == nullptr ||
        info->draggingPasteboard()->availableTypeFromArray({KXPinnedAppsDragType}).empty()) {
        return NSDragOperationNone;
    }
    return NSDragOperationMove;
}

bool KXVMSettingsEditorApplications::acceptDrop(NSTableView *table, NSTableViewDraggingInfo *info,
                                                long row, int)
{
    DUIGuestAppList *list = guestAppList();
    // The count limits the row numbers read from the drag and is also the length of the order
    // computed below, so both refer to the rows as they are now.
    const long count = pinnedAppsArray_->count();
    std::optional<std::vector<long>> moved =
        table == pinnedAppsTableView_ && info != nullptr
            ? KXReadPinnedAppsDrag(info->draggingPasteboard(), info->draggingSource(), table, count)
            : std::nullopt;
    // No value means the drag came from elsewhere or could not be read. Nothing has been changed
    // at this point, and returning false reports the drop as refused.
    if (!moved || list == nullptr) {
        return false;
    }
    // The order lists old row numbers in their new sequence. If it is 1, 2, 0, the stored list
    // starts with the application from old row 1 and ends with the one from old row 0.
    KXPinnedAppsOrder order = KXReorderPinnedApps(count, *moved, row);
    NSMutableArray *uris = NSMutableArray::array();
    for (long old : order.rows) {
        auto *entry = dynamic_cast<NSDictionary *>(pinnedAppsArray_->objectAtIndex(old));
        uris->addObject(NSDictionary::objectOfClassForKey<NSString>(entry, "execPath"));
    }
    // The full new order is stored at once, not as single moves. This comes before the selection,
    // because a reload triggered by the change must not act on rows chosen for the new order.
    list->setPinnedApps(uris);
    std::set<long> selected;
    for (long i = 0; i < (long)moved->size(); i++) {
        // The moved rows lie together in the new order. Two moved rows with movedStart 3 select
        // rows 3 and 4, so the user sees the dragged applications still selected.
        selected.insert(order.movedStart + i);
    }
    // The false replaces the old selection instead of extending it; the old row numbers now belong
    // to other applications.
    pinnedAppsTableView_->selectRowIndexes(selected, false);
    updateButtons();
    return true;
}

// Shortcut

long KXVMSettingsEditorApplications::numberOfItemsInComboBox(KXKeyboardShortcutComboBox *box)
{
    return box == shortcutComboBox_
               ? (long)VMStartMenuManager::predefinedStartMenuShortcuts().size()
               : 0;
}

NSString *KXVMSettingsEditorApplications::comboBox(KXKeyboardShortcutComboBox *box, long index)
{
    const auto &shortcuts = VMStartMenuManager::predefinedStartMenuShortcuts();
    // The bounds are checked against the same list that numberOfItemsInComboBox counts, so a stale
    // or negative index gives null instead of reading past the end.
    if (box != shortcutComboBox_ || index < 0 || index >= (long)shortcuts.size()) {
        return nullptr;
    }
    return ns::String(shortcuts[(size_t)index]->displayString());
}

id KXVMSettingsEditorApplications::fieldEditorForObject(id object)
{
    // The null test matters before the outlets are set: a null object would otherwise equal the
    // still null combo box and be given the shortcut editor.
    if (object == nullptr || object != static_cast<id>(shortcutComboBox_)) {
        return nullptr;
    }
    if (fieldEditor_ == nullptr) {
        // The field editor receives the manager held at the first request and is then reused, so a
        // different manager has to be set before that.
        fieldEditor_ = NSAdopt(
            (new KXVMStartMenuShortcutFieldEditor)->initWithStartMenuManager(startMenuManager_));
    }
    return fieldEditor_.get();
}
