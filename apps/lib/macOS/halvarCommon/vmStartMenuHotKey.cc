/*
 * Checks, stores, describes and registers one keyboard shortcut. Both initializers of the shortcut
 * end in the same validity test, so an object they return satisfies it. The manager turns the
 * shortcut's modifiers into the form the Carbon hot-key service takes and installs an event
 * handler that carries the manager itself as user data. Registration therefore has to be undone
 * before the manager is destroyed, and a failure halfway is rolled back.
 */
#include "vmStartMenuHotKey.h"

#include "appKitApplication.h"
#include "duiKeycodes.h"

namespace {

// One modifier key in three codings: its bit in modifiers_, the code for the display-string
// lookup, and the bit for RegisterEventHotKey.
struct Modifier {
    uint32 cocoa;
    int displayCode;
    uint32 carbon;
};

// In the order of the display text.
const Modifier kModifiers[] = {
    {NSEventModifierFlagCommand, 8, cmdKey},
    {NSEventModifierFlagShift, 4, shiftKey},
    {NSEventModifierFlagControl, 2, controlKey},
    {NSEventModifierFlagOption, 1, optionKey},
};

const OSType kHotKeySignature = 0x564d5374;  // 'VMSt'

// A missing value and one of another type both read as 0. An empty dictionary thus gives key 0
// without modifiers, which isValidKeyCode refuses.
int64 NumberOrZero(NSDictionary *plist, const char *key)
{
    auto *number = dynamic_cast<NSNumber *>(static_cast<NSObject *>(plist->objectForKey(key)));
    return number != nullptr ? number->longLongValue() : 0;
}

}  // namespace

const int32 VMStartMenuHotKey::kFunctionKeys[12] = {0x7a, 0x78, 0x63, 0x76, 0x60, 0x61,
                                                    0x62, 0x64, 0x65, 0x6d, 0x67, 0x6f};

const NSClassInfo &VMStartMenuHotKey::Class()
{
    static const NSClassInfo info("VMStartMenuHotKey", &NSObject::Class());
    return info;
}

NS_REGISTER_CLASS(VMStartMenuHotKey);

bool VMStartMenuHotKey::isValidKeyCode(int32 keyCode, uint32 modifiers)
{
    for (int32 key : kFunctionKeys) {
        if (key == keyCode) {
            return true;
        }
    }
    // Key 49 passes with Control but not with Shift alone, while 0x7a has already passed above
    // without any modifier.
    return keyCode >= 0 && (modifiers & (NSEventModifierFlagControl | NSEventModifierFlagOption |
                                         NSEventModifierFlagCommand)) != 0;
}

VMStartMenuHotKey *VMStartMenuHotKey::initWithKeyCode(int32 keyCode, uint32 modifiers)
{
    // A failed initializer gives up the object's own reference, so callers must go on with the
    // returned pointer and not the one they called it on.
    if (!isValidKeyCode(keyCode, modifiers)) {
        release();
        return nullptr;
    }
    keyCode_ = keyCode;
    modifiers_ = modifiers;
    return this;
}

VMStartMenuHotKey *VMStartMenuHotKey::initWithPropertyList(NSDictionary *plist)
{
    const int64 keyCode = plist != nullptr ? NumberOrZero(plist, "keyCode") : 0;
    const int64 modifiers = plist != nullptr ? NumberOrZero(plist, "modifiers") : 0;
    // Checked before the casts below, which would wrap: 4294967345 would turn into key code 49.
    if (keyCode < INT32_MIN || keyCode > INT32_MAX || modifiers < 0 || modifiers > UINT32_MAX) {
        release();
        return nullptr;
    }
    return initWithKeyCode((int32)keyCode, (uint32)modifiers);
}

NSMutableDictionary *VMStartMenuHotKey::propertyListRepresentation() const
{
    NSMutableDictionary *plist = NSMutableDictionary::dictionary();
    plist->setObject(NSNumber::numberWithInt(keyCode_), "keyCode");
    // Stored as a 64-bit number because a uint32 can exceed the range of int.
    plist->setObject(NSNumber::numberWithLongLong(modifiers_), "modifiers");
    return plist;
}

std::string VMStartMenuHotKey::displayString() const
{
    // Each modifier brings its own trailing "-", so the key is appended without a joiner, and a
    // bare function key shows no dash.
    std::string text;
    for (const Modifier &m : kModifiers) {
        if ((modifiers_ & m.cocoa) != 0) {
            NSString *name = DUIKeycodesModifierDisplayString(m.displayCode, true);
            text += (name != nullptr ? name->UTF8String() : std::string()) + "-";
        }
    }
    NSString *key =
        DUIKeyCodeDisplayString(DUIKeycodesScancodeForMacKeyCode((uint16)keyCode_), true);
    return text + key->UTF8String();
}

uint32 VMStartMenuHotKey::carbonModifiers() const
{
    // Bits without a row in kModifiers are dropped.
    uint32 carbon = 0;
    for (const Modifier &m : kModifiers) {
        carbon |= (modifiers_ & m.cocoa) != 0 ? m.carbon : 0;
    }
    return carbon;
}

bool VMStartMenuHotKey::isEqual(id other) const
{
    auto *key = dynamic_cast<const VMStartMenuHotKey *>(static_cast<NSObject *>(other));
    return key != nullptr && key->keyCode_ == keyCode_ && key->modifiers_ == modifiers_;
}

const NSClassInfo &VMStartMenuHotKeyManager::Class()
{
    static const NSClassInfo info("VMStartMenuHotKeyManager", &NSObject::Class());
    return info;
}

NS_REGISTER_CLASS(VMStartMenuHotKeyManager);

VMStartMenuHotKeyManager::~VMStartMenuHotKeyManager()
{
    // The installed handler holds a plain pointer to this object and must be gone before the
    // object is.
    unregisterHotKey();
}

void VMStartMenuHotKeyManager::registerHotKey()
{
    // Registering over live references would overwrite them, and the old registration could no
    // longer be removed.
    unregisterHotKey();
    if (!hotKey_) {
        return;
    }
    EventTargetRef target = GetEventDispatcherTarget();
    const EventHotKeyID id = {kHotKeySignature, 1};
    if (RegisterEventHotKey((uint32)hotKey_->keyCode(), hotKey_->carbonModifiers(), id, target, 0,
                            &eventHotKeyRef_) == noErr) {
        const EventTypeSpec types[] = {{kEventClassKeyboard, kEventHotKeyPressed},
                                       {kEventClassKeyboard, kEventHotKeyReleased}};
        // True only when both the key and its handler are in place; otherwise the call below takes
        // the key back out.
        hasRegistered_ =
            InstallEventHandler(target, HandleEvent, 2, types, this, &eventHandlerRef_) == noErr;
    } else {
        eventHotKeyRef_ = nullptr;
    }
    if (!hasRegistered_) {
        unregisterHotKey();
    }
}

void VMStartMenuHotKeyManager::unregisterHotKey()
{
    if (eventHotKeyRef_ != nullptr) {
        UnregisterEventHotKey(eventHotKeyRef_);
        eventHotKeyRef_ = nullptr;
    }
    if (eventHandlerRef_ != nullptr) {
        RemoveEventHandler(eventHandlerRef_);
        eventHandlerRef_ = nullptr;
    }
    hasRegistered_ = false;
}

void VMStartMenuHotKeyManager::setHotKey(VMStartMenuHotKey *hotKey)
{
    hotKey_.reset(hotKey);
    // An idle manager only remembers the shortcut for the next registerHotKey.
    if (hasRegistered_) {
        registerHotKey();
    }
}

OSStatus VMStartMenuHotKeyManager::HandleEvent(EventHandlerCallRef, EventRef event, void *userData)
{
    auto *manager = static_cast<VMStartMenuHotKeyManager *>(userData);
    // Releases arrive here too, but only a press sends the action.
    if (GetEventClass(event) == kEventClassKeyboard && GetEventKind(event) == kEventHotKeyPressed &&
        manager->action_ != nullptr) {
        NSApp->sendAction(manager->action_, manager->target_, manager);
    }
    return noErr;
}
