#include "duiVMDeviceProxy.h"

#include "cuiDeviceMgr.h"
#include "cuiVMEditable.h"
#include "cuiVMStatus.h"
#include "duiLocalized.h"
#include "duiModelKeyLists.h"
#include "duiVM.h"
#include "foundationNotificationCenter.h"
#include "log.h"
#include "vm_assert.h"
#include "vmdeviceRemovableDevice.h"

const char DUIVMDeviceProxyChangedNotification[] = "changed";
const char DUIVMDeviceProxyNewDeviceSavedNotification[] =
    "DUIVMDeviceProxyNewDeviceSavedNotification";
const char DUIVMDeviceProxyKeyChangedNotification[] = "DUIVMDeviceProxyKeyChangedNotification";
const char *const DUIVMDeviceErrorDomain = "com.ombrix.halvar.dui.devices";

namespace {

// The model type of each interface kind 0..16.
constexpr int kCUITypeOfDUIType[] = {8, 12, 17, 7, 16, 5, 14, 10, 6, 9, 2, 1, 11, 3, 0, 13, 4};
constexpr int kDUITypeCount = sizeof kCUITypeOfDUIType / sizeof kCUITypeOfDUIType[0];

const int kPoweredOn = 1;
const int kSuspended = 3;

}  // namespace

int DUIDeviceTypeToCUI(int duiType)
{
    if (duiType < 0 || duiType >= kDUITypeCount) {
        NOT_REACHED();
    }
    return kCUITypeOfDUIType[duiType];
}

int DUIDeviceTypeFromCUI(int cuiType)
{
    for (int duiType = 0; duiType < kDUITypeCount; duiType++) {
        if (kCUITypeOfDUIType[duiType] == cuiType) {
            return duiType;
        }
    }
    NOT_REACHED();
}

const NSClassInfo &DUIVMDeviceProxy::Class()
{
    using P = DUIVMDeviceProxy;
    static const NSClassInfo info(
        "DUIVMDeviceProxy", &DUIVMItem::Class(),
        {DUIVMDeviceBoolGetter<P>("connected", &P::isConnected),
         DUIVMDeviceBoolGetter<P>("startConnected", &P::startConnected),
         DUIVMDeviceBoolGetter<P>("alwaysConnected", &P::alwaysConnected),
         DUIVMDeviceBoolGetter<P>("disconnectable", &P::isDisconnectable),
         DUIVMDeviceBoolGetter<P>("removable", &P::isRemovable),
         DUIVMDeviceBoolGetter<P>("dirty", &P::isDirty), DUIVMDeviceBoolGetter<P>("new", &P::isNew),
         DUIVMDeviceObjectGetter<P>("warnings", &P::warnings),
         DUIVMDeviceObjectGetter<P>("objectType", &P::objectType)});
    return info;
}

DUIVMDeviceProxy *DUIVMDeviceProxy::initWithEditableFactory(DUIVM *factory, NSString *key,
                                                            NSString *name, int type,
                                                            bool isConnected)
{
    setEditableFactory(factory);
    mKey.reset(key);
    mName.reset(name);
    devType = type;
    connectionStatus = isConnected;
    return this;
}

DUIVMDeviceProxy::~DUIVMDeviceProxy() {}

DUIVMEditingItem::ReentranceFlags &DUIVMDeviceProxy::reentranceFlags()
{
    static ReentranceFlags flags;
    return flags;
}

void DUIVMDeviceProxy::setKeyAndName(const utf::string &key, const utf::string &name)
{
    mKey.reset(DUINSStringFromUtf(key));
    mName.reset(DUINSStringFromUtf(name));
}

NSString *DUIVMDeviceProxy::objectType()
{
    return NSString::stringWithUTF8String("device");
}

std::string DUIVMDeviceProxy::description() const
{
    auto *self = const_cast<DUIVMDeviceProxy *>(this);
    std::string text =
        NSObject::description() + " {Key = " + DUIUtfFromNSString(mKey.get()).c_str() +
        ", Name = " + DUIUtfFromNSString(mName.get()).c_str() +
        ", Type = " + std::to_string(devType) + ", Dirty = " + std::to_string(self->isDirty()) +
        ", New = " + std::to_string(self->isNew());
    cui::vmdevice::Device *dev = mEditable != nullptr ? self->device() : nullptr;
    if (dev != nullptr) {
        text += std::string(", Summary = ") + dev->GetSummary().c_str();
    }
    return text + "}";
}

bool DUIVMDeviceProxy::alwaysConnected()
{
    return editable() != nullptr && recordedPowerState() == kPoweredOn ? isConnected()
                                                                       : startConnected();
}

cui::vmdevice::Device *DUIVMDeviceProxy::device()
{
    if (newDev != nullptr) {
        return newDev;
    }
    cui::VMEditable *opened = editable();
    if (opened == nullptr || mKey == nullptr) {
        return nullptr;
    }
    try {
        return opened->GetDeviceMgr()->FindDevice(DUIUtfFromNSString(mKey.get()));
    } catch (const cui::Error &error) {
        Warning("DUIVMDeviceProxy: no device list: %s\n", error.what());
        return nullptr;
    }
}

bool DUIVMDeviceProxy::isDirty()
{
    if (mEditable == nullptr) {
        return false;
    }
    cui::vmdevice::Device *dev = device();
    return dev != nullptr && dev->IsDirty();
}

bool DUIVMDeviceProxy::isNew()
{
    return mEditable != nullptr && newDev != nullptr && newDev->IsNew();
}

void DUIVMDeviceProxy::discard()
{
    ReentranceFlags &flags = reentranceFlags();
    if (mEditable == nullptr || flags.closing) {
        return;
    }
    flags.closing = true;
    editableWillClose(mEditable);
    cui::VMEditable *old = mEditable;
    mEditable = nullptr;
    if (newDev != nullptr) {
        newDev = nullptr;
    } else {
        reloadCachedData();
    }
    if (mTracker != nullptr && mTracker->tracked() == old) {
        delete mTracker;
        mTracker = nullptr;
    }
    delete old;
    flags.closing = false;
}

void DUIVMDeviceProxy::reloadCachedData()
{
    bool wasDirty = isDirty();
    // While its save is in flight the editable may hold a newer change than the VM's: reading
    // the VM's settings into it would lose that change.
    if (mEditable != nullptr && newDev == nullptr && !isSaving()) {
        try {
            mEditable->Load();
        } catch (const cui::Error &error) {
            Warning("DUIVMDeviceProxy: the settings could not be read again: %s\n", error.what());
        }
        editableDidOpen(mEditable);
    }
    cui::vmdevice::Device *dev = device();
    if (dev != nullptr) {
        mName.reset(DUINSStringFromUtf(dev->GetName()));
        auto *removable = dynamic_cast<cui::vmdevice::RemovableDevice *>(dev);
        if (!isDisconnectable()) {
            connectionStatus = startConnected();
        } else if (removable != nullptr) {
            connectionStatus = removable->IsConnected();
        }
        dev->SetDirty(wasDirty);
    }
    editableDidClose();
}

bool DUIVMDeviceProxy::dropStoredCopy()
{
    if (mEditable == nullptr) {
        return true;
    }
    if (newDev != nullptr || isSaving() || isDirty() || reentranceFlags().opening ||
        reentranceFlags().closing) {
        return false;
    }
    dropEditable();
    return true;
}

NSMutableArray *DUIVMDeviceInheritedReasons(NSArray *inherited)
{
    NSMutableArray *reasons = NSMutableArray::array();
    for (CFIndex i = 0; inherited != nullptr && i < inherited->count(); i++) {
        reasons->addObject(inherited->objectAtIndex(i));
    }
    return reasons;
}

NSString *DUIVMDeviceProxy::warnings()
{
    NSArray *reasons = warningReasons();
    if (reasons == nullptr || reasons->count() == 0) {
        return nullptr;
    }
    std::string joined;
    for (CFIndex i = 0; i < reasons->count(); i++) {
        joined += (i > 0 ? "\n\n" : "") + reasons->objectAtIndex(i)->description();
    }
    return NSString::stringWithUTF8String(joined.c_str());
}

NSString *DUIVMDeviceProxy::buildWarningForOutOfDateHardware(bool outOfDate, bool poweredOff)
{
    bool suspended = vmPowerState() == kSuspended;
    if (outOfDate && poweredOff) {
        return DUILocalizedFormat(
            "@&!*@*@(msg.dui.devices.warnings.upgradeHardwareOff)These settings cannot be "
            "changed unless the virtual hardware is upgraded. To upgrade the virtual hardware, "
            "select Virtual Machine > Upgrade Virtual Machine.");
    }
    if (outOfDate && suspended) {
        return DUILocalizedFormat(
            "@&!*@*@(msg.dui.devices.warnings.upgradeHardwareSuspended)These settings cannot be "
            "changed unless the virtual hardware is upgraded. To make changes, resume the "
            "virtual machine and then shut it down. Upgrade the virtual hardware by selecting "
            "Virtual Machine > Upgrade Virtual Machine.");
    }
    if (outOfDate) {
        return DUILocalizedFormat(
            "@&!*@*@(msg.dui.devices.warnings.upgradeHardwareOn)These settings cannot be "
            "changed unless the virtual hardware is upgraded. To make changes, shut down the "
            "virtual machine and upgrade the virtual hardware by selecting Virtual Machine > "
            "Upgrade Virtual Machine.");
    }
    if (poweredOff) {
        return nullptr;
    }
    if (suspended) {
        return DUILocalizedFormat(
            "@&!*@*@(msg.dui.devices.warnings.powerNotOffSuspended)These settings cannot be "
            "changed until the virtual machine is powered off. To make these changes, first "
            "resume the virtual machine and then shut it down.");
    }
    return DUILocalizedFormat(
        "@&!*@*@(msg.dui.devices.warnings.powerNotOffOn)These settings cannot be changed until "
        "the virtual machine is powered off.");
}

int DUIVMDeviceProxy::vmPowerState()
{
    DUIVM *vm = editableFactory();
    return vm != nullptr && vm->adaptationIsValid() ? vm->powerState() : 0;
}

int DUIVMDeviceProxy::vmHardwareVersion()
{
    DUIVM *vm = editableFactory();
    return vm != nullptr ? vm->hardwareVersion() : 0;
}

const std::vector<std::string> &DUIVMDeviceProxy::baseKeys()
{
    static const std::vector<std::string> keys(dui::DUIVMDeviceProxyKeys::list.begin(),
                                               dui::DUIVMDeviceProxyKeys::list.end());
    return keys;
}

bool DUIVMDeviceProxy::automaticallyNotifiesObserversForKey(const std::string &key) const
{
    for (const std::string &k : baseKeys()) {
        if (k == key) {
            return false;
        }
    }
    return DUIVMItem::automaticallyNotifiesObserversForKey(key);
}

std::vector<std::string> DUIVMDeviceProxy::keyPathsForValuesAffectingValueForKey(
    const std::string &key) const
{
    if (key == "alwaysConnected") {
        return {"startConnected", "connected"};
    }
    return DUIVMItem::keyPathsForValuesAffectingValueForKey(key);
}

void DUIVMDeviceProxy::connectKeys(const std::vector<std::string> &keys)
{
    cui::vmdevice::Device *dev = device();
    for (const std::string &key : keys) {
        if (dev != nullptr && mTracker != nullptr) {
            dev->changed.connect(DUIMakeKVOChangeSlot(this, *mTracker, key));
        }
        willChangeValueForKey(key);
        didChangeValueForKey(key);
    }
}

void DUIVMDeviceProxy::editableDidOpen(cui::VMEditable *)
{
    cui::vmdevice::Device *dev = device();
    if (dev != nullptr && mTracker != nullptr) {
        dev->changed.connect(
            DUIMakePostNotificationSlot(this, *mTracker, DUIVMDeviceProxyChangedNotification));
    }
    connectKeys(baseKeys());
}

void DUIVMDeviceProxy::editableDidCommit(cui::VMEditable *)
{
    if (newDev != nullptr) {
        NSNotificationCenter::defaultCenter()->postNotificationName(
            DUIVMDeviceProxyNewDeviceSavedNotification, editableFactory());
        newDev = nullptr;
    }
}

void DUIVMDeviceProxy::editableFailedCommit(cui::VMEditable *editable, NSError *error)
{
    DUIVMEditingItem::editableFailedCommit(editable, error);
    if (newDev != nullptr) {
        newDev->SetIsNew(true);
    } else {
        discard();
    }
}

void DUIVMDeviceProxy::editableDidClose()
{
    NSNotificationCenter::defaultCenter()->postNotificationName(DUIVMDeviceProxyChangedNotification,
                                                                this);
    announce(baseKeys());
}
