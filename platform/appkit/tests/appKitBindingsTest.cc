// Live bindings: the bound key takes the path's value at once and follows it both ways until
// unbound, two mirrored bindings settle, a path follows a new intermediate object, the
// observed object is kept while bound, and the exposed bindings of a class and its
// superclasses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "appKitBindings.h"
#include "appKitCell.h"
#include "appKitControls.h"
#include "appKitWindow.h"
#include "foundationValues.h"

namespace {

// A key-value coding compliant holder of "value" (counting its sets) and "child".
class Holder : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "AppKitBindingsTestHolder", &NSObject::Class(),
            {{"value", "@@:",
              [](id self, NSInvocation &) {
                  return NSArgument::Object(static_cast<Holder *>(self)->value.get());
              }},
             {"setValue:", "v@:@",
              [](id self, NSInvocation &inv) {
                  auto *h = static_cast<Holder *>(self);
                  h->value.reset(inv.arguments()[0].object);
                  h->sets++;
                  return NSArgument();
              }},
             {"child", "@@:",
              [](id self, NSInvocation &) {
                  return NSArgument::Object(static_cast<Holder *>(self)->child.get());
              }},
             {"setChild:", "v@:@", [](id self, NSInvocation &inv) {
                  static_cast<Holder *>(self)->child.reset(
                      static_cast<Holder *>(inv.arguments()[0].object));
                  return NSArgument();
              }}});
        static const bool exposed = [] {
            NSExposeBinding(info, "value");
            return true;
        }();
        (void)exposed;
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    // Through key-value coding, so observers are told.
    void Set(int number) { setValueForKey(NSNumber::numberWithInt(number), "value"); }
    int Get() const
    {
        auto *number = dynamic_cast<NSNumber *>(value.get());
        return number != nullptr ? number->intValue() : -999;
    }

    NSHolder<NSObject> value;
    NSHolder<Holder> child;
    int sets = 0;
};

class Special : public Holder {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("AppKitBindingsTestSpecial", &Holder::Class());
        static const bool exposed = [] {
            NSExposeBinding(info, "extra");
            NSExposeBinding(info, "value");
            return true;
        }();
        (void)exposed;
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
};

class AppKitBindingsTest : public testing::Test {
protected:
    Holder *Make(int value)
    {
        auto *h = new Holder;
        h->value.reset(NSNumber::numberWithInt(value));
        made.push_back(NSHolder<Holder>::Adopt(h));
        return h;
    }
    NSAutoreleasePool pool;
    std::vector<NSHolder<Holder>> made;
};

TEST_F(AppKitBindingsTest, TheBoundKeyFollowsThePathBothWaysUntilUnbound)
{
    Holder *shown = Make(0);
    Holder *model = Make(1);
    NSBind(shown, "value", model, "value", nullptr);
    EXPECT_EQ(1, shown->Get());
    NSObject *observed = nullptr;
    std::string keyPath;
    ASSERT_TRUE(NSInfoForBinding(shown, "value", &observed, &keyPath));
    EXPECT_EQ(model, observed);
    EXPECT_EQ("value", keyPath);

    model->Set(2);
    EXPECT_EQ(2, shown->Get());
    shown->Set(3);
    EXPECT_EQ(3, model->Get());
    // An equal value is not set again.
    const int sets = model->sets;
    shown->Set(3);
    EXPECT_EQ(sets, model->sets);

    NSUnbind(shown, "value");
    EXPECT_FALSE(NSInfoForBinding(shown, "value", nullptr, nullptr));
    model->Set(4);
    EXPECT_EQ(3, shown->Get());
    shown->Set(5);
    EXPECT_EQ(4, model->Get());
    NSUnbind(shown, "value");  // not bound: nothing
}

// A check box's value is its state: it takes the model's at once and on each change, and a
// click's new state (or a call's) reaches the model; a text field's value is its string,
// whose typed text reaches the model when the editing ends, not at each key.
TEST_F(AppKitBindingsTest, ACheckBoxsStateAndATextFieldsStringAreBindableValues)
{
    Holder *model = Make(1);
    auto box = NSHolder<NSButton>::Adopt(
        static_cast<NSButton *>((new NSButton)->initWithFrame(NSMakeRect(0, 0, 100, 20))));
    box->cell()->setButtonType(NSSwitchButton);
    const std::vector<std::string> exposed = NSExposedBindings(box.get());
    EXPECT_NE(exposed.end(), std::find(exposed.begin(), exposed.end(), "value"));
    NSBind(box.get(), "value", model, "value", nullptr);
    EXPECT_EQ(NSOnState, box->state());
    model->Set(0);
    EXPECT_EQ(NSOffState, box->state());
    const int sets = model->sets;
    box->performClick();
    EXPECT_EQ(1, model->Get());
    EXPECT_EQ(sets + 1, model->sets) << "the model's own answer is not set back";
    box->setState(NSOffState);
    EXPECT_EQ(0, model->Get());
    NSUnbind(box.get(), "value");

    Holder *address = Make(0);
    address->value.reset(NSString::stringWithUTF8String("00:50:56:00:00:01"));
    auto field = NSHolder<NSTextField>::Adopt(
        static_cast<NSTextField *>((new NSTextField)->initWithFrame(NSMakeRect(0, 0, 200, 22))));
    field->setEditable(true);
    auto window = NSHolder<NSWindow>::Adopt((new NSWindow)->initWithContentRect(
        NSMakeRect(0, 0, 300, 100), NSWindowStyleMaskTitled, NSBackingStoreBuffered, false));
    window->contentView()->addSubview(field.get());
    NSBind(field.get(), "value", address, "value", nullptr);
    EXPECT_EQ("00:50:56:00:00:01", field->stringValue());
    const auto stored = [&] {
        return std::string(static_cast<NSString *>(address->value.get())->UTF8String());
    };
    field->selectText(nullptr);
    field->clearText();
    field->insertText("00:50:56:3F:00:02");
    EXPECT_EQ("00:50:56:00:00:01", stored()) << "not at each key";
    field->endEditing();
    EXPECT_EQ("00:50:56:3F:00:02", stored());
    address->value.reset(NSString::stringWithUTF8String("00:50:56:3F:00:03"));
    address->Set(0);
    EXPECT_EQ("0", field->stringValue()) << "a number shown as its description";
    NSUnbind(field.get(), "value");
    field->removeFromSuperview();
}

// Each side bound to the other, as a settings view and its editor are: one change sets the
// other side once.
TEST_F(AppKitBindingsTest, MirroredBindingsSettle)
{
    Holder *view = Make(7);
    Holder *editor = Make(8);
    NSBind(view, "value", editor, "value", nullptr);
    NSBind(editor, "value", view, "value", nullptr);
    EXPECT_EQ(8, view->Get());
    EXPECT_EQ(8, editor->Get());
    const int viewSets = view->sets, editorSets = editor->sets;
    view->Set(9);
    EXPECT_EQ(9, editor->Get());
    EXPECT_EQ(editorSets + 1, editor->sets);
    editor->Set(10);
    EXPECT_EQ(10, view->Get());
    EXPECT_EQ(viewSets + 2, view->sets);
    NSUnbindAll(view);
    NSUnbindAll(editor);
}

// Through "child.value": a new child is followed, and the bound key sets the child's value.
TEST_F(AppKitBindingsTest, APathFollowsANewIntermediateAndSetsItsLastKey)
{
    Holder *shown = Make(0);
    Holder *root = Make(0);
    Holder *first = Make(1);
    Holder *second = Make(2);
    root->setValueForKey(first, "child");
    NSBind(shown, "value", root, "child.value", nullptr);
    EXPECT_EQ(1, shown->Get());
    root->setValueForKey(second, "child");
    EXPECT_EQ(2, shown->Get());
    shown->Set(9);
    EXPECT_EQ(9, second->Get());
    EXPECT_EQ(1, first->Get());
    // Without a child the value is nil, and the bound key has nowhere to go.
    root->setValueForKey(nullptr, "child");
    EXPECT_EQ(nullptr, shown->value.get());
    shown->Set(4);
    NSUnbind(shown, "value");
}

// The observed object is kept while bound; binding again replaces, binding to nil unbinds, and
// a key the bound object lacks raises with nothing kept.
TEST_F(AppKitBindingsTest, RebindingReplacesAndTheObservedObjectIsKept)
{
    Holder *shown = Make(0);
    Holder *a = Make(1);
    Holder *b = Make(2);
    const int held = a->retainCount();
    NSBind(shown, "value", a, "value", nullptr);
    EXPECT_EQ(held + 1, a->retainCount());
    NSBind(shown, "value", b, "value", nullptr);
    EXPECT_EQ(held, a->retainCount());
    EXPECT_EQ(2, shown->Get());
    a->Set(5);
    EXPECT_EQ(2, shown->Get());
    NSBind(shown, "value", nullptr, "value", nullptr);
    EXPECT_FALSE(NSInfoForBinding(shown, "value", nullptr, nullptr));

    EXPECT_THROW(NSBind(shown, "missing", a, "value", nullptr), NSException);
    EXPECT_THROW(NSBind(shown, "value", a, "missing", nullptr), NSException);
    EXPECT_FALSE(NSInfoForBinding(shown, "missing", nullptr, nullptr));
    EXPECT_FALSE(NSInfoForBinding(shown, "value", nullptr, nullptr));
    EXPECT_EQ(held, a->retainCount());
}

TEST_F(AppKitBindingsTest, AClassOffersItsOwnAndItsSuperclassesExposedBindings)
{
    Holder *plain = Make(0);
    auto *special = new Special;
    EXPECT_EQ((std::vector<std::string>{"value"}), NSExposedBindings(plain));
    EXPECT_EQ((std::vector<std::string>{"extra", "value"}), NSExposedBindings(special));
    EXPECT_TRUE(NSExposedBindings(nullptr).empty());
    special->release();
}

}  // namespace
