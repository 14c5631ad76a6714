#include "vmdeviceMemory.h"

#include <algorithm>

#include "cuiDeviceMgr.h"
#include "cuiLazyString.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "gmorelProperty.h"
#include "vm_assert.h"
#include "vmdeviceRemovableDevice.h"

namespace cui {
namespace vmdevice {

namespace {

// A size worked out in 64 bits, shown in the texts' 32-bit form.
unsigned int Shown(uint64 sizeMB)
{
    return static_cast<unsigned int>(std::min<uint64>(sizeMB, 0xffffffffu));
}

}  // namespace

const LazyString Memory::kNotGrowSizeStep(
    "@&!*@*@(msg.cui.proppage.memory.notGrowSizeStep)The adjusted memory value must be a "
    "multiple of %u MB for this guest operating system while it is running.\n\nThe nearest "
    "allowed values are %u and %u MB.");
const LazyString Memory::kHotAddMin(
    "@&!*@*@(msg.cui.proppage.memory.hotAddMin)The memory value cannot be set to %u MB while "
    "this virtual machine is running.\n\nThe nearest allowed memory values for this guest "
    "operating system are %u MB or the original value of %u MB.");

Memory::Memory(DeviceMgr *deviceMgr) : Device(deviceMgr) {}

Memory::Memory(const Memory &other)
    : sigc::trackable(),
      Device(other),
      mSizeMB(other.mSizeMB),
      mChangeOnRestart(other.mChangeOnRestart),
      mRunningSizeMB(other.mRunningSizeMB),
      mHotAdd(other.mHotAdd),
      mHotAddMaxSizeMB(other.mHotAddMaxSizeMB),
      mHotAddGrowStepMB(other.mHotAddGrowStepMB)
{
}

Memory::~Memory() = default;

void Memory::ResetDefaultName()
{
    SetDefaultName(GetLocalString("@&!*@*@(msg.cui.vmdevice.memory.name)Memory"));
}

void Memory::Load(dudo::Ctx ctx, const utf::string &classPath)
{
    mSizeMB = ctx[classPath + "sizeMb/"];
    mHotAdd = ctx[classPath + "hotAdd/"];
    mChangeOnRestart = ctx[classPath + "changeOnRestart/"];
    if (GetDeviceMgr() != nullptr && GetDeviceMgr()->GetVM() != nullptr) {
        LoadRunning(ctx);
    }
    changed.emit();
}

// Inside the caller's transaction when one is open, else in one of its own that also ends
// when a read fails.
void Memory::LoadRunning(dudo::Ctx ctx)
{
    dudo::ScopedTransaction transaction(ctx, true);
    utf::string path = GetDeviceMgr()->GetVM()->GetDUDOPath() + "rux/runtimeState/dev/";
    ctx->ReadTree(path);
    path = path + "#_memory/";
    if (ctx[path + "class/"] == "memory") {
        path = path + "class/memory/";
        mRunningSizeMB = ctx[path + "sizeMb/"];
        mHotAddMaxSizeMB = ctx[path + "hotadd/maxSizeMb/"];
        mHotAddGrowStepMB = ctx[path + "hotadd/growStepMb/"];
    }
    transaction.Commit();
}

void Memory::Save(dudo::Ctx ctx, const utf::string &classPath)
{
    ctx[classPath + "sizeMb/"] = mSizeMB;
    ctx[classPath + "hotAdd/"] = mHotAdd;
    ctx[classPath + "changeOnRestart/"] = mChangeOnRestart;
}

// The remote manager passes the VM's hardware object, which carries the size.
void Memory::LoadQOR(const RemoteObject &device)
{
    if (device) {
        mSizeMB = static_cast<unsigned int>(gmorel::GetIntProperty(device->gobj(), "memoryMB"));
    }
}

void Memory::SaveQOR(RemoteObjectList &)
{
    NOT_IMPLEMENTED();
}

Device::Type Memory::GetType() const
{
    return TYPE_MEMORY;
}

utf::string Memory::GetSummary()
{
    return Format(GetLocalString("@&!*@*@(msg.cui.Mb.UINT)%u MB").c_str(), mSizeMB);
}

Device *Memory::Clone(Controller *) const
{
    return new Memory(*this);
}

utf::string Memory::GetTypeKey() const
{
    return "memory";
}

void Memory::SetSizeMB(unsigned int sizeMB)
{
    if (sizeMB != mSizeMB) {
        mSizeMB = sizeMB;
        changed.emit();
    }
}

void Memory::SetChangeOnRestart(bool changeOnRestart)
{
    if (changeOnRestart != mChangeOnRestart) {
        mChangeOnRestart = changeOnRestart;
        changed.emit();
    }
}

void Memory::SetHotAdd(bool hotAdd)
{
    if (hotAdd != mHotAdd) {
        mHotAdd = hotAdd;
        changed.emit();
    }
}

utf::string Memory::GetHotAddError(unsigned int newSizeMB) const
{
    if (mChangeOnRestart || !mHotAdd || !IsVMPoweredOn(GetDeviceMgr())) {
        return utf::string();
    }
    uint64 cur = mSizeMB;
    uint64 step = mHotAddGrowStepMB;
    if (newSizeMB < cur) {
        return GetLocalString(
            "@&!*@*@(msg.cui.vmsettings.memory.noHotRemove)Memory cannot be "
            "decreased until the virtual machine is powered off.");
    }
    // A VM that reported no step grows by any amount.
    if (step == 0) {
        return utf::string();
    }
    // cur rounded up to a multiple of step, plus one step.
    uint64 next = step * ((cur + 2 * step - 1) / step);
    if (newSizeMB < next) {
        return Format(kHotAddMin.CStr(), newSizeMB, Shown(next), mSizeMB);
    }
    uint64 rest = newSizeMB % step;
    if (rest != 0) {
        return Format(kNotGrowSizeStep.CStr(), mHotAddGrowStepMB, Shown(newSizeMB - rest),
                      Shown(newSizeMB - rest + step));
    }
    return utf::string();
}

}  // namespace vmdevice
}  // namespace cui
