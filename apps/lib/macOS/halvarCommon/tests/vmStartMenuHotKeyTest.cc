// The start-menu shortcut: which keys may be one, its stored form read back (and stored forms
// of the wrong types refused), its display text, and the manager's registration with the
// hot-key service, a press sending the action.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appKitApplication.h"
#include "carbonHotKeys.h"
#include "vmStartMenuHotKey.h"
#include "vmStartMenuManager.h"

namespace {

const uint32 kCommand = NSEventModifierFlagCommand;
const uint32 kShift = NSEventModifierFlagShift;
const uint32 kControl = NSEventModifierFlagControl;
const uint32 kOption = NSEventModifierFlagOption;

// Stands in for the object that receives the hot-key action. It keeps the sender of each call in
// order, so a test can check both how often the action came and from whom.
class PressTarget : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        // The method table is what makes the selector reachable at run time. The type string
        // describes a method that returns nothing and takes one object, and the empty argument
        // returned below matches that.
        static const NSClassInfo info("VMStartMenuHotKeyTestTarget", &NSObject::Class(),
                                      {{"pressed:", "v@:@", [](id self, NSInvocation &inv) {
                                            auto *t = static_cast<PressTarget *>(self);
                                            t->senders.push_back(inv.arguments()[0].object);
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::vector<id> senders;
};

// Gives an autoreleased shortcut, or null when the initializer refuses the combination. The null
// test is needed because autorelease is called through the pointer. Callers need a live pool,
// which the fixture supplies.
VMStartMenuHotKey *Key(int32 keyCode, uint32 modifiers)
{
    auto *key = (new VMStartMenuHotKey)->initWithKeyCode(keyCode, modifiers);
    return key != nullptr ? static_cast<VMStartMenuHotKey *>(key->autorelease()) : nullptr;
}

class VMStartMenuHotKeyTest : public testing::Test {
protected:
    NSAutoreleasePool pool;
};

TEST_F(VMStartMenuHotKeyTest, OnlyFunctionKeysNeedNoModifierAndShiftAloneIsNotEnough)
{
    // Key 49 is Space. It is refused bare or with Shift alone, but accepted once Control, Option
    // or Command takes part. The function keys pass with no modifier at all, and a negative code
    // fails even with Command.
    struct Case {
        int32 keyCode;
        uint32 modifiers;
        bool valid;
    } cases[] = {
        {49, 0, false},
        {49, kShift, false},
        {49, kControl, true},
        {49, kOption, true},
        {49, kCommand | kShift, true},
        {0x60, 0, true},  // F5
        {0x60, kShift | kControl | kOption | kCommand, true},
        {0x6f, 0, true},   // F12
        {0x69, 0, false},  // F13 is no function key here
        {-1, kCommand, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.valid, VMStartMenuHotKey::isValidKeyCode(c.keyCode, c.modifiers))
            << c.keyCode << " " << c.modifiers;
        // The static check and the initializer must agree on every row, so that a combination
        // reported as valid can also be built.
        EXPECT_EQ(c.valid, Key(c.keyCode, c.modifiers) != nullptr) << c.keyCode;
    }
}

TEST_F(VMStartMenuHotKeyTest, StoredFormsReadBackAndWrongTypesGiveNoShortcut)
{
    VMStartMenuHotKey *key = Key(49, kControl | kCommand);
    // Unlike the key above, this object is not autoreleased, hence the release after the
    // comparison.
    auto *back = (new VMStartMenuHotKey)->initWithPropertyList(key->propertyListRepresentation());
    ASSERT_NE(nullptr, back);
    EXPECT_TRUE(back->isEqual(key));
    back->release();

    // The rows separate unreadable values from values out of range. Text reads as 0 and may still
    // make a valid shortcut, while a number that does not fit is refused. For example, 1 shifted
    // left by 40 has 32 low bits of zero, so plain truncation would turn it into key 0 with
    // Command and wrongly accept it.
    struct Case {
        id keyCode;
        id modifiers;
        bool valid;
    } cases[] = {
        {NSNumber::numberWithInt(-3), NSNumber::numberWithInt(kCommand), false},
        // A value of another type reads 0: key 0 ('A') with Control.
        {NSString::stringWithUTF8String("49"), NSNumber::numberWithInt(kControl), true},
        {NSNumber::numberWithInt(0x60), NSString::stringWithUTF8String("x"), true},
        {NSNumber::numberWithInt(49), NSNumber::numberWithLongLong(-1), false},
        {NSNumber::numberWithLongLong(int64(1) << 40), NSNumber::numberWithInt(kCommand), false},
        {nullptr, NSNumber::numberWithInt(kCommand), true},  // key 0 ('A') with Command
        {NSNumber::numberWithBool(true), NSNumber::numberWithInt(kOption), true},
    };
    for (const Case &c : cases) {
        NSMutableDictionary *plist = NSMutableDictionary::dictionary();
        plist->setObject(c.keyCode, "keyCode");
        plist->setObject(c.modifiers, "modifiers");
        auto *read = (new VMStartMenuHotKey)->initWithPropertyList(plist);
        // The pointer difference prints the index of the failing row, counted from 0.
        EXPECT_EQ(c.valid, read != nullptr) << &c - cases;
        // Refused rows arrive here as null, so the release goes through the helper and not through
        // the pointer.
        NSRelease(read);
    }
    EXPECT_EQ(nullptr, (new VMStartMenuHotKey)->initWithPropertyList(nullptr));
}

TEST_F(VMStartMenuHotKeyTest, DisplayTextsPutCommandFirstAndCarbonFlagsFollowTheTable)
{
    // The third column is the sum of Carbon's own bits: Command 0x100, Shift 0x200, Option 0x800
    // and Control 0x1000. Command, Shift and Control together therefore give 0x1300, which has
    // nothing in common with the AppKit flag values passed in.
    struct Case {
        int32 keyCode;
        uint32 modifiers;
        uint32 carbon;
    } cases[] = {
        {49, kControl | kOption, 0x1000 | 0x800},
        {49, kOption | kCommand, 0x800 | 0x100},
        {49, kShift | kControl | kCommand, 0x100 | 0x200 | 0x1000},
        {0x60, 0, 0},
    };
    std::vector<std::string> texts;
    for (const Case &c : cases) {
        VMStartMenuHotKey *key = Key(c.keyCode, c.modifiers);
        ASSERT_NE(nullptr, key);
        EXPECT_EQ(c.carbon, key->carbonModifiers());
        texts.push_back(key->displayString());
        EXPECT_EQ(key->displayString(), key->description());
    }
    // The text order is fixed as Command, Shift, Control, Option, whatever order the flags were
    // combined in. A key without modifiers prints its bare name, with no leading dash.
    EXPECT_EQ((std::vector<std::string>{"Control-Option-Space", "\u2318-Option-Space",
                                        "\u2318-Shift-Control-Space", "F5"}),
              texts);
}

// The settings offer the three Space chords, then the function keys alone.
TEST_F(VMStartMenuHotKeyTest, ThePredefinedShortcutsAreTheSpaceChordsThenF1ToF12)
{
    std::vector<std::string> texts;
    for (const auto &key : VMStartMenuManager::predefinedStartMenuShortcuts()) {
        texts.push_back(key->displayString());
    }
    EXPECT_EQ((std::vector<std::string>{"Control-Space", "\u2318-Control-Space",
                                        "\u2318-Option-Space", "F1", "F2", "F3", "F4", "F5", "F6",
                                        "F7", "F8", "F9", "F10", "F11", "F12"}),
              texts);
}

TEST_F(VMStartMenuHotKeyTest, TheManagerRegistersOnlyWithAShortcutAndAPressSendsTheAction)
{
    // Declared before the manager and outliving its release at the end of the test, so a press
    // never reaches a destroyed target.
    PressTarget target;
    auto *manager = new VMStartMenuHotKeyManager;
    manager->setTarget(&target);
    manager->setAction(sel_registerName("pressed:"));
    // With target and action set but no shortcut, registering must leave the service untouched.
    manager->registerHotKey();
    EXPECT_FALSE(manager->hasRegistered());
    EXPECT_TRUE(Carbon_RegisteredHotKeys().empty());

    manager->setHotKey(Key(49, kControl));
    manager->registerHotKey();
    ASSERT_TRUE(manager->hasRegistered());
    ASSERT_EQ(1u, Carbon_RegisteredHotKeys().size());
    EXPECT_EQ(0x564d5374u, Carbon_RegisteredHotKeys()[0].hotKeyID.signature);
    EXPECT_EQ(1u, Carbon_RegisteredHotKeys()[0].hotKeyID.id);
    // The simulated press takes Carbon modifier bits, so it matches only if the manager translated
    // the AppKit Control flag when it registered.
    EXPECT_TRUE(Carbon_PressHotKey(49, controlKey));
    // The action's sender is the manager itself, not the shortcut.
    EXPECT_EQ((std::vector<id>{manager}), target.senders);

    // A new shortcut replaces the registered one at once.
    manager->setHotKey(Key(0x60, 0));
    // No register call stands between the change and this press: setting a shortcut on a
    // registered manager has to drop the old key and take the new one by itself.
    EXPECT_FALSE(Carbon_PressHotKey(49, controlKey));
    EXPECT_TRUE(Carbon_PressHotKey(0x60, 0));
    // Two, not three, because the press of the old key matched nothing and sent no action.
    EXPECT_EQ(2u, target.senders.size());

    // A key another registration holds leaves nothing half registered.
    EventHotKeyRef other = nullptr;
    // The key must be free before the other registration can take it. Without this step the
    // assertion below would fail, since the service refuses a combination that is already held.
    manager->unregisterHotKey();
    ASSERT_EQ(noErr, RegisterEventHotKey(0x60, 0, {1, 2}, GetEventDispatcherTarget(), 0, &other));
    manager->registerHotKey();
    EXPECT_FALSE(manager->hasRegistered());
    // The one entry left is the other registration, so the failed attempt added none of its own.
    EXPECT_EQ(1u, Carbon_RegisteredHotKeys().size());
    UnregisterEventHotKey(other);

    // An earlier failure must not stick: once the key is free, the same call succeeds without the
    // shortcut being set again.
    manager->registerHotKey();
    EXPECT_TRUE(manager->hasRegistered());
    // Releasing while still registered is deliberate, as the end of the manager has to remove its
    // key from the service.
    manager->release();
    EXPECT_TRUE(Carbon_RegisteredHotKeys().empty());
    EXPECT_FALSE(Carbon_PressHotKey(0x60, 0));
}

}  // namespace
