// The "CDs & DVDs" category: the VM's CD/DVD drives in a list, each edited by the file-backed
// device editor. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "kxVMSettingsCategory.h"

class KXVMSettingsCategoryCDROM : public KXVMSettingsCategoryBaseMultiple {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static const char kType[];     // "CDROM"
    static const char kNibName[];  // "kxVMCDROMEditorAccessory"
    static KXVMSettingsCategory *create(DUIDocument *document, id settingsController);

    std::string categoryType() const override { return kType; }
    std::string name() override;
    std::string icon() override { return "settings-category-cdrom"; }
    std::string status() override;

    bool categoryMatchesItem(id item) const override;
    std::vector<int> supportedDeviceTypes() const override;
    // Whether the drive follows the host's drive automatically.
    std::string statusForVMItem(DUIVMItem *item) override;
    std::vector<std::string> statusKeyPathsForVMItem(DUIVMItem *) const override
    {
        return {"backend"};
    }
    KXVMSettingsEditor *editorForVMItem(DUIVMItem *item) override;

protected:
    ~KXVMSettingsCategoryCDROM() override = default;
};
