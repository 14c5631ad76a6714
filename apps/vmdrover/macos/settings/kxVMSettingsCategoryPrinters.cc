/*
 * Shows the state of the VM's shared printers and offers two check boxes to change it.
 * categoryMatchesItem picks the printers device, status words its state, and editorNibName
 * registers an interface whose check boxes are tied by key to the same enabled and matchDefault
 * properties that status reads.
 */
#include "kxVMSettingsCategoryPrinters.h"

#include "duiLocalized.h"
#include "duiVMDeviceFixedProxies.h"
#include "foundationText.h"
#include "kxVMSettingsEditor.h"

using ns::Text;

const char KXVMSettingsCategoryPrinters::kType[] = "PRINTERS";
const char KXVMSettingsCategoryPrinters::kNibName[] = "kxVMPrintersEditorAccessory";

namespace {

}  // namespace

const NSClassInfo &KXVMSettingsCategoryPrinters::Class()
{
    static const NSClassInfo info("KXVMSettingsCategoryPrinters",
                                  &KXVMSettingsCategoryBaseSingle::Class());
    return info;
}

KXVMSettingsCategory *KXVMSettingsCategoryPrinters::create(DUIDocument *document,
                                                           id settingsController)
{
    return (new KXVMSettingsCategoryPrinters)->initWithDocument(document, settingsController);
}

std::string KXVMSettingsCategoryPrinters::name()
{
    return Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.printers.name)Printers"));
}

std::string KXVMSettingsCategoryPrinters::status()
{
    // A null item and one of another class both fail the cast and read as "Unknown", which keeps
    // them apart from printers that are turned off.
    auto *printers = dynamic_cast<DUIVMDevicePrintersProxy *>(vmItem());
    if (printers == nullptr) {
        return Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.printers.unknown)Unknown"));
    }
    if (!printers->enabled()) {
        return Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.printers.disabled)Disabled"));
    }
    // matchDefault counts only while printers are enabled; a disabled device reads "Disabled"
    // whatever its value.
    return Text(printers->matchDefault()
                    ? DUILocalizedString("@&!*@*@(msg.halvar.setting.printers.matchDefault)"
                                         "Enabled, match default")
                    : DUILocalizedString("@&!*@*@(msg.halvar.setting.printers.enabled)Enabled"));
}

bool KXVMSettingsCategoryPrinters::categoryMatchesItem(id item) const
{
    return dynamic_cast<DUIVMDevicePrintersProxy *>(item) != nullptr;
}

std::string KXVMSettingsCategoryPrinters::editorNibName() const
{
    // Registers on the way to returning the name, so the interface is known before the caller can
    // load it. The second string of a pair is the property key, not a label.
    KXVMSettingsEditor::registerCheckBoxInterfaceFile(
        kNibName,
        {{"@&!*@*@(msg.halvar.setting.printers.share)Share the host's printers with the virtual "
          "machine",
          "enabled"},
         {"@&!*@*@(msg.halvar.setting.printers.useDefault)Use the host's default printer",
          "matchDefault"}});
    return kNibName;
}
