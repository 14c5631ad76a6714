/*
 * Runs a sheet that edits the list of keyboard-and-mouse profiles and assigns profiles to virtual
 * machines. beginSheetModalForWindow builds the window, fills it, registers for notifications and
 * shows it. Edits in the two tables go straight to the preferences or the VM, and changes come
 * back through onProfilesChanged, which refreshes the menu, both tables and the Remove button. The
 * VM table's profile column holds positions in profileMenu_, so buildWindow, updateProfileMenu,
 * objectValue and setObjectValue must agree on that menu's layout. Closing goes from onDone
 * through endEditing to sheetDidEnd, which tells the target and then releases the controller.
 */
#include "kxKeyboardProfilesWindowController.h"

#include <algorithm>

#include "appKitApplication.h"
#include "appKitControls.h"
#include "appKitMenu.h"
#include "appKitTableView.h"
#include "appKitTextView.h"
#include "appKitWindow.h"
#include "duiDocument.h"
#include "duiLocalized.h"
#include "duiVM.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "kxController.h"
#include "library/kxLibraryEntries.h"

using ns::Text;

namespace {

// The VM property watched by observeVMs. Adding, removing and the test in observeValueForKeyPath
// must all use the same key, or a change would go unnoticed or an observer would stay behind.
const char kProfileKey[] = "keyboardAndMouseProfile";
const char kProfileColumn[] = "profile";
const char kVMColumn[] = "vm";
const char kVMProfileColumn[] = "vm-selected-profile";
// Marks the separator that closes the fixed part of profileMenu_; updateProfileMenu searches for
// it to know where the profile items begin.
const int kFixedItemsTag = 100;

SEL Sel(const char *name)
{
    return sel_registerName(name);
}

// Cuts white space from both ends and keeps it inside. For two spaces, "Work" and a newline, start
// is 2 and the last kept index is 5, so 5 - 2 + 1 = 4 characters remain.
std::string Trimmed(const std::string &text)
{
    const char *space = " \t\n\r\v\f";
    size_t start = text.find_first_not_of(space);
    // Text made only of white space has no start; substr would throw out_of_range if given npos.
    if (start == std::string::npos) {
        return "";
    }
    return text.substr(start, text.find_last_not_of(space) - start + 1);
}

// Takes row numbers straight from a table, so -1 and rows past the end give null, as does an array
// element of another class. Callers must test the result.
DUIKeyboardAndMouseProfile *ProfileAt(NSArray *profiles, long index)
{
    if (profiles == nullptr || index < 0 || index >= (long)profiles->count()) {
        return nullptr;
    }
    return dynamic_cast<DUIKeyboardAndMouseProfile *>(profiles->objectAtIndex(index));
}

}  // namespace

const NSClassInfo &KXKeyboardProfilesWindowController::Class()
{
    using C = KXKeyboardProfilesWindowController;
    // Turns a one-argument action method into an invocation handler. The method pointer is
    // captured by value because the returned closure outlives this call.
    auto action = [](void (C::*method)(id)) {
        return [method](id self, NSInvocation &inv) {
            (static_cast<C *>(self)->*method)(inv.arguments()[0].object);
            return NSArgument();
        };
    };
    auto table = [](NSInvocation &inv) {
        return dynamic_cast<NSTableView *>(inv.arguments()[0].object);
    };
    // Built once, on the first call. The selector names here must match the strings passed to
    // Sel() in buildWindow and beginSheetModalForWindow; the compiler can't detect a mismatch
    // between them.
    static const NSClassInfo info(
        "KXKeyboardProfilesWindowController", &NSWindowController::Class(),
        {{"onAdd:", "v@:@", action(&C::onAdd)},
         {"onRemove:", "v@:@", action(&C::onRemove)},
         {"onDuplicate:", "v@:@", action(&C::onDuplicate)},
         {"onRename:", "v@:@", action(&C::onRename)},
         {"onMakeDefaultProfile:", "v@:@", action(&C::onMakeDefaultProfile)},
         {"onDone:", "v@:@", action(&C::onDone)},
         {"profilesChanged:", "v@:@", action(&C::onProfilesChanged)},
         {"vmListChanged:", "v@:@", action(&C::onVMListChanged)},
         {"tableViewSelectionDidChange:", "v@:@",
          [](id self, NSInvocation &) {
              static_cast<C *>(self)->updateButtons();
              return NSArgument();
          }},
         {"numberOfRowsInTableView:", "q@:@",
          [=](id self, NSInvocation &inv) {
              return NSArgument::Integer(
                  static_cast<C *>(self)->numberOfRowsInTableView(table(inv)));
          }},
         {"tableView:objectValueForTableColumn:row:", "@@:@@q",
          [=](id self, NSInvocation &inv) {
              return NSArgument::Object(static_cast<C *>(self)->objectValue(
                  table(inv), dynamic_cast<NSTableColumn *>(inv.arguments()[1].object),
                  (long)inv.arguments()[2].integer));
          }},
         {"tableView:setObjectValue:forTableColumn:row:", "v@:@@@q",
          [=](id self, NSInvocation &inv) {
              // The value comes before the column in this selector, so column and row sit at
              // indexes 2 and 3, one further than in the getter above.
              static_cast<C *>(self)->setObjectValue(
                  inv.arguments()[1].object, table(inv),
                  dynamic_cast<NSTableColumn *>(inv.arguments()[2].object),
                  (long)inv.arguments()[3].integer);
              return NSArgument();
          }},
         {"control:textShouldEndEditing:", "c@:@@",
          [=](id self, NSInvocation &inv) {
              auto *editor = dynamic_cast<NSTextView *>(inv.arguments()[1].object);
              // Only an edit in the profiles table is checked. For another control, or an editor
              // that isn't a text view, the answer is true and editing may end.
              return NSArgument::Integer(
                  table(inv) != static_cast<C *>(self)->profilesTableView() || editor == nullptr ||
                  static_cast<C *>(self)->textShouldEndEditing(editor->string()));
          }},
         {"sheetDidEnd:returnCode:contextInfo:", "v@:@iq", [](id self, NSInvocation &inv) {
              static_cast<C *>(self)->sheetDidEnd(
                  dynamic_cast<NSWindow *>(inv.arguments()[0].object),
                  (int)inv.arguments()[1].integer);
              return NSArgument();
          }}});
    return info;
}

// Returns while the sheet is still up. The reference made by new is given up in sheetDidEnd, so a
// caller that wants to use the pointer after that must hold its own.
KXKeyboardProfilesWindowController *KXKeyboardProfilesWindowController::beginSheetModalForWindow(
    NSWindow *window, id target, id contextInfo, DUIKeyboardAndMousePreferences *preferences)
{
    auto *controller = new KXKeyboardProfilesWindowController;
    controller->initWithWindowNibName("kxKeyboardProfiles");
    controller->target_ = target;
    controller->contextInfo_.reset(contextInfo);
    controller->preferences_ = preferences;
    // Has to come before the three calls below, which use the button, the tables and the menu it
    // creates.
    controller->buildWindow();
    controller->updateButtons();
    controller->updateProfileMenu();
    controller->reloadVMList();
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    for (const char *name : {DUIKeyboardAndMouseProfileChangedNotificaiton,
                             DUIDefaultKeyboardAndMouseProfileChangedNotificaiton}) {
        // A null object means the notification is accepted from whichever sender posts it.
        center->addObserver(controller, Sel("profilesChanged:"), name, nullptr);
    }
    for (const char *name :
         {"VM_LIBRARY_ENTRIES_UPDATED_NOTIFICATION", "DUIDocumentDidOpenNotification"}) {
        center->addObserver(controller, Sel("vmListChanged:"), name, nullptr);
    }
    // The controller's own retain lasts until the sheet has ended.
    NSApp->beginSheet(controller->window(), window, controller,
                      Sel("sheetDidEnd:returnCode:contextInfo:"), nullptr);
    // Takes key status only if the sheet really became attached to the parent window.
    if (window != nullptr && window->attachedSheet() == controller->window()) {
        controller->window()->makeKeyWindow();
    }
    return controller;
}

// Both kinds of observation end here, since the notification center and the VMs would otherwise
// call into a destroyed controller.
KXKeyboardProfilesWindowController::~KXKeyboardProfilesWindowController()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    observeVMs(false);
}

// The result can still be null if there are no shared preferences, which is why the methods below
// test it before use.
DUIKeyboardAndMousePreferences *KXKeyboardProfilesWindowController::preferences() const
{
    return preferences_ != nullptr
               ? preferences_
               : DUIKeyboardAndMousePreferences::sharedKeyboardAndMousePreferences();
}

void KXKeyboardProfilesWindowController::buildWindow()
{
    auto sheet =
        NSAdopt((new NSWindow)
                    ->initWithContentRect(NSMakeRect(0, 0, 520, 360), NSWindowStyleMaskTitled,
                                          NSBackingStoreBuffered, false));
    NSView *content = sheet->contentView();
    // views_ adopts the reference made by new, so the plain pointers kept in members, such as
    // profilesTableView_ and removeButton_, stay valid as long as views_ does.
    auto add = [&](auto *view, NSRect frame) {
        view->setFrame(frame);
        content->addSubview(view);
        views_.push_back(NSHolder<NSView>::Adopt(view));
        return view;
    };
    auto table = [&](NSRect frame, std::initializer_list<const char *> columns) {
        auto *t = add(new NSTableView, frame);
        for (const char *identifier : columns) {
            auto column = NSAdopt((new NSTableColumn)->initWithIdentifier(identifier));
            t->addTableColumn(column.get());
        }
        t->setDataSource(this);
        t->setDelegate(this);
        return t;
    };
    auto button = [&](const char *title, CGFloat x, const char *action) {
        auto *b = add(new NSButton, NSMakeRect(x, 16, 90, 28));
        b->setTitle(Text(DUILocalizedString(title)));
        b->setTarget(this);
        b->setAction(Sel(action));
        return b;
    };
    profilesTableView_ = table(NSMakeRect(20, 60, 200, 280), {kProfileColumn});
    vmTableView_ = table(NSMakeRect(240, 60, 260, 280), {kVMColumn, kVMProfileColumn});
    button("@&!*@*@(button.add)+", 20, "onAdd:");
    removeButton_ = button("@&!*@*@(button.remove)-", 110, "onRemove:");
    // With a width of 90 the button ends at x = 500, level with the right edge of the VM table
    // (240 + 260).
    button("@&!*@*@(button.done)Done", 410, "onDone:");
    profileMenu_ = NSHolder<NSMenu>::Adopt((new NSMenu)->initWithTitle(""));
    auto useDefault = NSAdopt(
        (new NSMenuItem)
            ->initWithTitle(Text(DUILocalizedString("@&!*@*@(msg.halvar.prefs.useDefaultProfile)"
                                                    "Default Profile")),
                            nullptr, ""));
    // Takes position 0, with the separator at 1, so the profile with index i lands at i + 2.
    // Another fixed item would shift the numbers used in objectValue and setObjectValue.
    profileMenu_->addItem(useDefault.get());
    NSMenuItem *separator = NSMenuItem::separatorItem();
    separator->setTag(kFixedItemsTag);
    profileMenu_->addItem(separator);
    initWithWindow(sheet.get());
}

void KXKeyboardProfilesWindowController::updateProfileMenu()
{
    // The fixed items, up to the one with the tag, stay.
    const auto &items = profileMenu_->itemArray();
    // Counts the items before the tagged separator. With the menu from buildWindow this gives 1,
    // so the loop below trims the menu to 2 items, taking them from the end.
    size_t fixed = 0;
    while (fixed < items.size() && items[fixed]->tag() != kFixedItemsTag) {
        fixed++;
    }
    while (profileMenu_->itemArray().size() > fixed + 1) {
        profileMenu_->removeItemAtIndex(profileMenu_->itemArray().size() - 1);
    }
    NSArray *profiles = preferences() != nullptr ? preferences()->profiles() : nullptr;
    for (CFIndex i = 0; profiles != nullptr && i < profiles->count(); i++) {
        DUIKeyboardAndMouseProfile *profile = ProfileAt(profiles, i);
        // An element that isn't a profile still gets an item, with a blank title, so that later
        // profiles keep their position of index + 2.
        auto item =
            NSAdopt((new NSMenuItem)
                        ->initWithTitle(profile != nullptr ? Text(profile->profileName()) : "",
                                        nullptr, ""));
        profileMenu_->addItem(item.get());
    }
}

// Works on whatever vmList_ holds at the moment, so calls with true and false must be paired
// around each change of the list.
void KXKeyboardProfilesWindowController::observeVMs(bool on)
{
    for (const NSHolder<DUIVM> &vm : vmList_) {
        if (on) {
            vm->addObserver(this, kProfileKey);
        } else {
            vm->removeObserver(this, kProfileKey);
        }
    }
}

void KXKeyboardProfilesWindowController::setVMList(const std::vector<DUIVM *> &vms)
{
    // Marks the list as supplied by the caller; from then on reloadVMList only redraws it and no
    // longer replaces it from the library.
    fixedVMList_ = true;
    // Must run before the list is cleared, because afterwards the old VMs can't be reached to
    // remove the observer.
    observeVMs(false);
    vmList_.clear();
    for (DUIVM *vm : vms) {
        vmList_.emplace_back(vm);
    }
    observeVMs(true);
    vmTableView_->reloadData();
}

void KXKeyboardProfilesWindowController::reloadVMList()
{
    if (fixedVMList_) {
        vmTableView_->reloadData();
        return;
    }
    std::vector<DUIVM *> vms;
    KXController *own = KXController::sharedController();
    KXLibraryEntries *library = own != nullptr ? own->libraryEntries() : nullptr;
    if (library != nullptr) {
        for (int i = 0; i < library->numberOfEntries(); i++) {
            // Library entries without a document, or whose document has no VM, are left out, so
            // table rows don't correspond to library indexes.
            DUIDocument *document = library->entryAtIndex(i)->document();
            if (document != nullptr && document->vm() != nullptr) {
                vms.push_back(document->vm());
            }
        }
    }
    setVMList(vms);
    // setVMList has just set this flag. Clearing it lets the next library notification build the
    // list again.
    fixedVMList_ = false;
}

void KXKeyboardProfilesWindowController::onProfilesChanged(id)
{
    // The menu is rebuilt before the VM table is reloaded, since the numbers in that table are
    // positions in the menu.
    updateProfileMenu();
    profilesTableView_->reloadData();
    vmTableView_->reloadData();
    updateButtons();
}

void KXKeyboardProfilesWindowController::onVMListChanged(id)
{
    reloadVMList();
}

void KXKeyboardProfilesWindowController::observeValueForKeyPath(const std::string &keyPath, id)
{
    if (keyPath == kProfileKey) {
        onProfilesChanged(nullptr);
    }
}

// Gives null unless exactly one row is selected; that test also guarantees that begin() below
// refers to a real row. A non-null result implies that preferences() is non-null too.
DUIKeyboardAndMouseProfile *KXKeyboardProfilesWindowController::selectedProfile() const
{
    if (profilesTableView_->numberOfSelectedRows() != 1 || preferences() == nullptr) {
        return nullptr;
    }
    return ProfileAt(preferences()->profiles(), *profilesTableView_->selectedRowIndexes().begin());
}

long KXKeyboardProfilesWindowController::numberOfRowsInTableView(NSTableView *table)
{
    if (table == profilesTableView_) {
        NSArray *profiles = preferences() != nullptr ? preferences()->profiles() : nullptr;
        return profiles != nullptr ? (long)profiles->count() : 0;
    }
    if (table == vmTableView_) {
        return (long)vmList_.size();
    }
    return 0;
}

id KXKeyboardProfilesWindowController::objectValue(NSTableView *table, NSTableColumn *column,
                                                   long row)
{
    if (column == nullptr || preferences() == nullptr) {
        return nullptr;
    }
    NSArray *profiles = preferences()->profiles();
    if (table == profilesTableView_ && column->identifier() == kProfileColumn) {
        DUIKeyboardAndMouseProfile *profile = ProfileAt(profiles, row);
        if (profile == nullptr) {
            return nullptr;
        }
        // The row being edited gets the bare name. Otherwise the editor would open with "Work -
        // Default" and the suffix would be saved as part of the name.
        if (row == editedRow() || profile != preferences()->defaultProfile()) {
            return profile->profileName();
        }
        return DUILocalizedFormat("@&!*@*@(msg.halvar.prefs.defaultProfileName)%s - Default",
                                  Text(profile->profileName()).c_str());
    }
    if (table != vmTableView_ || row < 0 || row >= (long)vmList_.size()) {
        return nullptr;
    }
    DUIVM *vm = vmList_[row].get();
    if (column->identifier() == kVMColumn) {
        return vm->name();
    }
    if (column->identifier() == kVMProfileColumn) {
        NSString *key = vm->keyboardAndMouseProfile();
        // A VM without a key of its own uses the default profile, which is menu position 0.
        if (key == nullptr || key->UTF8String().empty()) {
            return NSNumber::numberWithInt(0);
        }
        for (CFIndex i = 0; i < profiles->count(); i++) {
            DUIKeyboardAndMouseProfile *profile = ProfileAt(profiles, i);
            if (profile != nullptr && key->isEqual(profile->profileKey())) {
                // Skips the two fixed menu items: the first profile gives 2, the third gives 4.
                return NSNumber::numberWithInt((int)i + 2);
            }
        }
        // The VM's key matches no profile in the list, so no menu position fits.
        return NSNumber::numberWithInt(-1);
    }
    return nullptr;
}

void KXKeyboardProfilesWindowController::setObjectValue(id value, NSTableView *table,
                                                        NSTableColumn *column, long row)
{
    if (column == nullptr || preferences() == nullptr) {
        return;
    }
    NSArray *profiles = preferences()->profiles();
    if (table == profilesTableView_ && column->identifier() == kProfileColumn) {
        DUIKeyboardAndMouseProfile *profile = ProfileAt(profiles, row);
        // Validated again although textShouldEndEditing has already approved the text, because
        // that method drops the trimmed copy which has to be stored here. A refused name leaves
        // the old one in place.
        NSString *name = validateAndProcessProfileName(dynamic_cast<NSString *>(value));
        if (profile != nullptr && name != nullptr) {
            profile->setProfileName(name);
        }
        return;
    }
    auto *number = dynamic_cast<NSNumber *>(value);
    if (table != vmTableView_ || column->identifier() != kVMProfileColumn || number == nullptr ||
        row < 0 || row >= (long)vmList_.size()) {
        return;
    }
    const long v = number->intValue();
    if (v == 0) {
        vmList_[row]->setKeyboardAndMouseProfile(NSString::stringWithUTF8String(""));
    } else if (v >= 2 && v <= (long)profiles->count() + 1) {
        preferences()->setProfile(ProfileAt(profiles, v - 2), vmList_[row].get());
    }
}

// Returns the trimmed name, or null if it is blank or belongs to another profile. The selected
// profile is exempt, so leaving its name unchanged passes. With "Home" selected beside "Work",
// entering "Work " is refused, while "work" is accepted because the comparison is case-sensitive.
NSString *KXKeyboardProfilesWindowController::validateAndProcessProfileName(NSString *name)
{
    if (name == nullptr) {
        return nullptr;
    }
    const std::string trimmed = Trimmed(name->UTF8String());
    if (trimmed.empty()) {
        return nullptr;
    }
    DUIKeyboardAndMouseProfile *selected = selectedProfile();
    NSArray *profiles = preferences() != nullptr ? preferences()->profiles() : nullptr;
    for (CFIndex i = 0; profiles != nullptr && i < profiles->count(); i++) {
        DUIKeyboardAndMouseProfile *profile = ProfileAt(profiles, i);
        if (profile != nullptr && profile != selected && Text(profile->profileName()) == trimmed) {
            return nullptr;
        }
    }
    return NSString::stringWithUTF8String(trimmed.c_str());
}

long KXKeyboardProfilesWindowController::editedRow() const
{
    return profilesTableView_ != nullptr ? profilesTableView_->editedRow() : -1;
}

// A false result keeps the editor open, which makes endEditing fail and so holds back onRemove and
// onDone.
bool KXKeyboardProfilesWindowController::textShouldEndEditing(const std::string &text)
{
    return validateAndProcessProfileName(NSString::stringWithUTF8String(text.c_str())) != nullptr;
}

bool KXKeyboardProfilesWindowController::validateMenuItemAction(SEL action)
{
    if (action == Sel("onDuplicate:") || action == Sel("onRename:") ||
        action == Sel("onMakeDefaultProfile:")) {
        // Looks only at whether there are rows. The three actions test the selection themselves
        // and do nothing without a single selected profile.
        return profilesTableView_->numberOfRows() > 0;
    }
    return false;
}

void KXKeyboardProfilesWindowController::updateButtons()
{
    DUIKeyboardAndMouseProfile *selected = selectedProfile();
    NSArray *profiles = preferences() != nullptr ? preferences()->profiles() : nullptr;
    const long count = profiles != nullptr ? (long)profiles->count() : 0;
    NSString *macKey = NSString::stringWithUTF8String(DUIMacProfileKey);
    const bool hasMac = preferences() != nullptr && preferences()->profileForKey(macKey) != nullptr;
    // The Mac profile can't be removed, and one other profile must remain. With the Mac profile
    // present, a count of 2 disables the button and 3 enables it for a non-Mac selection; without
    // it, 2 is enough.
    const bool enabled =
        selected != nullptr && !selected->profileKey()->isEqual(macKey) && count > (hasMac ? 2 : 1);
    removeButton_->setEnabled(enabled);
}

void KXKeyboardProfilesWindowController::selectAndRename(DUIKeyboardAndMouseProfile *profile)
{
    NSArray *profiles = preferences()->profiles();
    // The table must know about the new row before it can be selected and edited.
    profilesTableView_->reloadData();
    for (CFIndex i = 0; profiles != nullptr && i < profiles->count(); i++) {
        if (ProfileAt(profiles, i) == profile) {
            // Replaces the selection instead of extending it, because onRename acts only on a
            // single selected row.
            profilesTableView_->selectRowIndexes({(long)i}, false);
            updateButtons();
            onRename(nullptr);
            return;
        }
    }
}

void KXKeyboardProfilesWindowController::onAdd(id)
{
    if (preferences() != nullptr) {
        selectAndRename(preferences()->profileByAddingNewProfile());
    }
}

void KXKeyboardProfilesWindowController::onDuplicate(id)
{
    DUIKeyboardAndMouseProfile *selected = selectedProfile();
    if (selected != nullptr) {
        selectAndRename(preferences()->duplicateProfile(selected));
    }
}

void KXKeyboardProfilesWindowController::onRename(id)
{
    if (profilesTableView_->numberOfSelectedRows() == 1) {
        // Column 0 is the only column of this table. The text entered comes back through
        // textShouldEndEditing and setObjectValue.
        profilesTableView_->editColumn(0, *profilesTableView_->selectedRowIndexes().begin());
    }
}

bool KXKeyboardProfilesWindowController::endEditing()
{
    // Giving up the first responder makes an open editor commit its text. The result is false if
    // the editor refuses, for example over a duplicate name.
    return window()->makeFirstResponder(nullptr);
}

void KXKeyboardProfilesWindowController::onRemove(id)
{
    // Recomputed so that the removal rule in updateButtons also holds when the action arrives by a
    // route other than the button.
    updateButtons();
    if (!removeButton_->isEnabled() || !endEditing()) {
        return;
    }
    // Read after endEditing, which may first have written a pending name through setObjectValue.
    DUIKeyboardAndMouseProfile *selected = selectedProfile();
    if (selected != nullptr) {
        preferences()->removeProfile(selected);
    }
    profilesTableView_->reloadData();
    updateButtons();
}

void KXKeyboardProfilesWindowController::onMakeDefaultProfile(id)
{
    DUIKeyboardAndMouseProfile *selected = selectedProfile();
    if (selected != nullptr) {
        // Reloads nothing itself; the "Default" suffix moves when the default-profile notification
        // reaches onProfilesChanged.
        preferences()->setDefaultProfile(selected);
    }
}

void KXKeyboardProfilesWindowController::onDone(id)
{
    // A name that fails validation keeps the sheet open, so a pending edit isn't silently lost.
    if (endEditing()) {
        NSApp->endSheet(window(), 0);
    }
}

void KXKeyboardProfilesWindowController::sheetDidEnd(NSWindow *sheet, int)
{
    if (sheet != nullptr) {
        // Ending a sheet started with a did-end selector doesn't hide its window, so it is taken
        // off the screen here.
        sheet->orderOut(nullptr);
    }
    // A target that doesn't implement the sheet interface is skipped. The call comes before
    // release(), so the controller passed to it is still alive.
    if (auto *target = dynamic_cast<KXKeyboardProfilesSheetTarget *>(target_)) {
        target->onKeyboardProfilesSheetDone(this, contextInfo_.get());
    }
    target_ = nullptr;
    // May destroy the controller, so it has to stay the last statement; no member may be touched
    // after it.
    release();
}
