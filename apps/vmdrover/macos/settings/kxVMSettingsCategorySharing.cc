/*
 * Shows and edits a VM's shared folders: a table of custom folders, Add and Remove buttons, and
 * one switch for each of four user folders. AppKit and the VM's callbacks reach the C++ methods
 * through the selector table in Class(). Removing, dropping and switching go straight to the
 * shared folders object, while an edited cell goes through a transaction helper. Each of these
 * sets commitPending_, which shuts out further edits until a done or abort callback clears it. The
 * folders are read again when the VM announces a change, after a cell edit and after an abort.
 */
#include "kxVMSettingsCategorySharing.h"

#include <mutex>

#include "appKitCell.h"
#include "appKitControls.h"
#include "appKitNib.h"
#include "appKitPasteboard.h"
#include "appKitTableView.h"
#include "appKitTextView.h"
#include "appKitView.h"
#include "appKitWorkspace.h"
#include "duiDocument.h"
#include "duiGlue.h"
#include "duiLocalized.h"
#include "duiVM.h"
#include "duiVMSharedFolderProxy.h"
#include "duiVMSharedFolders.h"
#include "foundationFileManager.h"
#include "foundationMethod.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "kxVMSettingsEditor.h"
#include "kxVMSettingsTransactionHelper.h"
#include "log.h"

using ns::String;
using ns::Text;

const char KXVMSettingsCategorySharing::kNibName[] = "kxVMSharingEditorAccessory";
const char KXVMSettingsCategorySharing::kType[] = "SHARING";

namespace {

using C = KXVMSettingsCategorySharing;

// The key under which commitContext() stores the shared folders and onCommitAbort() finds them
// again, so both must use this one constant.
const char kItemKey[] = "kxSettingsVMItem";

// The order here is the order of the switches from left to right. Each kind becomes its switch's
// tag, which is how a click is traced back to its folder.
const struct {
    int kind;
    const char *title;
} kUserFolders[] = {
    {KXVMUserFolderDesktop, "@&!*@*@(msg.halvar.setting.sharing.desktop)Desktop"},
    {KXVMUserFolderDocuments, "@&!*@*@(msg.halvar.setting.sharing.documents)Documents"},
    {KXVMUserFolderMusic, "@&!*@*@(msg.halvar.setting.sharing.music)Music"},
    {KXVMUserFolderPictures, "@&!*@*@(msg.halvar.setting.sharing.pictures)Pictures"},
};

// Makes the interface in code under the name that view() loads. The once flag keeps a second
// category object from registering the builder again; the builder itself runs for the owner it is
// given, so nothing of a particular category is captured here.
void RegisterNib()
{
    static std::once_flag once;
    std::call_once(once, [] {
        NSNibRegisterBuilder(C::kNibName, [](id owner) {
            auto *category = static_cast<C *>(owner);
            auto *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 560, 360));
            // Returns the plain pointer after the parent has taken the view, so the caller can go
            // on setting it up without owning it.
            auto add = [view](NSView *subview) {
                view->addSubview(NSAdopt(subview).get());  // the new view goes to its parent
                return subview;
            };
            auto *table = static_cast<NSTableView *>(
                add((new NSTableView)->initWithFrame(NSMakeRect(20, 140, 520, 200))));
            // These identifiers are what the data source methods compare against, so a renamed
            // column would show nothing and ignore edits. The order gives the column indexes:
            // "name" is column 2.
            for (const char *identifier : {"connected", "path", "name", "permission"}) {
                auto column = NSAdopt((new NSTableColumn)->initWithIdentifier(identifier));
                table->addTableColumn(column.get());
            }
            table->setDataSource(category);
            table->setDelegate(category);
            table->registerForDraggedTypes({NSFilenamesPboardType});
            auto *addButton = static_cast<NSButton *>(
                add((new NSButton)->initWithFrame(NSMakeRect(20, 110, 24, 24))));
            addButton->setTitle("+");
            addButton->setTarget(category);
            // The selector has to be listed in Class() under the same spelling, colon included,
            // since the button finds its action by name.
            addButton->setAction(sel_registerName("onAddSharedFolder:"));
            auto *removeButton = static_cast<NSButton *>(
                add((new NSButton)->initWithFrame(NSMakeRect(44, 110, 24, 24))));
            removeButton->setTitle("-");
            removeButton->setTarget(category);
            removeButton->setAction(sel_registerName("onRemoveSharedFolder:"));
            category->setSharingView(view);
            category->setSharedFoldersTableView(table);
            category->setAddButton(addButton);
            category->setRemoveButton(removeButton);
            // Each switch is 120 wide and starts 130 after the one before: the four stand at 20,
            // 150, 280 and 410, and the last ends at 530, inside the view's width of 560.
            CGFloat x = 20;
            for (const auto &folder : kUserFolders) {
                auto *button = static_cast<NSButton *>(
                    add((new NSButton)->initWithFrame(NSMakeRect(x, 60, 120, 18))));
                button->cell()->setButtonType(NSSwitchButton);
                button->setTitle(Text(DUILocalizedString(folder.title)));
                button->setTag(folder.kind);
                button->setTarget(category);
                button->setAction(sel_registerName("onUserFolderSwitch:"));
                category->addUserFolderSwitch(button);
                x += 130;
            }
            // Only the root view is handed over as a top-level object; the controls belong to it
            // as subviews. closeNib() releases what is returned here.
            return std::vector<id>{view};
        });
    });
}

// Makes a getter for one user folder's key. The kind is captured by value, so one function serves
// all four keys, and the answer is boxed as an NSNumber for key-value coding.
NSClassInfo::Method MappingKey(const char *getter, int kind)
{
    return {getter, "@@:", [kind](id self, NSInvocation &) {
                return NSArgument::Object(NSNumber::numberWithBool(
                    static_cast<C *>(self)->isUserFolderMappingExisting(kind)));
            }};
}

// The setter that matches MappingKey(). A missing argument, or one that is not an NSNumber, counts
// as false and so asks for the mapping to be removed.
NSClassInfo::Method MappingSetter(const char *setter, int kind)
{
    return {setter, "v@:@", [kind](id self, NSInvocation &inv) {
                auto *value = inv.arguments().empty()
                                  ? nullptr
                                  : dynamic_cast<NSNumber *>(inv.arguments()[0].object);
                static_cast<C *>(self)->setUserFolderMapping(
                    kind, value != nullptr && value->boolValue());
                return NSArgument();
            }};
}

// A drop hook of the table, told the drag's pasteboard, the row and the drop operation.
template <typename R>
NSClassInfo::Method DropHook(const char *selector, const char *types,
                             R (C::*hook)(NSPasteboard *, long, int))
{
    // The arguments leave out self and the selector: 0 is the table, 1 the drag, 2 the row and 3
    // the operation. A drag of another type gives the hook a null pasteboard, which both hooks
    // refuse. The type string differs by hook because one returns an unsigned operation and the
    // other a BOOL.
    return {selector, types, [hook](id self, NSInvocation &inv) {
                auto *drag = dynamic_cast<NSTableViewDraggingInfo *>(inv.arguments()[1].object);
                return NSArgument::Integer((static_cast<C *>(self)->*hook)(
                    drag != nullptr ? drag->draggingPasteboard() : nullptr,
                    (long)inv.arguments()[2].integer, (int)inv.arguments()[3].integer));
            }};
}

}  // namespace

// Builds the table by which selectors find this class's methods; it is made once, on first use. An
// action, notification or commit callback named with sel_registerName() elsewhere in the class
// needs an entry here. Objects are unpacked with dynamic_cast, so one of an unexpected type
// arrives as null, and the methods are written to take that.
const NSClassInfo &KXVMSettingsCategorySharing::Class()
{
    static const NSClassInfo info(
        "KXVMSettingsCategorySharing", &KXVMSettingsCategory::Class(),
        {
            MappingKey("desktopUserFolderMappingExists", KXVMUserFolderDesktop),
            MappingSetter("setDesktopUserFolderMappingExists:", KXVMUserFolderDesktop),
            MappingKey("documentsUserFolderMappingExists", KXVMUserFolderDocuments),
            MappingSetter("setDocumentsUserFolderMappingExists:", KXVMUserFolderDocuments),
            MappingKey("musicUserFolderMappingExists", KXVMUserFolderMusic),
            MappingSetter("setMusicUserFolderMappingExists:", KXVMUserFolderMusic),
            MappingKey("picturesUserFolderMappingExists", KXVMUserFolderPictures),
            MappingSetter("setPicturesUserFolderMappingExists:", KXVMUserFolderPictures),
            {"isCommitPending", "@@:",
             [](id self, NSInvocation &) {
                 return NSArgument::Object(
                     NSNumber::numberWithBool(static_cast<C *>(self)->isCommitPending()));
             }},
            NSMethodOf<&C::onAddSharedFolder>("onAddSharedFolder:"),
            NSMethodOf<&C::onRemoveSharedFolder>("onRemoveSharedFolder:"),
            NSMethodOf<&C::onUserFolderSwitch>("onUserFolderSwitch:"),
            {"numberOfRowsInTableView:", "q@:@",
             [](id self, NSInvocation &inv) {
                 return NSArgument::Integer(static_cast<C *>(self)->numberOfRowsInTableView(
                     dynamic_cast<NSTableView *>(inv.arguments()[0].object)));
             }},
            {"tableView:objectValueForTableColumn:row:", "@@:@@q",
             [](id self, NSInvocation &inv) {
                 return NSArgument::Object(static_cast<C *>(self)->objectValueForTableColumn(
                     dynamic_cast<NSTableColumn *>(inv.arguments()[1].object),
                     (long)inv.arguments()[2].integer));
             }},
            {"tableView:setObjectValue:forTableColumn:row:", "v@:@@@q",
             [](id self, NSInvocation &inv) {
                 static_cast<C *>(self)->setObjectValue(
                     inv.arguments()[1].object,
                     dynamic_cast<NSTableColumn *>(inv.arguments()[2].object),
                     (long)inv.arguments()[3].integer);
                 return NSArgument();
             }},
            {"tableView:willDisplayCell:forTableColumn:row:", "v@:@@@q",
             [](id self, NSInvocation &inv) {
                 static_cast<C *>(self)->willDisplayCell(
                     dynamic_cast<NSCell *>(inv.arguments()[1].object),
                     dynamic_cast<NSTableColumn *>(inv.arguments()[2].object),
                     (long)inv.arguments()[3].integer);
                 return NSArgument();
             }},
            {"tableView:toolTipForCell:rect:tableColumn:row:mouseLocation:",
             "@@:@@^{CGRect}@q{CGPoint}",
             [](id self, NSInvocation &inv) {
                 // The indexes skip the cell (1) and the rectangle pointer (2): the column is
                 // argument 3 and the row argument 4.
                 return NSArgument::Object(static_cast<C *>(self)->toolTipForCell(
                     dynamic_cast<NSTableColumn *>(inv.arguments()[3].object),
                     (long)inv.arguments()[4].integer));
             }},
            DropHook("tableView:validateDrop:proposedRow:proposedDropOperation:", "Q@:@@qq",
                     &C::validateDrop),
            DropHook("tableView:acceptDrop:row:dropOperation:", "c@:@@qq", &C::acceptDrop),
            {"control:textShouldEndEditing:", "c@:@@",
             [](id self, NSInvocation &inv) {
                 return NSArgument::Integer(static_cast<C *>(self)->textShouldEndEditing(
                     dynamic_cast<NSTableView *>(inv.arguments()[0].object),
                     dynamic_cast<NSTextView *>(inv.arguments()[1].object)));
             }},
            {"tableViewSelectionDidChange:", "v@:@",
             [](id self, NSInvocation &) {
                 static_cast<C *>(self)->tableViewSelectionDidChange();
                 return NSArgument();
             }},
            {"onSharedFoldersUpdated:", "v@:@",
             [](id self, NSInvocation &inv) {
                 static_cast<C *>(self)->onSharedFoldersUpdated(
                     dynamic_cast<NSNotification *>(inv.arguments()[0].object));
                 return NSArgument();
             }},
            {"chooseSharedFolderDidEnd:", "v@:@",
             [](id self, NSInvocation &inv) {
                 static_cast<C *>(self)->chooseSharedFolderDidEnd(
                     dynamic_cast<DUIVMSharedFolderProxy *>(inv.arguments()[0].object));
                 return NSArgument();
             }},
            {"onCommitDone:", "v@:@",
             [](id self, NSInvocation &inv) {
                 static_cast<C *>(self)->onCommitDone(
                     dynamic_cast<NSMutableDictionary *>(inv.arguments()[0].object));
                 return NSArgument();
             }},
            {"onCommitAbort:", "v@:@",
             [](id self, NSInvocation &inv) {
                 static_cast<C *>(self)->onCommitAbort(
                     dynamic_cast<NSMutableDictionary *>(inv.arguments()[0].object));
                 return NSArgument();
             }},
        });
    return info;
}

KXVMSettingsCategory *KXVMSettingsCategorySharing::create(DUIDocument *document, id)
{
    return (new KXVMSettingsCategorySharing)->initWithDocument(document);
}

// Observes the shared folders notification of this VM alone, by passing it as the sender. The
// first read of the folders comes after that, while no view exists yet, so updateSharedFolders()
// touches no controls.
KXVMSettingsCategorySharing *KXVMSettingsCategorySharing::initWithDocument(DUIDocument *document)
{
    setUp(document, nullptr);
    if (DUIVM *vm = this->vm()) {
        NSNotificationCenter::defaultCenter()->addObserver(
            this, sel_registerName("onSharedFoldersUpdated:"),
            DUIVMSharedFoldersUpdatedNotification, vm);
    }
    updateSharedFolders();
    return this;
}

KXVMSettingsCategorySharing::~KXVMSettingsCategorySharing()
{
    // The proxy and the observer go first, so that no notification can arrive while the view and
    // the folders are being let go. closeNib() also detaches the table, which would otherwise keep
    // a pointer to this object as its data source and delegate.
    invalidateTrackableProxy();
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    closeNib();
    setSharedFolders(nullptr);
}

DUITrackableProxy *KXVMSettingsCategorySharing::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl_);
}

void KXVMSettingsCategorySharing::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl_);
}

std::string KXVMSettingsCategorySharing::name()
{
    return Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.sharingCategory)Sharing"));
}

// Three cases are told apart before the count matters: no shared folders object gives "None", and
// one that is not always connected gives "Disabled", even if it has folders. Otherwise only custom
// folders are counted: 1 takes the singular text, while 0 or 3 give "0 shared folders" or "3
// shared folders".
std::string KXVMSettingsCategorySharing::status()
{
    if (sharedFolders_ == nullptr) {
        return Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.categoryStatusNone)None"));
    }
    if (!sharedFolders_->alwaysConnected()) {
        return Text(
            DUILocalizedString("@&!*@*@(msg.halvar.setting.sharedFoldersDisabled)Disabled"));
    }
    const unsigned count = (unsigned)sharedFolders_->customCount();
    if (count == 1) {
        return Text(DUILocalizedString(
            "@&!*@*@(msg.halvar.setting.sharedFoldersCountSingular)1 shared folder"));
    }
    return Text(DUILocalizedFormat(
        "@&!*@*@(msg.halvar.setting.sharedFoldersCountPlural)%u shared folders", count));
}

NSView *KXVMSettingsCategorySharing::view()
{
    // Loading is put off until the view is first asked for. The flag is set before the load
    // because updateButtons() does nothing without it. A failed load leaves the outlets null,
    // hence the test of the table below.
    if (!viewLoaded_) {
        viewLoaded_ = true;
        RegisterNib();
        if (!NSNibLoadNamed(kNibName, this, &topLevelObjects_)) {
            Log("%s: no interface file \"%s\"\n", __func__, kNibName);
        }
        if (sharedFoldersTableView_ != nullptr) {
            // While the flag is set, setObjectValue() ignores what it is given, so filling the
            // table can't be mistaken for an edit and start a commit.
            reloadingData_ = true;
            sharedFoldersTableView_->reloadData();
            reloadingData_ = false;
        }
        updateButtons();
    }
    return sharingView_;
}

bool KXVMSettingsCategorySharing::sharingIsOn()
{
    return sharedFolders_ != nullptr && sharedFolders_->alwaysConnected();
}

// Brings everything in step with the VM. The held object is replaced only if the VM now has
// another one, but the table is reloaded in either case, since the same object may hold different
// folders.
void KXVMSettingsCategorySharing::updateSharedFolders()
{
    DUIVMSharedFolders *current = vm() != nullptr ? vm()->sharedFolders() : nullptr;
    if (current != sharedFolders_) {
        setSharedFolders(current);
    }
    if (sharedFoldersTableView_ != nullptr) {
        reloadingData_ = true;
        sharedFoldersTableView_->reloadData();
        reloadingData_ = false;
    }
    // The status is worked out from the folders and has no setter, so its observers have to be
    // told by hand.
    willChangeValueForKey("status");
    didChangeValueForKey("status");
    updateButtons();
}

void KXVMSettingsCategorySharing::setSharedFolders(DUIVMSharedFolders *folders)
{
    sharedFolders_.reset(folders);
}

void KXVMSettingsCategorySharing::onSharedFoldersUpdated(NSNotification *)
{
    updateSharedFolders();
}

// Derives the state of every control from the folders, the pending flag and the selection, so it
// is called after a change to any of them. The switches need only a shared folders object and no
// pending commit; the table and the Add button also need sharing to be on. With sharing off, the
// switches can thus be enabled beside a disabled table.
void KXVMSettingsCategorySharing::updateButtons()
{
    if (!viewLoaded_) {
        return;
    }
    const bool on = sharingIsOn();
    const bool open = on && !commitPending_;
    if (addButton_ != nullptr) {
        addButton_->setEnabled(open);
    }
    if (removeButton_ != nullptr) {
        removeButton_->setEnabled(open && sharedFoldersTableView_ != nullptr &&
                                  sharedFoldersTableView_->numberOfSelectedRows() > 0);
    }
    if (sharedFoldersTableView_ != nullptr) {
        sharedFoldersTableView_->setEnabled(!commitPending_ && on);
    }
    for (NSButton *button : userFolderSwitches_) {
        button->setEnabled(sharedFolders_ != nullptr && !commitPending_);
        // The state is taken from the stored mappings, not from the last click, so a mapping that
        // was changed elsewhere or refused shows as it is.
        button->setState(isUserFolderMappingExisting(button->tag()) ? 1 : 0);
    }
}

// The only place that changes the flag, so that observers of "isCommitPending" and the controls
// follow it each time.
void KXVMSettingsCategorySharing::setCommitPending(bool pending)
{
    willChangeValueForKey("isCommitPending");
    commitPending_ = pending;
    didChangeValueForKey("isCommitPending");
    updateButtons();
}

NSButton *KXVMSettingsCategorySharing::userFolderSwitch(int kind) const
{
    for (NSButton *button : userFolderSwitches_) {
        if (button->tag() == kind) {
            return button;
        }
    }
    return nullptr;
}

// Made for each commit and passed back to its callback. Callers check sharedFolders_ first,
// because a dictionary can't hold null.
NSMutableDictionary *KXVMSettingsCategorySharing::commitContext()
{
    NSMutableDictionary *context = NSMutableDictionary::dictionary();
    context->setObject(sharedFolders_.get(), kItemKey);
    return context;
}

bool KXVMSettingsCategorySharing::isUserFolderMappingExisting(int kind) const
{
    return sharedFolders_ != nullptr && sharedFolders_->isExistingUserFolderMapping(kind);
}

void KXVMSettingsCategorySharing::setUserFolderMapping(int kind, bool exists)
{
    // One commit runs at a time, and the range test relies on Desktop being the lowest kind and
    // Pictures the highest.
    if (commitPending_ || sharedFolders_ == nullptr || kind < KXVMUserFolderDesktop ||
        kind > KXVMUserFolderPictures) {
        return;
    }
    // The flag goes up before the request, so a callback that comes at once finds it set and
    // clears it. Set afterwards, it would stay up and lock the controls.
    setCommitPending(true);
    sharedFolders_->setUserFolderMapping(kind, exists, this, sel_registerName("onCommitDone:"),
                                         sel_registerName("onCommitAbort:"), commitContext());
}

void KXVMSettingsCategorySharing::onUserFolderSwitch(id sender)
{
    if (auto *button = dynamic_cast<NSButton *>(sender)) {
        const int kind = button->tag();
        setUserFolderMapping(kind, button->state() != 0);
        // A switch ignored while a change is applied shows the stored state again.
        button->setState(commitPending_ ? button->state() : isUserFolderMappingExisting(kind));
    }
}

// Adding is left to the shared folders object's own prompt, so no commit is marked as pending
// here. The prompt reports the new folder to chooseSharedFolderDidEnd(), which selects its row, or
// does nothing if it gets null.
void KXVMSettingsCategorySharing::onAddSharedFolder(id)
{
    if (sharedFolders_ == nullptr || commitPending_) {
        return;
    }
    sharedFolders_->promptUserToAddSharedFolderWithWindow(
        sharingView_ != nullptr ? sharingView_->window() : nullptr, this,
        sel_registerName("chooseSharedFolderDidEnd:"));
}

void KXVMSettingsCategorySharing::chooseSharedFolderDidEnd(DUIVMSharedFolderProxy *folder)
{
    if (folder != nullptr) {
        selectEditedItem(folder);
    }
}

void KXVMSettingsCategorySharing::onRemoveSharedFolder(id)
{
    if (sharedFolders_ == nullptr || commitPending_ || sharedFoldersTableView_ == nullptr ||
        sharedFoldersTableView_->numberOfSelectedRows() == 0) {
        return;
    }
    // Only the first selected index is used, so one click removes one folder. The test above makes
    // sure there is one to read. The row is also the folder's index among the custom folders.
    const long row = *sharedFoldersTableView_->selectedRowIndexes().begin();
    DUIVMSharedFolderProxy *folder = sharedFolders_->customSharedFolderAtIndex(row);
    if (folder == nullptr) {
        return;
    }
    setCommitPending(true);
    sharedFolders_->removeSharedFolder(folder, this, sel_registerName("onCommitDone:"),
                                       sel_registerName("onCommitAbort:"), commitContext());
}

// Looks the folder up by identity or by isEqual(), because the item given may be another proxy for
// the same folder. Its place in the list is its row: the third folder selects row 2. The false
// replaces the old selection instead of adding to it. An item that is not a shared folder, or is
// not in the list, leaves the selection alone.
void KXVMSettingsCategorySharing::selectEditedItem(DUIVMItem *item)
{
    auto *folder = dynamic_cast<DUIVMSharedFolderProxy *>(item);
    if (folder == nullptr || sharedFolders_ == nullptr || sharedFoldersTableView_ == nullptr) {
        return;
    }
    const std::vector<DUIVMSharedFolderProxy *> custom = sharedFolders_->customSharedFolders();
    for (size_t i = 0; i < custom.size(); i++) {
        if (custom[i] == folder || custom[i]->isEqual(folder)) {
            sharedFoldersTableView_->selectRowIndexes({(long)i}, false);
            updateButtons();
            return;
        }
    }
}

// Only custom folders have rows, which is what lets the other table methods use the row as the
// index for customSharedFolderAtIndex().
long KXVMSettingsCategorySharing::numberOfRowsInTableView(NSTableView *)
{
    return sharedFolders_ != nullptr ? (long)sharedFolders_->customCount() : 0;
}

id KXVMSettingsCategorySharing::objectValueForTableColumn(NSTableColumn *column, long row)
{
    DUIVMSharedFolderProxy *folder =
        sharedFolders_ != nullptr ? sharedFolders_->customSharedFolderAtIndex(row) : nullptr;
    if (folder == nullptr || column == nullptr) {
        return nullptr;
    }
    const std::string &identifier = column->identifier();
    if (identifier == "connected") {
        return NSNumber::numberWithBool(folder->alwaysConnected());
    }
    if (identifier == "path") {
        // The cell shows just the display name; toolTipForCell() gives the full path.
        return NSFileManager::defaultManager()->displayNameAtPath(folder->absolutePath());
    }
    if (identifier == "name") {
        return folder->name();
    }
    if (identifier == "permission") {
        // The permission cell holds a choice, not a flag: 0 is writable and 1 is read-only.
        // setObjectValue() reads it back the same way.
        return NSNumber::numberWithInt(folder->writable() ? 0 : 1);
    }
    return nullptr;
}

void KXVMSettingsCategorySharing::willDisplayCell(NSCell *cell, NSTableColumn *column, long row)
{
    if (cell == nullptr) {
        return;
    }
    // Set for each cell as it is drawn, so the rows look disabled when sharing is off.
    cell->setEnabled(sharingIsOn());
    DUIVMSharedFolderProxy *folder =
        sharedFolders_ != nullptr ? sharedFolders_->customSharedFolderAtIndex(row) : nullptr;
    if (folder != nullptr && column != nullptr && column->identifier() == "path") {
        NSImage *icon = NSWorkspace::sharedWorkspace()->iconForFile(Text(folder->absolutePath()));
        if (icon != nullptr) {
            icon->setSize(NSMakeSize(16, 16));
        }
        cell->setImage(icon);
    }
}

NSString *KXVMSettingsCategorySharing::toolTipForCell(NSTableColumn *column, long row)
{
    DUIVMSharedFolderProxy *folder =
        sharedFolders_ != nullptr ? sharedFolders_->customSharedFolderAtIndex(row) : nullptr;
    if (folder == nullptr || column == nullptr || column->identifier() != "path") {
        return nullptr;
    }
    return folder->absolutePath();
}

void KXVMSettingsCategorySharing::tableViewSelectionDidChange()
{
    updateButtons();
}

// Accepts a drop between rows, not onto one; the row itself doesn't matter. A single existing file
// that is not a folder refuses the whole drag: two folders and a text file give None, the two
// folders alone give Copy.
int KXVMSettingsCategorySharing::validateDrop(NSPasteboard *pasteboard, long, int dropOperation)
{
    if (dropOperation != NSTableViewDropAbove || !sharingIsOn() || pasteboard == nullptr) {
        return NSDragOperationNone;
    }
    auto *paths = dynamic_cast<NSArray *>(pasteboard->propertyListForType(NSFilenamesPboardType));
    if (paths == nullptr || paths->count() == 0) {
        return NSDragOperationNone;
    }
    NSFileManager *files = NSFileManager::defaultManager();
    for (CFIndex i = 0; i < paths->count(); i++) {
        auto *path = dynamic_cast<NSString *>(paths->objectAtIndex(i));
        if (path == nullptr) {
            return NSDragOperationNone;
        }
        bool folder = false;
        if (files->fileExistsAtPath(path, &folder) && !folder) {
            return NSDragOperationNone;
        }
    }
    return NSDragOperationCopy;
}

// Reads the paths again, since nothing is kept from validateDrop(). It also checks for a pending
// commit, which validateDrop() does not look at, and returns false then. All dropped paths are
// added in one request with one pair of callbacks.
bool KXVMSettingsCategorySharing::acceptDrop(NSPasteboard *pasteboard, long, int)
{
    auto *paths =
        pasteboard != nullptr
            ? dynamic_cast<NSArray *>(pasteboard->propertyListForType(NSFilenamesPboardType))
            : nullptr;
    if (paths == nullptr || sharedFolders_ == nullptr || commitPending_) {
        return false;
    }
    setCommitPending(true);
    sharedFolders_->addSharedFolders(paths, this, sel_registerName("onCommitDone:"),
                                     sel_registerName("onCommitAbort:"), commitContext());
    return true;
}

// Turns a cell edit into a transaction on that row's folder. Edits during a reload or a commit are
// dropped.
void KXVMSettingsCategorySharing::setObjectValue(id value, NSTableColumn *column, long row)
{
    if (reloadingData_ || commitPending_ || sharedFolders_ == nullptr || column == nullptr) {
        return;
    }
    DUIVMSharedFolderProxy *folder = sharedFolders_->customSharedFolderAtIndex(row);
    if (folder == nullptr) {
        return;
    }
    const std::string &identifier = column->identifier();
    auto *number = dynamic_cast<NSNumber *>(value);
    // With autocommit held, the setters below only make the transaction dirty, and the helper can
    // validate it before it is applied. There is no return before autocommit is allowed again, and
    // an added one would leave it held.
    DUISetAutocommitDisabled(true);
    if (identifier == "connected") {
        folder->setAlwaysConnected(number != nullptr && number->boolValue());
    } else if (identifier == "name") {
        auto *text = dynamic_cast<NSString *>(value);
        // The names are compared as text, so ending an edit without changing the name leaves the
        // transaction clean and starts no commit.
        if (text != nullptr && Text(text) != Text(folder->name())) {
            folder->setName(text);
        }
    } else if (identifier == "permission") {
        folder->setWritable(number == nullptr || number->intValue() == 0);
    }
    // The flag and cellHelper_ are both set before validateAndApply(), because
    // onValidateAndApplyDone() compares the helper with cellHelper_ and may be called before that
    // call returns.
    if (folder->transaction()->isDirty()) {
        setCommitPending(true);
        cellHelper_ = NSAdopt(
            (new KXVMSettingsTransactionHelper)->initWithTransaction(folder->transaction(), this));
        cellHelper_->validateAndApply();
    }
    DUISetAutocommitDisabled(false);
}

// Ends a cell edit in the same way whatever the code says: editing is allowed again and the table
// reloaded, so the cell shows the folder's current value. A helper other than the cell's, such as
// the one onCommitAbort() makes to show an error, is ignored.
void KXVMSettingsCategorySharing::onValidateAndApplyDone(int, KXVMSettingsTransactionHelper *helper)
{
    if (helper != cellHelper_) {
        return;
    }
    // The helper may still be inside its own callback.
    cellHelper_.leak()->autorelease();
    cellHelper_ = nullptr;
    setCommitPending(false);
    updateSharedFolders();
}

bool KXVMSettingsCategorySharing::textShouldEndEditing(NSTableView *table, NSTextView *editor)
{
    if (table == nullptr || table != sharedFoldersTableView_ || editor == nullptr) {
        return true;
    }
    const std::vector<NSTableColumn *> columns = table->tableColumns();
    const long column = table->editedColumn();
    // Only the name is checked while typing. The edited column is negative when no cell is being
    // edited, so the range test must come before the lookup.
    if (column < 0 || column >= (long)columns.size() || columns[column]->identifier() != "name") {
        return true;
    }
    return nameShouldEndEditing(table->editedRow(), String(editor->string()));
}

// Tries the name on the folder's own transaction, asks whether it is valid, then discards it, so
// the check stores nothing. The real change comes later through setObjectValue(). A transaction
// that is already dirty is refused up front, since discarding it would also throw away the changes
// it holds.
bool KXVMSettingsCategorySharing::nameShouldEndEditing(long row, NSString *text)
{
    DUIVMSharedFolderProxy *folder =
        sharedFolders_ != nullptr ? sharedFolders_->customSharedFolderAtIndex(row) : nullptr;
    DUIVMItem *transaction = folder != nullptr ? folder->transaction() : nullptr;
    if (transaction == nullptr || transaction->isDirty()) {
        return false;
    }
    // Held so that the trial name stays in the transaction and is not committed; discard() has to
    // come before autocommit is allowed again.
    DUISetAutocommitDisabled(true);
    folder->setName(text);
    NSMutableArray *errors = nullptr;
    const bool valid = transaction->validate(&errors);
    transaction->discard();
    DUISetAutocommitDisabled(false);
    return valid;
}

// Only lifts the block on editing; unlike onCommitAbort(), it doesn't read the folders again.
void KXVMSettingsCategorySharing::onCommitDone(NSMutableDictionary *)
{
    setCommitPending(false);
}

// Handles a failed add, remove or switch. The error is shown only if the dictionary holds both the
// item and the error, but the block on editing is lifted and the view refreshed in any case.
void KXVMSettingsCategorySharing::onCommitAbort(NSMutableDictionary *info)
{
    setCommitPending(false);
    auto *item =
        info != nullptr ? dynamic_cast<DUIVMItem *>(info->objectForKey(kItemKey)) : nullptr;
    auto *error = info != nullptr ? dynamic_cast<NSError *>(info->objectForKey(DUICBInfoAbortError))
                                  : nullptr;
    if (item != nullptr && error != nullptr) {
        // The helper is made just to show the error and is not stored in cellHelper_. Autorelease
        // lets it outlive this method until the pool drains.
        auto *helper = new KXVMSettingsTransactionHelper;
        helper->initWithTransaction(item->transaction(), this);
        NSMutableArray *errors = NSMutableArray::array();
        errors->addObject(error);
        helper->showErrors(errors);
        helper->autorelease();
    }
    discardChanges(item);
}

// A null item skips the discard but still refreshes, so the controls go back to the stored state.
void KXVMSettingsCategorySharing::discardChanges(DUIVMItem *item)
{
    if (item != nullptr && item->transaction() != nullptr) {
        item->transaction()->discard();
    }
    updateSharedFolders();
}

// Answers at once, without waiting: no while a commit is pending, yes otherwise.
void KXVMSettingsCategorySharing::canCloseViewWithDelegate(id delegate, SEL shouldCloseSelector,
                                                           void *contextInfo)
{
    auto answer = NSAdopt(new KXVMSettingsCloseAnswer(delegate, shouldCloseSelector, contextInfo));
    answer->send(!commitPending_);
}

// The view is taken out of its window while sharingView_ still points to it; closeNib() then
// clears the outlets and gives up the interface.
void KXVMSettingsCategorySharing::closeView()
{
    closeCategory();
    if (sharingView_ != nullptr) {
        sharingView_->removeFromSuperview();
    }
    closeNib();
}

// The table is detached before anything is released, because its data source and delegate point
// back here. The outlets are cleared before the top-level objects go, since those own the
// controls. Calling this again does nothing more, so closeView() followed by the destructor
// releases each object once.
void KXVMSettingsCategorySharing::closeNib()
{
    if (sharedFoldersTableView_ != nullptr) {
        sharedFoldersTableView_->setDataSource(nullptr);
        sharedFoldersTableView_->setDelegate(nullptr);
    }
    sharingView_ = nullptr;
    addButton_ = nullptr;
    removeButton_ = nullptr;
    sharedFoldersTableView_ = nullptr;
    userFolderSwitches_.clear();
    for (id object : topLevelObjects_) {
        NSRelease(object);  // the loader handed its top-level objects over
    }
    topLevelObjects_.clear();
}
