/*
 * Supplies the settings category for a VM's display device: which item it stands for, the text it
 * shows and the form it opens. An item is claimed by its C++ type, its 3D flag picks the status
 * text, and the editor is described as one checkbox on the key accel3D instead of being built from
 * views here.
 */
#include "kxVMSettingsCategoryDisplay.h"

#include "duiLocalized.h"
#include "duiVMDeviceFixedProxies.h"
#include "foundationText.h"
#include "kxVMSettingsEditor.h"

using ns::Text;

const char KXVMSettingsCategoryDisplay::kType[] = "DISPLAY";
const char KXVMSettingsCategoryDisplay::kNibName[] = "kxVMDisplayEditorAccessory";

namespace {

}  // namespace

const NSClassInfo &KXVMSettingsCategoryDisplay::Class()
{
    // Built on first use, so the base class's info exists by then whatever order the files'
    // statics are set up in.
    static const NSClassInfo info("KXVMSettingsCategoryDisplay",
                                  &KXVMSettingsCategoryBaseSingle::Class());
    return info;
}

KXVMSettingsCategory *KXVMSettingsCategoryDisplay::create(DUIDocument *document,
                                                          id settingsController)
{
    return (new KXVMSettingsCategoryDisplay)->initWithDocument(document, settingsController);
}

std::string KXVMSettingsCategoryDisplay::name()
{
    return Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.displayCategory)Display"));
}

std::string KXVMSettingsCategoryDisplay::status()
{
    // The cast gives null both for no item and for an item of another type, so both read as
    // "None".
    auto *display = dynamic_cast<DUIVMDeviceDisplayProxy *>(vmItem());
    if (display == nullptr) {
        return Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.categoryStatusNone)None"));
    }
    return Text(display->accel3D()
                    ? DUILocalizedString("@&!*@*@(msg.halvar.setting.displayStatus3DEnabled)3D "
                                         "enabled")
                    : DUILocalizedString("@&!*@*@(msg.halvar.setting.displayStatus3DNotEnabled)3D "
                                         "disabled"));
}

bool KXVMSettingsCategoryDisplay::categoryMatchesItem(id item) const
{
    return dynamic_cast<DUIVMDeviceDisplayProxy *>(item) != nullptr;
}

std::string KXVMSettingsCategoryDisplay::editorNibName() const
{
    // Registered before the name is returned, so the form is known by the time a caller loads a
    // nib under that name.
    KXVMSettingsEditor::registerCheckBoxInterfaceFile(
        kNibName,
        {{"@&!*@*@(msg.halvar.setting.display.accel3D)Accelerate 3D graphics", "accel3D"}});
    return kNibName;
}
