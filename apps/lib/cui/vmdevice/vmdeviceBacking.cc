/*
 * Implements the interchangeable backings a virtual device can stand on. Each class sets and tests
 * one backing kind word held by the shared virtual Device base, so at most one backing is in use
 * at a time. Load reads the configuration tree and LoadQOR the remote object; most claim the
 * device by setting the word once the data matches their own kind, and then fill in their fields.
 * Save writes nothing unless the word names its backing, which lets a device call its backings one
 * after another on the same path.
 */
#include "vmdeviceBacking.h"

#include "cuiDeviceMgr.h"
#include "cuiFilePath.h"
#include "cuiHost.h"
#include "cuiHostMgr.h"
#include "cuiHostInfo.h"
#include "cuiRemoteDeviceMgr.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "dudoError.h"
#include "gmorelProperty.h"
#include "libgmorel.h"
#include "log.h"

namespace cui {
namespace vmdevice {

namespace {

// These words are the values of the backing kind. kPipe and kThinPrint are also written to the
// hostif/ node, so changing them changes the stored format. Client and physical backings are both
// stored as "device", and file backings as mHostIfKind.
const char kFile[] = "file";
const char kClient[] = "client";
const char kPhysical[] = "physical";
const char kPipe[] = "pipe";
const char kThinPrint[] = "thinprint";

// Stores value and emits the device's changed when it differs.
template <typename V>
void StoreAndNotify(Device &device, V &field, const V &value)
{
    if (field == value) {
        return;
    }
    // The value is stored before the signal, so a slot that reads the device back sees the new
    // one.
    field = value;
    device.changed.emit();
}

// The remote device's "backing" when it is of type; null otherwise. A device without a
// backing object is logged, once per backing class that asks.
RemoteObject BackingOf(const RemoteObject &device, GType type, const char *backing)
{
    RemoteObject object = gmorel::GetObjectProperty(device ? device->gobj() : nullptr, "backing");
    if (!object) {
        Log("A remote device has no backing; its %s backing stays unused\n", backing);
        return RemoteObject();
    }
    // A backing of another class is an ordinary case, because a device asks its backings in turn.
    // It gives null without a log line.
    return gmorel::IsA(object->gobj(), type) ? object : RemoteObject();
}

utf::string ReadString(dudo::Ctx ctx, const utf::string &path)
{
    return utf::string(ctx[path]);
}

}  // namespace

RemoteObject GetRemoteBacking(const RemoteObject &device, const utf::string &kind)
{
    RemoteObject backing = gmorel::GetObjectProperty(device ? device->gobj() : nullptr, "backing");
    if (!backing) {
        Log("A remote %s has no backing; none is in use\n", kind.c_str());
    }
    return backing;
}

// The most derived class constructs a virtual base, so the null given to Device here has no effect
// in a concrete device. That device must pass its manager to Device in its own initialiser list.
// The same holds for the other backings below.
FileBackend::FileBackend(bool image) : Device(nullptr), mHostIfKind(image ? "image" : "file") {}

// The trackable base starts fresh, so the copy takes over no signal bookkeeping from the source. A
// concrete device's copy constructor must itself name Device(other), since the initialiser here is
// skipped for a virtual base.
FileBackend::FileBackend(const FileBackend &other)
    : sigc::trackable(), Device(other), mFileName(other.mFileName), mHostIfKind(other.mHostIfKind)
{
}

FileBackend::~FileBackend() = default;

bool FileBackend::UsesFileBackend() const
{
    return GetBackingKind() == kFile;
}

void FileBackend::UseFileBackend()
{
    UseBackingKind(kFile);
}

void FileBackend::SetFileName(const utf::string &fileName)
{
    StoreAndNotify(*this, mFileName, fileName);
}

// For a file name of /isos/a.iso and a format ending in "(%s)", the text ends in "(a.iso)". The
// format must hold exactly one %s.
utf::string FileBackend::CurrentImageText(const char *format) const
{
    if (mFileName.empty()) {
        return utf::string();
    }
    utf::string name = GetLocalHost()->GetFilePath()->GetLastComponent(mFileName);
    return Format(GetLocalString(format).c_str(), name.c_str());
}

// With mHostIfKind "image" and path "p/", the node p/hostif/ must hold "image", and the name then
// comes from p/hostif/image/filePath/. Any other word leaves the device as it was, for another
// backing to claim.
void FileBackend::Load(dudo::Ctx ctx, const utf::string &path)
{
    if (ReadString(ctx, path + "hostif/") != mHostIfKind) {
        return;
    }
    // The kind is set first, so slots that run on the name change already find the file backing in
    // use.
    UseFileBackend();
    SetFileName(ReadString(ctx, path + "hostif/" + mHostIfKind + "/filePath/"));
}

void FileBackend::Save(dudo::Ctx ctx, const utf::string &path)
{
    if (!UsesFileBackend()) {
        return;
    }
    ctx[path + "hostif/"] = mHostIfKind;
    ctx[path + "hostif/" + mHostIfKind + "/filePath/"] = mFileName;
}

void FileBackend::LoadQOR(const RemoteObject &device)
{
    RemoteObject backing =
        BackingOf(device, tessel_qor_vm_device_virtual_device_file_backing_info_get_type(), kFile);
    if (backing) {
        UseFileBackend();
        SetFileName(gmorel::GetStringProperty(backing->gobj(), "fileName"));
    }
}

ClientBackend::ClientBackend() : Device(nullptr) {}

ClientBackend::ClientBackend(const ClientBackend &other)
    : sigc::trackable(),
      Device(other),
      mConnectedHere(other.mConnectedHere),
      mClientPath(other.mClientPath),
      mClientIsFile(other.mClientIsFile)
{
}

ClientBackend::~ClientBackend() = default;

bool ClientBackend::UsesClientBackend() const
{
    return GetBackingKind() == kClient;
}

void ClientBackend::UseClientBackend()
{
    UseBackingKind(kClient);
}

// Without a match for the key, the path and file flag keep their former values. Callers must
// therefore check IsConnectedHere before using them, as DriveSummary does.
void ClientBackend::UpdateClientState(const RemoteDeviceMgr &remoteDeviceMgr)
{
    mConnectedHere = remoteDeviceMgr.HasDevice(GetKey());
    if (mConnectedHere) {
        RemoteDeviceMgr::DeviceInfo info = remoteDeviceMgr.GetDeviceInfo(GetKey());
        mClientPath = info.clientPath;
        mClientIsFile = info.isFile;
    }
}

void ClientBackend::UpdateClientStateFromMgr()
{
    DeviceMgr *mgr = GetDeviceMgr();
    RemoteDeviceMgr *remote = mgr != nullptr ? mgr->GetRemoteDeviceMgr() : nullptr;
    if (remote != nullptr) {
        UpdateClientState(*remote);
    } else {
        mConnectedHere = false;
    }
}

// The stored word "device" covers both client and physical backings, and the clientDevice flag
// tells them apart. The flag may be undeclared, so that is tested before it is read; an undeclared
// or false flag leaves the node to PhysicalBackend.
void ClientBackend::Load(dudo::Ctx ctx, const utf::string &path)
{
    utf::string clientDevice = path + "hostif/device/clientDevice/";
    if (ReadString(ctx, path + "hostif/") != "device" ||
        !ctx->IsDeclared(ctx->GetAbsPath(clientDevice)) || !bool(ctx[clientDevice])) {
        return;
    }
    UseClientBackend();
    UpdateClientStateFromMgr();
}

// The connection state and client path are not stored. They depend on the remote-device manager
// and are looked up again after each load.
void ClientBackend::Save(dudo::Ctx ctx, const utf::string &path)
{
    if (!UsesClientBackend()) {
        return;
    }
    ctx[path + "hostif/"] = "device";
    ctx[path + "hostif/device/clientDevice/"] = true;
}

void ClientBackend::LoadQOR(const RemoteObject &device)
{
    RemoteObject backing = BackingOf(
        device, tessel_qor_vm_device_virtual_device_remote_device_backing_info_get_type(), kClient);
    if (backing) {
        UseClientBackend();
        UpdateClientStateFromMgr();
    }
}

PhysicalBackend::PhysicalBackend() : Device(nullptr) {}

PhysicalBackend::PhysicalBackend(const PhysicalBackend &other)
    : sigc::trackable(), Device(other), mDeviceName(other.mDeviceName)
{
}

PhysicalBackend::~PhysicalBackend() = default;

bool PhysicalBackend::UsesPhysicalBackend() const
{
    return GetBackingKind() == kPhysical;
}

void PhysicalBackend::UsePhysicalBackend()
{
    UseBackingKind(kPhysical);
}

void PhysicalBackend::SetDeviceName(const utf::string &deviceName)
{
    StoreAndNotify(*this, mDeviceName, deviceName);
}

// Hardware version 6 passes the test and turns auto-detect on if the device supports it, leaving
// the stored name alone. Version 5, or a missing manager, turns it off and takes a name from the
// host's list. The backing kind is not chosen here.
void PhysicalBackend::SetDefaultHostDevice()
{
    DeviceMgr *mgr = GetDeviceMgr();
    if (mgr != nullptr && mgr->GetHardwareVersion().GetVersion() > 5 && SupportsAutoDetect()) {
        SetAutoDetect(true);
        return;
    }
    SetAutoDetect(false);
    Host *host = mgr != nullptr ? mgr->GetHost() : nullptr;
    HostInfo::DeviceList devices;
    if (host != nullptr) {
        devices = host->GetHostInfo()->GetHostDevices(GetType());
    }
    // Without a host the list stays empty, and the name is then cleared instead of keeping an old
    // device.
    SetDeviceName(devices.empty() ? utf::string() : devices.front().second);
}

// For a device with key 3000 the node read is rux/autodetect/#_3000/hostdev below the VM's own
// path, not below the path given to Load.
utf::string PhysicalBackend::ReadAutoDetectedDevice(dudo::Ctx ctx) const
{
    DeviceMgr *mgr = GetDeviceMgr();
    VM *vm = mgr != nullptr ? mgr->GetVM() : nullptr;
    if (vm == nullptr) {
        return utf::string();
    }
    try {
        // A dudo error here counts as nothing detected, so it cannot abort the load of the rest of
        // the device.
        return ReadString(ctx, vm->GetDUDOPath() + "rux/autodetect/#_" + GetKey() + "/hostdev");
    } catch (const dudo::Error &) {
        return utf::string();
    }
}

// The condition is the exact complement of the one in ClientBackend::Load for a "device" node, so
// exactly one of the two claims it. Keep both in step when changing either.
void PhysicalBackend::Load(dudo::Ctx ctx, const utf::string &path)
{
    utf::string clientDevice = path + "hostif/device/clientDevice/";
    if (ReadString(ctx, path + "hostif/") != "device" ||
        (ctx->IsDeclared(ctx->GetAbsPath(clientDevice)) && bool(ctx[clientDevice]))) {
        return;
    }
    UsePhysicalBackend();
    // The name is loaded even when auto-detect is on, so it is still there if auto-detect is later
    // turned off.
    SetDeviceName(ReadString(ctx, path + "hostif/device/hostdev/"));
    SetAutoDetect(bool(ctx[path + "hostif/device/autodetect/"]));
    SetAutoDetectedDevice(ReadAutoDetectedDevice(ctx));
}

void PhysicalBackend::Save(dudo::Ctx ctx, const utf::string &path)
{
    if (!UsesPhysicalBackend()) {
        return;
    }
    ctx[path + "hostif/"] = "device";
    ctx[path + "hostif/device/hostdev/"] = mDeviceName;
    ctx[path + "hostif/device/autodetect/"] = GetAutoDetect();
}

void PhysicalBackend::LoadQOR(const RemoteObject &device)
{
    RemoteObject backing = BackingOf(
        device, tessel_qor_vm_device_virtual_device_device_backing_info_get_type(), kPhysical);
    if (!backing) {
        return;
    }
    UsePhysicalBackend();
    SetDeviceName(gmorel::GetStringProperty(backing->gobj(), "deviceName"));
    // The property is optional; a backing that does not give it counts as having auto-detect off.
    SetAutoDetect(
        gmorel::GetOptionalBoolProperty(backing->gobj(), "useAutoDetect").value_or(false));
}

PipeBackend::PipeBackend() : Device(nullptr) {}

PipeBackend::PipeBackend(const PipeBackend &other)
    : sigc::trackable(),
      Device(other),
      mPipeName(other.mPipeName),
      mEndPoint(other.mEndPoint),
      mNoRxLoss(other.mNoRxLoss)
{
}

PipeBackend::~PipeBackend() = default;

bool PipeBackend::UsesPipeBackend() const
{
    return GetBackingKind() == kPipe;
}

void PipeBackend::UsePipeBackend()
{
    UseBackingKind(kPipe);
}

void PipeBackend::SetPipeName(const utf::string &pipeName)
{
    StoreAndNotify(*this, mPipeName, pipeName);
}

void PipeBackend::SetEndPoint(int endPoint)
{
    StoreAndNotify(*this, mEndPoint, endPoint);
}

void PipeBackend::SetNoRxLoss(int noRxLoss)
{
    StoreAndNotify(*this, mNoRxLoss, noRxLoss);
}

// The end point and loss flag become 1 or 0 here. An end point word other than "client", including
// an empty one, gives 0, the server.
void PipeBackend::Load(dudo::Ctx ctx, const utf::string &path)
{
    if (ReadString(ctx, path + "hostif/") != kPipe) {
        return;
    }
    UsePipeBackend();
    SetPipeName(ReadString(ctx, path + "hostif/pipe/filePath/"));
    SetEndPoint(ReadString(ctx, path + "hostif/pipe/endPoint/") == "client" ? 1 : 0);
    SetNoRxLoss(bool(ctx[path + "hostif/pipe/tryNoRxLoss/"]) ? 1 : 0);
}

// Values other than 1 are not kept apart: an end point of 2 is written as "server" and loads back
// as 0, and a loss setting of 2 is written as false.
void PipeBackend::Save(dudo::Ctx ctx, const utf::string &path)
{
    if (!UsesPipeBackend()) {
        return;
    }
    ctx[path + "hostif/"] = kPipe;
    ctx[path + "hostif/pipe/filePath/"] = mPipeName;
    ctx[path + "hostif/pipe/endPoint/"] = mEndPoint == 1 ? "client" : "server";
    ctx[path + "hostif/pipe/tryNoRxLoss/"] = mNoRxLoss == 1;
}

void PipeBackend::LoadQOR(const RemoteObject &device)
{
    RemoteObject backing =
        BackingOf(device, tessel_qor_vm_device_virtual_device_pipe_backing_info_get_type(), kPipe);
    if (!backing) {
        return;
    }
    UsePipeBackend();
    SetPipeName(gmorel::GetStringProperty(backing->gobj(), "pipeName"));
    // The end point and loss properties are read just from the serial port's pipe class. For
    // another pipe backing both fields keep their present values.
    if (gmorel::IsA(backing->gobj(),
                    tessel_qor_vm_device_virtual_serial_port_pipe_backing_info_get_type())) {
        SetEndPoint(gmorel::GetStringProperty(backing->gobj(), "endPoint") == "client" ? 1 : 0);
        SetNoRxLoss(gmorel::GetBoolProperty(backing->gobj(), "noRxLoss") ? 1 : 0);
    }
}

ThinPrintBackend::ThinPrintBackend() : Device(nullptr) {}

ThinPrintBackend::ThinPrintBackend(const ThinPrintBackend &other) : sigc::trackable(), Device(other)
{
}

ThinPrintBackend::~ThinPrintBackend() = default;

bool ThinPrintBackend::UsesThinPrintBackend() const
{
    return GetBackingKind() == kThinPrint;
}

void ThinPrintBackend::UseThinPrintBackend()
{
    UseBackingKind(kThinPrint);
}

void ThinPrintBackend::Load(dudo::Ctx ctx, const utf::string &path)
{
    if (ReadString(ctx, path + "hostif/") == kThinPrint) {
        UseThinPrintBackend();
    }
}

// The word in hostif/ is the whole stored state of this backing; there are no further fields to
// write.
void ThinPrintBackend::Save(dudo::Ctx ctx, const utf::string &path)
{
    if (UsesThinPrintBackend()) {
        ctx[path + "hostif/"] = kThinPrint;
    }
}

void ThinPrintBackend::LoadQOR(const RemoteObject &) {}

}  // namespace vmdevice
}  // namespace cui
