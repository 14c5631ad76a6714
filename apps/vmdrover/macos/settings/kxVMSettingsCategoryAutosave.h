// The "SnapWarden" category: the VM's automatic-snapshot settings, edited by the SnapWarden
// editor. A subclass may load the editor from another interface file. Main thread only.
#pragma once

#include "kxVMSettingsCategory.h"

class KXVMSettingsCategoryAutosave : public KXVMSettingsCategoryBaseSingle {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static const char kType[];  // "AUTOSAVE"
    // The framework's factory.
    static KXVMSettingsCategory *create(DUIDocument *document, id settingsController);

    std::string categoryType() const override { return kType; }
    std::string name() override;
    std::string icon() override { return "toolbar-snapshot-revert-real"; }
    // "" without the item, else "Enabled" or "Disabled".
    std::string status() override;
    // The item's: SnapWarden is not available when the VM cannot take snapshots.
    NSString *warnings() override;

    bool categoryMatchesItem(id item) const override;
    std::string editorNibName() const override { return "kxVMAutosaveEditorAccessory"; }
    std::vector<std::string> statusKeyPathsForVMItem(DUIVMItem *) const override
    {
        return {"enabled"};
    }
    KXVMSettingsEditor *editorForVMItem(DUIVMItem *item) override;
    // The item is the VM's SnapWarden settings.
    void updateVMItem() override;
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

protected:
    // Drops the item while its status key paths are still this class's.
    ~KXVMSettingsCategoryAutosave() override;
};
