// The "Display" category: the VM's display device, edited by the plain settings editor.
// Main thread only.
#pragma once

#include <string>

#include "kxVMSettingsCategory.h"

class KXVMSettingsCategoryDisplay : public KXVMSettingsCategoryBaseSingle {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static const char kType[];     // "DISPLAY"
    static const char kNibName[];  // "kxVMDisplayEditorAccessory"
    static KXVMSettingsCategory *create(DUIDocument *document, id settingsController);

    std::string categoryType() const override { return kType; }
    std::string name() override;
    std::string icon() override { return "settings-category-display"; }
    // Whether 3D graphics are accelerated.
    std::string status() override;
    bool categoryMatchesItem(id item) const override;
    std::string editorNibName() const override;

protected:
    ~KXVMSettingsCategoryDisplay() override = default;
};
