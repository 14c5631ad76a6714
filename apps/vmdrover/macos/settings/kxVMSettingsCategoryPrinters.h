// The "Printers" category: the VM's printers entry, edited by the plain settings editor.
// Main thread only.
#pragma once

#include <string>

#include "kxVMSettingsCategory.h"

class KXVMSettingsCategoryPrinters : public KXVMSettingsCategoryBaseSingle {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static const char kType[];     // "PRINTERS"
    static const char kNibName[];  // "kxVMPrintersEditorAccessory"
    static KXVMSettingsCategory *create(DUIDocument *document, id settingsController);

    std::string categoryType() const override { return kType; }
    std::string name() override;
    std::string icon() override { return "settings-category-printers"; }
    // Whether the VM's printers are on, and matching the host's default printer.
    std::string status() override;
    bool categoryMatchesItem(id item) const override;
    std::string editorNibName() const override;

protected:
    ~KXVMSettingsCategoryPrinters() override = default;
};
