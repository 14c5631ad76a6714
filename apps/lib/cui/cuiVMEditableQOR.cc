// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiVMEditableQOR.h"

#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMDeviceMgrQOR.h"
#include "cuiVMPower.h"
#include "cuiVMStatus.h"
#include "dudoError.h"
#include "gmorelListener.h"
#include "gmorelProperty.h"
#include "libgmorel.h"
#include "log.h"
#include "vmdeviceDevice.h"
#include "vmdeviceDeviceList.h"

namespace cui {

namespace {

using vmdevice::Device;

GObject *Raw(const Glib::RefPtr<Glib::Object> &object)
{
    return object ? object->gobj() : nullptr;
}

}  // namespace

VMEditableQOR::VMEditableQOR(VM *vm, const Glib::RefPtr<Glib::Object> &remoteVM)
    : VMEditable(vm->GetHost()), mVM(vm), mVMObject(remoteVM)
{
    mDeviceMgr = std::make_unique<VMDeviceMgrQOR>(vm, mVMObject, false);
}

VMEditableQOR::~VMEditableQOR()
{
    mDeviceMgr.reset();
    mPowerStateConnection.disconnect();
}

DeviceMgr *VMEditableQOR::GetDeviceMgr()
{
    return mDeviceMgr.get();
}

utf::string VMEditableQOR::ReadChangeVersion() const
{
    Glib::RefPtr<Glib::Object> config = gmorel::GetObjectProperty(Raw(mVMObject), "config");
    return gmorel::GetStringProperty(Raw(config), "changeVersion");
}

void VMEditableQOR::Load()
{
    VM *vm = DerefOrThrow(mVM);
    VMStatus *status = vm->GetStatus();
    if (status == nullptr) {
        throw NullPointerError();
    }
    mChangeVersion = ReadChangeVersion();
    LoadIdentity(vm, *status);
    SetHasLinkedClones(vm->HasLinkedClones());
    LoadOptions(vm, *status);
    LoadIsolation(*status);
    // The VM's local tree holds the sharing and appliance settings; a remote VM may have none.
    try {
        LoadSharing(vm);
    } catch (const dudo::Error &e) {
        Log("VMEditableQOR: the shared folders of %s stay unread: %s\n",
            status->GetCfgPath().c_str(), e.what());
    }
    LoadDisplayAndTools(vm, *status);
    mDeviceMgr->Reload();
}

void VMEditableQOR::LoadOptions(VM *vm, VMStatus &status)
{
    // The remote status cannot give the automatic start and stop settings: they keep their
    // defaults.
    LoadRunOptions(vm, status);
    SetDisableMemTrim(status.GetMemTrimRate() == 0);
}

void VMEditableQOR::LoadDisplayAndTools(VM *vm, VMStatus &status)
{
    int32 grabbed = mPriorityGrabbed;
    int32 ungrabbed = mPriorityUngrabbed;
    status.GetPriority(&grabbed, &ungrabbed);
    SetPriority(grabbed, ungrabbed);
    SetVNCPort(status.GetVncPort());
    SetVNCEnabled(status.GetVncEnabled());
    SetVNCKey(status.GetVncKey());
    SetToolsUpgradePolicy(status.GetToolsUpgradePolicy());
    SetDeploymentPlatform(status.GetDeploymentPlatform());
    SetVmiEnabled(status.GetVmiPresent());
    SetSeamworkShowTaskbar(status.GetSeamworkShowTaskbar());
    SetSeamworkShowBorders(status.GetSeamworkShowBorders());
    SetSeamworkShowBadges(status.GetSeamworkShowBadges());
    SetSeamworkEnableLaunchMenu(status.GetSeamworkEnableLaunchMenu());
    try {
        LoadApplianceView(vm);
    } catch (const dudo::Error &e) {
        Log("VMEditableQOR: the appliance view of %s stays unread: %s\n",
            status.GetCfgPath().c_str(), e.what());
    }
    SetVirtualBatteryEnabled(status.GetVirtualBattery());
    SetKeyboardFilter(status.GetKeyboardFilter());
}

void VMEditableQOR::WriteAll()
{
    mConfigSpec = NewGObject(tessel_qor_vm_config_spec_get_type());
    mDeviceChanges.clear();
    vmdevice::RemoteObjectList changes;
    for (int kind : {Device::TYPE_FLOPPY, Device::TYPE_IDE_CTLR, Device::TYPE_SCSI_CTLR,
                     Device::TYPE_USB_DEV}) {
        if (vmdevice::DeviceListBase *list = mDeviceMgr->GetDeviceList(kind).Get()) {
            list->SaveQOR(changes);
        }
    }
    GPtrArray *array = g_ptr_array_new_with_free_func(g_object_unref);
    for (const Glib::RefPtr<Glib::Object> &change : changes) {
        if (change) {
            mDeviceChanges.push_back(change);
            g_ptr_array_add(array, g_object_ref(change->gobj()));
        }
    }
    g_object_set(mConfigSpec->gobj(), "deviceChange", array, nullptr);
    g_ptr_array_unref(array);
}

void VMEditableQOR::Save(const AbortSlot &abort, const DoneSlot &done)
{
    WriteAll();
    gmorel::SetStringProperty(mConfigSpec->gobj(), "changeVersion", mChangeVersion);
    auto *listener = new gmorel::Listener();
    listener->ConnectDone(done);
    listener->ConnectAbort(abort);
    tessel_qor_virtual_machine_reconfigure(Raw(mVMObject), mConfigSpec->gobj(), listener->gobj());
}

bool VMEditableQOR::IsOutOfDate()
{
    return ReadChangeVersion() != mChangeVersion;
}

}  // namespace cui
