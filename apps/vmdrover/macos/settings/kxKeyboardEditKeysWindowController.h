// The sheet that edits the host and the guest side of one keyboard-and-mouse mapping: a key
// mapping, a mouse shortcut or an application shortcut. It edits the two sides it is given
// and tells its target OK (1) or Cancel (0); the target stores the result. OK is enabled only
// for a mapping that may be stored. The controller keeps itself alive while its sheet is up.
// Main thread only.
#pragma once

#include <vector>

#include "appKitDocument.h"
#include "appKitSegmentedControl.h"
#include "duiKeyMappings.h"
#include "kxShortcutTextField.h"

class NSButton;
class NSPopUpButton;
class NSWindow;
class KXKeyboardEditKeysWindowController;

// The sheet's target (not retained): told once when the sheet ends.
class KXKeyboardEditKeysSheetTarget {
public:
    virtual void onKeyboardEditKeysSheetDone(KXKeyboardEditKeysWindowController *sheet,
                                             id contextInfo, int returnCode) = 0;

protected:
    ~KXKeyboardEditKeysSheetTarget() = default;
};

// Four modifier segments, each on or off by itself.
class KXModifierSegmentedControl : public NSSegmentedControl {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    bool isSelectedForSegment(long segment) const;
    void setSelected(bool on, long segment);
    // The user clicks the segment: it flips and the action is sent.
    void clickSegment(long segment);

private:
    std::vector<bool> on_ = std::vector<bool>(4, false);
};

class KXKeyboardEditKeysWindowController : public NSWindowController,
                                           public KXShortcutComboBoxDataSource {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Begins the sheet of the type (0 key mapping, 1 mouse shortcut, 2 application shortcut)
    // on window; the sides are retained and edited in place.
    static KXKeyboardEditKeysWindowController *beginSheetModalForWindow(
        NSWindow *window, id target, id contextInfo, DUIKeyboardAndMouseMappingInfo *hostMapping,
        DUIKeyboardAndMouseMappingInfo *guestMapping, int mappingType);

    DUIKeyboardAndMouseMappingInfo *hostMapping() const { return hostMapping_.get(); }
    DUIKeyboardAndMouseMappingInfo *guestMapping() const { return guestMapping_.get(); }
    int mappingType() const { return mappingType_; }

    void onHostModifierChanged(id sender);
    void onGuestModifierChanged(id sender);
    void onHostKeyChanged(id sender);
    void onGuestKeyChanged(id sender);
    void onHostMouseButtonChanged(id sender);
    void onClear(id sender);
    void onOK(id sender);
    void onCancel(id sender);

    // Whether the sides may be stored as the sheet's type.
    bool isAcceptable() const;
    // Equal mapping strings with a character on the host side.
    static bool isHostMappingEqualToGuestMapping(DUIKeyboardAndMouseMappingInfo *host,
                                                 DUIKeyboardAndMouseMappingInfo *guest);
    // The key lists: 13 host keys, 24 guest keys.
    static const std::vector<uint16> &hostKeys();
    static const std::vector<uint16> &guestKeys();

    long numberOfItemsInComboBox(KXKeyboardShortcutComboBox *box) override;
    NSString *comboBox(KXKeyboardShortcutComboBox *box, long index) override;
    // The shortcut editor for the two key boxes, nil (the window's own) for the rest.
    NSTextView *windowWillReturnFieldEditor(NSWindow *window, id object);

    // Outlets; nil where the type's sheet has no such control.
    KXKeyboardShortcutTextField *hostTitleTextField() const { return hostTitleTextField_; }
    KXModifierSegmentedControl *hostModifiersControl() const { return hostModifiersControl_; }
    KXKeyboardShortcutComboBox *hostKeyComboBox() const { return hostKeyComboBox_; }
    NSPopUpButton *hostMouseButtonControl() const { return hostMouseButtonControl_; }
    KXKeyboardShortcutTextField *guestTitleTextField() const { return guestTitleTextField_; }
    KXModifierSegmentedControl *guestModifiersControl() const { return guestModifiersControl_; }
    KXKeyboardShortcutComboBox *guestKeyComboBox() const { return guestKeyComboBox_; }
    NSTextField *dialogPrompt() const { return dialogPrompt_; }
    NSButton *okButton() const { return okButton_; }
    KXShortcutFieldEditor *shortcutFieldEditor() const { return shortcutFieldEditor_.get(); }

protected:
    ~KXKeyboardEditKeysWindowController() override;

private:
    void buildWindow();
    void awakeFromNib();
    void updateFields();
    void updateButtons();
    void modifierChanged(KXModifierSegmentedControl *control, DUIKeyboardAndMouseMappingInfo *side,
                         bool host);
    void keyChanged(KXKeyboardShortcutComboBox *box, DUIKeyboardAndMouseMappingInfo *side,
                    const std::vector<uint16> &keys);
    void end(int returnCode);
    void sheetDidEnd(NSWindow *sheet, int returnCode);

    KXKeyboardShortcutTextField *hostTitleTextField_ = nullptr;
    KXModifierSegmentedControl *hostModifiersControl_ = nullptr;
    KXKeyboardShortcutComboBox *hostKeyComboBox_ = nullptr;
    NSPopUpButton *hostMouseButtonControl_ = nullptr;
    KXKeyboardShortcutTextField *guestTitleTextField_ = nullptr;
    KXModifierSegmentedControl *guestModifiersControl_ = nullptr;
    KXKeyboardShortcutComboBox *guestKeyComboBox_ = nullptr;
    NSTextField *dialogPrompt_ = nullptr;
    NSButton *okButton_ = nullptr;
    NSHolder<KXShortcutFieldEditor> shortcutFieldEditor_;
    NSHolder<DUIKeyboardAndMouseMappingInfo> hostMapping_;
    NSHolder<DUIKeyboardAndMouseMappingInfo> guestMapping_;
    id target_ = nullptr;
    NSHolder<NSObject> contextInfo_;
    int mappingType_ = 0;
    std::vector<NSHolder<NSView>> views_;
};
