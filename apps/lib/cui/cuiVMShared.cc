#include "cuiVMShared.h"

#include <limits.h>
#include <string.h>

#include <algorithm>

#include "castrelHost.h"
#include "castrelProperties.h"
#include "cuiGlobal.h"
#include "cuiGuard.h"
#include "cuiKoruServer.h"
#include "cuiMks.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMGuest.h"
#include "cuiVMKoru.h"
#include "cuiVMPower.h"
#include "cuiVMStatus.h"
#include "dudoError.h"
#include "dudoLayoutMgr.h"
#include "log.h"
#include "usbString.h"

namespace cui {

namespace {

const char kPolicy[] = "mvmt/policy/";
const int kVMTeamPathProperty = 105;

dudoLayout::rpc::Cmd NewPolicyCmd(VM *vm, const char *op, bool withHostState)
{
    const utf::string p = vm->GetDUDOPath();
    const utf::string s = p + kPolicy;
    dudoLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(p + "cmd/##/", op);
    cmd->CopyTree(s + "policyState/val/", "policyState/val/");
    if (withHostState) {
        cmd->CopyTree(s + "hostPolicyState/", "hostPolicyState/");
        dudo::Ctx ctx = NewCtx();
        ctx->SetCurrentPath(s);
        cmd.In("serverPolicyState/sessionLifetime/") = ctx["serverPolicyState/sessionLifetime/"];
    }
    SetCmdSessionArgs(cmd, vm);
    return cmd;
}

struct TierUnit {
    int seconds;
    const char *name;
};

const TierUnit kTierUnits[] = {
    {1, "@&!*@*@(msg.cui.snapwarden.text.multiple_second)seconds"},
    {60, "@&!*@*@(msg.cui.snapwarden.text.multiple_minute)minutes"},
    {3600, "@&!*@*@(msg.cui.snapwarden.text.multiple_hour)hours"},
    {86400, "@&!*@*@(msg.cui.snapwarden.text.multiple_day)days"},
    {604800, "@&!*@*@(msg.cui.snapwarden.text.multiple_week)weeks"},
    {2419200, "@&!*@*@(msg.cui.snapwarden.text.multiple_month)months"},
};

const TierUnit kTierTexts[] = {
    {1, "@&!*@*@(msg.cui.snapwarden.text.second)Snapshots taken every second: %d"},
    {60, "@&!*@*@(msg.cui.snapwarden.text.minute)Snapshots taken every minute: %d"},
    {1800, "@&!*@*@(msg.cui.snapwarden.text.half-hourly)Snapshots taken every half hour: %d"},
    {3600, "@&!*@*@(msg.cui.snapwarden.text.hourly)Snapshots taken every hour: %d"},
    {86400, "@&!*@*@(msg.cui.snapwarden.text.daily)Snapshots taken every day: %d"},
    {604800, "@&!*@*@(msg.cui.snapwarden.text.weekly)Snapshots taken every week: %d"},
    {2419200, "@&!*@*@(msg.cui.snapwarden.text.monthly)Snapshots taken every month: %d"},
};

// The largest unit the interval reaches; seconds below a minute.
const TierUnit &UnitOf(int interval)
{
    const TierUnit *unit = &kTierUnits[0];
    for (const TierUnit &u : kTierUnits) {
        if (interval >= u.seconds) {
            unit = &u;
        }
    }
    return *unit;
}

}  // namespace

dudoLayout::rpc::Cmd NewSavePolicySetCmd(VM *vm)
{
    return NewPolicyCmd(vm, "savePolicySet", true);
}

dudoLayout::rpc::Cmd NewSavePkgSettingsCmd(VM *vm)
{
    return NewPolicyCmd(vm, "savePkgSettings", false);
}

void SetCmdSessionArgs(const dudoLayout::rpc::Cmd &cmd, VM *vm)
{
    VMStatus *status = vm->GetStatus();
    if (status != nullptr) {
        cmd.In("mvmtid/") = status->GetManagedVMId();
    }
    VMKoru *koru = vm->GetKoru();
    KORUServer *server = koru != nullptr && koru->GetUseServer() ? koru->GetServer() : nullptr;
    if (server != nullptr) {
        cmd.In("koruSession/") = server->GetSessionString();
    }
}

void GetVMTeamPath(VM *vm, const AbortSlot &abort,
                   const sigc::slot<void, const utf::string &> &done)
{
    char *path = nullptr;
    Guard freePath([&path] { Quib_FreeBuffer(path); });
    castrel::Handle handle = vm->GetHandle();
    QuibError err = Quib_GetProperties(handle.Get(), kVMTeamPathProperty, &path, 0);
    if (err != QUIB_OK) {
        CallAbort(abort, err == QUIB_E_CANCELLED, castrel::Error(err));
        return;
    }
    done(path != nullptr ? path : "");
}

utf::string GetRollingTierText(const RollingSnapshotTier &tier)
{
    for (const TierUnit &t : kTierTexts) {
        if (tier.interval == t.seconds) {
            return Format(GetLocalString(t.name).c_str(), tier.maximum);
        }
    }
    const TierUnit &unit = UnitOf(tier.interval);
    utf::string name = GetLocalString(unit.name);
    if (tier.interval % unit.seconds == 0) {
        return Format(GetLocalString(
                          "@&!*@*@(msg.cui.snapwarden.text.integer)Snapshots taken every %d %s: %d")
                          .c_str(),
                      tier.interval / unit.seconds, name.c_str(), tier.maximum);
    }
    float amount = float(tier.interval) / float(unit.seconds);
    return Format(
        GetLocalString("@&!*@*@(msg.cui.snapwarden.text.fraction)Snapshots taken every %.1f %s: %d")
            .c_str(),
        double(amount), name.c_str(), tier.maximum);
}

bool UsbDescriptionHasInfo(const utf::string &description)
{
    std::vector<char> buffer(description.c_str(), description.c_str() + description.bytes() + 1);
    UsbDeviceInfo info;
    memset(&info, 0, sizeof info);
    UsbStringParseBuffer(buffer.data(), &info);
    return (info.flags & (USB_DEVICE_TYPE_VIRTUAL << USB_FLAG_TYPE_SHIFT)) != 0;
}

Rect GetBoundingRect(const std::vector<Rect> &rects)
{
    Rect box = {0, 0, 0, 0};
    for (const Rect &r : rects) {
        Rect_Union(&box, &r);
    }
    return box;
}

// ---- display topologies ----

namespace {

// high - low, 0 when high is not above low; a span beyond an int counts as INT_MAX.
uint32 Extent(int low, int high)
{
    int64 span = std::max<int64>((int64)high - low, 0);
    return (uint32)std::min<int64>(span, INT_MAX);
}

}  // namespace

uint32 GetRectWidth(const Rect &r)
{
    return Extent(r.left, r.right);
}

uint32 GetRectHeight(const Rect &r)
{
    return Extent(r.top, r.bottom);
}

bool IsToolsUpgradeNeededForTopology(VM *vm, const std::vector<Rect> &topology)
{
    if (!vm->GetGuestOS().multimonSupported || topology.size() < 2) {
        return false;
    }
    bool canOffset = false;
    if (VMGuest *guest = vm->GetGuest()) {
        try {
            canOffset = guest->GetCanSetDisplayGlobalOffset();
        } catch (const dudo::Error &) {
            canOffset = false;  // an unreadable capability is no capability
        }
    }
    if (canOffset) {
        return false;
    }
    for (const Rect &r : topology) {
        if (r.left < 0 || r.top < 0) {
            return true;
        }
    }
    return false;
}

bool IsPowerOffNeededForTopology(VM *vm, const std::vector<Rect> &topology)
{
    static const char OP[] = "IsPowerOffNeededForTopology";
    VMPower *power = vm->GetPower();
    if (power == nullptr || power->GetState() != VMPower::STATE_ON) {
        Log("%s: VM is not powered on, returning false\n", OP);
        return false;
    }
    if (!vm->GetGuestOS().multimonSupported) {
        Log("%s: Guest does not support multimon, returning false\n", OP);
        return false;
    }
    if (topology.empty()) {
        Log("%s: Zero-length topology passed in, returning false\n", OP);
        return false;
    }
    uint32 maxWidth = 0, maxHeight = 0, maxDisplays = 0;
    if (MKS *mks = vm->GetMKS()) {
        mks->GetGuestTopologyLimits(&maxWidth, &maxHeight, &maxDisplays);
    }
    Log("%s: Guest topology limit: (%u x %u), %u display(s).\n", OP, maxWidth, maxHeight,
        maxDisplays);
    if (topology.size() > maxDisplays) {
        Log("%s: Guest can handle %u display(s), but topology requests %zd display(s).  Guest "
            "can't set topology.\n",
            OP, maxDisplays, (ssize_t)topology.size());
        return true;
    }
    Rect box = GetBoundingRect(topology);
    uint32 width = Extent(box.left, box.right);
    uint32 height = Extent(box.top, box.bottom);
    if (width > maxWidth || height > maxHeight) {
        Log("%s: Guest maximum size is (%u x %u), but topology bounding box is (%u x %u).  Guest "
            "can't set topology.\n",
            OP, maxWidth, maxHeight, width, height);
        return true;
    }
    return false;
}

}  // namespace cui
