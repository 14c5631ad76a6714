#include "kxVMSettingsCategoryAutosave.h"

#include "duiLocalized.h"
#include "duiVM.h"
#include "duiVMAutosaveSnapshots.h"
#include "foundationText.h"
#include "kxVMSettingsEditorAutosave.h"

using ns::Text;

const char KXVMSettingsCategoryAutosave::kType[] = "AUTOSAVE";

namespace {

}  // namespace

const NSClassInfo &KXVMSettingsCategoryAutosave::Class()
{
    static const NSClassInfo info("KXVMSettingsCategoryAutosave",
                                  &KXVMSettingsCategoryBaseSingle::Class());
    return info;
}

KXVMSettingsCategory *KXVMSettingsCategoryAutosave::create(DUIDocument *document,
                                                           id settingsController)
{
    return (new KXVMSettingsCategoryAutosave)->initWithDocument(document, settingsController);
}

KXVMSettingsCategoryAutosave::~KXVMSettingsCategoryAutosave()
{
    setVmItem(nullptr);
}

std::string KXVMSettingsCategoryAutosave::name()
{
    return Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.autosave.name)SnapWarden"));
}

std::string KXVMSettingsCategoryAutosave::status()
{
    auto *item = dynamic_cast<DUIVMAutosaveSnapshots *>(vmItem());
    if (item == nullptr) {
        return std::string();
    }
    return Text(item->isEnabled()
                    ? DUILocalizedString("@&!*@*@(msg.halvar.setting.autosave.enabled)Enabled")
                    : DUILocalizedString("@&!*@*@(msg.halvar.setting.autosave.disabled)Disabled"));
}

NSString *KXVMSettingsCategoryAutosave::warnings()
{
    auto *item = dynamic_cast<DUIVMAutosaveSnapshots *>(vmItem());
    return item != nullptr ? item->warnings() : nullptr;
}

bool KXVMSettingsCategoryAutosave::categoryMatchesItem(id item) const
{
    return dynamic_cast<DUIVMAutosaveSnapshots *>(item) != nullptr;
}

KXVMSettingsEditor *KXVMSettingsCategoryAutosave::editorForVMItem(DUIVMItem *item)
{
    return newEditor<KXVMSettingsEditorAutosave>(item, editorNibName());
}

void KXVMSettingsCategoryAutosave::updateVMItem()
{
    DUIVMAutosaveSnapshots *item = vm() != nullptr ? vm()->autosaveSnapshots() : nullptr;
    if (vmItem() != nullptr && vmItem() == item) {
        return;
    }
    willChangeValueForKey("status");
    setVmItem(item);
    didChangeValueForKey("status");
}

void KXVMSettingsCategoryAutosave::observeValueForKeyPath(const std::string &keyPath, id object)
{
    if (keyPath == "warnings" && object != nullptr && object == vmItem()) {
        willChangeValueForKey("warnings");
        didChangeValueForKey("warnings");
        return;
    }
    KXVMSettingsCategoryBaseSingle::observeValueForKeyPath(keyPath, object);
}
