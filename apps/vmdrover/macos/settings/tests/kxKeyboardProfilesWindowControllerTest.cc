// The profile manager sheet on the preferences of a first start: at least one profile besides
// the Mac profile stays, names are trimmed and neither blank nor taken, a VM's profile choice
// is written to its ".rux", and the pane switches to a profile the sheet added.
#include <gtest/gtest.h>

#include <string>

#include "appKitMenu.h"
#include "appKitPopUpButton.h"
#include "appKitTableView.h"
#include "appKitTextView.h"
#include "duiVM.h"
#include "foundationText.h"
#include "kxKeyboardPrefsFixture.h"
#include "kxKeyboardPrefsPaneController.h"
#include "kxKeyboardProfilesWindowController.h"

using ns::String;

namespace {

std::string Text(id value)
{
    auto *text = dynamic_cast<NSString *>(value);
    return text != nullptr ? text->UTF8String() : "(nil)";
}

class KXKeyboardProfilesTest : public KXKeyboardPrefsTest {
protected:
    KXKeyboardProfilesWindowController *Open(id target = nullptr, id context = nullptr)
    {
        sheet = KXKeyboardProfilesWindowController::beginSheetModalForWindow(window, target,
                                                                             context, preferences);
        EXPECT_EQ(sheet->window(), window->attachedSheet());
        return sheet;
    }
    long Row(const char *name)
    {
        NSArray *list = preferences->profiles();
        for (CFIndex i = 0; i < list->count(); i++) {
            if (list->objectAtIndex(i) == Profile(name)) {
                return (long)i;
            }
        }
        return -1;
    }
    void Select(const char *name)
    {
        sheet->profilesTableView()->selectRowIndexes({Row(name)}, false);
        sheet->updateButtons();
    }
    NSTableColumn *Column(NSTableView *table, const char *identifier)
    {
        return table->tableColumnWithIdentifier(identifier);
    }
    // Types the name into the profiles table's field editor and presses Return; answers
    // whether that ended the edit.
    static bool TypeName(KXKeyboardProfilesWindowController *sheet, const char *name)
    {
        NSTextView *editor = sheet->profilesTableView()->currentEditor();
        EXPECT_NE(nullptr, editor) << name;
        if (editor == nullptr) {
            return false;
        }
        editor->setString(name);
        editor->endEditingWithMovement(NSReturnTextMovement);
        return sheet->profilesTableView()->currentEditor() == nullptr;
    }

    KXKeyboardProfilesWindowController *sheet = nullptr;
};

TEST_F(KXKeyboardProfilesTest, OneProfileBesidesTheMacProfileRemains)
{
    Open();
    EXPECT_EQ(2, sheet->profilesTableView()->numberOfRows());
    Select("Profile");
    EXPECT_FALSE(sheet->removeButton()->isEnabled());
    Select("Mac Profile");
    EXPECT_FALSE(sheet->removeButton()->isEnabled());
    sheet->onRemove(nullptr);
    ASSERT_TRUE(Settled());
    EXPECT_EQ("Mac Profile, Profile", Names());

    // Add makes a third, selected and being renamed; now either PC profile may go.
    sheet->onAdd(nullptr);
    ASSERT_TRUE(Settled());
    ASSERT_EQ(3, (long)preferences->profiles()->count());
    ASSERT_EQ(1, sheet->profilesTableView()->numberOfSelectedRows());
    const long added = *sheet->profilesTableView()->selectedRowIndexes().begin();
    EXPECT_EQ(added, sheet->editedRow());
    ASSERT_NE(nullptr, sheet->profilesTableView()->currentEditor());
    EXPECT_EQ(Text(static_cast<DUIKeyboardAndMouseProfile *>(
                       preferences->profiles()->objectAtIndex(added))
                       ->profileName()),
              sheet->profilesTableView()->currentEditor()->string());
    EXPECT_TRUE(sheet->removeButton()->isEnabled());
    Select("Mac Profile");
    EXPECT_FALSE(sheet->removeButton()->isEnabled());
    Select("Profile");
    EXPECT_TRUE(sheet->removeButton()->isEnabled());
    sheet->onRemove(nullptr);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(2, (long)preferences->profiles()->count());
    EXPECT_EQ(nullptr, Profile("Profile"));
    EXPECT_NE(nullptr, preferences->defaultProfile());
    EXPECT_FALSE(preferences->defaultProfile()->isMacProfile());
    EXPECT_TRUE(sheet->validateMenuItemAction(sel_registerName("onRename:")));
    EXPECT_FALSE(sheet->validateMenuItemAction(sel_registerName("onRemove:")));
    sheet->onDone(nullptr);
    EXPECT_EQ(nullptr, window->attachedSheet());
}

TEST_F(KXKeyboardProfilesTest, NamesAreTrimmedAndNeitherBlankNorTaken)
{
    Open();
    Select("Profile");
    const struct {
        const char *typed;  // nullptr: nil
        const char *valid;  // nullptr: refused
    } cases[] = {
        {nullptr, nullptr},         {"", nullptr},
        {" \t\n", nullptr},         {"Mac Profile", nullptr},
        {" Mac Profile ", nullptr}, {"Profile", "Profile"},
        {"  Work\n", "Work"},       {"mac profile", "mac profile"},
    };
    for (const auto &c : cases) {
        NSString *valid = sheet->validateAndProcessProfileName(c.typed ? String(c.typed) : nullptr);
        EXPECT_EQ(c.valid != nullptr ? c.valid : "(nil)", Text(valid))
            << (c.typed ? c.typed : "nil");
    }
    // Renaming edits the plain name in place: an invalid name keeps the edit going and renames
    // nothing; a valid one ends it and renames.
    NSTableView *table = sheet->profilesTableView();
    sheet->onRename(nullptr);
    EXPECT_EQ(Row("Profile"), table->editedRow());
    ASSERT_NE(nullptr, table->currentEditor());
    EXPECT_EQ("Profile", table->currentEditor()->string());
    for (const char *refused : {"  ", "Mac Profile", " Mac Profile "}) {
        EXPECT_FALSE(TypeName(sheet, refused)) << refused;
        EXPECT_EQ(Row("Profile"), sheet->editedRow()) << refused;
    }
    ASSERT_TRUE(Settled());
    EXPECT_EQ("Mac Profile, Profile", Names());
    EXPECT_TRUE(TypeName(sheet, " Work "));
    EXPECT_EQ(-1, sheet->editedRow());
    ASSERT_TRUE(Settled());
    EXPECT_EQ("Mac Profile, Work", Names());
    EXPECT_EQ("Work - Default",
              Text(sheet->objectValue(table, Column(table, "profile"), Row("Work"))));
}

// The VM column names the profile's menu item (profile i is item i + 2, 0 the default); a
// choice is stored in the VM's configuration file.
TEST_F(KXKeyboardProfilesTest, AVMsProfileChoiceReachesItsConfiguration)
{
    Bundle bundle = MakeBundle("vm1");
    ASSERT_NO_FATAL_FAILURE(Manage(bundle, {}));
    DUIVM *vm = Face(bundle);
    Open();
    sheet->setVMList({vm});
    NSTableView *vms = sheet->vmTableView();
    ASSERT_EQ(1, vms->numberOfRows());
    EXPECT_EQ("vm1", Text(sheet->objectValue(vms, Column(vms, "vm"), 0)));
    auto column = [&] {
        auto *n = dynamic_cast<NSNumber *>(
            sheet->objectValue(vms, Column(vms, "vm-selected-profile"), 0));
        return n != nullptr ? n->intValue() : -100;
    };
    EXPECT_EQ(0, column());
    // The menu: the default item, the fixed separator, then the profiles.
    ASSERT_EQ(4u, sheet->profileMenu()->itemArray().size());
    EXPECT_EQ("Profile", sheet->profileMenu()->itemArray()[3]->title());

    DUIKeyboardAndMouseProfile *mac = Profile("Mac Profile");
    sheet->setObjectValue(NSNumber::numberWithInt(Row("Mac Profile") + 2), vms,
                          Column(vms, "vm-selected-profile"), 0);
    const std::string key = mac->profileKey()->UTF8String();
    ASSERT_TRUE(RunUntil([&] {
        return FileHasLine(bundle.cfgPath, "keyboardAndMouseProfile = \"" + key + "\"");
    })) << ombrix::test::ReadFile(bundle.cfgPath);
    ASSERT_TRUE(RunUntil([&] { return column() == Row("Mac Profile") + 2; }));
    // Values outside the menu change nothing; 0 goes back to the default profile.
    sheet->setObjectValue(NSNumber::numberWithInt(9), vms, Column(vms, "vm-selected-profile"), 0);
    sheet->setObjectValue(NSNumber::numberWithInt(1), vms, Column(vms, "vm-selected-profile"), 0);
    sheet->setObjectValue(NSNumber::numberWithInt(0), vms, Column(vms, "vm-selected-profile"), 0);
    ASSERT_TRUE(RunUntil([&] { return column() == 0; }));
    EXPECT_FALSE(FileHasLine(bundle.cfgPath, "keyboardAndMouseProfile = \"" + key + "\""));

    // A VM naming a removed profile shows no item.
    vm->setKeyboardAndMouseProfile(String("gone"));
    ASSERT_TRUE(RunUntil([&] { return column() == -1; }));
    sheet->onDone(nullptr);
    if (vm->adaptedVM() != nullptr) {
        delete vm->adaptedVM();
    }
    NSRelease(vm);
}

// The pane switches to a profile the sheet added, and stays on its own after a rename.
TEST_F(KXKeyboardProfilesTest, ThePaneFollowsAnAddedProfile)
{
    auto *pane = (new KXKeyboardPrefsPaneController)->init();
    pane->setPreferences(preferences);
    window->contentView()->addSubview(pane->view());
    ASSERT_EQ(Profile("Profile"), pane->selectedProfile());
    NSMenuItem *edit = nullptr;
    for (NSMenuItem *item : pane->profilesPopup()->itemArray()) {
        edit = item->tag() == KXKeyboardProfilesEditItemTag ? item : edit;
    }
    ASSERT_NE(nullptr, edit);

    pane->onProfilesPopup(edit);
    auto *opened = dynamic_cast<KXKeyboardProfilesWindowController *>(
        window->attachedSheet() != nullptr ? window->attachedSheet()->windowController() : nullptr);
    ASSERT_NE(nullptr, opened);
    NSTableView *table = opened->profilesTableView();
    table->selectRowIndexes({Row("Profile")}, false);
    opened->onRename(nullptr);
    EXPECT_TRUE(TypeName(opened, "Home"));
    ASSERT_TRUE(Settled());
    // The pane's pop-up follows the rename at once.
    EXPECT_EQ("Home - Default", pane->profilesPopup()->itemAtIndex(Row("Home"))->title());
    opened->onDone(nullptr);
    EXPECT_EQ(Profile("Home"), pane->selectedProfile());

    pane->onProfilesPopup(edit);
    opened = dynamic_cast<KXKeyboardProfilesWindowController *>(
        window->attachedSheet() != nullptr ? window->attachedSheet()->windowController() : nullptr);
    ASSERT_NE(nullptr, opened);
    opened->onAdd(nullptr);
    ASSERT_TRUE(Settled());
    opened->onDone(nullptr);
    ASSERT_EQ(3, (long)preferences->profiles()->count());
    EXPECT_NE(Profile("Home"), pane->selectedProfile());
    EXPECT_NE(Profile("Mac Profile"), pane->selectedProfile());
    ASSERT_NE(nullptr, pane->selectedProfile());
    pane->view()->removeFromSuperview();
    pane->release();
}

}  // namespace
