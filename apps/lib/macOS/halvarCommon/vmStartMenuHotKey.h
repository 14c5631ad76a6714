// The one system-wide shortcut that shows the start menu: a key with its modifier keys, its
// validity, its stored form and its display text; and the manager that registers it with the
// hot-key service and sends an action each time it is pressed.
#pragma once

#include "carbonHotKeys.h"
#include "foundationValues.h"

class VMStartMenuHotKey : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // A function key, whatever the modifiers; any other key not negative with Control,
    // Option or Command (Shift alone is not enough).
    static bool isValidKeyCode(int32 keyCode, uint32 modifiers);
    // The twelve function keys F1 to F12, in order.
    static const int32 kFunctionKeys[12];

    // nil (released) when not valid.
    VMStartMenuHotKey *initWithKeyCode(int32 keyCode, uint32 modifiers);
    // {"keyCode", "modifiers"}; a missing or non-numeric value reads 0. nil when not valid.
    VMStartMenuHotKey *initWithPropertyList(NSDictionary *plist);
    // Autoreleased.
    NSMutableDictionary *propertyListRepresentation() const;
    // The modifiers, Command, Shift, Control, Option, then the key, joined with "-".
    std::string displayString() const;
    std::string description() const override { return displayString(); }
    uint32 carbonModifiers() const;
    int32 keyCode() const { return keyCode_; }
    uint32 modifiers() const { return modifiers_; }
    bool isEqual(id other) const override;

private:
    int32 keyCode_ = 0;
    uint32 modifiers_ = 0;
};

class VMStartMenuHotKeyManager : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Registers the shortcut and its handler; without a shortcut nothing. A failed step
    // leaves nothing registered.
    void registerHotKey();
    void unregisterHotKey();
    bool hasRegistered() const { return hasRegistered_; }
    VMStartMenuHotKey *hotKey() const { return hotKey_.get(); }
    // While registered, the new shortcut replaces the old one at once.
    void setHotKey(VMStartMenuHotKey *hotKey);
    id target() const { return target_; }
    void setTarget(id target) { target_ = target; }
    SEL action() const { return action_; }
    void setAction(SEL action) { action_ = action; }

protected:
    ~VMStartMenuHotKeyManager() override;

private:
    static OSStatus HandleEvent(EventHandlerCallRef next, EventRef event, void *userData);

    NSHolder<VMStartMenuHotKey> hotKey_;
    id target_ = nullptr;
    SEL action_ = nullptr;
    bool hasRegistered_ = false;
    EventHotKeyRef eventHotKeyRef_ = nullptr;
    EventHandlerRef eventHandlerRef_ = nullptr;
};
