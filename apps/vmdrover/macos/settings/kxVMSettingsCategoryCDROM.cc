#include "kxVMSettingsCategoryCDROM.h"

#include "duiLocalized.h"
#include "duiVMDeviceBackedProxy.h"
#include "foundationText.h"
#include "kxVMSettingsEditor.h"

using ns::Text;

const char KXVMSettingsCategoryCDROM::kType[] = "CDROM";
const char KXVMSettingsCategoryCDROM::kNibName[] = "kxVMCDROMEditorAccessory";

namespace {

// The backing of a drive that follows the host's drive.
constexpr int kAutoDetectBackend = 4;

}  // namespace

const NSClassInfo &KXVMSettingsCategoryCDROM::Class()
{
    static const NSClassInfo info("KXVMSettingsCategoryCDROM",
                                  &KXVMSettingsCategoryBaseMultiple::Class());
    return info;
}

KXVMSettingsCategory *KXVMSettingsCategoryCDROM::create(DUIDocument *document,
                                                        id settingsController)
{
    return (new KXVMSettingsCategoryCDROM)->initWithDocument(document, settingsController);
}

std::string KXVMSettingsCategoryCDROM::name()
{
    return Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.cdromCategory)CDs & DVDs"));
}

std::string KXVMSettingsCategoryCDROM::status()
{
    const std::vector<DUIVMDeviceProxy *> &drives = deviceList();
    std::string text;
    if (drives.empty()) {
        text = Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.categoryStatusNone)None"));
    } else if (drives.size() == 1) {
        text = statusForVMItem(drives[0]);
    } else {
        text = Text(DUILocalizedFormat(
            "@&!*@*@(msg.halvar.setting.categoryCDROMCountPlural)%u CD & DVD drives",
            (unsigned)drives.size()));
    }
    setCachedStatus(text);
    return text;
}

bool KXVMSettingsCategoryCDROM::categoryMatchesItem(id item) const
{
    return dynamic_cast<DUIVMDeviceCDROMProxy *>(item) != nullptr;
}

std::vector<int> KXVMSettingsCategoryCDROM::supportedDeviceTypes() const
{
    return {DUIVMDeviceTypeCDROM};
}

std::string KXVMSettingsCategoryCDROM::statusForVMItem(DUIVMItem *item)
{
    auto *drive = dynamic_cast<DUIVMDeviceCDROMProxy *>(item);
    return Text(drive != nullptr && drive->backend() == kAutoDetectBackend
                    ? DUILocalizedString("@&!*@*@(msg.halvar.setting.cdromStatusAutoDetect)Auto "
                                         "detect")
                    : DUILocalizedString("@&!*@*@(msg.halvar.setting.cdromStatusNotAutoDetect)Not "
                                         "auto detect"));
}

KXVMSettingsEditor *KXVMSettingsCategoryCDROM::editorForVMItem(DUIVMItem *item)
{
    KXVMSettingsEditorFileBackend::registerInterfaceFile(kNibName);
    return KXVMSettingsEditorFileBackend::editorForVMItem(item, document(), kNibName);
}
