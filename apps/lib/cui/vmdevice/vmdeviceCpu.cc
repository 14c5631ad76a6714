#include "vmdeviceCpu.h"

#include <algorithm>

#include "cuiDeviceMgr.h"
#include "cuiHost.h"
#include "cuiHostInfo.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMPower.h"
#include "gmorelProperty.h"
#include "log.h"
#include "productState.h"
#include "vm_assert.h"

namespace cui {
namespace vmdevice {

namespace {

// 1, 2, 4 ... up to limit; counted in 64 bits so that a limit near the top of int ends.
std::vector<int> PowersOfTwo(int limit)
{
    std::vector<int> powers;
    for (int64 v = 1; v <= limit; v *= 2) {
        powers.push_back(static_cast<int>(v));
    }
    return powers;
}

// The VM's power state; powered off (2) without a VM or a power back-end.
int PowerState(const DeviceMgr *deviceMgr)
{
    VM *vm = deviceMgr != nullptr ? deviceMgr->GetVM() : nullptr;
    VMPower *power = vm != nullptr ? vm->GetPower() : nullptr;
    return power != nullptr ? power->GetState() : VMPower::STATE_OFF;
}

HostInfo *HostInfoOf(const DeviceMgr *deviceMgr)
{
    Host *host = deviceMgr != nullptr ? deviceMgr->GetHost() : nullptr;
    return host != nullptr ? host->GetHostInfo() : nullptr;
}

}  // namespace

CPU::CPU(DeviceMgr *deviceMgr) : Device(deviceMgr)
{
    Follow(deviceMgr);
}

// The loaded values are the configuration's, not the copy's: a clone starts from 1 again.
CPU::CPU(const CPU &other)
    : sigc::trackable(),
      Device(other),
      mCount(other.mCount),
      mMaxCount(other.mMaxCount),
      mCoresPerSocket(other.mCoresPerSocket),
      mHotPlug(other.mHotPlug)
{
    Follow(other.GetDeviceMgr());
}

CPU::~CPU() = default;

// The choices and warnings depend on the guest OS and the hardware version.
void CPU::Follow(DeviceMgr *deviceMgr)
{
    if (deviceMgr == nullptr) {
        return;
    }
    deviceMgr->guestOSChanged.connect(sigc::mem_fun(*this, &CPU::OnLimitsChanged));
    deviceMgr->hardwareVersionChanged.connect(sigc::mem_fun(*this, &CPU::OnLimitsChanged));
}

void CPU::ResetDefaultName()
{
    SetDefaultName(GetLocalString("@&!*@*@(msg.cui.vmdevice.CPU.name)Processors"));
}

void CPU::Load(dudo::Ctx ctx, const utf::string &classPath)
{
    mLoadedCount = ctx[classPath + "num/"];
    SetCount(mLoadedCount);
    SetMaxCount(ctx[classPath + "max/"]);
    mLoadedCoresPerSocket = ctx[classPath + "coresPerSocket/"];
    SetCoresPerSocket(mLoadedCoresPerSocket);
    bool hotAdd = ctx[classPath + "hotAdd/"];
    bool hotRemove = ctx[classPath + "hotRemove/"];
    if (hotRemove && !hotAdd) {
        // Removing needs adding; neither is what the VM can do.
        Log("Processor hot remove without hot add; using neither\n");
    }
    SetHotPlug(!hotAdd ? HotPlugNone : hotRemove ? HotPlugAddRemove : HotPlugAdd);
}

void CPU::Save(dudo::Ctx ctx, const utf::string &classPath)
{
    ctx[classPath + "num/"] = mCount;
    ctx[classPath + "max/"] = mMaxCount;
    ctx[classPath + "coresPerSocket/"] = mCoresPerSocket;
    switch (mHotPlug) {
        case HotPlugNone:
            ctx[classPath + "hotAdd/"] = false;
            ctx[classPath + "hotRemove/"] = false;
            break;
        case HotPlugAdd:
            ctx[classPath + "hotAdd/"] = true;
            ctx[classPath + "hotRemove/"] = false;
            break;
        case HotPlugAddRemove:
            ctx[classPath + "hotAdd/"] = true;
            ctx[classPath + "hotRemove/"] = true;
            break;
        default:
            NOT_REACHED();
    }
}

// The remote manager passes the VM's hardware object, which carries the count.
void CPU::LoadQOR(const RemoteObject &device)
{
    if (device) {
        SetCount(gmorel::GetIntProperty(device->gobj(), "numCPU"));
    }
}

void CPU::SaveQOR(RemoteObjectList &)
{
    NOT_IMPLEMENTED();
}

Device::Type CPU::GetType() const
{
    return TYPE_VCPU;
}

utf::string CPU::GetSummary()
{
    return Format("%d", mCount);
}

Device *CPU::Clone(Controller *) const
{
    return new CPU(*this);
}

utf::string CPU::GetTypeKey() const
{
    return "vcpu";
}

void CPU::SetCount(int count)
{
    if (count != mCount) {
        mCount = count;
        changed.emit();
    }
}

void CPU::SetCount(int count, int coresPerSocket, bool tryDefaultCPS)
{
    if (coresPerSocket <= 0) {
        coresPerSocket = mCoresPerSocket;
    }
    if (tryDefaultCPS) {
        for (const CountChoice &choice : GetSupportedCountsAndCoresPerSocket()) {
            if (choice.first == count && !choice.second.empty()) {
                coresPerSocket = choice.second.front();
            }
        }
    }
    if (count == mCount && coresPerSocket == mCoresPerSocket) {
        return;
    }
    mCount = count;
    mCoresPerSocket = coresPerSocket;
    changed.emit();
}

void CPU::SetMaxCount(int maxCount)
{
    if (maxCount != mMaxCount) {
        mMaxCount = maxCount;
        changed.emit();
    }
}

void CPU::SetCoresPerSocket(int coresPerSocket)
{
    if (coresPerSocket != mCoresPerSocket) {
        mCoresPerSocket = coresPerSocket;
        changed.emit();
    }
}

void CPU::SetHotPlug(int hotPlug)
{
    if (hotPlug != mHotPlug) {
        mHotPlug = hotPlug;
        changed.emit();
    }
}

int CPU::GetDefaultCount(const GuestOSInfo &guest)
{
    return guest.key.compare("zalcore", true) == 0 ? 2 : 1;
}

int CPU::GuestMaxVCPUs() const
{
    return GetDeviceMgr() != nullptr ? GetDeviceMgr()->GetGuestOS().maxVcpuNum : 0;
}

int CPU::GuestMaxSockets() const
{
    int sockets = GetDeviceMgr() != nullptr ? GetDeviceMgr()->GetGuestOS().maxCPUSockets : 0;
    return sockets != 0 ? sockets : GuestMaxVCPUs();
}

bool CPU::SupportsMulticore() const
{
    return GetDeviceMgr() != nullptr && GetDeviceMgr()->GetHardwareVersion().SupportsMulticore();
}

bool CPU::CanHotAdd() const
{
    return mHotPlug == HotPlugAdd || mHotPlug == HotPlugAddRemove;
}

int CPU::LoadedSockets() const
{
    return mLoadedCoresPerSocket > 0 ? mLoadedCount / mLoadedCoresPerSocket : 1;
}

int CPU::GetWarning() const
{
    int n = mCount;
    int k = mCoresPerSocket;
    if (n < 1 || n > kMaxTotalCores) {
        return ErrorInvalidTotalCores;
    }
    if (k < 1 || n % k != 0) {
        return ErrorInvalidCoresPerSocket;
    }
    if (k != 1 && !SupportsMulticore()) {
        return ErrorMulticoreNotSupported;
    }
    HostInfo *host = HostInfoOf(GetDeviceMgr());
    int logical = host != nullptr ? host->GetLogicalCPUCount() : 0;
    if (host != nullptr && logical < n) {
        return WarningMoreVCPUsThanHost;
    }
    if (n > GuestMaxVCPUs()) {
        return WarningMoreVCPUsThanGuestSupports;
    }
    if (GuestMaxSockets() < n / k) {
        return WarningMoreSocketsThanGuestSupports;
    }
    if (host != nullptr) {
        int physical = host->GetPhysCPUCount();
        int hostCoresPerSocket = physical <= 0 || physical > logical ? 1 : logical / physical;
        if (hostCoresPerSocket < k) {
            return WarningMoreCoresPerSocketThanHost;
        }
    }
    return WarningNone;
}

utf::string CPU::GetWarningText(int warning)
{
    switch (warning) {
        case WarningNone:
            return utf::string();
        case ErrorInvalidTotalCores:
            return Format(
                GetLocalString("@&!*@*@(msg.cui.device.cpu.error.invalidTotalCores.format)"
                               "Powering on the virtual machine will fail because the total "
                               "number of processor cores exceeds the maximum supported value "
                               "of %d.")
                    .c_str(),
                kMaxTotalCores);
        case ErrorInvalidCoresPerSocket:
            return GetLocalString(
                "@&!*@*@(msg.cui.device.cpu.error.invalidCoresPerSocket)"
                "Powering on the virtual machine will fail because the number "
                "of cores per socket is invalid.");
        case ErrorMulticoreNotSupported:
            if (ProductState_GetProduct() == PRODUCT_DROVER) {
                return GetLocalString(
                    "@&!*@*@(msg.cui.device.cpu.error.multicoreNotSupported.drover)"
                    "Upgrade the virtual hardware to use a multi-core CPU configuration.");
            }
            return GetLocalString(
                "@&!*@*@(msg.cui.device.cpu.error.multicoreNotSupported.trq)"
                "Upgrade the virtual hardware to use a multi-core CPU "
                "configuration. To upgrade, select VM > Upgrade or Change "
                "Version.");
        case WarningMoreVCPUsThanHost:
            return GetLocalString(
                "@&!*@*@(msg.cui.device.cpu.warning.moreVCPUsThanHost)"
                "Powering on the virtual machine will fail because it is "
                "configured to use more virtual processor cores than the host "
                "supports.");
        case WarningMoreVCPUsThanGuestSupports:
            return GetLocalString(
                "@&!*@*@(msg.cui.device.cpu.warning.moreVCPUsThanGuestSupports)"
                "The virtual machine might not run properly because it is configured to use "
                "more virtual processor cores than the guest supports.");
        case WarningMoreSocketsThanGuestSupports:
            return GetLocalString(
                "@&!*@*@(msg.cui.device.cpu.warning.moreSocketsThanGuestSupports)"
                "The virtual machine might not run properly because it is configured to use "
                "more virtual processor sockets than the guest supports.");
        case WarningMoreCoresPerSocketThanHost:
            return GetLocalString(
                "@&!*@*@(msg.cui.device.cpu.warning.moreCoresPerSocketThanHost)"
                "The virtual machine might not run properly because it is configured to use "
                "more virtual processor cores per socket than the host supports.");
        default:
            NOT_REACHED();
    }
}

std::vector<CPU::CountChoice> CPU::GetSupportedCountsAndCoresPerSocket() const
{
    std::vector<CountChoice> choices;
    int sockets = GuestMaxSockets();
    bool multicore = SupportsMulticore();
    for (int n : PowersOfTwo(GuestMaxVCPUs())) {
        std::vector<int> allowed;
        for (int d : PowersOfTwo(n)) {
            if ((d == 1 || multicore) && n % d == 0 && n / d <= sockets) {
                allowed.push_back(d);
            }
        }
        if (!allowed.empty()) {
            choices.emplace_back(n, allowed);
        }
    }
    return choices;
}

std::vector<int> CPU::GetSupportedCounts(bool useGuestLimits) const
{
    int power = PowerState(GetDeviceMgr());
    bool growing = power == VMPower::STATE_ON && CanHotAdd() && mLoadedCoresPerSocket == 1;
    std::vector<int> counts;
    for (int v : PowersOfTwo(useGuestLimits ? GuestMaxVCPUs() : kMaxTotalCores)) {
        if (power == VMPower::STATE_OFF || v == mLoadedCount || (growing && v >= mLoadedCount)) {
            counts.push_back(v);
        }
    }
    return counts;
}

std::vector<int> CPU::GetSupportedSocketCounts(bool useGuestLimits) const
{
    int power = PowerState(GetDeviceMgr());
    bool growing = power == VMPower::STATE_ON && CanHotAdd() && mLoadedCoresPerSocket == 1;
    int limit = useGuestLimits ? GuestMaxSockets() : kMaxTotalCores;
    if (GetDeviceMgr() != nullptr) {
        limit = std::min(limit, GetDeviceMgr()->GetHardwareVersion().GetMaxVCPUs());
    }
    int loaded = LoadedSockets();
    std::vector<int> sockets;
    for (int v : PowersOfTwo(limit)) {
        if (power == VMPower::STATE_OFF || v == loaded || (growing && v >= loaded)) {
            sockets.push_back(v);
        }
    }
    return sockets;
}

std::vector<int> CPU::GetSupportedCoresPerSocket(bool useGuestLimits) const
{
    bool open = PowerState(GetDeviceMgr()) == VMPower::STATE_OFF && SupportsMulticore();
    std::vector<int> cores;
    for (int v : PowersOfTwo(useGuestLimits ? GuestMaxVCPUs() : kMaxTotalCores)) {
        if (v == mLoadedCoresPerSocket || open) {
            cores.push_back(v);
        }
    }
    if (cores.empty()) {
        cores.push_back(1);
    }
    return cores;
}

}  // namespace vmdevice
}  // namespace cui
