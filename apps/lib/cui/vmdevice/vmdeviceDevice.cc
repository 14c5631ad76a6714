#include "vmdeviceDevice.h"

#include "cuiDeviceMgr.h"
#include "cuiText.h"

namespace cui {
namespace vmdevice {

const char *const kAutoDetectText = "@&!*@*@(msg.cui.vmdevice.Device.autoDetect)Auto detect";

Device::Device(DeviceMgr *deviceMgr) : mDeviceMgr(deviceMgr)
{
    changed.connect(sigc::mem_fun(*this, &Device::OnChanged));
}

Device::Device(const Device &other)
    : sigc::trackable(),
      mBackingKind(other.mBackingKind),
      mDeviceMgr(other.mDeviceMgr),
      mNodePath(other.mNodePath),
      mIndex(other.mIndex),
      mDirty(other.mDirty),
      mIsNew(other.mIsNew),
      mAutoDetect(other.mAutoDetect),
      mDefaultName(other.mDefaultName),
      mKey(other.mKey),
      mAutoDetectedDevice(other.mAutoDetectedDevice)
{
    changed.connect(sigc::mem_fun(*this, &Device::OnChanged));
}

Device::~Device() = default;

template <typename V>
void Device::Update(V &field, const V &value)
{
    if (field == value) {
        return;
    }
    field = value;
    changed.emit();
}

void Device::UseBackingKind(const utf::string &kind)
{
    Update(mBackingKind, kind);
}

const utf::string &Device::GetName() const
{
    return mName.empty() ? mDefaultName : mName;
}

void Device::SetName(const utf::string &name)
{
    Update(mName, name);
}

void Device::SetDefaultName(const utf::string &name)
{
    Update(mDefaultName, name);
}

void Device::SetNumberedDefaultName(const char *plain, const char *numbered)
{
    if (mIndex == 0) {
        SetDefaultName(Format(GetLocalString(plain).c_str(), 1));
    } else {
        SetDefaultName(Format(GetLocalString(numbered).c_str(), GetNumber()));
    }
}

void Device::SetIndex(int index)
{
    if (index == mIndex) {
        return;
    }
    int previous = mIndex;
    mIndex = index;
    indexChanged.emit(previous);
    changed.emit();
}

void Device::SetKey(const utf::string &key)
{
    Update(mKey, key);
}

void Device::SetNodePath(const utf::string &path)
{
    Update(mNodePath, path);
}

void Device::SetIsNew(bool isNew)
{
    Update(mIsNew, isNew);
}

void Device::SetAutoDetect(bool autoDetect)
{
    Update(mAutoDetect, autoDetect);
}

void Device::SetUnitNumber(int unitNumber)
{
    Update(mUnitNumber, unitNumber);
}

void Device::SetRemoteSummary(const utf::string &summary)
{
    Update(mRemoteSummary, summary);
}

void Device::SetAutoDetectedDevice(const utf::string &device)
{
    Update(mAutoDetectedDevice, device);
}

void Device::OnChanged()
{
    ResetDefaultName();
    mDirty = true;
}

bool Device::IsAtLeast7() const
{
    return mDeviceMgr != nullptr && mDeviceMgr->GetHardwareVersion().IsAtLeast7();
}

}  // namespace vmdevice
}  // namespace cui
