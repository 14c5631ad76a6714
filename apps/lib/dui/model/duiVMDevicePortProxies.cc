#include "duiVMDevicePortProxies.h"

#include "cuiVMEditable.h"
#include "duiLocalized.h"
#include "duiModelKeyLists.h"
#include "foundationText.h"
#include "vmErrorAlert.h"
#include "vmdeviceSerialPort.h"
#include "vmdeviceSound.h"

using ns::String;

namespace {

const int kPoweredOn = 1;
const int kPoweredOff = 2;
const int kSerialMinEditableHardware = 4;

bool IsConnectionKey(const std::string &key)
{
    return key == "connected" || key == "startConnected" || key == "alwaysConnected";
}

}  // namespace

// DUIVMDeviceSerialProxy

const NSClassInfo &DUIVMDeviceSerialProxy::Class()
{
    static const NSClassInfo info("DUIVMDeviceSerialProxy", &DUIVMDeviceBackedProxy::Class());
    return info;
}

const std::vector<std::string> &DUIVMDeviceSerialProxy::ownKeys() const
{
    static const std::vector<std::string> keys(dui::DUIVMDeviceSerialProxyKeys::list.begin(),
                                               dui::DUIVMDeviceSerialProxyKeys::list.end());
    return keys;
}

DUIVMDeviceSerialProxy *DUIVMDeviceSerialProxy::addedSerialWithEditableFactory(DUIVM *factory)
{
    auto item = NSAdopt(new DUIVMDeviceSerialProxy);
    item->setEditableFactory(factory);
    if (!item->initAdded()) {
        return nullptr;
    }
    return static_cast<DUIVMDeviceSerialProxy *>(item.leak()->autorelease());
}

bool DUIVMDeviceSerialProxy::initAdded()
{
    if (!addDevice(cui::vmdevice::Device::TYPE_SERIAL, DUIVMDeviceTypeSerial, "serial%d")) {
        return false;
    }
    connectionStatus = false;
    helper()->setUsesFileBackend(true);
    helper()->setFileBackend(String(""));
    setDisableAutocommit(true);
    setStartConnected(true);
    setDisableAutocommit(false);
    return true;
}

cui::vmdevice::Serial *DUIVMDeviceSerialProxy::deviceSerial()
{
    return dynamic_cast<cui::vmdevice::Serial *>(device());
}

int DUIVMDeviceSerialProxy::backend()
{
    int kind = helper()->backend();
    return kind == DUIVMDeviceBackendPhysical && autoDetect() ? DUIVMDeviceBackendAutoDetect : kind;
}

void DUIVMDeviceSerialProxy::setBackend(int type)
{
    bool automatic = type == DUIVMDeviceBackendAutoDetect && recordedPowerState() == kPoweredOff;
    helper()->setBackend(type == DUIVMDeviceBackendAutoDetect ? DUIVMDeviceBackendPhysical : type);
    setAutoDetect(automatic);
    editableDidClose();
}

void DUIVMDeviceSerialProxy::setUsesPhysicalBackend(bool on)
{
    int before = backend();
    helper()->setUsesPhysicalBackend(on);
    if (on && before != DUIVMDeviceBackendPhysical && recordedPowerState() == kPoweredOn) {
        setAutoDetect(false);
    }
}

NSString *DUIVMDeviceSerialProxy::physicalBackendMediaName()
{
    return DUILocalizedFormat("@&!*@*@(msg.dui.device.serial.physicalMediaName)Serial Port");
}

NSString *DUIVMDeviceSerialProxy::fileBackendMediaName()
{
    return DUILocalizedFormat(
        "@&!*@*@(msg.dui.device.serial.fileMediaName)Serial Port Output File");
}

NSString *DUIVMDeviceSerialProxy::pipeBackendMediaName()
{
    return DUILocalizedFormat("@&!*@*@(msg.dui.device.serial.pipeMediaName)Serial Port Pipe");
}

NSNumber *DUIVMDeviceSerialProxy::allowFileCreation()
{
    return NSNumber::numberWithBool(true);
}

NSString *DUIVMDeviceSerialProxy::imageName()
{
    return String("serial");
}

NSString *DUIVMDeviceSerialProxy::statusBarImageName()
{
    return usesThinPrintBackend() ? nullptr : String("statusbar-serial");
}

NSArray *DUIVMDeviceSerialProxy::warningReasons()
{
    NSMutableArray *reasons = DUIVMDeviceInheritedReasons(DUIVMDeviceBackedProxy::warningReasons());
    if (!usesFileBackend() && !usesThinPrintBackend()) {
        reasons->addObject(DUILocalizedFormat(
            "@&!*@*@(msg.dui.devices.serial.warning.unsupportedBackend)This serial port may not "
            "work properly. The current configuration is not supported."));
    }
    reasons->addObject(buildWarningForOutOfDateHardware(
        vmHardwareVersion() < kSerialMinEditableHardware, vmPowerState() == kPoweredOff));
    return reasons->count() > 0 ? reasons : nullptr;
}

bool DUIVMDeviceSerialProxy::isEditableProperty(const std::string &key)
{
    if (vmHardwareVersion() <= 3) {
        return DUIVMDeviceRemovableProxy::isEditableProperty(key);
    }
    if (DUIVMDeviceBackendHelper::isBackendKey(key)) {
        return helper()->isEditableProperty(key);
    }
    if (key == "autoDetect") {
        return false;
    }
    if (IsConnectionKey(key) && usesThinPrintBackend()) {
        return false;
    }
    return DUIVMDeviceRemovableProxy::isEditableProperty(key);
}

bool DUIVMDeviceSerialProxy::validate(NSMutableArray **errors)
{
    bool valid = DUIVMDeviceBackedProxy::validate(errors);
    if (!alwaysConnected() || !usesFileBackend() || fileBackend()->UTF8String().size() > 0) {
        return valid;
    }
    NSError *error = VMErrorWithDescription(
        DUILocalizedFormat("@&!*@*@(msg.dui.devices.serial.emptyFilename)The filename cannot be "
                           "empty if the serial port is connected."),
        DUILocalizedFormat("@&!*@*@(msg.dui.devices.enterValidFilename)Enter a valid filename."),
        "com.ombrix.halvar.dui.devices.serial", -10);
    if (errors != nullptr) {
        if (*errors == nullptr) {
            *errors = NSMutableArray::array();
        }
        (*errors)->addObject(error);
    }
    return false;
}

// DUIVMDeviceSoundProxy

const NSClassInfo &DUIVMDeviceSoundProxy::Class()
{
    using P = DUIVMDeviceSoundProxy;
    static const NSClassInfo info(
        "DUIVMDeviceSoundProxy", &DUIVMDeviceBackedProxy::Class(),
        {DUIVMDeviceIntGetter<P>(dui::DUIVMDeviceSoundProxyKeys::emulatedDevice,
                                 &P::emulatedDevice),
         DUIVMDeviceIntSetter<P>("setEmulatedDevice:", &P::setEmulatedDevice)});
    return info;
}

const std::vector<std::string> &DUIVMDeviceSoundProxy::ownKeys() const
{
    static const std::vector<std::string> keys(dui::DUIVMDeviceSoundProxyKeys::list.begin(),
                                               dui::DUIVMDeviceSoundProxyKeys::list.end());
    return keys;
}

DUIVMDeviceSoundProxy *DUIVMDeviceSoundProxy::addedSoundWithEditableFactory(DUIVM *factory)
{
    auto item = NSAdopt(new DUIVMDeviceSoundProxy);
    item->setEditableFactory(factory);
    if (!item->initAdded()) {
        return nullptr;
    }
    return static_cast<DUIVMDeviceSoundProxy *>(item.leak()->autorelease());
}

bool DUIVMDeviceSoundProxy::initAdded()
{
    startAutocommit();
    if (!addDevice(cui::vmdevice::Device::TYPE_AUDIO, DUIVMDeviceTypeSound, "sound")) {
        setDisableAutocommit(false);
        return false;
    }
    connectionStatus = false;
    setAutoDetect(true);
    setStartConnected(true);
    endAutocommit();
    return true;
}

cui::vmdevice::Audio *DUIVMDeviceSoundProxy::deviceSound()
{
    return dynamic_cast<cui::vmdevice::Audio *>(device());
}

int DUIVMDeviceSoundProxy::backend()
{
    if (!usesPhysicalBackend()) {
        return DUIVMDeviceBackendNone;
    }
    return autoDetect() ? DUIVMDeviceBackendAutoDetect : DUIVMDeviceBackendPhysical;
}

void DUIVMDeviceSoundProxy::setBackend(int type)
{
    bool automatic = type == DUIVMDeviceBackendAutoDetect && recordedPowerState() == kPoweredOff;
    setAutoDetect(automatic);
    helper()->setBackend(type == DUIVMDeviceBackendAutoDetect ? DUIVMDeviceBackendPhysical : type);
    editableDidClose();
}

void DUIVMDeviceSoundProxy::setUsesPhysicalBackend(bool on)
{
    int before = backend();
    helper()->setUsesPhysicalBackend(on);
    if (on && before != DUIVMDeviceBackendPhysical && recordedPowerState() == kPoweredOn) {
        setAutoDetect(false);
    }
}

void DUIVMDeviceSoundProxy::setAutoDetect(bool on)
{
    startAutocommit();
    if (cui::vmdevice::Device *dev = device()) {
        dev->SetAutoDetect(on);
    }
    editableDidClose();
    endAutocommit();
}

NSString *DUIVMDeviceSoundProxy::physicalBackendMediaName()
{
    return DUILocalizedFormat("@&!*@*@(msg.dui.device.sound.physicalMediaName)Sound Device");
}

int DUIVMDeviceSoundProxy::emulatedDevice()
{
    cui::vmdevice::Audio *card = deviceSound();
    return card != nullptr ? card->GetEmulation() : 0;
}

void DUIVMDeviceSoundProxy::setEmulatedDevice(int emulated)
{
    startAutocommit();
    cui::vmdevice::Audio *card = deviceSound();
    if (card != nullptr &&
        (emulated == cui::vmdevice::Audio::SB16 || emulated == cui::vmdevice::Audio::ES1371)) {
        card->SetEmulation(emulated);
    }
    endAutocommit();
}

NSString *DUIVMDeviceSoundProxy::imageName()
{
    return String("sound");
}

NSString *DUIVMDeviceSoundProxy::statusBarImageName()
{
    return String("statusbar-sound");
}

NSArray *DUIVMDeviceSoundProxy::warningReasons()
{
    NSMutableArray *reasons = DUIVMDeviceInheritedReasons(DUIVMDeviceBackedProxy::warningReasons());
    reasons->addObject(buildWarningForOutOfDateHardware(false, vmPowerState() == kPoweredOff));
    return reasons->count() > 0 ? reasons : nullptr;
}

bool DUIVMDeviceSoundProxy::isEditableProperty(const std::string &key)
{
    if (vmHardwareVersion() <= 3) {
        return DUIVMDeviceRemovableProxy::isEditableProperty(key);
    }
    if (DUIVMDeviceBackendHelper::isBackendKey(key)) {
        return helper()->isEditableProperty(key);
    }
    if (key == "autoDetect") {
        return editable() != nullptr && recordedPowerState() == kPoweredOff;
    }
    if (key == "emulatedDevice") {
        return true;
    }
    return DUIVMDeviceRemovableProxy::isEditableProperty(key);
}
