// The SnapWarden editor: whether the VM takes snapshots by itself, how often, and how many it
// keeps at most. A change of the maximum reaches the item half a second after the last one,
// so stepping quickly saves only the final value. Main thread only.
#pragma once

#include <string>

#include "appKitControls.h"
#include "foundationTimer.h"
#include "kxVMSettingsEditor.h"

class DUIVMAutosaveSnapshots;
class NSArray;
class NSImageView;
class NSNumberFormatter;
class NSPopUpButton;
class NSString;
class NSStepper;

// The maximum's text field: it gives up the focus only when its number formatter reads the
// text, which then goes to the field's action.
class KXVMAutosaveMaximumField : public NSTextField {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    bool resignFirstResponder() override;
    // The formatter's refusal of the last text it could not read, "" after one it could.
    const std::string &lastRefusal() const { return lastRefusal_; }

private:
    std::string lastRefusal_;
};

class KXVMSettingsEditorAutosave : public KXVMSettingsEditor {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // After the base: observes the item's "enabled", "frequency" and "maximum" and copies its
    // maximum.
    KXVMSettingsEditorAutosave *initWithEditedItem(DUIVMItem *item, DUIDocument *document,
                                                   const std::string &editorNibName);

    // The keys of the interface.
    bool isEnabled();
    void setEnabled(bool on);
    int selectedFrequency();
    void setSelectedFrequency(int frequency);
    // Dictionaries of "name" and "value"; "Custom" only while the item's frequency is custom.
    NSArray *frequencies();
    bool isCustomFrequency();
    int maximum() const { return maximum_; }
    void setMaximum(int maximum);
    bool isApplying() const { return applying_; }
    void setApplying(bool on) { applying_ = on; }
    std::string tierSetDescription();
    // An emptied maximum field keeps the old value and shows it again.
    void setNilValueForKey(const std::string &key);
    // The number formatter's delegate.
    std::string numberFormatter(NSNumberFormatter *formatter, NSString *string);

    // The interface file's outlets and actions.
    void setImageView(NSImageView *view) { imageView_ = view; }
    void setMaxStepper(NSStepper *stepper) { maxStepper_ = stepper; }
    void setMaxTextField(KXVMAutosaveMaximumField *field) { maxTextField_ = field; }
    void setEnabledButton(NSButton *button) { enabledButton_ = button; }
    void setFrequencyButton(NSPopUpButton *button) { frequencyButton_ = button; }
    void setDescriptionField(NSTextField *field) { descriptionField_ = field; }
    NSStepper *maxStepper() const { return maxStepper_; }
    KXVMAutosaveMaximumField *maxTextField() const { return maxTextField_; }
    NSButton *enabledButton() const { return enabledButton_; }
    NSPopUpButton *frequencyButton() const { return frequencyButton_; }
    NSTextField *descriptionField() const { return descriptionField_; }
    void onEnabledClicked(id sender);
    void onFrequencyChosen(id sender);
    void onMaximumStepped(id sender);
    void onMaximumTyped(id sender);

    bool applyScheduled() const { return delayedApplyTimer_ != nullptr; }
    void onDelayedApplyTimer(NSTimer *timer);
    void awakeFromNib() override;
    void closeView() override;
    void observeValueForKeyPath(const std::string &keyPath, id object) override;
    std::vector<std::string> keyPathsForValuesAffectingValueForKey(
        const std::string &key) const override;

protected:
    ~KXVMSettingsEditorAutosave() override;

private:
    DUIVMAutosaveSnapshots *autosave() const;
    void applyMaximum();
    void setDelayedApplyTimer(NSTimer *timer);
    void stopObserving();
    // Shows the item's values in the controls.
    void updateControls();

    NSImageView *imageView_ = nullptr;                  // outlet
    NSStepper *maxStepper_ = nullptr;                   // outlet
    KXVMAutosaveMaximumField *maxTextField_ = nullptr;  // outlet
    NSButton *enabledButton_ = nullptr;                 // outlet
    NSPopUpButton *frequencyButton_ = nullptr;          // outlet
    NSTextField *descriptionField_ = nullptr;           // outlet
    int maximum_ = 0;
    NSHolder<NSTimer> delayedApplyTimer_;
    bool applying_ = false;
    DUIVMAutosaveSnapshots *observed_ = nullptr;  // the item observed, not retained
};
