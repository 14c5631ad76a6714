#include "duiVMKeyboardMouseConnection.h"

#include <string.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "appKitApplication.h"
#include "appKitResponder.h"
#include "cuiGlobal.h"
#include "duiAction.h"
#include "duiController.h"
#include "duiKeyMappings.h"
#include "duiKeyboardAndMouseProfiles.h"
#include "duiKeycodes.h"
#include "duiMKS.h"
#include "duiModelShortcuts.h"
#include "duiSeamworkMgr.h"
#include "duiVM.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationTimer.h"
#include "log.h"
#include "preference.h"
#include "quartzEventSource.h"
#include "quartzHotKeyMode.h"
#include "vscancode.h"

namespace {

using ns::Sel;

// The VM's key paths whose change uploads the profile again.
const char *const kProfileKeyPaths[] = {
    "keyboardAndMouseProfile",
    "guestShowsTaskbarInSeamworkMode",
    "inSeamwork",
    "toolsRunningStatus",
    "guestOSName",
};
const char kGrabStateKeyPath[] = "mks.grabState";

const char *const kProfileNotifications[] = {
    DUIDefaultKeyboardAndMouseProfileChangedNotificaiton,
    DUIKeyboardAndMouseProfileChangedNotificaiton,
    DUIKeyboardAndMouseMappingChangedNotificaiton,
};

struct ApplicationCommand {
    const char *commandID;
    const char *selector;  // NULL: handled without an action
    bool documentAction;
};

const ApplicationCommand kApplicationCommands[] = {
    {dui::shortcutAction::grab, "grabInput:", true},
    {dui::shortcutAction::ungrab, nullptr, false},
    {dui::shortcutAction::fullscreen, "toggleViewModeFullScreen:", true},
    {dui::shortcutAction::seamwork, "toggleViewModeSeamwork:", true},
    {dui::shortcutAction::singleWindow, "switchToSingleWindowViewMode:", true},
    {dui::shortcutAction::cycleWindow, "_cycleWindows:", false},
    {dui::shortcutAction::cycleWindowReverse, "_cycleWindowsBackwards:", false},
    {dui::shortcutAction::hideApplication, "hide:", false},
    {dui::shortcutAction::hideOtherApplications, "hideOtherApplications:", false},
    {dui::shortcutAction::quit, "terminate:", false},
    {dui::shortcutAction::settings, "showVMSettings:", true},
    {"NoOp", nullptr, false},
};

const ApplicationCommand *FindCommand(const std::string &commandID)
{
    for (const ApplicationCommand &command : kApplicationCommands) {
        if (commandID == command.commandID) {
            return &command;
        }
    }
    return nullptr;
}

// Host modifier bits (device-dependent bits of the event flags) and their keys, in the order
// changes are sent.
struct ModifierKey {
    uint32 bit;
    uint16 scancode;
};

const ModifierKey kModifierKeys[] = {
    {0x2, 42},   {0x4, 54},  {0x1, 29},   {0x2000, 285}, {0x20, 56},
    {0x40, 312}, {0x8, 347}, {0x10, 348}, {0x10000, 58},
};
const uint16 kCapsLockScancode = 58;
const uint16 kSpaceScancode = 57;

// Modifier keys of a binding side: which of the pair a scan code is.
enum Modifier { kControl, kAlt, kShift, kGui, kNoModifier };

struct ModifierScancode {
    uint16 scancode;
    Modifier modifier;
    bool right;
};

const ModifierScancode kModifierScancodes[] = {
    {29, kControl, false}, {285, kControl, true}, {56, kAlt, false},  {312, kAlt, true},
    {42, kShift, false},   {54, kShift, true},    {347, kGui, false}, {348, kGui, true},
};

const ModifierScancode *FindModifierScancode(uint16 scancode)
{
    for (const ModifierScancode &m : kModifierScancodes) {
        if (m.scancode == scancode) {
            return &m;
        }
    }
    return nullptr;
}

// The modifier-mask bits in the order a side is read.
const std::pair<int, Modifier> kMaskBits[] = {
    {DUI_MODIFIER_CONTROL, kControl},
    {DUI_MODIFIER_ALT, kAlt},
    {DUI_MODIFIER_SHIFT, kShift},
    {DUI_MODIFIER_GUI, kGui},
};

cui::MKS::ModifierPairState &HostPair(cui::MKS::KeyBinding *binding, Modifier modifier)
{
    switch (modifier) {
        case kControl:
            return binding->key.control;
        case kAlt:
            return binding->key.alt;
        case kShift:
            return binding->key.shift;
        default:
            return binding->key.gui;
    }
}

bool &GuestFlag(cui::MKS::KeyBinding *binding, Modifier modifier, bool right)
{
    auto &keys = binding->action.sendGuestKeys;
    switch (modifier) {
        case kControl:
            return right ? keys.rControl : keys.lControl;
        case kAlt:
            return right ? keys.rAlt : keys.lAlt;
        case kShift:
            return right ? keys.rShift : keys.lShift;
        default:
            return right ? keys.rGui : keys.lGui;
    }
}

cui::MKS::Usage UsageOf(uint16 scancode)
{
    cui::MKS::Usage usage;
    usage.value = VScancode_MapCode(scancode);
    return usage;
}

bool HasCommand(DUIKeyboardAndMouseMappingInfo *info)
{
    return info->applicationCommandID() != nullptr &&
           !info->applicationCommandID()->UTF8String().empty();
}

std::vector<uint16> Scancodes(DUIKeyboardAndMouseMappingInfo *info)
{
    std::vector<uint16> codes;
    NSArray *array = info->scancodes();
    for (CFIndex i = 0; array != nullptr && i < array->count(); i++) {
        auto *number = dynamic_cast<NSNumber *>(array->objectAtIndex(i));
        if (number != nullptr) {
            codes.push_back((uint16)number->intValue());
        }
    }
    return codes;
}

// The keys one side stands for when a mapping can be one-to-one; false when it cannot.
bool ReduceToKeyList(DUIKeyboardAndMouseMappingInfo *info, std::vector<uint16> *keys)
{
    if (info == nullptr || HasCommand(info) || info->mouseButton() != 0) {
        return false;
    }
    std::vector<uint16> codes = Scancodes(info);
    if (info->modifierMask() != 0) {
        if (info->character() != 0 || !codes.empty()) {
            return false;
        }
        switch (info->modifierMask()) {
            case DUI_MODIFIER_ALT:
                *keys = {56, 312};
                return true;
            case DUI_MODIFIER_CONTROL:
                *keys = {29, 285};
                return true;
            case DUI_MODIFIER_SHIFT:
                *keys = {42, 54};
                return true;
            case DUI_MODIFIER_GUI:
                *keys = {347, 348};
                return true;
            default:
                return false;
        }
    }
    if (info->character() != 0) {
        uint16 scancode = codes.empty() ? DUIKeycodesScancodeForCharacter(info->character()) : 0;
        if (scancode == 0 || VScancode_MapCode(scancode) == 0) {
            return false;
        }
        *keys = {scancode};
        return true;
    }
    if (codes.size() != 1 || codes[0] == 0 || VScancode_MapCode(codes[0]) == 0) {
        return false;
    }
    *keys = codes;
    return true;
}

// Both sides reduce to keys: the pairs, the shorter side repeating its first key.
bool AppendOneToOne(duiProtocol::DUIKeyboardAndMouseMapping *mapping,
                    std::vector<cui::MKS::OneToOneKeyBinding> *list)
{
    std::vector<uint16> host, guest;
    if (!ReduceToKeyList(mapping->hostMappingInfo(), &host) ||
        !ReduceToKeyList(mapping->guestMappingInfo(), &guest)) {
        return false;
    }
    for (size_t i = 0; i < std::max(host.size(), guest.size()); i++) {
        cui::MKS::Usage from = UsageOf(i < host.size() ? host[i] : host[0]);
        cui::MKS::Usage to = UsageOf(i < guest.size() ? guest[i] : guest[0]);
        cui::MKS::OneToOneKeyBinding pair;
        pair.fromUsagePage = from.usagePage;
        pair.fromUsageCode = from.usageCode;
        pair.toUsagePage = to.usagePage;
        pair.toUsageCode = to.usageCode;
        list->push_back(pair);
    }
    return true;
}

// Disabled mappings and those whose two sides are the same do nothing.
bool IsActive(duiProtocol::DUIKeyboardAndMouseMapping *mapping)
{
    if (mapping == nullptr || !mapping->enabled()) {
        return false;
    }
    DUIKeyboardAndMouseMappingInfo *host = mapping->hostMappingInfo();
    DUIKeyboardAndMouseMappingInfo *guest = mapping->guestMappingInfo();
    return host != nullptr && guest != nullptr && !host->isEqual(guest);
}

// The window server's hot-key mode functions, looked up once.
struct HotKeyFunctions {
    bool lookedUp = false;
    CGSDefaultConnectionFn defaultConnection = nullptr;
    CGSGetGlobalHotKeyOperatingModeFn getMode = nullptr;
    CGSSetGlobalHotKeyOperatingModeFn setMode = nullptr;
};

HotKeyFunctions &TheHotKeyFunctions()
{
    static HotKeyFunctions functions;
    if (!functions.lookedUp) {
        functions.lookedUp = true;
        const char *bundle = "com.apple.CoreGraphics";
        functions.defaultConnection =
            (CGSDefaultConnectionFn)QuartzBundle_LookupFunction(bundle, "_CGSDefaultConnection");
        functions.getMode = (CGSGetGlobalHotKeyOperatingModeFn)QuartzBundle_LookupFunction(
            bundle, "CGSGetGlobalHotKeyOperatingMode");
        functions.setMode = (CGSSetGlobalHotKeyOperatingModeFn)QuartzBundle_LookupFunction(
            bundle, "CGSSetGlobalHotKeyOperatingMode");
        if (functions.defaultConnection == nullptr || functions.getMode == nullptr ||
            functions.setMode == nullptr) {
            Warning("%s, Unable to lookup private APIs to disable Mac OS shortcut keys\n",
                    "-[DUIVMKeyboardMouseConnection enableMacOSKeyboardShortcuts:]");
            functions.defaultConnection = nullptr;
        }
    }
    return functions;
}

}  // namespace

SEL DUIApplicationCommandSelector(const std::string &commandID)
{
    const ApplicationCommand *command = FindCommand(commandID);
    return command != nullptr && command->selector != nullptr ? Sel(command->selector) : nullptr;
}

DUIApplicationCommandTarget DUIApplicationCommandTargetFor(const std::string &commandID,
                                                           bool inGuestApp)
{
    const ApplicationCommand *command = FindCommand(commandID);
    if (command == nullptr || strcmp(command->commandID, "NoOp") == 0) {
        return DUIApplicationCommandNone;
    }
    if (strcmp(command->commandID, dui::shortcutAction::ungrab) == 0) {
        return DUIApplicationCommandUngrab;
    }
    return !inGuestApp || command->documentAction ? DUIApplicationCommandHost
                                                  : DUIApplicationCommandGuestApp;
}

const NSClassInfo &DUIVMKeyboardMouseConnection::Class()
{
    using Self = DUIVMKeyboardMouseConnection;
    static const NSClassInfo info(
        "DUIVMKeyboardMouseConnection", &NSObject::Class(),
        {
            {"handleEvent:", "c@:@",
             [](id self, NSInvocation &inv) {
                 return NSArgument::Integer(static_cast<Self *>(self)->handleEvent(
                     dynamic_cast<NSEvent *>(inv.arguments()[0].object)));
             }},
            {"handleEvent:forGuestApp:", "c@:@@",
             [](id self, NSInvocation &inv) {
                 return NSArgument::Integer(static_cast<Self *>(self)->handleEventForGuestApp(
                     dynamic_cast<NSEvent *>(inv.arguments()[0].object),
                     dynamic_cast<NSString *>(inv.arguments()[1].object)));
             }},
            {"onSendKey:", "v@:@",
             [](id self, NSInvocation &inv) {
                 static_cast<Self *>(self)->onSendKey(inv.arguments()[0].object);
                 return NSArgument();
             }},
            {"canSendKey", "c@:",
             [](id self, NSInvocation &) {
                 return NSArgument::Integer(static_cast<Self *>(self)->canSendKey());
             }},
            {"onKeyboardProfileChanged:", "v@:@",
             [](id self, NSInvocation &inv) {
                 static_cast<Self *>(self)->onKeyboardProfileChanged(inv.arguments()[0].object);
                 return NSArgument();
             }},
        });
    return info;
}

NS_REGISTER_CLASS(DUIVMKeyboardMouseConnection);

DUIVMKeyboardMouseConnection *DUIVMKeyboardMouseConnection::initWithVM(DUIVM *vm)
{
    DUIKeyMappingsInitScancodeTables();
    setVM(vm);
    onKeyboardProfileChanged(nullptr);
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    for (const char *name : kProfileNotifications) {
        center->addObserver(this, Sel("onKeyboardProfileChanged:"), name, nullptr);
    }
    DUIMKS *mks = vm != nullptr ? vm->mks() : nullptr;
    if (mks != nullptr && mks->adaptedMKS() != nullptr) {
        mks->adaptedMKS()->uiEventNotified.connect(sigc::track_obj(
            [this](int value) { onEmitShortcut(value); }, *trackableProxy()->sigcTrackable()));
    }
    return this;
}

DUIVMKeyboardMouseConnection::~DUIVMKeyboardMouseConnection()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    invalidateTrackableProxy();
    setLastGuestAppURI(nullptr);
    setVM(nullptr);
}

DUITrackableProxy *DUIVMKeyboardMouseConnection::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl_);
}

void DUIVMKeyboardMouseConnection::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl_);
}

// Events.

bool DUIVMKeyboardMouseConnection::handleEvent(NSEvent *event)
{
    DUIMKS *mks = vm_ != nullptr ? vm_->mks() : nullptr;
    if (event == nullptr || mks == nullptr) {
        return false;
    }
    if (!mks->isGrabbed() && !releasesSentKey(event)) {
        if (event->type() != NSEventTypeKeyDown || !vm_->canGrab()) {
            return false;
        }
        mks->setGrabState(cui::MKS::grabbed);
        onModifierChangedEvent(event);
    }
    switch (event->type()) {
        case NSEventTypeKeyDown:
        case NSEventTypeKeyUp:
            return onKeyEvent(event);
        case NSEventTypeFlagsChanged:
            return onModifierChangedEvent(event);
        default:
            return false;
    }
}

// Between asking for the grab and hearing that it holds, the guest already has the keys that
// were sent down; their releases go the same way, or they would stay down in the guest.
bool DUIVMKeyboardMouseConnection::releasesSentKey(NSEvent *event) const
{
    if (event->type() == NSEventTypeKeyUp) {
        return keysDown_.count(DUIKeycodesScancodeForMacKeyCode(event->keyCode())) != 0;
    }
    return event->type() == NSEventTypeFlagsChanged && currentModifierFlags_ != 0;
}

bool DUIVMKeyboardMouseConnection::handleEventForGuestApp(NSEvent *event, NSString *guestAppURI)
{
    setLastGuestAppURI(guestAppURI);
    return handleEvent(event);
}

bool DUIVMKeyboardMouseConnection::onKeyEvent(NSEvent *event)
{
    if (event->isARepeat()) {
        return true;
    }
    onEmitKey(DUIKeycodesScancodeForMacKeyCode(event->keyCode()),
              event->type() == NSEventTypeKeyDown);
    return true;
}

bool DUIVMKeyboardMouseConnection::onModifierChangedEvent(NSEvent *event)
{
    modifierFlagsChanged(event->modifierFlags(), true);
    return true;
}

void DUIVMKeyboardMouseConnection::modifierFlagsChanged(uint64 flags, bool shouldSendToGuest)
{
    for (const ModifierKey &key : kModifierKeys) {
        const bool down = (flags & key.bit) != 0;
        const bool wasDown = (currentModifierFlags_ & key.bit) != 0;
        if (down == wasDown || !shouldSendToGuest) {
            continue;
        }
        if (key.scancode == kCapsLockScancode) {
            // The host reports the lock's state; the guest wants a press each time.
            onEmitKey(key.scancode, true);
            onEmitKey(key.scancode, false);
        } else {
            onEmitKey(key.scancode, down);
        }
    }
    currentModifierFlags_ = (uint32)flags;
}

void DUIVMKeyboardMouseConnection::onEmitKey(uint16 scancode, bool isKeyDown)
{
    DUIMKS *mks = vm_ != nullptr ? vm_->mks() : nullptr;
    if (scancode == 0 || mks == nullptr || mks->adaptedMKS() == nullptr) {
        return;
    }
    uint32 usage = VScancode_MapCode(scancode);
    if (usage == 0) {
        return;  // no usage: the guest would get a key of code 0
    }
    if (isKeyDown) {
        keysDown_.insert(scancode);
    } else {
        keysDown_.erase(scancode);
    }
    mks->adaptedMKS()->SendKey(usage, isKeyDown, {}, {});
}

// Send-key menu.

void DUIVMKeyboardMouseConnection::onSendKey(id sender)
{
    if (sender != nullptr && sender->respondsToSelector(Sel("tag"))) {
        sendKey((unsigned)sender->performSelector(Sel("tag")).integer);
    } else if (auto *item = dynamic_cast<NSValidatedUserInterfaceItem *>(sender)) {
        sendKey((unsigned)item->tag());
    }
}

bool DUIVMKeyboardMouseConnection::canSendKey()
{
    return vm_ != nullptr && vm_->powerState() == 1;
}

void DUIVMKeyboardMouseConnection::sendKey(unsigned scancode)
{
    DUIMKS *mks = vm_ != nullptr ? vm_->mks() : nullptr;
    if (canSendKey() && mks != nullptr && mks->adaptedMKS() != nullptr) {
        mks->adaptedMKS()->SendKeyEvent(0, (int32)scancode);
    }
}

// Application shortcuts.

int DUIVMKeyboardMouseConnection::notifyUIValueForCommandID(NSString *commandID)
{
    const std::string id = commandID != nullptr ? commandID->UTF8String() : "";
    for (const auto &[number, stored] : applicationCommandIDMap_) {
        if (stored == id) {
            return (int)number;
        }
    }
    applicationCommandIDMap_[++applicationCommandIDCount_] = id;
    return (int)applicationCommandIDCount_;
}

void DUIVMKeyboardMouseConnection::onEmitShortcut(int notifyUIValue)
{
    auto found = applicationCommandIDMap_.find((uint32)notifyUIValue);
    if (notifyUIValue <= 0 || found == applicationCommandIDMap_.end() || vm_ == nullptr) {
        return;
    }
    const std::string commandID = found->second;
    DUISeamworkMgr *seamwork = vm_->seamworkMgr();
    const bool inGuestApp = lastGuestAppURI_ != nullptr && vm_->isInSeamwork();
    switch (DUIApplicationCommandTargetFor(commandID, inGuestApp)) {
        case DUIApplicationCommandNone:
            return;
        case DUIApplicationCommandUngrab:
            if (vm_->mks() != nullptr) {
                vm_->mks()->setGrabState(cui::MKS::ungrabbedHard);
            }
            return;
        case DUIApplicationCommandGuestApp:
            if (seamwork != nullptr && seamwork->adaptedSeamworkMgr() != nullptr &&
                lastGuestAppURI_ != nullptr) {
                seamwork->adaptedSeamworkMgr()->OnEmitShortcut(
                    commandID, DUIApplicationCommandSelector(commandID),
                    lastGuestAppURI_->UTF8String());
            }
            return;
        case DUIApplicationCommandHost:
            break;
    }
    SEL selector = DUIApplicationCommandSelector(commandID);
    DUIAction *action = DUIActionMake(selector, nullptr, 0);
    DUIController *controller = DUIController::sharedController();
    id document = controller != nullptr ? controller->documentForVM(vm_) : nullptr;
    if (document != nullptr && document->respondsToSelector(selector)) {
        action->validateAndPerformOnTarget(document);
    } else if (selector != Sel("terminate:")) {
        action->performOnTarget(nullptr);
    } else {
        // The quit starts after the event that asked for it.
        NSObject_PerformSelectorAfterDelay(NSApp, selector, action, 0);
    }
}

// The profile's tables.

DUIKeyboardAndMouseProfile *DUIVMKeyboardMouseConnection::keyboardProfile()
{
    if (cui::GetPrefs() == nullptr) {
        return nullptr;  // the profiles live in the preferences model
    }
    DUIKeyboardAndMousePreferences *preferences =
        DUIKeyboardAndMousePreferences::sharedKeyboardAndMousePreferences();
    return preferences != nullptr ? preferences->profileForVM(vm_) : nullptr;
}

void DUIVMKeyboardMouseConnection::convertHostMapping(DUIKeyboardAndMouseMappingInfo *info,
                                                      cui::MKS::KeyBinding *binding)
{
    binding->key.allowDelayMods = true;
    for (const auto &[bit, modifier] : kMaskBits) {
        if ((info->modifierMask() & bit) != 0) {
            HostPair(binding, modifier) = cui::MKS::oneDownOtherDontCare;
        }
    }
    for (uint16 scancode : Scancodes(info)) {
        if (scancode == 0) {
            continue;
        }
        if (const ModifierScancode *m = FindModifierScancode(scancode)) {
            HostPair(binding, m->modifier) =
                m->right ? cui::MKS::rightDownLeftDontCare : cui::MKS::leftDownRightDontCare;
        } else {
            binding->key.usage = UsageOf(scancode);
        }
    }
    if (info->character() != 0) {
        binding->key.usage = UsageOf(DUIKeycodesScancodeForCharacter(info->character()));
    }
}

void DUIVMKeyboardMouseConnection::convertGuestMapping(DUIKeyboardAndMouseMappingInfo *info,
                                                       cui::MKS::KeyBinding *binding)
{
    if (HasCommand(info)) {
        binding->action.type = cui::MKS::notifyUI;
        binding->action.notifyUI = notifyUIValueForCommandID(info->applicationCommandID());
        return;
    }
    binding->action.type = cui::MKS::sendGuestKeys;
    for (const auto &[bit, modifier] : kMaskBits) {
        if ((info->modifierMask() & bit) != 0) {
            GuestFlag(binding, modifier, false) = true;
        }
    }
    for (uint16 scancode : Scancodes(info)) {
        if (scancode == 0) {
            continue;
        }
        if (const ModifierScancode *m = FindModifierScancode(scancode)) {
            GuestFlag(binding, m->modifier, m->right) = true;
        } else {
            binding->action.sendGuestKeys.usage = UsageOf(scancode);
        }
    }
    if (info->character() != 0) {
        binding->action.sendGuestKeys.usage =
            UsageOf(DUIKeycodesScancodeForCharacter(info->character()));
    }
}

bool DUIVMKeyboardMouseConnection::convertMapping(duiProtocol::DUIKeyboardAndMouseMapping *mapping,
                                                  cui::MKS::KeyBinding *binding)
{
    *binding = cui::MKS::KeyBinding();
    DUIKeyboardAndMouseMappingInfo *host = mapping->hostMappingInfo();
    DUIKeyboardAndMouseMappingInfo *guest = mapping->guestMappingInfo();
    if (host == nullptr || guest == nullptr) {
        return false;
    }
    convertHostMapping(host, binding);
    convertGuestMapping(guest, binding);
    return binding->key.usage.value != 0;
}

void DUIVMKeyboardMouseConnection::appendMapping(
    duiProtocol::DUIKeyboardAndMouseMapping *mapping,
    std::vector<cui::MKS::OneToOneKeyBinding> *oneToOne,
    std::vector<cui::MKS::KeyBinding> *bindings)
{
    if (!IsActive(mapping) || (oneToOne != nullptr && AppendOneToOne(mapping, oneToOne))) {
        return;
    }
    cui::MKS::KeyBinding binding;
    if (convertMapping(mapping, &binding)) {
        bindings->push_back(binding);
    }
}

void DUIVMKeyboardMouseConnection::updateKeyBindings()
{
    DUIKeyboardAndMouseProfile *profile = keyboardProfile();
    std::vector<cui::MKS::OneToOneKeyBinding> oneToOne;
    std::vector<cui::MKS::KeyBinding> bindings;
    auto each = [](NSArray *list,
                   const std::function<void(duiProtocol::DUIKeyboardAndMouseMapping *)> &fn) {
        for (CFIndex i = 0; list != nullptr && i < list->count(); i++) {
            fn(DUIMappingOf(list->objectAtIndex(i)));
        }
    };
    if (profile != nullptr && profile->keyMappingsEnabled()) {
        each(profile->keyMappings(), [&](duiProtocol::DUIKeyboardAndMouseMapping *m) {
            appendMapping(m, &oneToOne, &bindings);
        });
    }
    if (profile != nullptr && profile->languageSpecificKeyMappingsEnabled()) {
        each(profile->languageSpecificKeyMappings(),
             [&](duiProtocol::DUIKeyboardAndMouseMapping *m) {
                 appendMapping(m, nullptr, &bindings);
             });
    }
    if (profile != nullptr) {
        each(profile->applicationShortcuts(), [&](duiProtocol::DUIKeyboardAndMouseMapping *m) {
            DUIKeyboardAndMouseMappingInfo *guest = m != nullptr ? m->guestMappingInfo() : nullptr;
            NSString *command = guest != nullptr ? guest->applicationCommandID() : nullptr;
            if (command == nullptr || command->UTF8String() != "Ungrab") {
                appendMapping(m, nullptr, &bindings);
            }
        });
    }
    cui::MKS::KeyBinding quote;
    quote.key.useHotkeyMods = true;
    quote.key.usage = UsageOf(kSpaceScancode);
    quote.action.type = cui::MKS::setQuote;
    bindings.push_back(quote);

    DUIMKS *mks = vm_ != nullptr ? vm_->mks() : nullptr;
    dui::MKS *console = mks != nullptr ? mks->adaptedMKS() : nullptr;
    if (console == nullptr) {
        return;
    }
    const bool inSeamwork = vm_->isInSeamwork();
    const bool eatGui = inSeamwork && vm_->canGuestShowTaskbarInSeamworkMode() &&
                        !vm_->guestShowsTaskbarInSeamworkMode();
    console->SetEatKeys(false, false, false, false, false, false, eatGui, eatGui);
    console->SetOneToOneKeyBindings(oneToOne);
    console->SetKeyBindings(bindings);
    int delay = 0;
    if (inSeamwork) {
        delay = Preference_GetLong(150, "mks.keyboard.pendingKeyDelaySeamwork");
    } else if (profile != nullptr && profile->osShortcutsEnabled()) {
        delay = Preference_GetLong(100, "mks.keyboard.pendingKeyDelay");
    }
    console->SetDelayGUIKeyUp(delay);
}

void DUIVMKeyboardMouseConnection::uploadMouseShortcutsToMKS()
{
    DUIKeyboardAndMouseProfile *profile = keyboardProfile();
    std::string list;
    NSArray *shortcuts = profile != nullptr ? profile->mouseShortcuts() : nullptr;
    for (CFIndex i = 0; shortcuts != nullptr && i < shortcuts->count(); i++) {
        duiProtocol::DUIKeyboardAndMouseMapping *m = DUIMappingOf(shortcuts->objectAtIndex(i));
        if (m == nullptr || !m->enabled() || m->hostMappingInfo() == nullptr ||
            m->guestMappingInfo() == nullptr) {
            continue;
        }
        list += (list.empty() ? "" : ";") + std::to_string(m->hostMappingInfo()->mouseButton()) +
                "," + std::to_string(m->hostMappingInfo()->modifierMask()) + "," +
                std::to_string(m->guestMappingInfo()->mouseButton());
    }
    DUIMKS *mks = vm_ != nullptr ? vm_->mks() : nullptr;
    if (mks != nullptr && mks->adaptedMKS() != nullptr) {
        mks->adaptedMKS()->SetMouseShortcuts(utf::string(list.c_str()));
    }
}

void DUIVMKeyboardMouseConnection::onKeyboardProfileChanged(id)
{
    updateKeyBindings();
    uploadMouseShortcutsToMKS();
}

// Grab and host shortcuts.

void DUIVMKeyboardMouseConnection::onGrabStateChanged()
{
    DUIMKS *mks = vm_ != nullptr ? vm_->mks() : nullptr;
    if (mks != nullptr && mks->isGrabbed()) {
        DUIKeyboardAndMouseProfile *profile = keyboardProfile();
        if (profile != nullptr && !profile->osShortcutsEnabled() && !vm_->isInSeamwork()) {
            enableMacOSKeyboardShortcuts(false);
        }
        // Modifiers held at the grab are no change to send.
        currentModifierFlags_ =
            (uint32)CGEventSourceFlagsState(kCGEventSourceStateCombinedSessionState);
    } else {
        currentModifierFlags_ = 0;
        keysDown_.clear();
        enableMacOSKeyboardShortcuts(true);
    }
}

void DUIVMKeyboardMouseConnection::enableMacOSKeyboardShortcuts(bool enable)
{
    HotKeyFunctions &functions = TheHotKeyFunctions();
    if (functions.defaultConnection == nullptr) {
        return;
    }
    CGSConnectionID connection = functions.defaultConnection();
    int mode = -1;
    if (functions.getMode(connection, &mode) != 0) {
        return;
    }
    if (enable && mode == kCGSGlobalHotKeyDisable) {
        functions.setMode(connection, kCGSGlobalHotKeyEnable);
    } else if (!enable && mode == kCGSGlobalHotKeyEnable) {
        functions.setMode(connection, kCGSGlobalHotKeyDisable);
    }
}

// The VM.

void DUIVMKeyboardMouseConnection::setVM(DUIVM *vm)
{
    if (vm_ != nullptr) {
        for (const char *path : kProfileKeyPaths) {
            vm_->removeObserver(this, path);
        }
        vm_->removeObserver(this, kGrabStateKeyPath);
    }
    vm_ = vm;
    if (vm_ != nullptr) {
        for (const char *path : kProfileKeyPaths) {
            vm_->addObserver(this, path);
        }
        vm_->addObserver(this, kGrabStateKeyPath);
    }
}

void DUIVMKeyboardMouseConnection::setLastGuestAppURI(NSString *uri)
{
    lastGuestAppURI_.reset(uri);
}

void DUIVMKeyboardMouseConnection::observeValueForKeyPath(const std::string &keyPath, id object)
{
    if (object != vm_) {
        NSObject::observeValueForKeyPath(keyPath, object);
        return;
    }
    if (keyPath == kGrabStateKeyPath) {
        onGrabStateChanged();
        return;
    }
    for (const char *path : kProfileKeyPaths) {
        if (keyPath == path) {
            onKeyboardProfileChanged(nullptr);
            return;
        }
    }
    NSObject::observeValueForKeyPath(keyPath, object);
}
