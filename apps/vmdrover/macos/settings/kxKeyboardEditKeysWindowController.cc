/*
 * Runs the sheet that edits one mapping: a host shortcut for a guest shortcut (type 0), for a
 * mouse button (type 1) or for an application (type 2). beginSheetModalForWindow stores the two
 * mapping objects, builds the controls the type needs and starts the sheet. The mapping objects
 * are the state and the controls only show them: a control's action writes its change into a
 * mapping, then updateFields redraws the controls from the mappings and decides whether OK is
 * enabled. OK and Cancel go through end to sheetDidEnd, which reports to the target and then gives
 * up the controller.
 */
#include "kxKeyboardEditKeysWindowController.h"

#include "appKitApplication.h"
#include "appKitControls.h"
#include "appKitMenu.h"
#include "appKitPopUpButton.h"
#include "appKitWindow.h"
#include "duiLocalized.h"
#include "kxKeyboardMappingSide.h"

namespace {

// Modifier bit of each segment.
const int kHostSegmentBits[4] = {DUI_MODIFIER_SHIFT, DUI_MODIFIER_CONTROL, DUI_MODIFIER_ALT,
                                 DUI_MODIFIER_GUI};
// The last two segments are swapped against the host's: the third segment stands for ALT on the
// host side but for GUI on the guest side. Code that turns segments into a mask or back has to
// pick the table of its own side.
const int kGuestSegmentBits[4] = {DUI_MODIFIER_SHIFT, DUI_MODIFIER_CONTROL, DUI_MODIFIER_GUI,
                                  DUI_MODIFIER_ALT};

// Indexed by mapping type, so the order is fixed.
const char *const kNibNames[3] = {"kxKeyboardEditKeyMapping", "kxKeyboardEditMouseShortcut",
                                  "kxKeyboardEditApplicationShortcut"};

SEL Sel(const char *name)
{
    return sel_registerName(name);
}

// Returns a reference, so the text for nil has to be a static; a local empty string would be gone
// by the time the caller reads it.
const std::string &Text(NSString *text)
{
    static const std::string empty;
    return text != nullptr ? text->UTF8String() : empty;
}

}  // namespace

// Modifier segments.

const NSClassInfo &KXModifierSegmentedControl::Class()
{
    static const NSClassInfo info("KXModifierSegmentedControl", &NSSegmentedControl::Class());
    return info;
}

// An index outside the segments reads as not selected, so a control whose segment count is not set
// yet gives an empty mask.
bool KXModifierSegmentedControl::isSelectedForSegment(long segment) const
{
    return segment >= 0 && segment < (long)on_.size() && on_[segment];
}

// Sends no action, unlike clickSegment. updateFields relies on that: it sets the segments from
// inside an action handler, and a second action here would call that handler again.
void KXModifierSegmentedControl::setSelected(bool on, long segment)
{
    if (segment >= 0 && segment < (long)on_.size()) {
        on_[segment] = on;
    }
}

void KXModifierSegmentedControl::clickSegment(long segment)
{
    if (!isEnabled() || segment < 0 || segment >= (long)on_.size()) {
        return;
    }
    // The segment flips before the action goes out, because the handler reads the new state back
    // through isSelectedForSegment.
    on_[segment] = !on_[segment];
    sendAction();
}

// The sheet.

const NSClassInfo &KXKeyboardEditKeysWindowController::Class()
{
    using C = KXKeyboardEditKeysWindowController;
    // Wraps a method that takes only a sender into the form the class table wants: the
    // invocation's first argument becomes the sender, and an empty result is returned.
    auto action = [](void (C::*method)(id)) {
        return [method](id self, NSInvocation &inv) {
            (static_cast<C *>(self)->*method)(inv.arguments()[0].object);
            return NSArgument();
        };
    };
    // Controls and the application reach these methods by selector name, so each name must match
    // the string given to Sel in buildWindow or beginSheetModalForWindow.
    static const NSClassInfo info(
        "KXKeyboardEditKeysWindowController", &NSWindowController::Class(),
        {{"onHostModifierChanged:", "v@:@", action(&C::onHostModifierChanged)},
         {"onGuestModifierChanged:", "v@:@", action(&C::onGuestModifierChanged)},
         {"onHostKeyChanged:", "v@:@", action(&C::onHostKeyChanged)},
         {"onGuestKeyChanged:", "v@:@", action(&C::onGuestKeyChanged)},
         {"onHostMouseButtonChanged:", "v@:@", action(&C::onHostMouseButtonChanged)},
         {"onClear:", "v@:@", action(&C::onClear)},
         {"onOK:", "v@:@", action(&C::onOK)},
         {"onCancel:", "v@:@", action(&C::onCancel)},
         {"windowWillReturnFieldEditor:toObject:", "@@:@@",
          [](id self, NSInvocation &inv) {
              return NSArgument::Object(static_cast<C *>(self)->windowWillReturnFieldEditor(
                  dynamic_cast<NSWindow *>(inv.arguments()[0].object), inv.arguments()[1].object));
          }},
         {"sheetDidEnd:returnCode:contextInfo:", "v@:@iq", [](id self, NSInvocation &inv) {
              // The third argument, the sheet's context pointer, is not passed on: beginSheet is
              // given nullptr for it, and the caller's context is kept in contextInfo_ instead.
              static_cast<C *>(self)->sheetDidEnd(
                  dynamic_cast<NSWindow *>(inv.arguments()[0].object),
                  (int)inv.arguments()[1].integer);
              return NSArgument();
          }}});
    return info;
}

// The order is the order of the rows in the host combo box: comboBox names row i from entry i and
// keyChanged stores entry i when row i is chosen. Adding or moving a key here changes both
// together.
const std::vector<uint16> &KXKeyboardEditKeysWindowController::hostKeys()
{
    static const std::vector<uint16> keys = {0x152, 0x3A, 0x45, 0x42, 0x43, 0x44, 0x57,
                                             0x58,  0x64, 0x65, 0x66, 0x67, 0x70};
    return keys;
}

// Same use as hostKeys, for the guest combo box. The lists differ in length and order: row 1 is
// 0x3A for the host but 0x147 for the guest, so an index from one box means nothing in the other.
const std::vector<uint16> &KXKeyboardEditKeysWindowController::guestKeys()
{
    static const std::vector<uint16> keys = {0x152, 0x147, 0x14F, 0x153, 0x3A, 0x45, 0x46, 0x137,
                                             0x100, 0x146, 0x15D, 0x138, 0x42, 0x43, 0x44, 0x57,
                                             0x58,  0x64,  0x65,  0x66,  0x67, 0x79, 0x7B, 0x70};
    return keys;
}

// The returned pointer is good until sheetDidEnd drops the controller's own reference; a caller
// that needs it longer must retain it.
KXKeyboardEditKeysWindowController *KXKeyboardEditKeysWindowController::beginSheetModalForWindow(
    NSWindow *window, id target, id contextInfo, DUIKeyboardAndMouseMappingInfo *hostMapping,
    DUIKeyboardAndMouseMappingInfo *guestMapping, int mappingType)
{
    auto *controller = new KXKeyboardEditKeysWindowController;
    // A type outside 0 to 2 falls back to the first name to keep the index in range; isAcceptable
    // still refuses such a type, so its OK button stays disabled.
    controller->initWithWindowNibName(
        kNibNames[mappingType >= 0 && mappingType < 3 ? mappingType : 0]);
    controller->target_ = target;
    controller->contextInfo_.reset(contextInfo);
    controller->mappingType_ = mappingType;
    controller->hostMapping_.reset(hostMapping);
    controller->guestMapping_.reset(guestMapping);
    // The type and both mappings must be stored before this point: buildWindow chooses the
    // controls by type, and awakeFromNib fills them from the mappings.
    controller->buildWindow();
    controller->awakeFromNib();
    // The controller's own retain lasts until the sheet has ended.
    NSApp->beginSheet(controller->window(), window, controller,
                      Sel("sheetDidEnd:returnCode:contextInfo:"), nullptr);
    // The sheet takes the keys, as a sheet does.
    if (window != nullptr && window->attachedSheet() == controller->window()) {
        controller->window()->makeKeyWindow();
    }
    return controller;
}

KXKeyboardEditKeysWindowController::~KXKeyboardEditKeysWindowController() {}

// Makes only the controls the type uses. Type 0 gets a host row and a guest row; type 1 gets a
// mouse button menu in place of the host combo box; types 1 and 2 get a prompt and no guest row.
// This is why the other methods test the control pointers before use.
void KXKeyboardEditKeysWindowController::buildWindow()
{
    auto sheet =
        NSAdopt((new NSWindow)
                    ->initWithContentRect(NSMakeRect(0, 0, 460, 230), NSWindowStyleMaskTitled,
                                          NSBackingStoreBuffered, false));
    sheet->setDelegate(this);
    NSView *content = sheet->contentView();
    auto add = [&](auto *view, NSRect frame) {
        view->setFrame(frame);
        content->addSubview(view);
        // views_ takes over the reference from new, so the plain pointers kept in the members stay
        // valid as long as views_ holds the views.
        views_.push_back(NSHolder<NSView>::Adopt(view));
        return view;
    };
    auto segments = [&](CGFloat y, const char *action) {
        auto *control = add(new KXModifierSegmentedControl, NSMakeRect(20, y, 200, 24));
        control->setSegmentCount(4);
        control->setTarget(this);
        control->setAction(Sel(action));
        return control;
    };
    auto combo = [&](CGFloat y, const char *action) {
        auto *box = add(new KXKeyboardShortcutComboBox, NSMakeRect(240, y, 200, 24));
        box->setEditable(true);
        // Both combo boxes share this data source, which tells them apart by comparing pointers.
        // Until the member is assigned from the result, a new box matches neither and is answered
        // with zero rows.
        box->setDataSource(this);
        box->setTarget(this);
        box->setAction(Sel(action));
        return box;
    };
    auto button = [&](const char *title, CGFloat x, const char *action) {
        auto *b = add(new NSButton, NSMakeRect(x, 16, 90, 28));
        b->setTitle(Text(DUILocalizedString(title)));
        b->setTarget(this);
        b->setAction(Sel(action));
        return b;
    };
    if (mappingType_ != 0) {
        dialogPrompt_ = add(new NSTextField, NSMakeRect(20, 190, 420, 20));
    }
    hostTitleTextField_ = add(new KXKeyboardShortcutTextField, NSMakeRect(20, 160, 420, 22));
    hostModifiersControl_ = segments(130, "onHostModifierChanged:");
    if (mappingType_ == 1) {
        hostMouseButtonControl_ = add(new NSPopUpButton, NSMakeRect(240, 130, 200, 24));
        hostMouseButtonControl_->setTarget(this);
        hostMouseButtonControl_->setAction(Sel("onHostMouseButtonChanged:"));
    } else {
        hostKeyComboBox_ = combo(130, "onHostKeyChanged:");
    }
    if (mappingType_ == 0) {
        guestTitleTextField_ = add(new KXKeyboardShortcutTextField, NSMakeRect(20, 96, 420, 22));
        guestModifiersControl_ = segments(66, "onGuestModifierChanged:");
        guestKeyComboBox_ = combo(66, "onGuestKeyChanged:");
    }
    button("@&!*@*@(button.clear)Clear", 20, "onClear:");
    button("@&!*@*@(button.cancel)Cancel", 250, "onCancel:");
    okButton_ = button("@&!*@*@(button.ok)OK", 350, "onOK:");
    initWithWindow(sheet.get());
}

// Called by hand once buildWindow has made the controls, since it fills the mouse button menu and
// the prompt and then shows the mappings.
void KXKeyboardEditKeysWindowController::awakeFromNib()
{
    shortcutFieldEditor_ = NSAdopt(new KXShortcutFieldEditor);
    shortcutFieldEditor_->setFieldEditor(true);
    if (hostMouseButtonControl_ != nullptr) {
        hostMouseButtonControl_->cell()->removeAllItems();
        // Buttons are added in order from 1, so item index is button number minus one;
        // updateFields and onHostMouseButtonChanged both convert by that rule.
        for (int button = 1; button <= 3; button++) {
            hostMouseButtonControl_->cell()->addItemWithTitle(
                Text(KXMouseButtonDisplayName(button)));
        }
    }
    if (dialogPrompt_ != nullptr && guestMapping_ != nullptr) {
        const std::string guest = Text(KXMappingDisplayString(guestMapping_.get(), false));
        NSString *prompt = nullptr;
        if (mappingType_ == 1) {
            const int button = guestMapping_->mouseButton();
            // Buttons 1 and 2 take the wording with an article, "send a %s"; other buttons take
            // the one without.
            prompt = button == 1 || button == 2 ? DUILocalizedFormat(
                                                      "@&!*@*@(msg.halvar.prefs.mouseButtonPrompt1)"
                                                      "Choose a shortcut to send a %s.",
                                                      guest.c_str())
                                                : DUILocalizedFormat(
                                                      "@&!*@*@(msg.halvar.prefs.mouseButtonPrompt2)"
                                                      "Choose a shortcut to send %s.",
                                                      guest.c_str());
        } else if (mappingType_ == 2) {
            prompt = DUILocalizedFormat(
                "@&!*@*@(msg.halvar.prefs.applicationShortcutPrompt)Choose a shortcut for %s.",
                guest.c_str());
        }
        dialogPrompt_->setStringValue(Text(prompt));
    }
    updateFields();
}

// Copies the mappings into whichever controls exist, never the other way. Each handler that
// changes a mapping ends here, so the title, segments, key and OK button agree after every edit.
void KXKeyboardEditKeysWindowController::updateFields()
{
    if (hostKeyComboBox_ != nullptr) {
        hostKeyComboBox_->setShortcut(hostMapping_.get());
    }
    if (hostTitleTextField_ != nullptr) {
        hostTitleTextField_->setShortcut(hostMapping_.get());
    }
    if (guestKeyComboBox_ != nullptr) {
        guestKeyComboBox_->setShortcut(guestMapping_.get());
    }
    if (guestTitleTextField_ != nullptr) {
        guestTitleTextField_->setShortcut(guestMapping_.get());
    }
    for (int i = 0; i < 4; i++) {
        if (hostModifiersControl_ != nullptr && hostMapping_ != nullptr) {
            hostModifiersControl_->setSelected(
                (hostMapping_->modifierMask() & kHostSegmentBits[i]) != 0, i);
        }
        if (guestModifiersControl_ != nullptr && guestMapping_ != nullptr) {
            guestModifiersControl_->setSelected(
                (guestMapping_->modifierMask() & kGuestSegmentBits[i]) != 0, i);
        }
    }
    if (hostMouseButtonControl_ != nullptr && hostMapping_ != nullptr &&
        hostMapping_->mouseButton() != 0) {
        // Button 3 selects item 2. Button 5 would give item 4, which is not below the three items,
        // so -1 is passed and no item is selected.
        const long item = hostMapping_->mouseButton() - 1;
        hostMouseButtonControl_->cell()->selectItemAtIndex(
            item < hostMouseButtonControl_->cell()->numberOfItems() ? item : -1);
    }
    updateButtons();
}

// Compares the two mapping strings, but only a host mapping with a character can count as equal.
// Two mappings of modifiers alone are therefore not refused on this ground.
bool KXKeyboardEditKeysWindowController::isHostMappingEqualToGuestMapping(
    DUIKeyboardAndMouseMappingInfo *host, DUIKeyboardAndMouseMappingInfo *guest)
{
    return host != nullptr && guest != nullptr &&
           Text(host->mappingString()) == Text(guest->mappingString()) && host->character() != 0;
}

// The one rule for whether the sheet may end with OK; both the button's state and onOK ask it.
bool KXKeyboardEditKeysWindowController::isAcceptable() const
{
    if (hostMapping_ == nullptr || guestMapping_ == nullptr) {
        return false;
    }
    switch (mappingType_) {
        case 1:
            return !KXMappingIsEmpty(hostMapping_.get());
        case 2:
            // A key without any modifier is not enough for an application shortcut.
            return hostMapping_->modifierMask() != 0;
        case 0: {
            // Both sides must be filled and differ, and the host side needs at least as many keys
            // as the guest side: counts of 3 and 2 pass, 1 and 2 do not.
            const bool acceptable =
                !KXMappingIsEmpty(hostMapping_.get()) && !KXMappingIsEmpty(guestMapping_.get()) &&
                !isHostMappingEqualToGuestMapping(hostMapping_.get(), guestMapping_.get()) &&
                KXMappingKeyCount(hostMapping_.get()) >= KXMappingKeyCount(guestMapping_.get());
            // A host side of modifiers alone must be a single key. Together with the count rule
            // above, the guest side then has no more than one key either.
            if (KXMappingIsModifiersOnly(hostMapping_.get())) {
                return acceptable && KXMappingKeyCount(hostMapping_.get()) == 1;
            }
            return acceptable;
        }
        default:
            return false;
    }
}

void KXKeyboardEditKeysWindowController::updateButtons()
{
    if (okButton_ != nullptr) {
        okButton_->setEnabled(isAcceptable());
    }
}

// Builds the mask afresh from all four segments rather than toggling one bit. With the first and
// third segments on, the host side gets SHIFT and ALT, the guest side SHIFT and GUI.
void KXKeyboardEditKeysWindowController::modifierChanged(KXModifierSegmentedControl *control,
                                                         DUIKeyboardAndMouseMappingInfo *side,
                                                         bool host)
{
    if (control == nullptr || side == nullptr) {
        return;
    }
    const int *bits = host ? kHostSegmentBits : kGuestSegmentBits;
    int mask = 0;
    for (int i = 0; i < 4; i++) {
        mask |= control->isSelectedForSegment(i) ? bits[i] : 0;
    }
    side->setModifierMask(mask);
    updateFields();
}

void KXKeyboardEditKeysWindowController::onHostModifierChanged(id)
{
    modifierChanged(hostModifiersControl_, hostMapping_.get(), true);
}

void KXKeyboardEditKeysWindowController::onGuestModifierChanged(id)
{
    modifierChanged(guestModifiersControl_, guestMapping_.get(), false);
}

void KXKeyboardEditKeysWindowController::keyChanged(KXKeyboardShortcutComboBox *box,
                                                    DUIKeyboardAndMouseMappingInfo *side,
                                                    const std::vector<uint16> &keys)
{
    if (box == nullptr || side == nullptr) {
        return;
    }
    const long index = box->indexOfSelectedItem();
    // Without a chosen row the index is negative and the mapping keeps its key; updateFields still
    // runs, so the box shows the mapping again.
    if (index >= 0 && index < (long)keys.size()) {
        KXMappingSetKey(side, keys[index]);
    }
    updateFields();
}

void KXKeyboardEditKeysWindowController::onHostKeyChanged(id)
{
    keyChanged(hostKeyComboBox_, hostMapping_.get(), hostKeys());
}

void KXKeyboardEditKeysWindowController::onGuestKeyChanged(id)
{
    keyChanged(guestKeyComboBox_, guestMapping_.get(), guestKeys());
}

void KXKeyboardEditKeysWindowController::onHostMouseButtonChanged(id)
{
    if (hostMouseButtonControl_ == nullptr || hostMapping_ == nullptr) {
        return;
    }
    const long item = hostMouseButtonControl_->cell()->indexOfSelectedItem();
    if (item >= 0) {
        hostMapping_->setMouseButton((int)item + 1);
    }
    updateFields();
}

// Empties the mappings and leaves the sheet open. Type 2 keeps its guest mapping, the one its
// prompt was made from.
void KXKeyboardEditKeysWindowController::onClear(id)
{
    if (hostMapping_ != nullptr) {
        KXMappingClear(hostMapping_.get());
    }
    if (guestMapping_ != nullptr && mappingType_ != 2) {
        KXMappingClear(guestMapping_.get());
    }
    updateFields();
}

void KXKeyboardEditKeysWindowController::end(int returnCode)
{
    NSWindow *sheet = window();
    // Taking the focus from the field ends any editing in it. If the field refuses, the sheet
    // stays up and the user can go on.
    if (!sheet->makeFirstResponder(nullptr)) {
        return;
    }
    NSApp->endSheet(sheet, returnCode);
}

void KXKeyboardEditKeysWindowController::onOK(id)
{
    // OK may also come as a key equivalent while the button is disabled.
    if (!isAcceptable()) {
        return;
    }
    end(1);
}

// Nothing is rolled back here: the mapping objects keep the edits made so far, and the return code
// 0 is what tells the target that the user cancelled.
void KXKeyboardEditKeysWindowController::onCancel(id)
{
    end(0);
}

void KXKeyboardEditKeysWindowController::sheetDidEnd(NSWindow *sheet, int returnCode)
{
    if (sheet != nullptr) {
        sheet->orderOut(nullptr);
    }
    // The target is told while the controller, its window and both mappings still exist, so it can
    // read the result from them. A target that is nil or of another class is passed over.
    if (auto *target = dynamic_cast<KXKeyboardEditKeysSheetTarget *>(target_)) {
        target->onKeyboardEditKeysSheetDone(this, contextInfo_.get(), returnCode);
    }
    // The window may outlive the controller if something else holds it, so it must not keep
    // pointing at this object as its delegate.
    window()->setDelegate(nullptr);
    // Gives back the reference from new in beginSheetModalForWindow. This may destroy the
    // controller, so it has to stay the last statement.
    release();
}

long KXKeyboardEditKeysWindowController::numberOfItemsInComboBox(KXKeyboardShortcutComboBox *box)
{
    if (box != nullptr && box == hostKeyComboBox_) {
        return (long)hostKeys().size();
    }
    if (box != nullptr && box == guestKeyComboBox_) {
        return (long)guestKeys().size();
    }
    return 0;
}

NSString *KXKeyboardEditKeysWindowController::comboBox(KXKeyboardShortcutComboBox *box, long index)
{
    const bool host = box != nullptr && box == hostKeyComboBox_;
    const std::vector<uint16> &keys = host ? hostKeys() : guestKeys();
    // For a box that is neither of the two, keys falls to the guest list, but the row count is 0,
    // so every index is refused before the list is read.
    if (index < 0 || index >= numberOfItemsInComboBox(box)) {
        return nullptr;
    }
    return KXKeyDisplayString(keys[index], host);
}

// The two combo boxes share one shortcut editor, as only one field in a window is edited at a
// time. Returning nullptr leaves other fields with the window's standard editor.
NSTextView *KXKeyboardEditKeysWindowController::windowWillReturnFieldEditor(NSWindow *, id object)
{
    if (object != nullptr && (object == hostKeyComboBox_ || object == guestKeyComboBox_)) {
        return shortcutFieldEditor_.get();
    }
    return nullptr;
}
