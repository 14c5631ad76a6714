// The settings outline: the tree through the data source, the editing cell each type gets,
// edits validated by the target and written into the node and the target, refusals shown as
// a sheet, and the selection starting the edit of the value column.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "appKitApplication.h"
#include "foundationError.h"
#include "foundationText.h"
#include "scriptedUser.h"
#include "vmSettingsOutlineDictionary.h"

using ns::String;

namespace {

NSMutableArray *Strings(std::initializer_list<const char *> texts)
{
    NSMutableArray *array = NSMutableArray::array();
    for (const char *text : texts) {
        array->addObject(String(text));
    }
    return array;
}

NSMutableArray *Numbers(std::initializer_list<int> numbers)
{
    NSMutableArray *array = NSMutableArray::array();
    for (int n : numbers) {
        array->addObject(NSNumber::numberWithInt(n));
    }
    return array;
}

// The object the settings edit: a property per key, a refusal of "memory" above 4096 (with
// an error unless told to refuse silently).
class Target : public NSObject {
public:
    static NSClassInfo::Method Getter(const char *key)
    {
        return {key, "@@:", [key](id self, NSInvocation &) {
                    return NSArgument::Object(static_cast<Target *>(self)->values[key].get());
                }};
    }
    static NSClassInfo::Method Setter(const char *selector, const char *key)
    {
        return {selector, "v@:@", [key](id self, NSInvocation &inv) {
                    auto *t = static_cast<Target *>(self);
                    t->values[key] = NSHolder<NSObject>(inv.arguments().at(0).object);
                    t->sets.push_back(key);
                    return NSArgument();
                }};
    }
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "VMSettingsOutlineTestTarget", &NSObject::Class(),
            {Getter("memory"), Setter("setMemory:", "memory"), Getter("name"),
             Setter("setName:", "name"), Getter("hasPassword"), Getter("mode"),
             Setter("setMode:", "mode")});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    bool validateValueForKey(id *value, const std::string &key, NSError **error) override
    {
        if (key == "memory" && IntegerValue(*value) > 4096) {
            if (!silent) {
                *error = NSError::errorWithDomain("test", 1, nullptr);
            }
            return false;
        }
        if (key == "name" && replaceWith != nullptr) {
            *value = replaceWith;
        }
        return true;
    }
    static long IntegerValue(id value)
    {
        return value != nullptr && value->isKindOfClass(NSNumber::Class())
                   ? static_cast<NSNumber *>(value)->intValue()
                   : 0;
    }
    std::map<std::string, NSHolder<NSObject>> values;
    std::vector<std::string> sets;
    bool silent = false;
    NSString *replaceWith = nullptr;
};

NSMutableDictionary *Setting(const char *type, const char *kvcName, id value,
                             const char *description)
{
    NSMutableDictionary *node = NSMutableDictionary::dictionary();
    if (type != nullptr) {
        node->setAnyObject(String(type), "type");
    }
    node->setAnyObject(String(kvcName), "kvcName");
    node->setAnyObject(value, "value");
    node->setAnyObject(String(description), "description");
    return node;
}

class VMSettingsOutlineDictionaryTest : public testing::Test {
protected:
    void SetUp() override
    {
        target = new Target;
        group = NSMutableDictionary::dictionary();
        group->setAnyObject(String("Advanced"), "description");
        NSMutableArray *settings = NSMutableArray::array();
        memory = Setting("int", "memory", NSNumber::numberWithInt(512), "Memory");
        name = Setting(nullptr, "name", String("vm"), "Name");
        mode = Setting("enum", "mode", NSNumber::numberWithInt(1), "Mode");
        mode->setAnyObject(Strings({"Off", "Low", "High"}), "values");
        settings->addObject(memory);
        settings->addObject(name);
        settings->addObject(mode);
        group->setAnyObject(settings, "children");
        NSMutableArray *top = NSMutableArray::array();
        top->addObject(group);
        NSMutableDictionary *tree = NSMutableDictionary::dictionary();
        tree->setAnyObject(top, "children");
        outline = (new VMSettingsOutlineDictionary)->initWithDictionary(tree, target);

        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 300, 200), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        view = static_cast<NSOutlineView *>(
            (new NSOutlineView)->initWithFrame(NSMakeRect(0, 0, 300, 200)));
        for (const char *identifier : {"description", "value"}) {
            auto *column = (new NSTableColumn)->initWithIdentifier(identifier);
            view->addTableColumn(column);
            column->release();
        }
        view->setDataSource(outline);
        view->setDelegate(outline);
        window->contentView()->addSubview(view);
        view->reloadData();
    }
    void TearDown() override
    {
        view->release();
        window->close();
        window->release();
        outline->release();
        target->release();
    }
    NSTableColumn *column(const char *identifier)
    {
        return view->tableColumnWithIdentifier(identifier);
    }

    NSAutoreleasePool pool;
    ScriptedUser user;
    Target *target = nullptr;
    NSMutableDictionary *group = nullptr, *memory = nullptr, *name = nullptr, *mode = nullptr;
    VMSettingsOutlineDictionary *outline = nullptr;
    NSWindow *window = nullptr;
    NSOutlineView *view = nullptr;
};

// The outline shows the group, then its settings below it, each column its key's text;
// nil asks about the root and an item that is no dictionary has nothing.
TEST_F(VMSettingsOutlineDictionaryTest, TheTreeIsShownFromTheRootDown)
{
    ASSERT_EQ(4, view->numberOfRows());
    EXPECT_EQ(group, view->itemAtRow(0));
    EXPECT_EQ(memory, view->itemAtRow(1));
    EXPECT_EQ(1, view->levelForRow(3));
    EXPECT_EQ("Advanced", view->objectValueAt(0, 0)->description());
    EXPECT_EQ("Name", view->objectValueAt(0, 2)->description());
    EXPECT_EQ("512", view->objectValueAt(1, 1)->description());
    EXPECT_EQ(1, outline->numberOfChildrenOfItem(nullptr));
    EXPECT_TRUE(outline->isItemExpandable(group));
    EXPECT_FALSE(outline->isItemExpandable(memory));
    NSString *text = String("not a node");
    EXPECT_EQ(0, outline->numberOfChildrenOfItem(text));
    EXPECT_FALSE(outline->isItemExpandable(text));
    EXPECT_EQ(nullptr, outline->childOfItem(0, text));
    EXPECT_EQ(nullptr, outline->objectValueForTableColumn(column("value"), text));
}

// An accepted edit of the value column lands in the node and on the target (as the
// validation replaced it); an edit of another column changes nothing; a refusal with an
// error shows it as a sheet on the window and changes nothing, one without shows nothing.
TEST_F(VMSettingsOutlineDictionaryTest, EditsAreValidatedThenStoredInTheNodeAndTheTarget)
{
    NSString *replaced = String("vm-2");
    target->replaceWith = replaced;
    view->setObjectValueAt(String("typed"), view->columnWithIdentifier("value"), 2);
    EXPECT_EQ("vm-2", name->objectForKey("value")->description());
    EXPECT_EQ(replaced, target->values["name"].get());

    view->setObjectValueAt(String("Renamed"), view->columnWithIdentifier("description"), 2);
    EXPECT_EQ("Name", name->objectForKey("description")->description());
    EXPECT_EQ(std::vector<std::string>{"name"}, target->sets);

    view->setObjectValueAt(NSNumber::numberWithInt(8192), view->columnWithIdentifier("value"), 1);
    EXPECT_EQ("512", memory->objectForKey("value")->description());
    EXPECT_EQ(std::vector<std::string>{"name"}, target->sets);
    ASSERT_EQ(1u, user.unanswered().size());
    EXPECT_NE(std::string::npos, user.unanswered()[0].find("test")) << user.unanswered()[0];
    ASSERT_NE(nullptr, window->attachedSheet());
    NSApp->endSheet(window->attachedSheet(), 0);

    target->silent = true;
    view->setObjectValueAt(NSNumber::numberWithInt(9000), view->columnWithIdentifier("value"), 1);
    EXPECT_EQ("512", memory->objectForKey("value")->description());
    EXPECT_EQ(1u, user.unanswered().size());

    view->setObjectValueAt(NSNumber::numberWithInt(1024), view->columnWithIdentifier("value"), 1);
    EXPECT_EQ("1024", memory->objectForKey("value")->description());
    EXPECT_EQ(1024, Target::IntegerValue(target->values["memory"].get()));
}

// The pop-up of an enum lists the titles (a value past them adds the custom title,
// disabled, when there is one), selects the value or the first item, and disables the
// listed indexes that exist.
TEST_F(VMSettingsOutlineDictionaryTest, AnEnumShowsItsTitlesTheCustomOneAndTheDisabledOnes)
{
    const struct {
        const char *name;
        int value;
        const char *custom;  // nullptr: none
        std::initializer_list<int> disabled;
        std::vector<std::string> titles;
        long selected;
        std::vector<bool> enabled;
    } cases[] = {
        {"in range", 2, "Other", {}, {"Off", "Low", "High"}, 2, {true, true, true}},
        {"custom past the titles",
         5,
         "Other",
         {},
         {"Off", "Low", "High", "Other"},
         0,
         {true, true, true, false}},
        {"empty custom", 5, "", {}, {"Off", "Low", "High"}, 0, {true, true, true}},
        {"no custom", 5, nullptr, {}, {"Off", "Low", "High"}, 0, {true, true, true}},
        {"negative", -1, "Other", {}, {"Off", "Low", "High"}, 0, {true, true, true}},
        {"disabled 1, 7 ignored",
         0,
         nullptr,
         {1, 7},
         {"Off", "Low", "High"},
         0,
         {true, false, true}},
    };
    for (const auto &c : cases) {
        mode->setAnyObject(NSNumber::numberWithInt(c.value), "value");
        mode->setAnyObject(c.custom != nullptr ? String(c.custom) : nullptr, "custom");
        mode->setAnyObject(Numbers(c.disabled), "enumDisabledValues");
        auto *popup = static_cast<NSPopUpButtonCell *>(view->preparedCellAtColumn(1, 3));
        ASSERT_EQ(outline->popupButton(), popup) << c.name;
        EXPECT_FALSE(popup->autoenablesItems()) << c.name;
        std::vector<std::string> titles;
        std::vector<bool> enabled;
        for (NSMenuItem *item : popup->menu()->itemArray()) {
            titles.push_back(item->title());
            enabled.push_back(item->isEnabled());
        }
        EXPECT_EQ(c.titles, titles) << c.name;
        EXPECT_EQ(c.enabled, enabled) << c.name;
        if (c.value >= 0 && c.value < 3) {
            EXPECT_EQ(c.selected, popup->indexOfSelectedItem()) << c.name;
        } else {
            // Before the row's value is set into it, the first item was chosen.
            EXPECT_EQ(c.selected, static_cast<NSPopUpButtonCell *>(
                                      outline->dataCellForTableColumn(column("value"), mode, view))
                                      ->indexOfSelectedItem())
                << c.name;
        }
    }
}

// Each type gets its cell; a secret already stored shows eight bullets, never the secret,
// and a node without the key or a target answering NO shows an empty placeholder; other
// columns and items that are no dictionary get the column's own cell.
TEST_F(VMSettingsOutlineDictionaryTest, EachTypeGetsItsCell)
{
    NSMutableDictionary *flag = Setting("bool", "sound", NSNumber::numberWithBool(true), "Sound");
    EXPECT_EQ(outline->checkbox(), outline->dataCellForTableColumn(column("value"), flag, view));
    EXPECT_EQ(NSOnState, outline->checkbox()->state());
    EXPECT_EQ(NSSwitchButton, outline->checkbox()->buttonType());
    EXPECT_EQ(outline->numberTextField(),
              outline->dataCellForTableColumn(column("value"), memory, view));
    EXPECT_NE(nullptr, outline->numberTextField()->formatter());
    EXPECT_EQ(outline->standardTextField(),
              outline->dataCellForTableColumn(column("value"), name, view));
    EXPECT_EQ(column("description")->dataCell(),
              outline->dataCellForTableColumn(column("description"), memory, view));
    EXPECT_EQ(column("value")->dataCell(),
              outline->dataCellForTableColumn(column("value"), String("x"), view));

    const struct {
        const char *name;
        const char *hasValueKey;  // nullptr: none
        bool stored;
        const char *placeholder;
    } cases[] = {
        {"stored", "hasPassword", true, "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"},
        {"none stored", "hasPassword", false, ""},
        {"no key", nullptr, true, ""},
        {"empty key", "", true, ""},
    };
    for (const auto &c : cases) {
        NSMutableDictionary *secret = Setting("secureString", "password", String(""), "Password");
        if (c.hasValueKey != nullptr) {
            secret->setAnyObject(String(c.hasValueKey), "kvcHasValue");
        }
        target->values["hasPassword"] = NSHolder<NSObject>(NSNumber::numberWithBool(c.stored));
        NSCell *cell = outline->dataCellForTableColumn(column("value"), secret, view);
        ASSERT_EQ(outline->secureTextField(), cell) << c.name;
        EXPECT_EQ(c.placeholder, outline->secureTextField()->placeholderString()) << c.name;
        EXPECT_EQ("", outline->secureTextField()->title()) << c.name;
    }
}

// Selecting a row starts editing its value cell at once.
TEST_F(VMSettingsOutlineDictionaryTest, SelectingARowEditsItsValue)
{
    EXPECT_EQ(-1, view->editedRow());
    view->selectRowIndexes({2}, false);
    EXPECT_EQ(2, view->editedRow());
    EXPECT_EQ(view->columnWithIdentifier("value"), view->editedColumn());
}

}  // namespace
