// The Advanced category's "Other" editor on a VM the host services manage: its tab, the
// option rows read from the VM, the selected option's explanation, and an edit in the outline
// applied to the ".rux".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../../lib/dui/model/tests/duiSettingsFixture.h"
#include "appKitOutlineView.h"
#include "appKitTabView.h"
#include "appKitTextView.h"
#include "duiDocument.h"
#include "duiVMEditableProxy.h"
#include "kxVMSettingsEditorOther.h"

namespace {

// Checks the option list through the editor's outline, with rows addressed by position: 1 is the
// engine, 4 the password and 5 the port, in the order the first test establishes. SetUp opens a
// VM, gives it to a document and keeps the editor made for that document, so each test starts with
// an editor ready. Values are compared with the edited item, the same object an edit in the
// outline changes. From there apply carries the edit to the ".rux", which the last test polls.
class KXVMSettingsEditorOtherTest : public ombrix::test::SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        Open();
        document = new DUIDocument;
        document->setVm(vm);
        // The retain is what the release in TearDown balances; the editor has to outlive SetUp.
        editor = static_cast<KXVMSettingsEditorOther *>(
            NSRetain(KXVMSettingsEditorOther::editorForDocument(document)));
    }
    void TearDown() override
    {
        editor->closeView();
        editor->release();
        document->setVm(nullptr);
        document->release();
        SettingsTest::TearDown();
    }
    // Null turns into "nil", so a missing dictionary entry cannot pass for the empty value
    // expected of the password row.
    static std::string Text(id value) { return value != nullptr ? value->description() : "nil"; }
    DUIDocument *document = nullptr;
    KXVMSettingsEditorOther *editor = nullptr;
};

// The tab carries the editor's view, "Other" and the identifier; the outline shows the six
// options in order (the password and the port under VNC) with the VM's values.
TEST_F(KXVMSettingsEditorOtherTest, TabAndOptionRows)
{
    NSTabViewItem *tab = editor->tabViewItem();
    ASSERT_NE(nullptr, tab);
    EXPECT_EQ(tab, editor->tabViewItem()) << "made once";
    EXPECT_EQ("Other", tab->label());
    EXPECT_EQ("other", tab->identifier());
    EXPECT_EQ(editor->editorView(), tab->view());

    auto *item = dynamic_cast<DUIVMEditableProxy *>(editor->editedItem());
    ASSERT_NE(nullptr, item);
    NSOutlineView *outline = editor->outlineView();
    ASSERT_NE(nullptr, outline);
    // Expected values come from the item where it has them, so the table holds no assumed
    // defaults. They are compared as text: a bool as "1" or "0", an enum or int as its decimal
    // number. Level 1 marks a row nested under the one at level 0 above it.
    const struct {
        const char *description;
        const char *kvcName;
        const char *type;
        std::string value;
        long level;
    } rows[] = {
        {"Pass power status to VM", "virtualBatteryEnabled", "bool",
         item->virtualBatteryEnabled() ? "1" : "0", 0},
        {"Preferred virtualization engine", "executionMode", "enum",
         std::to_string(item->executionMode()), 0},
        {"Hard disk buffering", "hardDiskHostBufferState", "enum",
         std::to_string(item->hardDiskHostBufferState()), 0},
        {"Remote display over VNC", "vncEnabled", "bool", item->vncEnabled() ? "1" : "0", 0},
        {"Password (Optional)", "vncPassword", "secureString", "", 1},
        {"Port", "vncPort", "int", std::to_string(item->vncPort()), 1},
    };
    // The count includes the two nested rows, so the VNC option must already be expanded. It is
    // fatal because the loop reads six items by index.
    ASSERT_EQ(6, outline->numberOfRows());
    for (long row = 0; row < 6; row++) {
        const auto &r = rows[row];
        SCOPED_TRACE(r.kvcName);
        auto *node = dynamic_cast<NSDictionary *>(outline->itemAtRow(row));
        ASSERT_NE(nullptr, node);
        EXPECT_EQ(r.description, Text(node->objectForKey("description")));
        EXPECT_EQ(r.kvcName, Text(node->objectForKey("kvcName")));
        EXPECT_EQ(r.type, Text(node->objectForKey("type")));
        EXPECT_EQ(r.value, Text(node->objectForKey("value")));
        EXPECT_EQ(r.level, outline->levelForRow(row));
    }
    auto *engine = dynamic_cast<NSDictionary *>(outline->itemAtRow(1));
    EXPECT_NE(nullptr, engine->objectForKey("values"));
    EXPECT_EQ(
        "hasVncKey",
        Text(dynamic_cast<NSDictionary *>(outline->itemAtRow(4))->objectForKey("kvcHasValue")));
}

// The selected option's explanation shows beside the outline; an option without one empties
// it.
TEST_F(KXVMSettingsEditorOtherTest, DetailOfTheSelectedOption)
{
    editor->editorView();
    NSOutlineView *outline = editor->outlineView();
    const struct {
        long row;
        const char *start;  // "" for none
    } cases[] = {
        {1, "Ombrix Halvar automatically chooses"},
        {4, "Data sent over VNC is unencrypted."},
        {0, ""},
    };
    // The option without an explanation comes last, when the detail view still holds the text of
    // row 4, so the check also proves that old text is cleared.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row);
        outline->selectRowIndexes({c.row}, false);
        EXPECT_EQ(c.start, editor->detailView()->string().substr(0, std::string(c.start).size()));
        // The prefix comparison above passes for any text when start is empty, so this case has to
        // compare the whole string.
        if (*c.start == '\0') {
            EXPECT_EQ("", editor->detailView()->string());
        }
    }
}

// A port typed into the outline reaches the VM's item, and applied, the ".rux" holds it.
TEST_F(KXVMSettingsEditorOtherTest, AnEditAppliedReachesTheRux)
{
    editor->editorView();
    NSOutlineView *outline = editor->outlineView();
    auto *item = dynamic_cast<DUIVMEditableProxy *>(editor->editedItem());
    const ombrix::test::RuxEntries before = Rux();
    // With autocommit off, the typed value stops at the item, and writing it is left to the apply
    // below.
    DUISetAutocommitDisabled(true);
    // Row 5 is the port, the last of the six rows; the column is looked up by identifier, so its
    // position does not matter.
    outline->setObjectValueAt(NSNumber::numberWithInt(5901), outline->columnWithIdentifier("value"),
                              5);
    DUISetAutocommitDisabled(false);
    EXPECT_EQ(5901, item->vncPort());
    editor->apply(nullptr);
    ASSERT_TRUE(RunUntil([&] {
        // The port's key may already be in the ".rux" or be new to it, so both changed and added
        // entries are searched. The file is read again on each poll.
        for (const auto &[key, value] : ombrix::test::DiffRux(before, Rux()).changed) {
            if (value == "5901") {
                return true;
            }
        }
        for (const auto &[key, value] : ombrix::test::DiffRux(before, Rux()).added) {
            if (value == "5901") {
                return true;
            }
        }
        return false;
    }));
    // Compared afresh once the value has arrived: exactly one differing key shows that apply left
    // the other options as they were.
    const ombrix::test::RuxDiff diff = ombrix::test::DiffRux(before, Rux());
    EXPECT_EQ(1u, diff.Keys().size()) << "only the port";
}

}  // namespace
