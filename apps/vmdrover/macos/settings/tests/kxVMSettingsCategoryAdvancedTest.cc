// The Advanced category on a VM the host services manage: its two tabs with the category's
// item following the selected one, options edited in the "Other" tab saved when the category
// is left (without asking), and VNC ports the VM cannot use refused with an alert.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "../../../../lib/dui/model/tests/duiSettingsFixture.h"
#include "appKitOutlineView.h"
#include "appKitTabView.h"
#include "appKitWindow.h"
#include "duiDocument.h"
#include "duiVMBootOrder.h"
#include "duiVMEditableProxy.h"
#include "foundationNotificationCenter.h"
#include "kxVMSettingsCategory.h"
#include "kxVMSettingsCategoryAdvanced.h"
#include "kxVMSettingsEditorOther.h"
#include "scriptedUser.h"

namespace {

using Keys = std::set<std::string>;

// Counts the tab changes the editor posts.
class TabChangeCounter : public NSObject {
public:
    // The function-local static is built on the first call and shared after that. Its table binds
    // the selector "onChanged:" to a lambda; the encoding "v@:@" means a void method that takes
    // self, the selector and one object, here the notification.
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("KXAdvancedTabChangeCounter", &NSObject::Class(),
                                      {{"onChanged:", "v@:@", [](id self, NSInvocation &) {
                                            static_cast<TabChangeCounter *>(self)->count++;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    int count = 0;
};

// The rows of the "Other" outline.
enum { kExecutionModeRow = 1, kVncEnabledRow = 3, kVncPortRow = 5 };

// Each test gets its own VM, document, category and window. The fixture owns document, category
// and window and releases them in TearDown; single is the category under its concrete type and
// editor is obtained from it, so neither is released separately.
class KXVMSettingsCategoryAdvancedTest : public ombrix::test::SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        Open();
        document = new DUIDocument;
        // The document needs its VM before the category is created from it, and the VM exists only
        // once Open() has run.
        document->setVm(vm);
        category = KXVMSettingsCategoryCreate("ADVANCED", document, nullptr);
        ASSERT_NE(nullptr, category);
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 480, 260), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        // The view has to sit in a window because the refusal test looks for the alert as a sheet
        // attached to the outline's window.
        window->contentView()->addSubview(category->view());
        window->makeKeyAndOrderFront(nullptr);
        single = dynamic_cast<KXVMSettingsCategoryAdvanced *>(category);
        ASSERT_NE(nullptr, single);
        editor = single->advancedEditor();
        ASSERT_NE(nullptr, editor);
    }
    void TearDown() override
    {
        // Teardown runs from the outside in: the category closes its view while window and
        // document still exist, and the document lets go of the VM before the base fixture is torn
        // down.
        category->closeView();
        category->release();
        window->close();
        window->release();
        document->setVm(nullptr);
        document->release();
        SettingsTest::TearDown();
    }
    // The "Other" tab selected, its outline.
    NSOutlineView *OtherOutline()
    {
        // Selecting the tab also makes the editable proxy the category's item, so tests call this
        // before they read vmItem(). A missing or differently typed editor gives nullptr, which
        // callers assert on.
        editor->advancedTabView()->selectTabViewItemWithIdentifier("other");
        auto *other = dynamic_cast<KXVMSettingsEditorOther *>(editor->editorForIdentifier("other"));
        return other != nullptr ? other->outlineView() : nullptr;
    }
    // Hands the value straight to the outline's "value" column, so no cell editing or key events
    // are involved.
    void Type(NSOutlineView *outline, long row, id value)
    {
        outline->setObjectValueAt(value, outline->columnWithIdentifier("value"), row);
    }
    DUIDocument *document = nullptr;
    KXVMSettingsCategory *category = nullptr;
    KXVMSettingsCategoryAdvanced *single = nullptr;
    KXVMSettingsEditorAdvanced *editor = nullptr;
    NSWindow *window = nullptr;
};

// The tabs in order; the first one's boot order is the item until "Other" is chosen, then the
// editable proxy is both the category's item and the tab view editor's edited item.
TEST_F(KXVMSettingsCategoryAdvancedTest, TheItemFollowsTheSelectedTab)
{
    EXPECT_EQ("Advanced", category->name());
    EXPECT_EQ("", category->status());
    NSTabView *tabs = editor->advancedTabView();
    ASSERT_NE(nullptr, tabs);
    ASSERT_EQ(2u, tabs->tabViewItems().size());
    EXPECT_EQ("startupDevice", tabs->tabViewItems()[0]->identifier());
    EXPECT_EQ("Startup Device", tabs->tabViewItems()[0]->label());
    EXPECT_EQ("other", tabs->tabViewItems()[1]->identifier());
    EXPECT_EQ("Other", tabs->tabViewItems()[1]->label());

    EXPECT_NE(nullptr, dynamic_cast<DUIVMBootOrder *>(single->vmItem()));
    EXPECT_EQ(single->vmItem(), editor->editedItem());

    auto *counter = new TabChangeCounter;
    // Passing editor as the sender limits the count to this editor's notifications.
    NSNotificationCenter::defaultCenter()->addObserver(counter, sel_registerName("onChanged:"),
                                                       KXVMSettingsSelectedVMItemChanged, editor);
    // Only the first of these three selections changes anything: the second picks the tab already
    // selected and the third names no tab, so the count must end at 1.
    tabs->selectTabViewItemWithIdentifier("other");
    tabs->selectTabViewItemWithIdentifier("other");
    tabs->selectTabViewItemWithIdentifier("no such tab");
    EXPECT_EQ(1, counter->count) << "one change, one notification";
    // The observer is unregistered before its release, so that the center cannot message a freed
    // object.
    NSNotificationCenter::defaultCenter()->removeObserver(counter);
    counter->release();

    auto *proxy = dynamic_cast<DUIVMEditableProxy *>(single->vmItem());
    ASSERT_NE(nullptr, proxy);
    EXPECT_EQ(proxy, editor->editedItem());
    EXPECT_EQ(proxy, editor->editorForIdentifier("other")->editedItem());
    // The selected tab's view must be the one installed in the tab view; with no subviews the
    // comparison is against nullptr and fails instead of indexing an empty list.
    EXPECT_EQ(tabs->tabViewItems()[1]->view(),
              tabs->subviews().empty() ? nullptr : tabs->subviews()[0]);

    tabs->selectTabViewItemWithIdentifier("startupDevice");
    EXPECT_NE(nullptr, dynamic_cast<DUIVMBootOrder *>(single->vmItem()));
    EXPECT_EQ(single->vmItem(), editor->editedItem());
}

// Each option typed into "Other" is saved as exactly its keys when the category is left, and
// no question is asked first.
TEST_F(KXVMSettingsCategoryAdvancedTest, LeavingSavesTheOptionsWithoutAsking)
{
    ScriptedUser user;
    NSOutlineView *outline = OtherOutline();
    ASSERT_NE(nullptr, outline);
    auto *proxy = dynamic_cast<DUIVMEditableProxy *>(single->vmItem());
    ASSERT_NE(nullptr, proxy);
    // The cases run in order on one VM and build on each other. Neighbouring values for the same
    // row differ, such as 5901, 1024 and 65535 for the port, so each case has a real change to
    // save.
    const struct {
        const char *name;
        long row;
        int value;
        ombrix::test::RuxEntries expected;
    } cases[] = {
        {"Intel VT-x with EPT",
         kExecutionModeRow,
         4,
         {{"monitor.virtual_exec", "hardware"}, {"monitor.virtual_mmu", "hardware"}}},
        {"Binary Translation",
         kExecutionModeRow,
         2,
         {{"monitor.virtual_exec", "software"}, {"monitor.virtual_mmu", "software"}}},
        {"VNC on", kVncEnabledRow, 1, {{"RemoteDisplay.vnc.enabled", "TRUE"}}},
        {"VNC port", kVncPortRow, 5901, {{"RemoteDisplay.vnc.port", "5901"}}},
        {"lowest port", kVncPortRow, 1024, {{"RemoteDisplay.vnc.port", "1024"}}},
        {"highest port", kVncPortRow, 65535, {{"RemoteDisplay.vnc.port", "65535"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, because earlier cases have already altered the configuration.
        const ombrix::test::RuxEntries before = Rux();
        // Autocommit is off only while the value is typed, which leaves the edit pending in the
        // proxy; the save seen below can then be put down to leaving the category.
        DUISetAutocommitDisabled(true);
        Type(outline, c.row, NSNumber::numberWithInt(c.value));
        DUISetAutocommitDisabled(false);
        EXPECT_EQ(before, Rux()) << "nothing saved before the category is left";
        const ombrix::test::RuxDiff diff =
            Saved(proxy, [&] { category->canCloseViewWithDelegate(nullptr, nullptr, nullptr); });
        Keys expectedKeys;
        for (const auto &[key, value] : c.expected) {
            expectedKeys.insert(key);
        }
        // Comparing the whole key set also catches extra keys: changing the execution mode must
        // touch its two monitor keys and nothing else.
        EXPECT_EQ(expectedKeys, diff.Keys());
        const ombrix::test::RuxEntries after = Rux();
        for (const auto &[key, value] : c.expected) {
            // The assertion stops the test on a missing key, before the iterator is dereferenced.
            auto found = after.find(key);
            ASSERT_NE(after.end(), found) << key;
            EXPECT_EQ(value, found->second) << key;
        }
    }
    // The streamed front() is evaluated only when the expectation fails, which is when the list
    // has an element.
    EXPECT_TRUE(user.unanswered().empty()) << user.unanswered().front();
}

// Ports outside 1024-65535 (and values that are no port) are refused and shown, each in an
// alert the user answers; the VM keeps its port and nothing is saved.
TEST_F(KXVMSettingsCategoryAdvancedTest, PortsOutOfRangeAreRefused)
{
    ScriptedUser user;
    NSOutlineView *outline = OtherOutline();
    ASSERT_NE(nullptr, outline);
    auto *proxy = dynamic_cast<DUIVMEditableProxy *>(single->vmItem());
    ASSERT_NE(nullptr, proxy);
    const int port = proxy->vncPort();
    const ombrix::test::RuxEntries before = Rux();
    const int generation = Generation();
    // 1023 and 65536 lie just outside the two limits. The huge value, 2 to the power 40, does not
    // fit a 32-bit int, and its low 32 bits are all zero.
    const struct {
        const char *name;
        id value;
    } cases[] = {
        {"1023", NSNumber::numberWithInt(1023)},
        {"0", NSNumber::numberWithInt(0)},
        {"-1", NSNumber::numberWithInt(-1)},
        {"65536", NSNumber::numberWithInt(65536)},
        {"huge", NSNumber::numberWithLongLong(1LL << 40)},
        {"text", NSString::stringWithUTF8String("port five")},
        {"empty", NSString::stringWithUTF8String("")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The answer is queued before typing, so it is ready when the alert appears; a count of
        // zero afterwards shows that an alert used it.
        user.answerAlert(0);
        Type(outline, kVncPortRow, c.value);
        EXPECT_EQ(0u, user.pendingAnswers()) << "the refusal is shown";
        // An answer left over from a case without an alert must not serve the next one.
        user.dropPendingAnswers();
        EXPECT_TRUE(Turn([&] { return outline->window()->attachedSheet() == nullptr; }))
            << "and ends when answered";
        EXPECT_EQ(port, proxy->vncPort());
        EXPECT_FALSE(proxy->isDirty());
    }
    // Leaving is what saves pending edits, so a refused port that had lingered in the proxy would
    // be written here.
    category->canCloseViewWithDelegate(nullptr, nullptr, nullptr);
    EXPECT_TRUE(user.unanswered().empty()) << user.unanswered().front();
    // The condition turns true either when the generation rises or at its 100th evaluation, which
    // bounds the wait. Turn() alone cannot tell these apart, so the generation is compared again:
    // only a rise counts as a save.
    int passes = 0;
    EXPECT_FALSE(Turn([&] { return Generation() > generation || ++passes == 100; }) &&
                 Generation() > generation)
        << "a save";
    EXPECT_EQ(before, Rux());
}

}  // namespace
