// The "Sound" category: the VM's sound card, or an offer to add one when the VM has none. When
// the card comes or goes the category asks the settings window to show it again, so that the
// other interface file is loaded. Main thread only.
#pragma once

#include "kxVMSettingsCategory.h"
#include "kxVMSettingsEditor.h"

class NSButton;

class KXVMSettingsCategorySound : public KXVMSettingsCategoryBaseSingle {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static const char kType[];  // "SOUND"
    static KXVMSettingsCategory *create(DUIDocument *document, id settingsController);

    std::string categoryType() const override { return kType; }
    std::string name() override;
    std::string icon() override { return "settings-category-sound"; }
    std::string status() override;
    // The card's; without one, why none can be added.
    NSString *warnings() override;

    bool categoryMatchesItem(id item) const override;
    // The editor's with a card, the add offer's without.
    std::string editorNibName() const override;
    std::vector<std::string> statusKeyPathsForVMItem(DUIVMItem *) const override
    {
        return {"alwaysConnected"};
    }
    KXVMSettingsEditor *editorForVMItem(DUIVMItem *item) override;
    void updateVMItem() override;

protected:
    // Drops the item while its status key paths are still this class's.
    ~KXVMSettingsCategorySound() override;
};

class KXVMSettingsEditorSound : public KXVMSettingsEditor {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static const char kNibName[];     // with a card
    static const char kAddNibName[];  // without one

    // Before the base discards the edits.
    void onPowerStateChanged() override;
    // Add while a card may be added, remove only while the VM is off.
    void updateButtons();
    void onAddSoundDevice(id sender);
    void onOpenSytemPreferencesSoundPane(id sender);
    void awakeFromNib() override;
    void closeView() override;

    void setRemoveSoundButton(NSButton *button) { removeSoundButton_ = button; }
    void setAddSoundButton(NSButton *button) { addSoundButton_ = button; }
    NSButton *removeSoundButton() const { return removeSoundButton_; }
    NSButton *addSoundButton() const { return addSoundButton_; }

protected:
    ~KXVMSettingsEditorSound() override = default;

private:
    NSButton *removeSoundButton_ = nullptr;  // outlet
    NSButton *addSoundButton_ = nullptr;     // outlet
};
