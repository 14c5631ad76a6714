// The Keyboard & Mouse pane of the preferences: a pop-up of keyboard-and-mouse profiles (with
// the entry that opens the profile manager), the profile's key mappings (its own, then a group
// row and the built-in mappings of its language), mouse shortcuts and application shortcuts,
// each row with an enable check box, the profile's three switches, and add, remove and
// restore-defaults buttons. Every change is written through the profile at once. Main thread
// only.
#pragma once

#include <string>

#include "duiKeyboardAndMouseProfiles.h"
#include "foundationObject.h"
#include "kxKeyboardEditKeysWindowController.h"
#include "kxKeyboardProfilesWindowController.h"
#include "kxPrefsWindowController.h"

class NSButton;
class NSCell;
class NSImage;
class NSMenuItem;
class NSPopUpButton;
class NSTableColumn;
class NSTableView;
class NSTextFieldCell;
class NSView;

// Tags of the profile pop-up's fixed items.
enum {
    KXKeyboardProfilesEditItemTag = 1,
    KXKeyboardProfilesFixedItemsTag = 100,
};

class KXKeyboardPrefsPaneController : public KXPrefsPaneController,
                                      public KXKeyboardEditKeysSheetTarget,
                                      public KXKeyboardProfilesSheetTarget {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    KXKeyboardPrefsPaneController *init();
    static KXPrefsPaneController *Make() { return (new KXKeyboardPrefsPaneController)->init(); }
    // The profiles edited: the process's shared preferences unless set (not retained).
    void setPreferences(DUIKeyboardAndMousePreferences *preferences);
    DUIKeyboardAndMousePreferences *preferences() const;

    // The main bundle's identifier followed by "kxKeyboardPrefsPane".
    static std::string prefPaneIdentifier();
    std::string identifier() override { return prefPaneIdentifier(); }
    std::string label() override;
    NSImage *icon() override;
    // Built on first use.
    NSView *view() override;

    DUIKeyboardAndMouseProfile *selectedProfile() const { return selectedProfile_.get(); }
    void selectProfile(DUIKeyboardAndMouseProfile *profile);

    // Actions.
    void onProfilesPopup(id sender);
    void onKeyMappingsEnable(id sender);
    void onLanguageSpecificKeyMappingsEnable(id sender);
    void onMacOSShortcutsEnable(id sender);
    void onKeyMappingsRestoreDefaults(id sender);
    void onMouseShortcutsRestoreDefaults(id sender);
    void onApplicationShortcutsRestoreDefaults(id sender);
    void onKeyMappingsAdd(id sender);
    void onKeyMappingsRemove(id sender);
    void onEditMapping(id sender);

    void onKeyboardEditKeysSheetDone(KXKeyboardEditKeysWindowController *sheet, id contextInfo,
                                     int returnCode) override;
    void onKeyboardProfilesSheetDone(KXKeyboardProfilesWindowController *sheet,
                                     id contextInfo) override;

    // The tables' data source and delegate.
    long numberOfRowsInTableView(NSTableView *table);
    // Nil for row -1, the group row and rows outside the lists.
    duiProtocol::DUIKeyboardAndMouseMapping *mappingForTableView(NSTableView *table, long row);
    id objectValue(NSTableView *table, NSTableColumn *column, long row);
    void setObjectValue(id value, NSTableView *table, NSTableColumn *column, long row);
    void willDisplayCell(NSTableView *table, NSCell *cell, NSTableColumn *column, long row);
    bool isGroupRow(NSTableView *table, long row);
    bool shouldSelectRow(NSTableView *table, long row);
    NSCell *dataCell(NSTableView *table, NSTableColumn *column, long row);
    void tableViewSelectionDidChange(NSObject *notification);
    void tableViewDeleteSelection(NSTableView *table);

    // Outlets.
    NSPopUpButton *profilesPopup() const { return profilesPopup_; }
    NSButton *keyMappingsEnableButton() const { return keyMappingsEnableButton_; }
    NSButton *languageSpecificKeyMappingsEnableButton() const
    {
        return languageSpecificKeyMappingsEnableButton_;
    }
    NSButton *keyMappingsRestoreDefaultsButton() const { return keyMappingsRestoreDefaultsButton_; }
    NSButton *keyMappingsAddButton() const { return keyMappingsAddButton_; }
    NSButton *keyMappingsRemoveButton() const { return keyMappingsRemoveButton_; }
    NSTableView *keyMappingsTableView() const { return keyMappingsTableView_; }
    NSButton *mouseShortcutsRestoreDefaultsButton() const
    {
        return mouseShortcutsRestoreDefaultsButton_;
    }
    NSTableView *mouseShortcutsTableView() const { return mouseShortcutsTableView_; }
    NSButton *macOSShortcutsEnableButton() const { return macOSShortcutsEnableButton_; }
    NSButton *applicationShortcutsRestoreDefaultsButton() const
    {
        return applicationShortcutsRestoreDefaultsButton_;
    }
    NSTableView *applicationShortcutsTableView() const { return applicationShortcutsTableView_; }

protected:
    ~KXKeyboardPrefsPaneController() override;

private:
    void buildView();
    void awakeFromNib();
    void updateProfilesMenu();
    void updateMappings();
    void updateButtons();
    void reloadTableView(NSTableView *table);
    void removeSelectedKeyMapping();
    void onProfilesChanged(id notification);
    void onMappingsChanged(id notification);
    NSArray *listOf(NSTableView *table) const;
    // The mapping object of the row, or nil.
    id mappingObject(NSTableView *table, long row);
    NSArray *languageMappings() const;

    NSHolder<DUIKeyboardAndMouseProfile> selectedProfile_;
    NSHolder<NSTextFieldCell> groupCell_;
    NSHolder<NSView> view_;
    NSPopUpButton *profilesPopup_ = nullptr;
    NSButton *keyMappingsEnableButton_ = nullptr;
    NSButton *languageSpecificKeyMappingsEnableButton_ = nullptr;
    NSButton *keyMappingsRestoreDefaultsButton_ = nullptr;
    NSButton *keyMappingsAddButton_ = nullptr;
    NSButton *keyMappingsRemoveButton_ = nullptr;
    NSTableView *keyMappingsTableView_ = nullptr;
    NSButton *mouseShortcutsRestoreDefaultsButton_ = nullptr;
    NSTableView *mouseShortcutsTableView_ = nullptr;
    NSButton *macOSShortcutsEnableButton_ = nullptr;
    NSButton *applicationShortcutsRestoreDefaultsButton_ = nullptr;
    NSTableView *applicationShortcutsTableView_ = nullptr;
    DUIKeyboardAndMousePreferences *preferences_ = nullptr;
    bool observing_ = false;
};
