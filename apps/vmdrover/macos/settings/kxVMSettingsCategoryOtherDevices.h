// The "Other Devices" category: floppy drives, serial and parallel ports, and every device no
// other category takes, in a list; the editor by device kind. And the editor of a serial port
// that carries printer data, which sends the user to the printers entry. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "kxVMSettingsCategory.h"
#include "kxVMSettingsEditor.h"

class KXVMSettingsCategoryOtherDevices : public KXVMSettingsCategoryBaseMultiple {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static KXVMSettingsCategory *create(DUIDocument *document, id settingsController);

    std::string categoryType() const override { return ::KXVMSettingsCategoryOtherDevices; }
    std::string name() override;
    std::string icon() override { return "settings-category-otherdevices"; }
    std::string status() override;

    // The registry's answer for the type.
    bool categoryMatchesItem(id item) const override;
    // Floppy drive, serial port, parallel port.
    std::vector<int> supportedDeviceTypes() const override;
    // Printer data, the backing file's name, or "Unknown".
    std::string statusForVMItem(DUIVMItem *item) override;
    std::vector<std::string> statusKeyPathsForVMItem(DUIVMItem *item) const override;
    KXVMSettingsEditor *editorForVMItem(DUIVMItem *item) override;

protected:
    ~KXVMSettingsCategoryOtherDevices() override = default;
};

class KXVMSettingsEditorSerialThinPrint : public KXVMSettingsEditor {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static const char kNibName[];  // "kxVMSerialThinPrintEditorAccessory"

    // Shows the settings window at the VM's printers entry.
    void onEditPrinterSettings(id sender);

protected:
    ~KXVMSettingsEditorSerialThinPrint() override = default;
};
