/*
 * Runs the keyboard and mouse settings: a profile popup, three tables of mappings and the switches
 * that belong to the selected profile. The first call of view() builds the controls, gives the
 * tables their cells, fills the popup and starts observing changes. selectedProfile_ is the shared
 * state: the tables read their rows from it and the actions write to it. A profile notification
 * rebuilds the popup, and a mapping notification reloads the tables and then the buttons. Two
 * sheets do the editing and report back through the two SheetDone methods, which store the result
 * or choose the profile to show.
 */
#include "kxKeyboardPrefsPaneController.h"

#include "appKitControls.h"
#include "appKitImage.h"
#include "appKitMenu.h"
#include "appKitPopUpButton.h"
#include "appKitTableView.h"
#include "appKitView.h"
#include "duiLocalized.h"
#include "foundationFileManager.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "kxShortcutTextField.h"
#include "vmMenuAdditions.h"

using ns::Text;

namespace {

SEL Sel(const char *name)
{
    return sel_registerName(name);
}

// The size is tested first because the start position is unsigned: with a text shorter than the
// suffix the subtraction would wrap round.
bool EndsWith(const std::string &text, const char *suffix)
{
    const std::string s = suffix;
    return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

// The check box columns of all three tables end in ".On", so one test serves them all. A null
// column, which is what a heading row has, gives false.
bool IsOnColumn(NSTableColumn *column)
{
    return column != nullptr && EndsWith(column->identifier(), ".On");
}

// The columns of each table: check box, host side, guest side.
struct Columns {
    const char *on;
    const char *host;
    const char *guest;
};
// These identifiers name the columns when they are built and later choose the value in
// objectValue, so each must be unique across the three tables.
const Columns kKeyColumns = {"KeyMappings.On", "KeyMappings.MacShortcut", "KeyMappings.VMShortcut"};
const Columns kMouseColumns = {"MouseShortcuts.On", "MouseShortcuts.MouseShortcut",
                               "MouseShortcuts.MouseButton"};
const Columns kApplicationColumns = {"ApplicationShortcuts.On", "ApplicationShortcuts.Shortcut",
                                     "ApplicationShortcuts.ApplicationCommand"};

// Both lead to profilesChanged:, which rebuilds the popup.
const char *const kObservedProfileNotes[] = {DUIDefaultKeyboardAndMouseProfileChangedNotificaiton,
                                             DUIKeyboardAndMouseProfileChangedNotificaiton};

}  // namespace

// Maps selector names to methods, so that controls, tables and the notification center can reach
// the controller by name. A selector used in buildView or awakeFromNib with this controller as its
// target needs an entry here.
const NSClassInfo &KXKeyboardPrefsPaneController::Class()
{
    using C = KXKeyboardPrefsPaneController;
    // Turns a method with one object argument into a handler. The argument at index 0 is the first
    // after self and the selector, here the sender or the notification.
    auto action = [](void (C::*method)(id)) {
        return [method](id self, NSInvocation &inv) {
            (static_cast<C *>(self)->*method)(inv.arguments()[0].object);
            return NSArgument();
        };
    };
    // The cast gives null when the argument is not a table, so the methods called with it must
    // cope with a null table.
    auto table = [](NSInvocation &inv, size_t i = 0) {
        return dynamic_cast<NSTableView *>(inv.arguments()[i].object);
    };
    // Built once, on the first call. The handlers live on in this static object after the function
    // has returned, so they capture by value; a reference to action's or table's locals would
    // dangle.
    static const NSClassInfo info(
        "KXKeyboardPrefsPaneController", &KXPrefsPaneController::Class(),
        {{"onProfilesPopup:", "v@:@", action(&C::onProfilesPopup)},
         {"onKeyMappingsEnable:", "v@:@", action(&C::onKeyMappingsEnable)},
         {"onLanguageSpecificKeyMappingsEnable:", "v@:@",
          action(&C::onLanguageSpecificKeyMappingsEnable)},
         {"onMacOSShortcutsEnable:", "v@:@", action(&C::onMacOSShortcutsEnable)},
         {"onKeyMappingsRestoreDefaults:", "v@:@", action(&C::onKeyMappingsRestoreDefaults)},
         {"onMouseShortcutsRestoreDefaults:", "v@:@", action(&C::onMouseShortcutsRestoreDefaults)},
         {"onApplicationShortcutsRestoreDefaults:", "v@:@",
          action(&C::onApplicationShortcutsRestoreDefaults)},
         {"onKeyMappingsAdd:", "v@:@", action(&C::onKeyMappingsAdd)},
         {"onKeyMappingsRemove:", "v@:@", action(&C::onKeyMappingsRemove)},
         {"onEditMapping:", "v@:@", action(&C::onEditMapping)},
         {"profilesChanged:", "v@:@", action(&C::onProfilesChanged)},
         {"mappingsChanged:", "v@:@", action(&C::onMappingsChanged)},
         {"tableViewSelectionDidChange:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<C *>(self)->tableViewSelectionDidChange(inv.arguments()[0].object);
              return NSArgument();
          }},
         {"numberOfRowsInTableView:", "q@:@",
          [=](id self, NSInvocation &inv) {
              return NSArgument::Integer(
                  static_cast<C *>(self)->numberOfRowsInTableView(table(inv)));
          }},
         {"tableView:objectValueForTableColumn:row:", "@@:@@q",
          [=](id self, NSInvocation &inv) {
              // Arguments are numbered as in the selector: table 0, column 1, row 2. The column is
              // null for a query about a whole row.
              return NSArgument::Object(static_cast<C *>(self)->objectValue(
                  table(inv), dynamic_cast<NSTableColumn *>(inv.arguments()[1].object),
                  (long)inv.arguments()[2].integer));
          }},
         {"tableView:isGroupRow:", "c@:@q",
          [=](id self, NSInvocation &inv) {
              // The type string starts with c, a char-sized truth value, so the bool goes back as
              // an integer.
              return NSArgument::Integer(static_cast<C *>(self)->isGroupRow(
                  table(inv), (long)inv.arguments()[1].integer));
          }},
         {"tableView:willDisplayCell:forTableColumn:row:", "v@:@@@q",
          [=](id self, NSInvocation &inv) {
              // Here the cell comes between the table and the column, which moves the row to index
              // 3.
              static_cast<C *>(self)->willDisplayCell(
                  table(inv), dynamic_cast<NSCell *>(inv.arguments()[1].object),
                  dynamic_cast<NSTableColumn *>(inv.arguments()[2].object),
                  (long)inv.arguments()[3].integer);
              return NSArgument();
          }},
         {"tableView:dataCellForTableColumn:row:", "@@:@@q", [=](id self, NSInvocation &inv) {
              return NSArgument::Object(static_cast<C *>(self)->dataCell(
                  table(inv), dynamic_cast<NSTableColumn *>(inv.arguments()[1].object),
                  (long)inv.arguments()[2].integer));
          }}});
    return info;
}

KXKeyboardPrefsPaneController *KXKeyboardPrefsPaneController::init()
{
    return this;
}

// A table may outlive the controller if something else still holds it, so its data source and
// delegate are cleared; otherwise its next reload would call a destroyed object. If view() was
// never called, observing_ is false and there are no tables to detach.
KXKeyboardPrefsPaneController::~KXKeyboardPrefsPaneController()
{
    if (observing_) {
        NSNotificationCenter::defaultCenter()->removeObserver(this);
    }
    for (NSTableView *table :
         {keyMappingsTableView_, mouseShortcutsTableView_, applicationShortcutsTableView_}) {
        if (table != nullptr) {
            table->setDataSource(nullptr);
            table->setDelegate(nullptr);
        }
    }
}

// Stores the pointer and refreshes nothing. Call it before view() is first used, or the popup
// keeps showing the former store's profiles until its next rebuild.
void KXKeyboardPrefsPaneController::setPreferences(DUIKeyboardAndMousePreferences *preferences)
{
    preferences_ = preferences;
}

// Falls back to the shared store when none was set, so the rest of the class asks here for the
// profiles.
DUIKeyboardAndMousePreferences *KXKeyboardPrefsPaneController::preferences() const
{
    return preferences_ != nullptr
               ? preferences_
               : DUIKeyboardAndMousePreferences::sharedKeyboardAndMousePreferences();
}

std::string KXKeyboardPrefsPaneController::prefPaneIdentifier()
{
    return KXPrefsPaneIdentifierWithSuffix("kxKeyboardPrefsPane");
}

std::string KXKeyboardPrefsPaneController::label()
{
    return Text(DUILocalizedString("@&!*@*@(msg.halvar.KeyboardPrefsPane)Keyboard & Mouse"));
}

NSImage *KXKeyboardPrefsPaneController::icon()
{
    return NSImage::imageNamed("settings-category-keyboard");
}

NSView *KXKeyboardPrefsPaneController::view()
{
    // The order matters: awakeFromNib uses the tables without a check, and the update methods
    // return early while view_ is null.
    if (view_ == nullptr) {
        buildView();
        awakeFromNib();
    }
    return view_.get();
}

// Places the controls from top to bottom. The origin is at the bottom left, so y falls from 520
// for the popup to 15 for the last button.
void KXKeyboardPrefsPaneController::buildView()
{
    view_ = NSAdopt((new NSView)->initWithFrame(NSMakeRect(0, 0, 620, 560)));
    // Gives the creating reference to a temporary holder, so after the statement the parent keeps
    // the view alive. The returned pointer is good for as long as the parent holds the view.
    auto add = [&](auto *v, NSRect frame) {
        v->setFrame(frame);
        view_->addSubview(NSAdopt(v).get());  // the new view goes to its parent
        return v;
    };
    auto button = [&](const char *title, NSRect frame, const char *action, bool checkBox) {
        auto *b = add(new NSButton, frame);
        b->setTitle(Text(DUILocalizedString(title)));
        if (checkBox) {
            b->cell()->setButtonType(NSSwitchButton);
        }
        b->setTarget(this);
        b->setAction(Sel(action));
        return b;
    };
    auto table = [&](NSRect frame, const Columns &columns) {
        auto *t = add(new NSTableView, frame);
        // The check box's narrow column, then the two shortcuts sharing the rest.
        for (const char *identifier : {columns.on, columns.host, columns.guest}) {
            auto column = NSAdopt((new NSTableColumn)->initWithIdentifier(identifier));
            // This compares pointers, not text, which works because identifier is taken from the
            // same struct. In a table 580 wide the columns get 30, 275 and 275.
            column->setWidth(identifier == columns.on ? 30 : (frame.size.width - 30) / 2);
            t->addTableColumn(column.get());
        }
        t->setDataSource(this);
        t->setDelegate(this);
        return t;
    };
    // Only the fixed items are made here. updateProfilesMenu puts the profiles above the separator
    // and finds it again by its tag.
    profilesPopup_ = add(new NSPopUpButton, NSMakeRect(20, 520, 300, 26));
    NSMenu *menu = profilesPopup_->menu();
    NSMenuItem *separator = NSMenuItem::separatorItem();
    separator->setTag(KXKeyboardProfilesFixedItemsTag);
    menu->addItem(separator);
    // Shares its action with the profile items; onProfilesPopup tells it apart by its tag.
    auto edit = NSAdopt(
        (new NSMenuItem)
            ->initWithTitle(
                Text(DUILocalizedString("@&!*@*@(msg.halvar.prefs.editProfiles)Edit Profiles…")),
                Sel("onProfilesPopup:"), ""));
    edit->setTag(KXKeyboardProfilesEditItemTag);
    edit->setTarget(this);
    menu->addItem(edit.get());

    keyMappingsEnableButton_ =
        button("@&!*@*@(msg.halvar.prefs.keyMappingsEnable)Enable Key Mappings",
               NSMakeRect(20, 490, 280, 20), "onKeyMappingsEnable:", true);
    languageSpecificKeyMappingsEnableButton_ = button(
        "@&!*@*@(msg.halvar.prefs.languageSpecificKeyMappingsEnable)Enable Language Specific "
        "Key Mappings",
        NSMakeRect(300, 490, 300, 20), "onLanguageSpecificKeyMappingsEnable:", true);
    keyMappingsTableView_ = table(NSMakeRect(20, 330, 580, 150), kKeyColumns);
    keyMappingsAddButton_ =
        button("@&!*@*@(button.add)+", NSMakeRect(20, 300, 30, 24), "onKeyMappingsAdd:", false);
    keyMappingsRemoveButton_ = button("@&!*@*@(button.remove)-", NSMakeRect(50, 300, 30, 24),
                                      "onKeyMappingsRemove:", false);
    keyMappingsRestoreDefaultsButton_ =
        button("@&!*@*@(button.restoreDefaults)Restore Defaults", NSMakeRect(460, 300, 140, 24),
               "onKeyMappingsRestoreDefaults:", false);
    mouseShortcutsTableView_ = table(NSMakeRect(20, 200, 580, 90), kMouseColumns);
    mouseShortcutsRestoreDefaultsButton_ =
        button("@&!*@*@(button.restoreDefaults)Restore Defaults", NSMakeRect(460, 170, 140, 24),
               "onMouseShortcutsRestoreDefaults:", false);
    macOSShortcutsEnableButton_ = button(
        "@&!*@*@(msg.halvar.prefs.macOSShortcutsEnable)Enable Mac OS Host Keyboard "
        "Shortcuts",
        NSMakeRect(20, 145, 400, 20), "onMacOSShortcutsEnable:", true);
    applicationShortcutsTableView_ = table(NSMakeRect(20, 45, 580, 95), kApplicationColumns);
    applicationShortcutsRestoreDefaultsButton_ =
        button("@&!*@*@(button.restoreDefaults)Restore Defaults", NSMakeRect(460, 15, 140, 24),
               "onApplicationShortcutsRestoreDefaults:", false);
}

void KXKeyboardPrefsPaneController::awakeFromNib()
{
    // Parallel arrays: entry i of one belongs to entry i of the other, so both must keep the same
    // order.
    const Columns *all[] = {&kKeyColumns, &kMouseColumns, &kApplicationColumns};
    NSTableView *tables[] = {keyMappingsTableView_, mouseShortcutsTableView_,
                             applicationShortcutsTableView_};
    for (int i = 0; i < 3; i++) {
        for (const char *identifier : {all[i]->host, all[i]->guest}) {
            // These cells are handed a mapping side as their value, not a string, so a plain text
            // cell would not do.
            auto cell = NSAdopt((new KXKeyboardShortcutTextFieldCell)->initTextCell(""));
            // The identifiers must be those that buildView gave the columns, since the result of
            // the lookup is used unchecked.
            tables[i]->tableColumnWithIdentifier(identifier)->setDataCell(cell.get());
        }
        // The on column shows a check box per row.
        auto box = NSAdopt(static_cast<NSButtonCell *>((new NSButtonCell)->initTextCell("")));
        box->setButtonType(NSSwitchButton);
        tables[i]->tableColumnWithIdentifier(all[i]->on)->setDataCell(box.get());
        // A double click sends the action with the table itself as the sender, which is how
        // onEditMapping knows which list is meant.
        tables[i]->setDoubleAction(Sel("onEditMapping:"));
        tables[i]->setTarget(this);
    }
    // With no profile selected this turns off the add and remove buttons. updateProfilesMenu then
    // selects a profile and updates tables and buttons again.
    updateButtons();
    updateProfilesMenu();
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    for (const char *name : kObservedProfileNotes) {
        // The null object means that a notification from any sender is taken, not just one from
        // the store in use.
        center->addObserver(this, Sel("profilesChanged:"), name, nullptr);
    }
    center->addObserver(this, Sel("mappingsChanged:"),
                        DUIKeyboardAndMouseMappingChangedNotificaiton, nullptr);
    // Tells the destructor that there are observers to remove.
    observing_ = true;
}

void KXKeyboardPrefsPaneController::onProfilesChanged(id)
{
    updateProfilesMenu();
}

void KXKeyboardPrefsPaneController::onMappingsChanged(id)
{
    // The tables go first: the reload can move or drop the selection that updateButtons reads.
    updateMappings();
    updateButtons();
}

// Rebuilds the profile items and settles which profile is selected: the present one while the
// store still lists it, else the default, else the first. It does nothing until the popup has been
// built.
void KXKeyboardPrefsPaneController::updateProfilesMenu()
{
    if (profilesPopup_ == nullptr) {
        return;
    }
    NSMenu *menu = profilesPopup_->menu();
    // Stops at the tagged separator, so the separator and the edit item stay and index 0 is where
    // the first profile goes.
    NSMenuVMAppKitAdditions::removeMenuItemsBeforeTag(menu, KXKeyboardProfilesFixedItemsTag);
    DUIKeyboardAndMousePreferences *prefs = preferences();
    NSArray *profiles = prefs != nullptr ? prefs->profiles() : nullptr;
    DUIKeyboardAndMouseProfile *defaultProfile =
        prefs != nullptr ? prefs->defaultProfile() : nullptr;
    DUIKeyboardAndMouseProfile *keep = nullptr;
    DUIKeyboardAndMouseProfile *first = nullptr;
    size_t at = 0;
    for (CFIndex i = 0; profiles != nullptr && i < profiles->count(); i++) {
        auto *profile = dynamic_cast<DUIKeyboardAndMouseProfile *>(profiles->objectAtIndex(i));
        if (profile == nullptr) {
            continue;
        }
        // first and keep are set before the name is tested, so a profile without a name has no
        // menu item but can still be, or stay, the selected one.
        first = first != nullptr ? first : profile;
        keep = profile == selectedProfile_ ? profile : keep;
        // The store gives a missing name as empty text.
        NSString *name = profile->profileName();
        if (name == nullptr || name->UTF8String().empty()) {
            continue;
        }
        std::string title = Text(name);
        // A default profile called "Work" is listed as "Work - Default".
        if (profile == defaultProfile) {
            title = Text(DUILocalizedFormat(
                "@&!*@*@(msg.halvar.prefs.defaultProfileName)%s - Default", title.c_str()));
        }
        // The item carries the profile's key. onProfilesPopup looks the profile up by it and
        // selectProfile finds the item by it, as the title may have the default suffix.
        auto item = NSAdopt(NSMenuItemVMAppKitAdditions::initWithTitle(
            new NSMenuItem, title, Sel("onProfilesPopup:"), this, nullptr, profile->profileKey()));
        // The position advances only for items that are inserted. With three profiles and the
        // second unnamed, the items land at 0 and 1, in the store's order.
        menu->insertItemAtIndex(item.get(), at++);
    }
    // With no profiles at all this passes null, which clears the selection.
    selectProfile(keep != nullptr ? keep : defaultProfile != nullptr ? defaultProfile : first);
}

// Makes the profile current, sets the popup to match and refreshes tables, check boxes and
// buttons. Null is allowed: the tables become empty and the switches go off.
void KXKeyboardPrefsPaneController::selectProfile(DUIKeyboardAndMouseProfile *profile)
{
    // Callers may pass the profile that is already selected, even straight from the holder. The
    // test keeps the holder from being reset to its own object, while the refresh below still
    // takes place.
    if (profile != selectedProfile_) {
        selectedProfile_.reset(profile);
    }
    if (profile != nullptr && profilesPopup_ != nullptr) {
        const auto &items = profilesPopup_->itemArray();
        for (size_t i = 0; i < items.size(); i++) {
            // The separator and the edit item are given no key here, so they are passed over. If
            // no item matches, as for a profile without a name, the popup stays as it is.
            id key = items[i]->representedObject();
            if (key != nullptr && key->isEqual(profile->profileKey())) {
                profilesPopup_->selectItemAtIndex((long)i);
                break;
            }
        }
    }
    updateMappings();
    updateButtons();
}

// Brings the tables and the check boxes in line with the selected profile. view_ is the sign that
// the controls exist.
void KXKeyboardPrefsPaneController::updateMappings()
{
    if (view_ == nullptr) {
        return;
    }
    for (NSTableView *table :
         {keyMappingsTableView_, mouseShortcutsTableView_, applicationShortcutsTableView_}) {
        reloadTableView(table);
    }
    DUIKeyboardAndMouseProfile *p = selectedProfile_.get();
    const bool mac = p != nullptr && p->isMacProfile();
    keyMappingsEnableButton_->setState(p != nullptr && p->keyMappingsEnabled() ? NSOnState
                                                                               : NSOffState);
    // The language option is not offered for a Mac profile. Its box is then shown disabled and
    // unchecked, whatever the profile has stored.
    languageSpecificKeyMappingsEnableButton_->setEnabled(p != nullptr && !mac);
    languageSpecificKeyMappingsEnableButton_->setState(
        p != nullptr && !mac && p->languageSpecificKeyMappingsEnabled() ? NSOnState : NSOffState);
    macOSShortcutsEnableButton_->setState(p != nullptr && p->osShortcutsEnabled() ? NSOnState
                                                                                  : NSOffState);
}

// Reloads the table and keeps a single selected row selected by its position, not by its mapping.
// With no row or several rows selected it leaves the selection to the reload.
void KXKeyboardPrefsPaneController::reloadTableView(NSTableView *table)
{
    // Taken as a copy before the reload, which may change the table's own selection.
    const std::set<long> selected = table->selectedRowIndexes();
    table->reloadData();
    if (selected.size() != 1) {
        return;
    }
    const long rows = table->numberOfRows();
    long row = *selected.begin();
    // If row 4 of five was selected and one row has gone, rows is 4 and row 3 is selected. With no
    // rows left, row becomes -1 and the selection is emptied.
    if (row >= rows) {
        row = rows - 1;
    }
    // false replaces the selection; true would add to it.
    table->selectRowIndexes(row >= 0 ? std::set<long>{row} : std::set<long>{}, false);
}

// Adding needs only a profile whose key mappings are enabled. Removing also needs exactly one
// selected row that holds an editable mapping; a heading row yields no mapping and so leaves the
// button off.
void KXKeyboardPrefsPaneController::updateButtons()
{
    if (view_ == nullptr) {
        return;
    }
    const bool enabled = selectedProfile_ != nullptr && selectedProfile_->keyMappingsEnabled();
    duiProtocol::DUIKeyboardAndMouseMapping *mapping = nullptr;
    // The first element of the set may be read only because the count is known to be 1.
    if (keyMappingsTableView_->numberOfSelectedRows() == 1) {
        mapping = mappingForTableView(keyMappingsTableView_,
                                      *keyMappingsTableView_->selectedRowIndexes().begin());
    }
    keyMappingsRemoveButton_->setEnabled(enabled && mapping != nullptr && mapping->isEditable());
    keyMappingsAddButton_->setEnabled(enabled);
}

NSArray *KXKeyboardPrefsPaneController::languageMappings() const
{
    return selectedProfile_ != nullptr ? selectedProfile_->languageSpecificKeyMappings() : nullptr;
}

// Chooses the profile's list by the identity of the table. For the key table this is the profile's
// own mappings alone; the language mappings shown below them come from languageMappings.
NSArray *KXKeyboardPrefsPaneController::listOf(NSTableView *table) const
{
    if (selectedProfile_ == nullptr) {
        return nullptr;
    }
    if (table == keyMappingsTableView_) {
        return selectedProfile_->keyMappings();
    }
    if (table == mouseShortcutsTableView_) {
        return selectedProfile_->mouseShortcuts();
    }
    if (table == applicationShortcutsTableView_) {
        return selectedProfile_->applicationShortcuts();
    }
    return nullptr;
}

// In the key table the language mappings follow the profile's own, with one heading row between.
// 10 own and 3 language mappings make 14 rows: 0 to 9, the heading at 10, then 11 to 13. Without
// language mappings there is no heading, and the count is 10.
long KXKeyboardPrefsPaneController::numberOfRowsInTableView(NSTableView *table)
{
    NSArray *list = listOf(table);
    const long n = list != nullptr ? (long)list->count() : 0;
    if (table != keyMappingsTableView_) {
        return n;
    }
    NSArray *language = languageMappings();
    const long l = language != nullptr ? (long)language->count() : 0;
    return l == 0 ? n : n + 1 + l;
}

// Gives null for a row without a mapping, such as the heading, so test the result before use.
duiProtocol::DUIKeyboardAndMouseMapping *KXKeyboardPrefsPaneController::mappingForTableView(
    NSTableView *table, long row)
{
    return DUIMappingOf(mappingObject(table, row));
}

// Turns a row number back into its object and must agree with numberOfRowsInTableView. With 10 own
// mappings, row 12 is language mapping 12 - 10 - 1 = 1. The heading, a negative row and a row past
// the end give null.
id KXKeyboardPrefsPaneController::mappingObject(NSTableView *table, long row)
{
    NSArray *list = listOf(table);
    if (row < 0 || list == nullptr) {
        return nullptr;
    }
    const long n = (long)list->count();
    if (row < n) {
        return list->objectAtIndex(row);
    }
    if (table != keyMappingsTableView_ || row == n) {
        return nullptr;
    }
    NSArray *language = languageMappings();
    if (language == nullptr || row - n - 1 >= (long)language->count()) {
        return nullptr;
    }
    return language->objectAtIndex(row - n - 1);
}

id KXKeyboardPrefsPaneController::objectValue(NSTableView *table, NSTableColumn *column, long row)
{
    // A table asks with a null column for a value that spans the whole row. Only the heading has
    // one; null sends the other rows back to their separate columns.
    if (table == keyMappingsTableView_ && column == nullptr) {
        if (!isGroupRow(table, row)) {
            return nullptr;
        }
        // selectedProfile_ can't be null here: isGroupRow is true only when that profile has
        // language mappings.
        NSString *language = selectedProfile_->languageSpecificKeyMappingsSelectedLanguage();
        // If the profile names no language, the heading shows the one of the current keyboard
        // layout.
        if (language == nullptr || language->UTF8String().empty()) {
            language = DUIKeyboardAndMouseLocalizedMappings::languageForCurrentKeyboardLayout();
        }
        NSString *name =
            language != nullptr
                ? DUIKeyboardAndMouseLocalizedMappings::displayNameForLanguage(language)
                : nullptr;
        return DUILocalizedFormat(
            "@&!*@*@(msg.halvar.keyMappings.languageMessage)Language specific key mappings: %s",
            Text(name).c_str());
    }
    duiProtocol::DUIKeyboardAndMouseMapping *mapping = mappingForTableView(table, row);
    if (mapping == nullptr || column == nullptr) {
        return nullptr;
    }
    const std::string &identifier = column->identifier();
    if (IsOnColumn(column)) {
        return NSNumber::numberWithBool(mapping->enabled());
    }
    // There is no need to ask which table this is, as the identifiers differ between the tables.
    // The whole mapping side is returned and the cell turns it into what is drawn.
    for (const Columns *c : {&kKeyColumns, &kMouseColumns, &kApplicationColumns}) {
        if (identifier == c->host) {
            return mapping->hostMappingInfo();
        }
        if (identifier == c->guest) {
            return mapping->guestMappingInfo();
        }
    }
    return nullptr;
}

// Only the check box column can be changed in the table; the two sides are edited in the sheet. A
// value that is null or not a number counts as off.
void KXKeyboardPrefsPaneController::setObjectValue(id value, NSTableView *table,
                                                   NSTableColumn *column, long row)
{
    auto *number = dynamic_cast<NSNumber *>(value);
    duiProtocol::DUIKeyboardAndMouseMapping *mapping = mappingForTableView(table, row);
    if (IsOnColumn(column) && mapping != nullptr) {
        mapping->setEnabled(number != nullptr && number->boolValue());
    }
}

// One cell draws the check boxes of all rows in its column, so the enabled state has to be set for
// each row, on as well as off; otherwise a row would take over the state of the one drawn before
// it.
void KXKeyboardPrefsPaneController::willDisplayCell(NSTableView *table, NSCell *cell,
                                                    NSTableColumn *column, long row)
{
    if (!IsOnColumn(column) || cell == nullptr) {
        return;
    }
    duiProtocol::DUIKeyboardAndMouseMapping *mapping = mappingForTableView(table, row);
    bool enabled = mapping != nullptr && mapping->isEditable();
    // Only the key table also depends on the profile's key mapping switch; in the other two the
    // mapping alone decides.
    if (column->identifier() == kKeyColumns.on) {
        enabled = enabled && selectedProfile_ != nullptr && selectedProfile_->keyMappingsEnabled();
    }
    // Draws the box without a title beside it.
    if (auto *button = dynamic_cast<NSButtonCell *>(cell)) {
        button->setImagePosition(NSImageOnly);
    }
    cell->setEnabled(enabled);
}

// The heading comes directly after the profile's own mappings, so its row equals their count; with
// none of its own it is row 0. It exists only in the key table, and only when there are language
// mappings.
bool KXKeyboardPrefsPaneController::isGroupRow(NSTableView *table, long row)
{
    if (table != keyMappingsTableView_ || languageMappings() == nullptr ||
        languageMappings()->count() == 0) {
        return false;
    }
    NSArray *list = listOf(table);
    return row == (list != nullptr ? (long)list->count() : 0);
}

bool KXKeyboardPrefsPaneController::shouldSelectRow(NSTableView *table, long row)
{
    return !isGroupRow(table, row);
}

// The heading gets a plain text cell, made once and reused, because its value is a string and not
// a mapping side. For other rows a null column returns null, which tells the table to draw them
// column by column.
NSCell *KXKeyboardPrefsPaneController::dataCell(NSTableView *table, NSTableColumn *column, long row)
{
    if (isGroupRow(table, row)) {
        if (groupCell_ == nullptr) {
            groupCell_ =
                NSAdopt(static_cast<NSTextFieldCell *>((new NSTextFieldCell)->initTextCell("")));
        }
        return groupCell_.get();
    }
    return column != nullptr ? column->dataCellForRow(row) : nullptr;
}

void KXKeyboardPrefsPaneController::tableViewSelectionDidChange(NSObject *)
{
    updateButtons();
}

// Deleting works in the key table only; in the other two the request is ignored.
void KXKeyboardPrefsPaneController::tableViewDeleteSelection(NSTableView *table)
{
    if (table == keyMappingsTableView_) {
        removeSelectedKeyMapping();
    }
}

// Tests the same conditions as updateButtons does for the remove button, because
// tableViewDeleteSelection also comes here and does not pass through that button. The tables are
// not reloaded here; that happens when mappingsChanged: arrives.
void KXKeyboardPrefsPaneController::removeSelectedKeyMapping()
{
    if (selectedProfile_ == nullptr || keyMappingsTableView_->numberOfSelectedRows() != 1) {
        return;
    }
    // removeKeyMapping is given the concrete class, so the cast is made from the row's object. A
    // heading row, or an object of another class, gives null and nothing is removed.
    auto *mapping = dynamic_cast<DUIKeyboardAndMouseMapping *>(
        mappingObject(keyMappingsTableView_, *keyMappingsTableView_->selectedRowIndexes().begin()));
    if (mapping != nullptr && mapping->isEditable() && selectedProfile_->keyMappingsEnabled()) {
        selectedProfile_->removeKeyMapping(mapping);
    }
}

// Actions.

void KXKeyboardPrefsPaneController::onProfilesPopup(id sender)
{
    auto *item = dynamic_cast<NSMenuItem *>(sender);
    if (item == nullptr) {
        return;
    }
    if (item->tag() == KXKeyboardProfilesEditItemTag) {
        DUIKeyboardAndMousePreferences *prefs = preferences();
        // A separate array, so that it still lists the old profiles after the sheet has changed
        // the store. It comes back as contextInfo in onKeyboardProfilesSheetDone, which looks for
        // a new profile by comparing with it.
        NSMutableArray *before = NSMutableArray::array();
        NSArray *profiles = prefs != nullptr ? prefs->profiles() : nullptr;
        for (CFIndex i = 0; profiles != nullptr && i < profiles->count(); i++) {
            before->addObject(profiles->objectAtIndex(i));
        }
        KXKeyboardProfilesWindowController::beginSheetModalForWindow(view_->window(), this, before,
                                                                     preferences_);
        return;
    }
    // An item without a key leaves the selection alone.
    auto *key = dynamic_cast<NSString *>(item->representedObject());
    DUIKeyboardAndMousePreferences *prefs = preferences();
    if (key != nullptr && prefs != nullptr) {
        selectProfile(prefs->profileForKey(key));
    }
}

// A check box has already flipped when it sends its action, so its state is the new value to
// store. The two handlers below work in the same way.
void KXKeyboardPrefsPaneController::onKeyMappingsEnable(id sender)
{
    auto *button = dynamic_cast<NSButton *>(sender);
    if (selectedProfile_ != nullptr && button != nullptr) {
        selectedProfile_->setKeyMappingsEnabled(button->state() == NSOnState);
    }
}

void KXKeyboardPrefsPaneController::onLanguageSpecificKeyMappingsEnable(id sender)
{
    auto *button = dynamic_cast<NSButton *>(sender);
    if (selectedProfile_ != nullptr && button != nullptr) {
        selectedProfile_->setLanguageSpecificKeyMappingsEnabled(button->state() == NSOnState);
    }
}

void KXKeyboardPrefsPaneController::onMacOSShortcutsEnable(id sender)
{
    auto *button = dynamic_cast<NSButton *>(sender);
    if (selectedProfile_ != nullptr && button != nullptr) {
        selectedProfile_->setOSShortcutsEnabled(button->state() == NSOnState);
    }
}

void KXKeyboardPrefsPaneController::onKeyMappingsRestoreDefaults(id)
{
    if (selectedProfile_ != nullptr) {
        selectedProfile_->keyMappingsRestoreDefaults();
    }
}

void KXKeyboardPrefsPaneController::onMouseShortcutsRestoreDefaults(id)
{
    if (selectedProfile_ != nullptr) {
        selectedProfile_->mouseShortcutsRestoreDefaults();
    }
}

void KXKeyboardPrefsPaneController::onApplicationShortcutsRestoreDefaults(id)
{
    if (selectedProfile_ != nullptr) {
        selectedProfile_->applicationShortcutsRestoreDefaults();
    }
}

// Opens the sheet on two blank sides, the first for the host and the second for the guest. Nothing
// is added to the profile until the sheet ends with OK. The null contextInfo marks the result as a
// new mapping. The local holders may go at the end of this method because the sheet's controller
// retains both sides.
void KXKeyboardPrefsPaneController::onKeyMappingsAdd(id)
{
    auto host = NSAdopt((new DUIKeyboardAndMouseMappingInfo)->initWithMappingString(nullptr, true));
    auto guest =
        NSAdopt((new DUIKeyboardAndMouseMappingInfo)->initWithMappingString(nullptr, false));
    KXKeyboardEditKeysWindowController::beginSheetModalForWindow(
        view_ != nullptr ? view_->window() : nullptr, this, nullptr, host.get(), guest.get(),
        DUIMappingTypeKey);
}

void KXKeyboardPrefsPaneController::onKeyMappingsRemove(id)
{
    removeSelectedKeyMapping();
}

void KXKeyboardPrefsPaneController::onEditMapping(id sender)
{
    auto *table = dynamic_cast<NSTableView *>(sender);
    // Application shortcuts are not opened for editing; their table only lets the user switch them
    // on and off.
    if (table == nullptr || table == applicationShortcutsTableView_ ||
        table->numberOfSelectedRows() != 1) {
        return;
    }
    // The object itself is kept as well as its mapping, since it travels as contextInfo and tells
    // the end of the sheet which mapping to update.
    id object = mappingObject(table, *table->selectedRowIndexes().begin());
    duiProtocol::DUIKeyboardAndMouseMapping *mapping = DUIMappingOf(object);
    if (mapping == nullptr || !mapping->isEditable()) {
        return;
    }
    // The sheet's controller holds the mapping until the sheet has ended.
    KXKeyboardEditKeysWindowController::beginSheetModalForWindow(
        view_->window(), this, object, mapping->hostMappingInfo(), mapping->guestMappingInfo(),
        mapping->mappingType());
}

// Stores the sheet's two sides. onEditMapping passed the edited mapping as contextInfo, so that
// one is updated; onKeyMappingsAdd passed null, so a new mapping goes to the profile that is
// selected when the sheet ends. A return code other than 1 stores nothing.
void KXKeyboardPrefsPaneController::onKeyboardEditKeysSheetDone(
    KXKeyboardEditKeysWindowController *sheet, id contextInfo, int returnCode)
{
    duiProtocol::DUIKeyboardAndMouseMapping *mapping = DUIMappingOf(contextInfo);
    if (returnCode == 1) {
        if (mapping != nullptr) {
            mapping->setHostMappingInfo(sheet->hostMapping());
            mapping->setGuestMappingInfo(sheet->guestMapping());
        } else if (selectedProfile_ != nullptr) {
            selectedProfile_->mappingByAddingNewKeyMapping(sheet->hostMapping(),
                                                           sheet->guestMapping(), true);
        }
    }
}

// Selects the first profile that was not in the list before the sheet opened, so a newly made one
// is shown at once. If there is none, the present selection stays.
void KXKeyboardPrefsPaneController::onKeyboardProfilesSheetDone(
    KXKeyboardProfilesWindowController *, id contextInfo)
{
    auto *before = dynamic_cast<NSArray *>(contextInfo);
    DUIKeyboardAndMousePreferences *prefs = preferences();
    NSArray *now = prefs != nullptr ? prefs->profiles() : nullptr;
    for (CFIndex i = 0; now != nullptr && i < now->count(); i++) {
        id profile = now->objectAtIndex(i);
        bool known = false;
        for (CFIndex j = 0; before != nullptr && j < before->count(); j++) {
            // Compares by identity, not by name or key. The old array keeps its profiles alive, so
            // a new profile can't reuse the address of a deleted one and be taken for it.
            known = known || before->objectAtIndex(j) == profile;
        }
        if (!known) {
            selectProfile(dynamic_cast<DUIKeyboardAndMouseProfile *>(profile));
            return;
        }
    }
    // Selecting the same profile again is not wasted: it refreshes the popup's choice, the tables
    // and the buttons.
    selectProfile(selectedProfile_.get());
}
