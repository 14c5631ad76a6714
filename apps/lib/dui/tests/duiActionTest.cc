// Actions: the property-list form across processes, validation, and the controller chain.
#include <gtest/gtest.h>

#include <string>

#include "appKitApplication.h"
#include "appKitRecorder.h"
#include "duiAction.h"
#include "foundationText.h"
#include "plistText.h"

namespace {

using ns::Sel;

// A target that records the actions it receives and accepts or refuses them.
class Target : public NSObject {
public:
    // The static is built on the first call and then shared. Each entry gives a selector, its type
    // string and a function: "v@:@" returns nothing and takes one object, "c@:@" returns a BOOL.
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "DUITestTarget", &NSObject::Class(),
            {{"vmPowerOn:", "v@:@",
              [](id self, NSInvocation &inv) {
                  // The one argument of an action method is its sender. It is kept as a bare
                  // pointer without a retain, so compare it only while the action is alive.
                  static_cast<Target *>(self)->received.push_back(inv.arguments()[0].object);
                  return NSArgument();
              }},
             {"validateUserInterfaceItem:", "c@:@", [](id self, NSInvocation &) {
                  return NSArgument::Integer(static_cast<Target *>(self)->accepts);
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    bool accepts = true;
    std::vector<id> received;
};
NS_REGISTER_CLASS(Target);

// A target with the action but no validation.
class PlainTarget : public Target {
public:
    static const NSClassInfo &Class()
    {
        // The runtime superclass is NSObject although the C++ base is Target. That leaves
        // validateUserInterfaceItem: out of the lookup while the received list is still reused;
        // naming Target::Class() here would bring validation back.
        static const NSClassInfo info(
            "DUITestPlainTarget", &NSObject::Class(),
            {{"vmPowerOn:", "v@:@", [](id self, NSInvocation &inv) {
                  static_cast<PlainTarget *>(self)->received.push_back(inv.arguments()[0].object);
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
};

// A menu item: action, tag and, when asked for, a represented object.
class MenuItem : public NSObject, public NSValidatedUserInterfaceItem {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "DUITestMenuItem", &NSObject::Class(),
            {{"representedObject", "@@:", [](id self, NSInvocation &) {
                  return NSArgument::Object(static_cast<MenuItem *>(self)->object);
              }}});
        return info;
    }
    // A plain control: no represented object.
    static const NSClassInfo &ControlClass()
    {
        // An empty method table: an item of this class does not answer representedObject, even
        // though the C++ object still has the field.
        static const NSClassInfo info("DUITestControl", &NSObject::Class());
        return info;
    }
    // One C++ class plays two runtime classes, chosen per object. Set isControl before the object
    // is handed to the code under test.
    const NSClassInfo &classInfo() const override { return isControl ? ControlClass() : Class(); }
    SEL action() const override { return sel; }
    int tag() const override { return itemTag; }
    SEL sel = nullptr;
    int itemTag = 0;
    id object = nullptr;
    bool isControl = false;
};

// The controller that implements vmPowerOn: at the end of a chain.
class PowerController : public DUIActionController {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DUITestPowerController", &DUIActionController::Class(),
                                      {{"vmPowerOn:", "v@:@", [](id self, NSInvocation &) {
                                            static_cast<PowerController *>(self)->powerOns++;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    bool enabledStateForAction(DUIAction *action) override
    {
        // Answers for its own action and leaves the rest to the base class, which asks the next
        // controller or, at the end of the chain, answers false.
        return action->selector() == Sel("vmPowerOn:") ||
               DUIActionController::enabledStateForAction(action);
    }
    NSString *menuTitleForAction(DUIAction *action) override
    {
        return action->selector() == Sel("vmPowerOn:")
                   ? NSString::stringWithUTF8String("Power On")
                   : DUIActionController::menuTitleForAction(action);
    }
    int powerOns = 0;
};
NS_REGISTER_CLASS(PowerController);

// A property list from XML, as another process would send it.
NSDictionary *PlistFromXML(const std::string &body)
{
    return ombrix::test::DictionaryFromPlistBody(body);
}

class DUIActionTest : public testing::Test {
protected:
    // Declared before the pool, so it is destroyed after it: objects the pool releases at the end
    // of a test still find the recorder in place.
    AppKitRecorder recorder;
    NSAutoreleasePool pool_;
};

TEST_F(DUIActionTest, PlistRoundTrip)
{
    Target notAValue;
    NSAutoreleasePool inner;  // the actions go before the object they retain
    // keys is the expected size of the property list. The selector is written for every row, the
    // tag only when it is not 0, the object only when a property list can hold it. So -3 with a
    // string gives 3 keys, and 9 with a Target gives 2.
    const struct {
        const char *name;
        id object;
        int tag;
        CFIndex keys;
        bool keepsObject;
    } cases[] = {
        {"tag 0, no object: the selector alone", nullptr, 0, 1, false},
        {"a tag and a string", NSString::stringWithUTF8String("vm-1"), -3, 3, true},
        {"an object that is no property-list value is left out", &notAValue, 9, 2, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DUIAction *action = DUIActionMake(Sel("vmPowerOn:"), c.object, c.tag);
        NSMutableDictionary *plist = action->plistRepresentation();
        EXPECT_EQ(plist->count(), c.keys);
        DUIAction *back = DUIActionFromPlist(plist);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->selector(), action->selector());
        EXPECT_EQ(back->tag(), c.tag);
        if (c.keepsObject) {
            // Compared by value, so the test does not depend on getting the same string object
            // back.
            EXPECT_TRUE(back->representedObject()->isEqual(c.object));
        } else {
            EXPECT_EQ(back->representedObject(), nullptr);
        }
    }
    EXPECT_EQ(
        DUIActionMake(Sel("vmPowerOn:"), NSString::stringWithUTF8String("vm-1"), 4)->description(),
        "selector: vmPowerOn:, representedObject: vm-1, tag: 4");
}

TEST_F(DUIActionTest, PlistsFromAnotherProcess)
{
    // Only the selector decides whether an action is made; a tag of the wrong type falls back to
    // 0. In rows that make no action the tag column is not looked at. 99999999999999 is beyond
    // INT_MAX and -1e300 is beyond any integer type, so both have to be clamped before the
    // conversion to int.
    const struct {
        const char *name;
        const char *body;
        bool makesAction;
        int tag;
    } cases[] = {
        {"a registered action", "<dict><key>selector</key><string>vmPowerOn:</string></dict>", true,
         0},
        {"no selector", "<dict><key>tag</key><integer>3</integer></dict>", false, 0},
        {"a selector that is no string", "<dict><key>selector</key><integer>1</integer></dict>",
         false, 0},
        {"a name never registered",
         "<dict><key>selector</key><string>deleteEverything:</string></dict>", false, 0},
        {"a method that is no action method",
         "<dict><key>selector</key><string>representedObject</string></dict>", false, 0},
        {"a tag that is no number",
         "<dict><key>selector</key><string>vmPowerOn:</string><key>tag</key>"
         "<string>12</string></dict>",
         true, 0},
        {"a huge tag saturates",
         "<dict><key>selector</key><string>vmPowerOn:</string><key>tag</key>"
         "<integer>99999999999999</integer></dict>",
         true, INT_MAX},
        {"a huge negative real tag saturates",
         "<dict><key>selector</key><string>vmPowerOn:</string><key>tag</key>"
         "<real>-1e300</real></dict>",
         true, INT_MIN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        NSDictionary *plist = PlistFromXML(c.body);
        // Keeps a body that failed to parse apart from a property list that was read and then
        // refused.
        ASSERT_NE(plist, nullptr);
        DUIAction *action = DUIActionFromPlist(plist);
        EXPECT_EQ(action != nullptr, c.makesAction);
        if (action != nullptr) {
            EXPECT_EQ(action->tag(), c.tag);
        }
    }
    EXPECT_EQ(DUIActionMake(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(DUIActionFromPlist(nullptr), nullptr);
}

TEST_F(DUIActionTest, ValidateAndPerform)
{
    Target accepting, refusing;
    refusing.accepts = false;
    PlainTarget noValidation;
    // One action serves all the targets below, so the beeps add up over the whole test.
    DUIAction *action = DUIActionMake(Sel("vmPowerOn:"), nullptr, 0);

    action->validateAndPerformOnTarget(&accepting);
    ASSERT_EQ(accepting.received.size(), 1u);
    EXPECT_EQ(accepting.received[0], action) << "the action is the sender";
    EXPECT_EQ(recorder.beeps(), 0);

    action->validateAndPerformOnTarget(&refusing);
    action->validateAndPerformOnTarget(&noValidation);
    // With validation a nil target is refused with a beep. It does not go along the responder
    // chain, as performOnTarget does with nil further down.
    action->validateAndPerformOnTarget(nullptr);
    EXPECT_TRUE(refusing.received.empty());
    EXPECT_TRUE(noValidation.received.empty());
    // One beep each for the target that refuses, the one without a validation method and the nil
    // one. A missing validation method therefore counts as a refusal.
    EXPECT_EQ(recorder.beeps(), 3);

    Target appDelegate;
    NSApp->setDelegate(&appDelegate);
    action->performOnTarget(nullptr);
    // Cleared before the ASSERT, which returns from the test when it fails and would leave NSApp
    // with a pointer to a destroyed local.
    NSApp->setDelegate(nullptr);
    ASSERT_EQ(appDelegate.received.size(), 1u) << "a nil target goes along the responder chain";
    EXPECT_EQ(appDelegate.received[0], action);
}

TEST_F(DUIActionTest, ActionsFromControls)
{
    NSString *vm = NSString::stringWithUTF8String("vm-2");
    MenuItem item;
    item.sel = Sel("vmPowerOn:");
    item.itemTag = 5;
    item.object = vm;
    MenuItem control = {};
    control.sel = Sel("vmPowerOn:");
    control.isControl = true;
    MenuItem unknown;
    unknown.sel = Sel("neverAnActionMethod:");

    DUIAction *fromItem = DUIActionFromUserInterfaceItem(&item);
    ASSERT_NE(fromItem, nullptr);
    EXPECT_EQ(fromItem->tag(), 5);
    // Pointer equality: the item's object itself is carried over, not a copy.
    EXPECT_EQ(fromItem->representedObject(), vm);
    DUIAction *fromControl = DUIActionFromSender(&control);
    ASSERT_NE(fromControl, nullptr);
    EXPECT_EQ(fromControl->representedObject(), nullptr) << "not asked: the control lacks it";
    EXPECT_EQ(DUIActionFromSender(&unknown), nullptr);
    // Target is no NSValidatedUserInterfaceItem, so it has no action or tag to read and the result
    // is null.
    Target notAControl;
    EXPECT_EQ(DUIActionFromSender(&notAControl), nullptr);
}

TEST_F(DUIActionTest, AChainOfThreeControllersReachesTheLastOnesMethod)
{
    auto *head = new DUIActionController;
    auto *middle = new DUIActionController;
    auto *last = new PowerController;
    head->setNextActionController(middle);
    middle->setNextActionController(last);
    // The test gives up its own references here. From now on each controller is held by the one
    // before it, and last stays usable until head is released at the end.
    middle->release();
    last->release();
    DUIAction *powerOn = DUIActionMake(Sel("vmPowerOn:"), nullptr, 0);
    // No controller in the chain implements this selector, so it shows what happens when a search
    // runs off the end.
    DUIAction *other = DUIActionMake(Sel("vmSuspend:"), nullptr, 0);

    EXPECT_TRUE(head->hasHandlerForAction(powerOn));
    EXPECT_FALSE(head->hasHandlerForAction(other));
    EXPECT_TRUE(head->enabledStateForAction(powerOn));
    EXPECT_EQ(head->menuTitleForAction(powerOn)->UTF8String(), "Power On");
    // The class of head has no vmPowerOn: of its own. It must claim the selector and supply a
    // signature on behalf of the chain, because forwarding needs the signature to build the
    // invocation.
    EXPECT_TRUE(head->respondsToSelector(Sel("vmPowerOn:")));
    EXPECT_NE(head->methodSignatureForSelector(Sel("vmPowerOn:")), nullptr);
    head->performSelector(Sel("vmPowerOn:"), powerOn);
    EXPECT_EQ(last->powerOns, 1);
    // An action without a handler ends in an exception, like any unrecognized selector, and is not
    // dropped silently.
    EXPECT_THROW(head->performSelector(Sel("vmSuspend:"), other), NSException);
    head->release();
}

TEST_F(DUIActionTest, AControllerWithoutNextAnswersNoZeroOrNil)
{
    auto *alone = new DUIActionController;
    DUIAction *a = DUIActionMake(Sel("vmPowerOn:"), nullptr, 0);
    EXPECT_FALSE(alone->hasHandlerForAction(a));
    EXPECT_FALSE(alone->enabledStateForAction(a));
    EXPECT_EQ(alone->stateForAction(a), 0);
    EXPECT_EQ(alone->keyEquivalentModifierMaskForAction(a), 0);
    // These methods share one signature, so a table of member pointers covers them in one loop.
    // The calls through it are still virtual.
    NSString *(DUIActionController::*labels[])(DUIAction *) = {
        &DUIActionController::keyEquivalentForAction,
        &DUIActionController::menuTitleForAction,
        &DUIActionController::buttonLabelForAction,
        &DUIActionController::descriptionLabelForAction,
        &DUIActionController::tooltipForAction,
        &DUIActionController::toolbarImageNameForAction,
        &DUIActionController::shortLabelForAction,
    };
    for (auto label : labels) {
        EXPECT_EQ((alone->*label)(a), nullptr);
    }
    alone->release();
}

}  // namespace
