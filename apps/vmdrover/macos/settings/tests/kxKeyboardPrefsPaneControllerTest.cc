// The Keyboard & Mouse pane on the preferences of a first start: the profile pop-up, the three
// tables with the group row of the language's built-in mappings, the buttons and check boxes
// while key mappings are on and off, and mappings added and removed through the pane.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "appKitControls.h"
#include "appKitMenu.h"
#include "appKitPopUpButton.h"
#include "appKitTableView.h"
#include "kxKeyboardPrefsFixture.h"
#include "kxKeyboardPrefsPaneController.h"

namespace {

std::string Text(id value)
{
    auto *text = dynamic_cast<NSString *>(value);
    return text != nullptr ? text->UTF8String() : "(nil)";
}

class KXKeyboardPrefsPaneTest : public KXKeyboardPrefsTest {
protected:
    void SetUp() override
    {
        KXKeyboardPrefsTest::SetUp();
        pane = (new KXKeyboardPrefsPaneController)->init();
        pane->setPreferences(preferences);
        window->contentView()->addSubview(pane->view());
        keys = pane->keyMappingsTableView();
    }
    void TearDown() override
    {
        pane->view()->removeFromSuperview();
        NSRelease(pane);
        KXKeyboardPrefsTest::TearDown();
    }
    std::vector<std::string> PopupTitles()
    {
        std::vector<std::string> titles;
        for (NSMenuItem *item : pane->profilesPopup()->itemArray()) {
            if (item->tag() == KXKeyboardProfilesFixedItemsTag) {
                break;
            }
            titles.push_back(item->title());
        }
        return titles;
    }
    void Select(NSTableView *table, long row)
    {
        table->selectRowIndexes({row}, false);
        pane->tableViewSelectionDidChange(nullptr);
    }
    // The enabled state of the row's check box in the cell the table prepares to draw it.
    bool CheckBoxEnabled(NSTableView *table, const char *column, long row)
    {
        const std::vector<NSTableColumn *> columns = table->tableColumns();
        const long at =
            std::find(columns.begin(), columns.end(), table->tableColumnWithIdentifier(column)) -
            columns.begin();
        NSCell *cell = table->preparedCellAtColumn(at, row);
        EXPECT_NE(nullptr, cell) << column << " " << row;
        return cell != nullptr && cell->isEnabled();
    }

    KXKeyboardPrefsPaneController *pane = nullptr;
    NSTableView *keys = nullptr;
};

TEST_F(KXKeyboardPrefsPaneTest, TheDefaultProfileIsShownFirst)
{
    EXPECT_EQ((std::vector<std::string>{"Mac Profile", "Profile - Default"}), PopupTitles());
    ASSERT_EQ(Profile("Profile"), pane->selectedProfile());
    EXPECT_EQ("Profile - Default", pane->profilesPopup()->titleOfSelectedItem());
    EXPECT_EQ(12, keys->numberOfRows());
    EXPECT_EQ(2, pane->mouseShortcutsTableView()->numberOfRows());
    EXPECT_EQ((long)Profile("Profile")->applicationShortcuts()->count(),
              pane->applicationShortcutsTableView()->numberOfRows());
    // Sides are handed to the cells as objects.
    NSTableColumn *host = keys->tableColumnWithIdentifier("KeyMappings.MacShortcut");
    EXPECT_NE(nullptr, dynamic_cast<KXKeyboardShortcutTextFieldCell *>(host->dataCell()));
    EXPECT_NE(nullptr,
              dynamic_cast<DUIKeyboardAndMouseMappingInfo *>(keys->objectValueForCell(host, 0)));
    auto *on = dynamic_cast<NSNumber *>(
        keys->objectValueForCell(keys->tableColumnWithIdentifier("KeyMappings.On"), 0));
    ASSERT_NE(nullptr, on);
    EXPECT_EQ(nullptr, keys->objectValueForCell(keys->tableColumnWithIdentifier("other"), 0));
    EXPECT_EQ("Keyboard & Mouse", pane->label());
    const std::string id = KXKeyboardPrefsPaneController::prefPaneIdentifier();
    EXPECT_EQ("kxKeyboardPrefsPane", id.substr(id.size() - 19));
}

// With a language's mappings the key table shows the profile's own, a group row, then the
// language's read-only ones.
TEST_F(KXKeyboardPrefsPaneTest, TheGroupRowOfTheLanguagesMappings)
{
    DUIKeyboardAndMouseProfile *pc = Profile("Profile");
    EXPECT_FALSE(pane->isGroupRow(keys, 12));
    pc->setLanguageSpecificKeyMappingsSelectedLanguage(
        NSString::stringWithUTF8String("com.apple.keylayout.German"));
    ASSERT_TRUE(Settled());
    pane->selectProfile(pc);
    ASSERT_NE(nullptr, pc->languageSpecificKeyMappings());
    const long l = (long)pc->languageSpecificKeyMappings()->count();
    ASSERT_GT(l, 0);
    EXPECT_EQ(12 + 1 + l, keys->numberOfRows());
    const struct {
        long row;
        bool group;
        bool mapping;
        bool editable;
    } rows[] = {{-1, false, false, false},    {0, false, true, true},
                {11, false, true, true},      {12, true, false, false},
                {13, false, true, false},     {12 + l, false, true, false},
                {13 + l, false, false, false}};
    for (const auto &r : rows) {
        EXPECT_EQ(r.group, pane->isGroupRow(keys, r.row)) << r.row;
        EXPECT_EQ(!r.group, pane->shouldSelectRow(keys, r.row)) << r.row;
        auto *mapping = pane->mappingForTableView(keys, r.row);
        EXPECT_EQ(r.mapping, mapping != nullptr) << r.row;
        if (mapping != nullptr) {
            EXPECT_EQ(r.editable, mapping->isEditable()) << r.row;
        }
    }
    EXPECT_EQ("Language specific key mappings: German", Text(pane->objectValue(keys, nullptr, 12)));
    EXPECT_EQ(nullptr, pane->objectValue(keys, nullptr, 3));
    // The group row draws with the pane's one text cell, the others with the column's.
    NSTableColumn *host = keys->tableColumnWithIdentifier("KeyMappings.MacShortcut");
    NSCell *group = pane->dataCell(keys, host, 12);
    EXPECT_NE(host->dataCell(), group);
    EXPECT_EQ(group, pane->dataCell(keys, nullptr, 12));
    EXPECT_EQ(host->dataCell(), pane->dataCell(keys, host, 13));

    // Remove takes only the profile's own rows.
    Select(keys, 13);
    EXPECT_FALSE(pane->keyMappingsRemoveButton()->isEnabled());
    Select(keys, 0);
    EXPECT_TRUE(pane->keyMappingsRemoveButton()->isEnabled());
    EXPECT_TRUE(pane->keyMappingsAddButton()->isEnabled());
    EXPECT_FALSE(CheckBoxEnabled(keys, "KeyMappings.On", 13));
    EXPECT_TRUE(CheckBoxEnabled(keys, "KeyMappings.On", 0));
    pane->tableViewDeleteSelection(keys);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(11 + 1 + l, keys->numberOfRows());
    Select(keys, 13);
    pane->onKeyMappingsRemove(nullptr);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(11, (long)pc->keyMappings()->count());
}

TEST_F(KXKeyboardPrefsPaneTest, KeyMappingsOffDisableAddRemoveAndTheirCheckBoxes)
{
    DUIKeyboardAndMouseProfile *pc = Profile("Profile");
    ASSERT_TRUE(pc->keyMappingsEnabled());
    EXPECT_EQ(NSOnState, pane->keyMappingsEnableButton()->state());
    Select(keys, 2);
    EXPECT_TRUE(pane->keyMappingsAddButton()->isEnabled());
    EXPECT_TRUE(pane->keyMappingsRemoveButton()->isEnabled());

    pane->keyMappingsEnableButton()->setState(NSOffState);
    pane->onKeyMappingsEnable(pane->keyMappingsEnableButton());
    ASSERT_TRUE(Settled());
    EXPECT_FALSE(pc->keyMappingsEnabled());
    EXPECT_FALSE(pane->keyMappingsAddButton()->isEnabled());
    EXPECT_FALSE(pane->keyMappingsRemoveButton()->isEnabled());
    EXPECT_FALSE(CheckBoxEnabled(keys, "KeyMappings.On", 2));
    EXPECT_TRUE(CheckBoxEnabled(pane->mouseShortcutsTableView(), "MouseShortcuts.On", 0));
    // Remove refuses, whatever sends it.
    pane->tableViewDeleteSelection(keys);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(12, (long)pc->keyMappings()->count());
    // The application shortcuts of Grab and Ungrab keep their check boxes off limits.
    NSTableView *apps = pane->applicationShortcutsTableView();
    EXPECT_FALSE(CheckBoxEnabled(apps, "ApplicationShortcuts.On", 0));
    // A double click on an application shortcut opens nothing.
    Select(apps, 3);
    pane->onEditMapping(apps);
    EXPECT_EQ(nullptr, window->attachedSheet());

    // The Mac profile never shows its language switch on.
    NSMenuItem *mac = pane->profilesPopup()->itemAtIndex(0);
    pane->onProfilesPopup(mac);
    EXPECT_EQ(Profile("Mac Profile"), pane->selectedProfile());
    EXPECT_FALSE(pane->languageSpecificKeyMappingsEnableButton()->isEnabled());
    EXPECT_EQ(NSOffState, pane->languageSpecificKeyMappingsEnableButton()->state());
}

// Add opens the edit sheet on empty sides; OK stores a new enabled mapping. Double-clicking a
// mapping edits copies of its sides: Cancel leaves it as it was.
TEST_F(KXKeyboardPrefsPaneTest, MappingsAddedAndEditedThroughTheSheet)
{
    DUIKeyboardAndMouseProfile *pc = Profile("Profile");
    pane->onKeyMappingsAdd(nullptr);
    auto *sheet = dynamic_cast<KXKeyboardEditKeysWindowController *>(
        window->attachedSheet() != nullptr ? window->attachedSheet()->delegate() : nullptr);
    ASSERT_NE(nullptr, sheet);
    sheet->hostModifiersControl()->clickSegment(1);
    sheet->hostKeyComboBox()->chooseItemAtIndex(8);   // F13
    sheet->guestKeyComboBox()->chooseItemAtIndex(8);  // Pause
    ASSERT_TRUE(sheet->okButton()->isEnabled());
    sheet->onOK(nullptr);
    ASSERT_TRUE(Settled());
    ASSERT_EQ(13, (long)pc->keyMappings()->count());
    auto *added = DUIMappingOf(pc->keyMappings()->objectAtIndex(12));
    EXPECT_TRUE(added->enabled());
    EXPECT_EQ("CONTROL 0x64", added->hostMappingInfo()->mappingString()->UTF8String());
    EXPECT_EQ("0x100", added->guestMappingInfo()->mappingString()->UTF8String());

    Select(keys, 12);
    pane->onEditMapping(keys);
    sheet = dynamic_cast<KXKeyboardEditKeysWindowController *>(
        window->attachedSheet() != nullptr ? window->attachedSheet()->delegate() : nullptr);
    ASSERT_NE(nullptr, sheet);
    sheet->onClear(nullptr);
    sheet->onCancel(nullptr);
    ASSERT_TRUE(Settled());
    EXPECT_EQ("CONTROL 0x64", added->hostMappingInfo()->mappingString()->UTF8String());

    pane->onEditMapping(keys);
    sheet = dynamic_cast<KXKeyboardEditKeysWindowController *>(
        window->attachedSheet() != nullptr ? window->attachedSheet()->delegate() : nullptr);
    ASSERT_NE(nullptr, sheet);
    sheet->hostModifiersControl()->clickSegment(0);
    sheet->onOK(nullptr);
    ASSERT_TRUE(Settled());
    EXPECT_EQ("CONTROL SHIFT 0x64", added->hostMappingInfo()->mappingString()->UTF8String());

    // Removing the last row selects the new last row.
    Select(keys, 12);
    pane->onKeyMappingsRemove(nullptr);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(12, keys->numberOfRows());
    EXPECT_EQ(std::set<long>{11}, keys->selectedRowIndexes());
}

// Stored profiles with values of the wrong kind: the pane shows what can be read, a profile
// without a name gets no menu item, and mappings that cannot be read are left out.
class KXKeyboardPrefsPaneStoredTest : public KXKeyboardPrefsPaneTest {
protected:
    std::string InitialPreferences() override
    {
        return "pref.keyboardAndMouse.maxProfiles = \"4\"\n"
               "pref.keyboardAndMouse.defaultProfileKey = \"nowhere\"\n"
               "pref.keyboardAndMouse.profile0.profileKey = \"macProfile\"\n"
               "pref.keyboardAndMouse.profile0.profileName = \"Mac\"\n"
               "pref.keyboardAndMouse.profile0.languageSpecificKeyMappingsEnabled = \"TRUE\"\n"
               "pref.keyboardAndMouse.profile1.profileKey = \"pc\"\n"
               "pref.keyboardAndMouse.profile1.profileName = \"PC\"\n"
               "pref.keyboardAndMouse.profile1.enableKeyMappings = \"banana\"\n"
               "pref.keyboardAndMouse.profile1.enableOSShortcuts = \"17\"\n"
               "pref.keyboardAndMouse.profile1.selectedLanguage = \"../../etc/passwd\"\n"
               "pref.keyboardAndMouse.profile1.maxMappings = \"lots\"\n"
               "pref.keyboardAndMouse.profile1.mapping0.mappingKey = \"x\"\n"
               "pref.keyboardAndMouse.profile1.mapping0.fromHost = \"GUI C\"\n"
               "pref.keyboardAndMouse.profile1.mapping0.toGuest = \"GUI C\"\n"
               "pref.keyboardAndMouse.profile2.profileKey = \"nameless\"\n"
               "pref.keyboardAndMouse.profile2.maxMappings = \"2\"\n"
               "pref.keyboardAndMouse.profile2.mapping0.mappingKey = \"3\"\n"
               "pref.keyboardAndMouse.profile2.mapping0.fromHost = \"no such key\"\n"
               "pref.keyboardAndMouse.profile2.mapping0.toGuest = \"0x1z\"\n"
               "pref.keyboardAndMouse.profile2.mapping1.mappingKey = \"4\"\n"
               "pref.keyboardAndMouse.profile2.mapping1.enabled = \"maybe\"\n"
               "pref.keyboardAndMouse.profile2.mapping1.fromHost = \"0x64\"\n"
               "pref.keyboardAndMouse.profile2.mapping1.toGuest = \"0x100\"\n"
               "pref.keyboardAndMouse.profile3.profileKey = \"\"\n";
    }
};

TEST_F(KXKeyboardPrefsPaneStoredTest, ProfilesOfTheWrongKindAreShownAsFarAsTheyRead)
{
    std::vector<std::string> titles = PopupTitles();
    // The nameless profile, the default as the stored default names none, has no item; its
    // one readable mapping is shown.
    EXPECT_EQ((std::vector<std::string>{"Mac", "PC"}), titles);
    ASSERT_NE(nullptr, pane->selectedProfile());
    EXPECT_EQ("nameless", pane->selectedProfile()->profileKey()->UTF8String());
    EXPECT_EQ(1, keys->numberOfRows());
    // Switches that are no booleans read as their defaults.
    ASSERT_NE(nullptr, preferences->profileForKey(NSString::stringWithUTF8String("pc")));
    EXPECT_TRUE(
        preferences->profileForKey(NSString::stringWithUTF8String("pc"))->keyMappingsEnabled());
    for (CFIndex i = 0; i < preferences->profiles()->count(); i++) {
        auto *profile =
            static_cast<DUIKeyboardAndMouseProfile *>(preferences->profiles()->objectAtIndex(i));
        pane->selectProfile(profile);
        for (NSTableView *table :
             {keys, pane->mouseShortcutsTableView(), pane->applicationShortcutsTableView()}) {
            for (long row = 0; row < table->numberOfRows(); row++) {
                for (NSTableColumn *column : table->tableColumns()) {
                    pane->objectValue(table, column, row);
                }
                pane->objectValue(table, nullptr, row);
            }
        }
        if (profile->isMacProfile()) {
            EXPECT_EQ(NSOffState, pane->languageSpecificKeyMappingsEnableButton()->state());
        }
        if (profile->profileName() == nullptr || profile->profileName()->UTF8String().empty()) {
            for (NSMenuItem *item : pane->profilesPopup()->itemArray()) {
                EXPECT_FALSE(item->representedObject() != nullptr &&
                             item->representedObject()->isEqual(profile->profileKey()));
            }
        }
    }
}

}  // namespace
