#include "duiVMDeviceBackedProxy.h"

#include "cuiDeviceMgr.h"
#include "cuiVMEditable.h"
#include "duiLocalized.h"
#include "duiModelKeyLists.h"
#include "duiVM.h"
#include "foundationFileManager.h"
#include "foundationText.h"
#include "log.h"
#include "vmErrorAlert.h"
#include "vm_assert.h"
#include "vmdeviceCdrom.h"
#include "vmdeviceCtlr.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceFloppy.h"
#include "vmdeviceParallelPort.h"

using ns::String;

namespace {

const int kPoweredOn = 1;
const int kPoweredOff = 2;
const char kEnterValidFilename[] =
    "@&!*@*@(msg.dui.devices.enterValidFilename)Enter a valid filename.";

NSArray *NilWhenEmpty(NSMutableArray *reasons)
{
    return reasons->count() > 0 ? reasons : nullptr;
}

}  // namespace

// DUIVMDeviceBackedProxy

const NSClassInfo &DUIVMDeviceBackedProxy::Class()
{
    static const NSClassInfo info(
        "DUIVMDeviceBackedProxy", &DUIVMDeviceRemovableProxy::Class(),
        {DUIVMDeviceIntGetter<DUIVMDeviceBackedProxy>("backend", &DUIVMDeviceBackedProxy::backend),
         DUIVMDeviceIntSetter<DUIVMDeviceBackedProxy>("setBackend:",
                                                      &DUIVMDeviceBackedProxy::setBackend),
         DUIVMDeviceBoolGetter<DUIVMDeviceBackedProxy>("autoDetect",
                                                       &DUIVMDeviceBackedProxy::autoDetect),
         DUIVMDeviceBoolSetter<DUIVMDeviceBackedProxy>("setAutoDetect:",
                                                       &DUIVMDeviceBackedProxy::setAutoDetect),
         DUIVMDeviceBoolGetter<DUIVMDeviceBackedProxy>(
             "usesPhysicalBackend", &DUIVMDeviceBackedProxy::usesPhysicalBackend),
         DUIVMDeviceBoolGetter<DUIVMDeviceBackedProxy>("usesFileBackend",
                                                       &DUIVMDeviceBackedProxy::usesFileBackend),
         DUIVMDeviceBoolGetter<DUIVMDeviceBackedProxy>("usesPipeBackend",
                                                       &DUIVMDeviceBackedProxy::usesPipeBackend),
         DUIVMDeviceBoolGetter<DUIVMDeviceBackedProxy>(
             "usesThinPrintBackend", &DUIVMDeviceBackedProxy::usesThinPrintBackend),
         DUIVMDeviceObjectGetter<DUIVMDeviceBackedProxy>("physicalBackend",
                                                         &DUIVMDeviceBackedProxy::physicalBackend),
         DUIVMDeviceStringSetter<DUIVMDeviceBackedProxy>(
             "setPhysicalBackend:", &DUIVMDeviceBackedProxy::setPhysicalBackend),
         DUIVMDeviceObjectGetter<DUIVMDeviceBackedProxy>("fileBackend",
                                                         &DUIVMDeviceBackedProxy::fileBackend),
         DUIVMDeviceStringSetter<DUIVMDeviceBackedProxy>("setFileBackend:",
                                                         &DUIVMDeviceBackedProxy::setFileBackend),
         DUIVMDeviceObjectGetter<DUIVMDeviceBackedProxy>("pipeBackend",
                                                         &DUIVMDeviceBackedProxy::pipeBackend),
         DUIVMDeviceStringSetter<DUIVMDeviceBackedProxy>("setPipeBackend:",
                                                         &DUIVMDeviceBackedProxy::setPipeBackend),
         DUIVMDeviceObjectGetter<DUIVMDeviceBackedProxy>(
             "physicalBackendDevices", &DUIVMDeviceBackedProxy::physicalBackendDevices)});
    return info;
}

DUIVMDeviceBackedProxy::DUIVMDeviceBackedProxy()
    : mHelper(std::make_unique<DUIVMDeviceBackendHelper>(this))
{
}

bool DUIVMDeviceBackedProxy::deviceAutoDetect()
{
    cui::vmdevice::Device *dev = device();
    return dev != nullptr && dev->GetAutoDetect();
}

bool DUIVMDeviceBackedProxy::autoDetect()
{
    return usesPhysicalBackend() && deviceAutoDetect();
}

void DUIVMDeviceBackedProxy::setAutoDetect(bool on)
{
    if (cui::vmdevice::Device *dev = device()) {
        dev->SetAutoDetect(on);
    }
    editableDidClose();
}

void DUIVMDeviceBackedProxy::setAutoDetectOrFirstDevice(bool on)
{
    if (cui::vmdevice::Device *dev = device()) {
        dev->SetAutoDetect(on);
    }
    NSArray *devices = on ? nullptr : physicalBackendDevices();
    if (devices != nullptr && devices->count() > 0) {
        auto *first = static_cast<NSDictionary *>(devices->objectAtIndex(0));
        setPhysicalBackend(static_cast<NSString *>(first->objectForKey("devicePath")));
    }
    editableDidClose();
}

void DUIVMDeviceBackedProxy::setPhysicalBackend(NSString *path)
{
    if (DUIUtfFromNSString(path) == DUIVMDeviceAutoDetectPath &&
        recordedPowerState() == kPoweredOff) {
        setAutoDetect(true);
    } else {
        mHelper->setPhysicalBackend(path);
    }
}

void DUIVMDeviceBackedProxy::setFileBackend(NSString *name)
{
    startAutocommit();
    mHelper->setFileBackend(name);
    endAutocommit();
}

NSString *DUIVMDeviceBackedProxy::physicalBackend()
{
    return autoDetect() ? String(DUIVMDeviceAutoDetectPath) : mHelper->physicalBackend();
}

NSArray *DUIVMDeviceBackedProxy::physicalBackendDevices()
{
    NSArray *hostDevices = mHelper->physicalBackendDevices();
    NSMutableArray *devices = NSMutableArray::array();
    if (autoDetect()) {
        NSMutableDictionary *entry = NSMutableDictionary::dictionary();
        entry->setObject(DUILocalizedFormat("@&!*@*@(msg.dui.devices.autodetect)Auto Detect"),
                         "deviceName");
        entry->setObject(String(DUIVMDeviceAutoDetectPath), "devicePath");
        devices->addObject(entry);
    }
    for (CFIndex i = 0; hostDevices != nullptr && i < hostDevices->count(); i++) {
        devices->addObject(hostDevices->objectAtIndex(i));
    }
    return devices;
}

id DUIVMDeviceBackedProxy::valueForKeyPath(const std::string &keyPath)
{
    id answer = mHelper->valueForKeyPath(keyPath);
    return answer != nullptr ? answer : DUIVMDeviceRemovableProxy::valueForKeyPath(keyPath);
}

bool DUIVMDeviceBackedProxy::isOwnKey(const std::string &key) const
{
    for (const std::string &k : ownKeys()) {
        if (k == key) {
            return true;
        }
    }
    return false;
}

bool DUIVMDeviceBackedProxy::automaticallyNotifiesObserversForKey(const std::string &key) const
{
    if (isOwnKey(key) || DUIVMDeviceBackendHelper::isBackendKey(key)) {
        return false;
    }
    return DUIVMDeviceRemovableProxy::automaticallyNotifiesObserversForKey(key);
}

void DUIVMDeviceBackedProxy::editableDidOpen(cui::VMEditable *editable)
{
    connectKeys(ownKeys());
    mHelper->setTracker(mTracker);
    mHelper->editableDidOpen(editable);
    DUIVMDeviceRemovableProxy::editableDidOpen(editable);
}

void DUIVMDeviceBackedProxy::editableDidClose()
{
    announce(ownKeys());
    mHelper->editableDidClose();
    DUIVMDeviceRemovableProxy::editableDidClose();
}

std::string DUIVMDeviceBackedProxy::resolvedPath(const std::string &fileName)
{
    if (fileName.empty() || fileName[0] == '/') {
        return fileName;
    }
    cui::VMEditable *opened = editable();
    std::string cfg = opened != nullptr ? opened->GetConfigPath().c_str() : "";
    size_t slash = cfg.rfind('/');
    return slash == std::string::npos ? fileName : cfg.substr(0, slash + 1) + fileName;
}

bool DUIVMDeviceBackedProxy::validateFile(NSMutableArray **errors, bool mustExist,
                                          const char *domain, const char *emptyText,
                                          const char *missingText)
{
    if (!usesFileBackend()) {
        return true;
    }
    std::string fileName = DUIUtfFromNSString(fileBackend()).c_str();
    NSError *error = nullptr;
    if (fileName.empty()) {
        error = VMErrorWithDescription(DUILocalizedString(emptyText),
                                       DUILocalizedFormat(kEnterValidFilename), domain, -10);
    } else if (mustExist && !NSFileManager::defaultManager()->fileExistsAtPath(
                                String(resolvedPath(fileName).c_str()))) {
        error = VMErrorWithDescription(DUILocalizedFormat(missingText, fileName.c_str()),
                                       DUILocalizedFormat(kEnterValidFilename), domain, -10);
    }
    if (error == nullptr) {
        return true;
    }
    if (errors != nullptr) {
        if (*errors == nullptr) {
            *errors = NSMutableArray::array();
        }
        (*errors)->addObject(error);
    }
    return false;
}

// DUIVMDeviceCDROMProxy

const NSClassInfo &DUIVMDeviceCDROMProxy::Class()
{
    using P = DUIVMDeviceCDROMProxy;
    static const NSClassInfo info(
        "DUIVMDeviceCDROMProxy", &DUIVMDeviceBackedProxy::Class(),
        {DUIVMDeviceBoolGetter<P>(dui::DUIVMDeviceCDROMProxyKeys::raw, &P::isRaw),
         DUIVMDeviceBoolSetter<P>("setRaw:", &P::setRaw),
         DUIVMDeviceBoolGetter<P>(dui::DUIVMDeviceCDROMProxyKeys::clientDevice, &P::isClientDevice),
         DUIVMDeviceBoolSetter<P>("setClientDevice:", &P::setClientDevice)});
    return info;
}

DUIVMDeviceCDROMProxy::~DUIVMDeviceCDROMProxy() {}

const std::vector<std::string> &DUIVMDeviceCDROMProxy::ownKeys() const
{
    static const std::vector<std::string> keys(dui::DUIVMDeviceCDROMProxyKeys::list.begin(),
                                               dui::DUIVMDeviceCDROMProxyKeys::list.end());
    return keys;
}

DUIVMDeviceCDROMProxy *DUIVMDeviceCDROMProxy::addedCDROMWithEditableFactory(DUIVM *factory,
                                                                            DUIVM *vm)
{
    auto item = NSAdopt(new DUIVMDeviceCDROMProxy);
    item->setEditableFactory(factory);
    if (!item->initAdded(vm)) {
        return nullptr;
    }
    return static_cast<DUIVMDeviceCDROMProxy *>(item.leak()->autorelease());
}

bool DUIVMDeviceCDROMProxy::initAdded(DUIVM *owner)
{
    vm.reset(owner);
    cui::VMEditable *opened = editableWithoutNotifying();
    cui::DeviceMgr *mgr = opened != nullptr ? opened->GetDeviceMgr() : nullptr;
    cui::vmdevice::DeviceListBase *controllers =
        mgr != nullptr ? mgr->GetDeviceList(cui::vmdevice::Device::TYPE_IDE_CTLR).Get() : nullptr;
    if (controllers == nullptr) {
        return false;
    }
    cui::vmdevice::Controller *controller = nullptr;
    for (cui::vmdevice::Device *dev : controllers->GetDevices()) {
        auto *candidate = dynamic_cast<cui::vmdevice::Controller *>(dev);
        if (candidate != nullptr && candidate->CanAddDevice()) {
            controller = candidate;
            break;
        }
    }
    if (controller == nullptr) {
        controller = dynamic_cast<cui::vmdevice::Controller *>(
            DUIVMDeviceAddToList(opened, cui::vmdevice::Device::TYPE_IDE_CTLR));
    }
    if (controller == nullptr) {
        return false;
    }
    startAutocommit();
    auto *drive = new cui::vmdevice::CDROM(controller);
    newDev = drive;
    drive->ResetDefaultName();
    controller->AddDevice(drive);
    char key[64];
    snprintf(key, sizeof key, "ide%d:%d", controller->GetIndex(), drive->GetIndex());
    setKeyAndName(key, drive->GetName());
    drive->SetKey(key);
    helper()->setUsesPhysicalBackend(true);
    setAutoDetect(true);
    drive->SetDirty(true);
    devType = DUIVMDeviceTypeCDROM;
    endAutocommit();
    return true;
}

cui::vmdevice::CDROM *DUIVMDeviceCDROMProxy::deviceCDROM()
{
    return dynamic_cast<cui::vmdevice::CDROM *>(device());
}

int DUIVMDeviceCDROMProxy::backend()
{
    int kind = helper()->backend();
    return kind == DUIVMDeviceBackendPhysical && autoDetect() ? DUIVMDeviceBackendAutoDetect : kind;
}

void DUIVMDeviceCDROMProxy::setBackend(int type)
{
    setDisableAutocommit(true);
    bool automatic = type == DUIVMDeviceBackendAutoDetect && recordedPowerState() == kPoweredOff;
    int converted = type == DUIVMDeviceBackendAutoDetect ? DUIVMDeviceBackendPhysical : type;
    helper()->setBackend(converted);
    setAutoDetect(automatic);
    editableDidClose();
    setDisableAutocommit(false);
    if (converted != DUIVMDeviceBackendFile) {
        autocommit();
    }
}

void DUIVMDeviceCDROMProxy::setUsesPhysicalBackend(bool on)
{
    int before = backend();
    helper()->setUsesPhysicalBackend(on);
    if (on && before != DUIVMDeviceBackendPhysical && recordedPowerState() == kPoweredOn) {
        setAutoDetect(false);
    }
}

void DUIVMDeviceCDROMProxy::setPhysicalBackend(NSString *path)
{
    startAutocommit();
    DUIVMDeviceBackedProxy::setPhysicalBackend(path);
    endAutocommit();
}

void DUIVMDeviceCDROMProxy::setAutoDetect(bool on)
{
    setAutoDetectOrFirstDevice(on);
}

NSString *DUIVMDeviceCDROMProxy::physicalBackendMediaName()
{
    return DUILocalizedFormat("@&!*@*@(msg.dui.device.cdrom.physicalMediaName)Disk Drive");
}

NSString *DUIVMDeviceCDROMProxy::fileBackendMediaName()
{
    return DUILocalizedFormat("@&!*@*@(msg.dui.device.cdrom.fileMediaName)Disk Image");
}

NSArray *DUIVMDeviceCDROMProxy::fileExtensions()
{
    return DUICDROMImageExtensions();
}

NSNumber *DUIVMDeviceCDROMProxy::allowFileCreation()
{
    return NSNumber::numberWithBool(false);
}

void DUIVMDeviceCDROMProxy::setValue(id value, const std::string &key)
{
    if (key != "backend") {
        NSObject::setValueForKey(value, key);
        return;
    }
    if (auto *number = dynamic_cast<NSNumber *>(value)) {
        setBackend(number->intValue());
        return;
    }
    setValue(NSNumber::numberWithInt(backend()), "backend");
    didChangeValueForKey("backend");
}

int DUIVMDeviceCDROMProxy::busType()
{
    cui::vmdevice::CDROM *drive = deviceCDROM();
    cui::vmdevice::Controller *controller = drive != nullptr ? drive->GetController() : nullptr;
    if (controller == nullptr) {
        return 0;
    }
    switch (controller->GetBusType()) {
        case 1:
            return 1;
        case 2:
            return 0;
        default:
            NOT_REACHED();
    }
}

NSString *DUIVMDeviceCDROMProxy::name()
{
    NSString *full = DUIVMDeviceBackedProxy::name();
    if (full == nullptr || deviceCDROM() == nullptr) {
        return full;
    }
    std::string text = full->UTF8String();
    std::string suffix = busType() == 1 ? " (SCSI)" : " (IDE)";
    size_t at = text.rfind(suffix);
    return at == std::string::npos ? full : String(text.substr(0, at).c_str());
}

bool DUIVMDeviceCDROMProxy::isRaw()
{
    cui::vmdevice::CDROM *drive = deviceCDROM();
    return drive != nullptr && drive->IsRaw();
}

void DUIVMDeviceCDROMProxy::setRaw(bool on)
{
    if (cui::vmdevice::CDROM *drive = deviceCDROM()) {
        drive->SetRaw(on);
    }
}

bool DUIVMDeviceCDROMProxy::isClientDevice()
{
    cui::vmdevice::CDROM *drive = deviceCDROM();
    return drive != nullptr && drive->UsesClientBackend();
}

void DUIVMDeviceCDROMProxy::setClientDevice(bool on)
{
    cui::vmdevice::CDROM *drive = deviceCDROM();
    if (drive == nullptr) {
        return;
    }
    if (on) {
        drive->UseClientBackend();
    } else {
        drive->UsePhysicalBackend();
    }
}

NSString *DUIVMDeviceCDROMProxy::imageName()
{
    return String("cdrom");
}

NSString *DUIVMDeviceCDROMProxy::statusBarImageName()
{
    return String("statusbar-cdrom");
}

NSArray *DUIVMDeviceCDROMProxy::warningReasons()
{
    NSMutableArray *reasons = DUIVMDeviceInheritedReasons(DUIVMDeviceBackedProxy::warningReasons());
    if (vmPowerState() != kPoweredOff && !autoDetect()) {
        reasons->addObject(DUILocalizedFormat(
            "@&!*@*@(msg.dui.devices.warnings.cd-dvd.powerOffForAutodetect)To select the "
            "autodetect option, the virtual machine must be powered off."));
    }
    reasons->addObject(buildWarningForOutOfDateHardware(
        vmHardwareVersion() < kDUIVMDeviceMinEditableHardware, true));
    return NilWhenEmpty(reasons);
}

bool DUIVMDeviceCDROMProxy::isEditableProperty(const std::string &key)
{
    if (vmHardwareVersion() < kDUIVMDeviceMinEditableHardware) {
        return DUIVMDeviceBackedProxy::isEditableProperty(key);
    }
    if (DUIVMDeviceBackendHelper::isBackendKey(key)) {
        return helper()->isEditableProperty(key);
    }
    bool off = editable() != nullptr && recordedPowerState() == kPoweredOff;
    if (key == "autoDetect") {
        return autoDetect() || off;
    }
    if (key == "raw" || key == "clientDevice") {
        return off;
    }
    return DUIVMDeviceBackedProxy::isEditableProperty(key);
}

bool DUIVMDeviceCDROMProxy::validate(NSMutableArray **errors)
{
    bool valid = DUIVMDeviceBackedProxy::validate(errors);
    bool fileValid = validateFile(
        errors, true, "com.ombrix.halvar.dui.devices.cd-dvd",
        "@&!*@*@(msg.dui.devices.cddvd.emptyFilename)The filename cannot be empty if \"Use ISO "
        "image\" is selected.",
        "@&!*@*@(msg.dui.devices.cddvd.fileNonexistent)The ISO image \"%s\" does not exist.");
    return fileValid && valid;
}

// DUIVMDeviceFloppyProxy

const NSClassInfo &DUIVMDeviceFloppyProxy::Class()
{
    using P = DUIVMDeviceFloppyProxy;
    static const NSClassInfo info(
        "DUIVMDeviceFloppyProxy", &DUIVMDeviceBackedProxy::Class(),
        {DUIVMDeviceBoolGetter<P>(dui::DUIVMDeviceFloppyProxyKeys::readOnly, &P::isReadOnly),
         DUIVMDeviceBoolSetter<P>("setReadOnly:", &P::setReadOnly)});
    return info;
}

const std::vector<std::string> &DUIVMDeviceFloppyProxy::ownKeys() const
{
    static const std::vector<std::string> keys(dui::DUIVMDeviceFloppyProxyKeys::list.begin(),
                                               dui::DUIVMDeviceFloppyProxyKeys::list.end());
    return keys;
}

DUIVMDeviceFloppyProxy *DUIVMDeviceFloppyProxy::addedFloppyWithEditableFactory(DUIVM *factory)
{
    auto item = NSAdopt(new DUIVMDeviceFloppyProxy);
    item->setEditableFactory(factory);
    if (!item->initAdded()) {
        return nullptr;
    }
    return static_cast<DUIVMDeviceFloppyProxy *>(item.leak()->autorelease());
}

bool DUIVMDeviceFloppyProxy::initAdded()
{
    if (!addDevice(cui::vmdevice::Device::TYPE_FLOPPY, DUIVMDeviceTypeFloppy, "floppy%d")) {
        return false;
    }
    helper()->setUsesFileBackend(true);
    setDisableAutocommit(true);
    setStartConnected(true);
    setConnected(true);
    setDisableAutocommit(false);
    return true;
}

cui::vmdevice::Floppy *DUIVMDeviceFloppyProxy::deviceFloppy()
{
    return dynamic_cast<cui::vmdevice::Floppy *>(device());
}

int DUIVMDeviceFloppyProxy::backend()
{
    int kind = helper()->backend();
    return kind == DUIVMDeviceBackendPhysical && autoDetect() ? DUIVMDeviceBackendAutoDetect : kind;
}

void DUIVMDeviceFloppyProxy::setBackend(int type)
{
    bool automatic = type == DUIVMDeviceBackendAutoDetect && recordedPowerState() == kPoweredOff;
    helper()->setBackend(type == DUIVMDeviceBackendAutoDetect ? DUIVMDeviceBackendPhysical : type);
    setAutoDetect(automatic);
    editableDidClose();
}

void DUIVMDeviceFloppyProxy::setAutoDetect(bool on)
{
    setAutoDetectOrFirstDevice(on);
}

NSString *DUIVMDeviceFloppyProxy::physicalBackendMediaName()
{
    return DUILocalizedFormat("@&!*@*@(msg.dui.device.floppy.physicalMediaName)Floppy Disk");
}

NSString *DUIVMDeviceFloppyProxy::fileBackendMediaName()
{
    return DUILocalizedFormat("@&!*@*@(msg.dui.device.floppy.fileMediaName)Floppy Image");
}

NSArray *DUIVMDeviceFloppyProxy::fileExtensions()
{
    return DUIFloppyImageExtensions();
}

NSNumber *DUIVMDeviceFloppyProxy::allowFileCreation()
{
    return NSNumber::numberWithBool(false);
}

bool DUIVMDeviceFloppyProxy::isReadOnly()
{
    cui::vmdevice::Floppy *floppy = deviceFloppy();
    return floppy != nullptr && floppy->IsReadOnly();
}

void DUIVMDeviceFloppyProxy::setReadOnly(bool on)
{
    startAutocommit();
    if (cui::vmdevice::Floppy *floppy = deviceFloppy()) {
        floppy->SetReadOnly(on);
    }
    endAutocommit();
}

NSString *DUIVMDeviceFloppyProxy::imageName()
{
    return String("floppy");
}

NSString *DUIVMDeviceFloppyProxy::statusBarImageName()
{
    return String("statusbar-floppy");
}

NSArray *DUIVMDeviceFloppyProxy::warningReasons()
{
    NSMutableArray *reasons = DUIVMDeviceInheritedReasons(DUIVMDeviceBackedProxy::warningReasons());
    if (!usesFileBackend()) {
        reasons->addObject(DUILocalizedFormat(
            "@&!*@*@(msg.dui.devices.floppy.warning.unsupportedBackend)This floppy device may "
            "not work properly. The current configuration is not supported."));
    }
    reasons->addObject(buildWarningForOutOfDateHardware(
        vmHardwareVersion() < kDUIVMDeviceMinEditableHardware, vmPowerState() == kPoweredOff));
    return NilWhenEmpty(reasons);
}

bool DUIVMDeviceFloppyProxy::isEditableProperty(const std::string &key)
{
    if (vmHardwareVersion() < kDUIVMDeviceMinEditableHardware) {
        return DUIVMDeviceBackedProxy::isEditableProperty(key);
    }
    if (DUIVMDeviceBackendHelper::isBackendKey(key)) {
        return helper()->isEditableProperty(key);
    }
    int state = editable() != nullptr ? recordedPowerState() : 0;
    if (key == "readOnly") {
        return state != kPoweredOn;
    }
    if (key == "autoDetect") {
        return autoDetect() || state == kPoweredOff;
    }
    return DUIVMDeviceBackedProxy::isEditableProperty(key);
}

bool DUIVMDeviceFloppyProxy::validate(NSMutableArray **errors)
{
    bool valid = DUIVMDeviceBackedProxy::validate(errors);
    if (!isConnected()) {
        return valid;
    }
    bool fileValid = validateFile(
        errors, true, "com.ombrix.halvar.dui.devices.floppy",
        "@&!*@*@(msg.dui.devices.floppy.emptyFilename)The filename cannot be empty if \"Use "
        "floppy image\" is selected.",
        "@&!*@*@(msg.dui.devices.floppy.fileNonexistent)The floppy image \"%s\" does not exist.");
    return fileValid && valid;
}

// DUIVMDeviceParallelProxy

const NSClassInfo &DUIVMDeviceParallelProxy::Class()
{
    static const NSClassInfo info("DUIVMDeviceParallelProxy", &DUIVMDeviceBackedProxy::Class());
    return info;
}

const std::vector<std::string> &DUIVMDeviceParallelProxy::ownKeys() const
{
    static const std::vector<std::string> keys(dui::DUIVMDeviceParallelProxyKeys::list.begin(),
                                               dui::DUIVMDeviceParallelProxyKeys::list.end());
    return keys;
}

DUIVMDeviceParallelProxy *DUIVMDeviceParallelProxy::addedParallelWithEditableFactory(DUIVM *factory)
{
    auto item = NSAdopt(new DUIVMDeviceParallelProxy);
    item->setEditableFactory(factory);
    if (!item->initAdded()) {
        return nullptr;
    }
    return static_cast<DUIVMDeviceParallelProxy *>(item.leak()->autorelease());
}

bool DUIVMDeviceParallelProxy::initAdded()
{
    if (!addDevice(cui::vmdevice::Device::TYPE_PARALLEL, DUIVMDeviceTypeParallel, "parallel%d")) {
        return false;
    }
    helper()->setUsesFileBackend(true);
    setDisableAutocommit(true);
    setStartConnected(true);
    setDisableAutocommit(false);
    connectionStatus = false;
    return true;
}

int DUIVMDeviceParallelProxy::backend()
{
    return autoDetect() ? DUIVMDeviceBackendAutoDetect : helper()->backend();
}

void DUIVMDeviceParallelProxy::setBackend(int type)
{
    bool automatic = type == DUIVMDeviceBackendAutoDetect && recordedPowerState() == kPoweredOff;
    helper()->setBackend(type == DUIVMDeviceBackendAutoDetect ? DUIVMDeviceBackendPhysical : type);
    setAutoDetect(automatic);
    editableDidClose();
}

NSString *DUIVMDeviceParallelProxy::physicalBackendMediaName()
{
    return DUILocalizedFormat("@&!*@*@(msg.dui.device.parallel.physicalMediaName)Parallel Port");
}

NSString *DUIVMDeviceParallelProxy::fileBackendMediaName()
{
    return DUILocalizedFormat(
        "@&!*@*@(msg.dui.device.parallel.fileMediaName)Parallel Port Output File");
}

NSString *DUIVMDeviceParallelProxy::pipeBackendMediaName()
{
    return DUILocalizedFormat("@&!*@*@(msg.dui.device.parallel.pipeMediaName)Parallel Port Pipe");
}

NSNumber *DUIVMDeviceParallelProxy::allowFileCreation()
{
    return NSNumber::numberWithBool(true);
}

NSString *DUIVMDeviceParallelProxy::imageName()
{
    return String("parallel");
}

NSString *DUIVMDeviceParallelProxy::statusBarImageName()
{
    return String("statusbar-parallel");
}

NSArray *DUIVMDeviceParallelProxy::warningReasons()
{
    NSMutableArray *reasons = DUIVMDeviceInheritedReasons(DUIVMDeviceBackedProxy::warningReasons());
    if (!usesFileBackend()) {
        reasons->addObject(DUILocalizedFormat(
            "@&!*@*@(msg.dui.devices.parallel.warning.unsupportedBackend)This parallel port may "
            "not work properly. The current configuration is not supported."));
    }
    reasons->addObject(buildWarningForOutOfDateHardware(
        vmHardwareVersion() < kDUIVMDeviceMinEditableHardware, true));
    return NilWhenEmpty(reasons);
}

bool DUIVMDeviceParallelProxy::isEditableProperty(const std::string &key)
{
    if (vmHardwareVersion() < kDUIVMDeviceMinEditableHardware) {
        return DUIVMDeviceBackedProxy::isEditableProperty(key);
    }
    if (DUIVMDeviceBackendHelper::isBackendKey(key)) {
        return helper()->isEditableProperty(key);
    }
    if (key == "autoDetect") {
        return false;
    }
    return DUIVMDeviceBackedProxy::isEditableProperty(key);
}

bool DUIVMDeviceParallelProxy::validate(NSMutableArray **errors)
{
    bool valid = DUIVMDeviceBackedProxy::validate(errors);
    if (!alwaysConnected()) {
        return valid;
    }
    bool fileValid = validateFile(
        errors, false, "com.ombrix.halvar.dui.devices.parallel",
        "@&!*@*@(msg.dui.devices.parallel.emptyFilename)The filename cannot be empty if the "
        "parallel port is connected.",
        nullptr);
    return fileValid && valid;
}
