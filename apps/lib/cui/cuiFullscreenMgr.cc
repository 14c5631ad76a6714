/*
 * Chooses which host monitors a fullscreen VM covers and makes the guest's display match.
 * StartFullscreen() and SetMonitors() rebuild the list of usable monitor sets; UpdateVM() then
 * checks whether the VM can span, picks a set, and sends the guest a topology, fits it to the
 * primary monitor or scales its picture. LeaveFullscreen() goes back to guest sizes recorded
 * earlier from the console. The chosen set is one index shared by the VMs, while what was applied,
 * scaled or recorded is kept per VM pointer and erased when that VM is destroyed.
 */
#include "cuiFullscreenMgr.h"

#include <algorithm>
#include <cmath>

#include "cuiDeviceMgr.h"
#include "cuiGlobal.h"
#include "cuiGuestOSTable.h"
#include "cuiHardwareVersion.h"
#include "cuiHost.h"
#include "cuiHostInfo.h"
#include "cuiMks.h"
#include "cuiPrefs.h"
#include "cuiTeam.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMDeviceMgr.h"
#include "cuiVMGuest.h"
#include "cuiVMMgr.h"
#include "cuiVMStatus.h"
#include "vm_assert.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceSvga.h"

namespace cui {

namespace {

utf::string Reason(const char *message)
{
    return GetLocalString(message);
}

const char kSingleHead[] =
    "@&!*@*@(msg.cui.fullscreenMgr.noMultiMon.singleHead)Your host computer must have more than "
    "one monitor.";
const char kInSeamwork[] =
    "@&!*@*@(msg.cui.fullscreenMgr.noMultiMon.inSeamwork)This virtual machine is in Seamwork "
    "mode. You must exit Seamwork mode before you can use multiple monitors.";
const char kFsPref[] =
    "@&!*@*@(msg.cui.fullscreenMgr.noMultiMon.fsPref)Full screen display mode must be "
    "\"Autofit guest.\"";
// Takes the product name first and the guest system's name second; CanUseMultipleMonitors() passes
// them in that order.
const char kWrongOS[] =
    "@&!*@*@(msg.cui.fullscreenMgr.noMultiMon.wrongOS)%s does not support the multiple monitors "
    "feature in %s guests.";
const char kBadVersion[] =
    "@&!*@*@(msg.cui.fullscreenMgr.noMultiMon.badVersion)The virtual machine hardware version "
    "must be Trestle 6 or higher.";
const char kMustBoot[] =
    "@&!*@*@(msg.cui.fullscreenMgr.noMultiMon.mustBoot)The virtual machine must have finished "
    "booting.";
const char kBadTools[] =
    "@&!*@*@(msg.cui.fullscreenMgr.noMultiMon.badTools)The virtual machine must have up-to-date "
    "Ombrix Tools installed and running.";
const char kBadSVGA[] =
    "@&!*@*@(msg.cui.fullscreenMgr.noMultiMon.badSVGA)The virtual machine's Display setting must "
    "be \"Use host settings\" or specify more than one monitor with sufficiently high maximum "
    "resolution.";
// Replaces the specific reason when the user is restricted and could not change the VM's settings
// anyway.
const char kAdminIssue[] =
    "@&!*@*@(msg.cui.fullscreenMgr.noMultiMon.adminIssue)The administrator or creator of this "
    "virtual machine must make changes to its configuration.";
const char kNoToolbarOnTop[] =
    "@&!*@*@(msg.cui.fullscreenMgr.noMultiMon.noToolbarOnTop)The monitor containing the full "
    "screen toolbar cannot be below other guest monitors.";
const char kBadHostTopology[] =
    "@&!*@*@(msg.cui.fullscreenMgr.noMultiMon.badHostTopology)The current arrangement of "
    "monitors is not supported.";

// Fewer monitors first, then by the sorted indices.
bool TopologyLess(const FullscreenMgr::Topology &a, const FullscreenMgr::Topology &b)
{
    if (a.size() != b.size()) {
        return a.size() < b.size();
    }
    FullscreenMgr::Topology sa = a;
    FullscreenMgr::Topology sb = b;
    std::sort(sa.begin(), sa.end());
    std::sort(sb.begin(), sb.end());
    return sa < sb;
}

}  // namespace

// Starts with the single set {0}, since mTopologies is indexed without a check and must never be
// empty. The monitors given here are not combined into sets until SetMonitors() or
// StartFullscreen() runs.
FullscreenMgr::FullscreenMgr(const std::vector<Rect> &monitors, bool toolbarOnTop)
    : mMonitors(monitors), mToolbarOnTop(toolbarOnTop), mTopologies{{0}}
{
    if (VMMgr *vms = GetVMMgr()) {
        vms->vmOpened.connect(sigc::mem_fun(*this, &FullscreenMgr::OnVMOpened));
    }
    if (Prefs *prefs = GetPrefs()) {
        prefs->autoFitGuestToWindowChanged.connect(
            sigc::mem_fun(*this, &FullscreenMgr::RecordAllGuestSizes));
    }
}

FullscreenMgr::~FullscreenMgr()
{
    // These connections carry this object's address, and the VMs and consoles they belong to may
    // live on, so they are cut here.
    for (auto &[vm, c] : mTracked) {
        c.disconnect();
    }
    for (auto &[vm, c] : mWatches) {
        c.disconnect();
    }
}

// An index past the list yields an empty rectangle. That happens when the primary monitor is gone
// and ComputeTopologies() has fallen back to a set that names only it.
Rect FullscreenMgr::MonitorAt(unsigned index) const
{
    return index < mMonitors.size() ? mMonitors[index] : Rect{0, 0, 0, 0};
}

void FullscreenMgr::SetMonitors(const std::vector<Rect> &monitors)
{
    mMonitors = monitors;
    // Topologies naming monitors that are gone would index past the list.
    ComputeTopologies();
    // Indices recorded against the old list mean nothing now; clearing them makes the next
    // UpdateVM() send each guest its display again.
    mAppliedTopology.clear();
}

void FullscreenMgr::StartFullscreen(unsigned primary)
{
    mActive = true;
    // Has to be set before ComputeTopologies(), which starts every set from the primary monitor.
    mPrimary = primary;
    ComputeTopologies();
    mAppliedTopology.clear();
    mScaledVMs.clear();
}

void FullscreenMgr::LeaveFullscreen()
{
    // Works on a copy and leaves the member empty, so that erasing a VM from the member during a
    // restore cannot disturb this loop. The scaled set below is handled the same way.
    std::map<VM *, unsigned> applied;
    applied.swap(mAppliedTopology);
    for (auto &[vm, topology] : applied) {
        RestoreVM(vm, true);
    }
    std::set<VM *> scaled;
    scaled.swap(mScaledVMs);
    for (VM *vm : scaled) {
        ResetScale(vm);
    }
    mSeenVMs.clear();
    // Cleared last: while it is still set, RecordGuestSize() in fit mode ignores size changes
    // reported during the restores.
    mActive = false;
}

bool FullscreenMgr::IsSpanning() const
{
    return mActive && mTopologies[mCurrentTopology].size() >= 2;
}

// Moves the index only, wrapping from the last set to the first; the guest hears of it at the next
// UpdateVM().
void FullscreenMgr::NextTopology()
{
    if (mActive) {
        mCurrentTopology = (mCurrentTopology + 1) % mTopologies.size();
    }
}

// Without preferences the answer is the same as when forced, so fitting the guest is the default.
int FullscreenMgr::GetMode() const
{
    if (mForceFitGuest) {
        return Prefs::FitGuestToHost;
    }
    Prefs *prefs = GetPrefs();
    return prefs != nullptr ? prefs->GetAutoFitFullScreen() : Prefs::FitGuestToHost;
}

void FullscreenMgr::SetForceFitGuest(bool force)
{
    if (force != mForceFitGuest) {
        mForceFitGuest = force;
        // Has an effect only outside fullscreen, as RecordAllGuestSizes() returns at once while
        // mActive is set.
        RecordAllGuestSizes();
    }
}

// ---- topologies ----

void FullscreenMgr::ComputeTopologies()
{
    mTopologies.clear();
    mCurrentTopology = 0;
    bool refused = false;
    if (mPrimary < mMonitors.size()) {
        Topology candidate;
        refused = EnumerateTopologies(candidate, mPrimary);
    }
    std::sort(mTopologies.begin(), mTopologies.end(), TopologyLess);
    // Keeps the list non-empty even when no set passes or the primary index is out of range.
    if (mTopologies.empty()) {
        mTopologies.push_back({mPrimary});
    }
    // With a single set there is nothing to span, and CanUseMultipleMonitors() shows this text as
    // the reason. The toolbar is blamed if it ruled out at least one set, otherwise the
    // arrangement.
    if (mTopologies.size() <= 1) {
        mTopologyError = Reason(refused ? kNoToolbarOnTop : kBadHostTopology);
    }
}

// Tries the sets that contain the primary, each once. It walks the monitors as a ring from the
// primary and, for each, recurses first with it and then without it. With monitors 0, 1, 2 and
// primary 0 the order is {0}, {0,1}, {0,1,2}, {0,2}. The result tells whether the toolbar rule
// turned down a set. Candidate is back to its earlier content on return.
bool FullscreenMgr::EnumerateTopologies(Topology &candidate, unsigned monitor)
{
    const unsigned next = (monitor + 1) % mMonitors.size();
    const bool last = next == mPrimary;
    bool refused = false;
    candidate.push_back(monitor);
    if (HasNoForeignOverlap(candidate) && IsConnected(candidate)) {
        // No member may start higher than the primary, which holds the toolbar: with the primary's
        // top at 0, a member at top -1080 moves the bounds to -1080 and the set is refused.
        if (!mToolbarOnTop || GetTopologyBounds(candidate).top == mMonitors[mPrimary].top) {
            mTopologies.push_back(candidate);
        } else {
            // Only this candidate is turned down; the others are still tested.
            refused = true;
        }
    }
    if (!last) {
        // The call stands on the left of || so that it runs even when refused is already true;
        // swapped, the remaining sets would be skipped.
        refused = EnumerateTopologies(candidate, next) || refused;
    }
    candidate.pop_back();
    // The primary is never left out, and after the last monitor there is nothing more to add.
    if (monitor != mPrimary && !last) {
        refused = EnumerateTopologies(candidate, next) || refused;
    }
    return refused;
}

Rect FullscreenMgr::GetTopologyBounds(const Topology &topology) const
{
    Rect bounds = {0, 0, 0, 0};
    for (unsigned index : topology) {
        Rect monitor = MonitorAt(index);
        Rect_Union(&bounds, &monitor);
    }
    return bounds;
}

// Shifts the rectangles so that their bounding box starts at 0,0, keeping their order: lefts of
// -1920 and 0 become 0 and 1920.
std::vector<Rect> FullscreenMgr::GetGuestTopology(const std::vector<Rect> &rects)
{
    Rect box = GetBoundingRect(rects);
    std::vector<Rect> moved;
    moved.reserve(rects.size());
    for (const Rect &r : rects) {
        Rect out;
        // The difference of two 32-bit coordinates may not fit in 32 bits: 2,000,000,000 minus
        // -2,000,000,000 is 4,000,000,000, which is then capped at INT32_MAX.
        int64 x = int64(r.left) - box.left;
        int64 y = int64(r.top) - box.top;
        Rect_SetXYWH(&out, int32(std::min<int64>(x, INT32_MAX)),
                     int32(std::min<int64>(y, INT32_MAX)), int32(GetRectWidth(r)),
                     int32(GetRectHeight(r)));
        moved.push_back(out);
    }
    return moved;
}

// A shared edge or corner is enough. Monitors spanning 0 to 1920 and 1920 to 3840 touch but do not
// overlap.
bool FullscreenMgr::Touches(const Rect &a, const Rect &b)
{
    return a.left <= b.right && a.right >= b.left && a.top <= b.bottom && a.bottom >= b.top;
}

bool FullscreenMgr::Overlaps(const Rect &a, const Rect &b)
{
    return a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;
}

// Refuses a set whose bounding box covers part of a monitor outside it: of three monitors in a
// row, {0, 2} fails because the box runs across 1. The topology must begin with the primary and
// follow the ring order used by EnumerateTopologies(), since a single forward pass matches its
// members.
bool FullscreenMgr::HasNoForeignOverlap(const Topology &topology) const
{
    const Rect bounds = GetTopologyBounds(topology);
    const size_t n = mMonitors.size();
    size_t position = 1;
    for (size_t step = 1; step < n; step++) {
        unsigned monitor = unsigned((mPrimary + step) % n);
        if (position < topology.size() && topology[position] == monitor) {
            position++;
        } else if (Overlaps(mMonitors[monitor], bounds)) {
            return false;
        }
    }
    return true;
}

// Grows a group from the first member by moving over whatever touches it. In a row of three, 0
// brings in 1, and 1 brings in 2. Members that are never reached leave rest non-empty.
bool FullscreenMgr::IsConnected(const Topology &topology) const
{
    if (topology.empty()) {
        return true;
    }
    std::vector<unsigned> group = {topology[0]};
    std::vector<unsigned> rest(topology.begin() + 1, topology.end());
    bool moved = true;
    while (moved && !rest.empty()) {
        moved = false;
        for (size_t g = 0; g < group.size(); g++) {
            // Copied and reached by index because group grows inside the loop; members added now
            // are visited in the same pass.
            const Rect member = MonitorAt(group[g]);
            for (size_t r = 0; r < rest.size();) {
                if (Touches(member, MonitorAt(rest[r]))) {
                    group.push_back(rest[r]);
                    // r stays where it is, as the next element has moved into this position.
                    rest.erase(rest.begin() + long(r));
                    moved = true;
                } else {
                    r++;
                }
            }
        }
    }
    return rest.empty();
}

void FullscreenMgr::GetTopologyExtremes(const Topology &topology, unsigned *topmost,
                                        unsigned *bottommost, unsigned *leftmost,
                                        unsigned *rightmost) const
{
    // The outputs are left untouched for an empty set. On a tie the earlier member wins, because
    // the comparisons below are strict.
    if (topology.empty()) {
        return;
    }
    unsigned top = topology[0], bottom = top, left = top, right = top;
    for (unsigned index : topology) {
        Rect r = MonitorAt(index);
        top = r.top < MonitorAt(top).top ? index : top;
        bottom = r.bottom > MonitorAt(bottom).bottom ? index : bottom;
        left = r.left < MonitorAt(left).left ? index : left;
        right = r.right > MonitorAt(right).right ? index : right;
    }
    *topmost = top;
    *bottommost = bottom;
    *leftmost = left;
    *rightmost = right;
}

FullscreenMgr::Topology FullscreenMgr::GetAllMonitorIndices() const
{
    Topology all;
    for (unsigned i = 0; i < mMonitors.size(); i++) {
        all.push_back(i);
    }
    return all;
}

// Climbs from the primary to the monitor on top of it, and so on upwards, then moves left along
// the row it has reached. With two monitors at top -1080, B above the primary and A to the left of
// B, it takes B first and then A. With nothing above, the primary is returned.
unsigned FullscreenMgr::GetToolbarMonitor(const Topology &topology) const
{
    std::vector<unsigned> candidates;
    for (unsigned index : topology) {
        if (index != mPrimary) {
            candidates.push_back(index);
        }
    }
    // Lowest row first, and right to left within a row, so that one pass can climb and then move
    // left.
    std::stable_sort(candidates.begin(), candidates.end(), [this](unsigned a, unsigned b) {
        Rect ra = MonitorAt(a), rb = MonitorAt(b);
        return ra.top != rb.top ? ra.top > rb.top : ra.left > rb.left;
    });
    unsigned best = mPrimary;
    bool found = false;
    for (unsigned index : candidates) {
        Rect r = MonitorAt(index), b = MonitorAt(best);
        bool above = r.bottom <= b.top && r.left < b.right && r.right > b.left;
        // found keeps monitors beside the primary from taking the toolbar when nothing lies above
        // it.
        bool leftInRow = found && r.top == b.top && r.left < b.left;
        if (above || leftInRow) {
            best = index;
            found = true;
        }
    }
    return best;
}

// ---- decisions ----

bool FullscreenMgr::CanDisplayTopology(VM *vm, const Topology &topology)
{
    VMDeviceMgr *devices = vm->GetDeviceMgr();
    vmdevice::DeviceListBase *list =
        devices != nullptr ? devices->GetDeviceList(vmdevice::Device::TYPE_SVGA).Get() : nullptr;
    if (list == nullptr) {
        throw NullPointerError();
    }
    vmdevice::SVGA *svga = nullptr;
    for (vmdevice::Device *device : list->GetDevices()) {
        if ((svga = dynamic_cast<vmdevice::SVGA *>(device)) != nullptr) {
            break;
        }
    }
    if (svga == nullptr) {
        return false;
    }
    if (svga->GetAutoDetect()) {
        return true;
    }
    Rect bounds = GetTopologyBounds(topology);
    // In 64 bits: a large bounding box must not wrap below the memory size.
    uint64 width = GetRectWidth(bounds);
    uint64 height = GetRectHeight(bounds);
    unsigned maxWidth = 0, maxHeight = 0;
    svga->GetMaxResolution(&maxWidth, &maxHeight);
    uint64 displays = svga->GetNumDisplays();
    // With two displays of at most 1920x1200, a 3840x1080 box passes both side limits and needs
    // 3840 * 1080 * 4 = 16,588,800 for the memory limit. Each side is checked against the full
    // number of displays.
    return width * height * 4 <= svga->GetVRAMSize() && width <= displays * maxWidth &&
           height <= displays * maxHeight;
}

// True when every condition holds and at least one set of two or more monitors can be shown. A
// failed condition does not end the search, so that reasons can list several causes; UpdateVM()
// passes null and uses only the answer. With restricted set, causes in the VM's own configuration
// are merged into one administrator message.
bool FullscreenMgr::CanUseMultipleMonitors(VM *vm, std::vector<utf::string> *reasons,
                                           bool restricted)
{
    bool result = true;
    bool adminDue = false;
    auto add = [reasons](const utf::string &text) {
        if (reasons != nullptr) {
            reasons->push_back(text);
        }
    };
    if (mMonitors.size() < 2) {
        add(Reason(kSingleHead));
        result = false;
    } else if (mTopologies.size() < 2) {
        add(mTopologyError);
        result = false;
    }
    if (vm->IsInSeamwork()) {
        add(Reason(kInSeamwork));
        result = false;
    }
    if (GetMode() != Prefs::FitGuestToHost) {
        add(Reason(kFsPref));
        result = false;
    }
    VMGuest *guest = vm->GetGuest();
    VMStatus *status = vm->GetStatus();
    // A VM without status counts as version 0 and so falls under the limit of 6.
    int version = status != nullptr ? status->GetHardwareVersion().GetVersion() : 0;
    if (guest == nullptr || !guest->GetCanSetDisplayTopology()) {
        result = false;
        if (reasons != nullptr) {
            if (!vm->GetGuestOS().multimonSupported) {
                if (restricted) {
                    add(Reason(kAdminIssue));
                } else {
                    Host *host = vm->GetHost();
                    HostInfo *info = host != nullptr ? host->GetHostInfo() : nullptr;
                    utf::string product = info != nullptr ? info->GetProductName() : "";
                    add(Format(Reason(kWrongOS).c_str(), product.c_str(),
                               vm->GetGuestOSName().c_str()));
                }
                // A guest system without support rules the feature out, so no further reasons are
                // collected.
                return false;
            }
            bool toolsOk =
                guest != nullptr && guest->GetToolsVersionStatus() == VMGuest::TOOLS_VERSION_OK;
            if (!restricted && version < 6) {
                add(Reason(kBadVersion));
                if (!toolsOk) {
                    add(Reason(kBadTools));
                }
            } else if (!restricted) {
                add(Reason(kBadTools));
            } else if (version < 6 || !toolsOk) {
                // Put off until the search below has ended, so that the administrator message is
                // added once, whether or not a set fits.
                adminDue = true;
            } else {
                add(Reason(kMustBoot));
            }
        }
    }
    // Starts at the current set and wraps round. Reaching a fitting set proves only the display
    // part, so result, with the earlier failures in it, is returned rather than true.
    for (size_t i = 0; i < mTopologies.size(); i++) {
        const Topology &topology = mTopologies[(mCurrentTopology + i) % mTopologies.size()];
        if (topology.size() >= 2 && CanDisplayTopology(vm, topology)) {
            if (restricted && adminDue) {
                add(Reason(kAdminIssue));
            }
            return result;
        }
    }
    if (reasons != nullptr) {
        if (version >= 6) {
            add(Reason(restricted ? kAdminIssue : kBadSVGA));
        } else if (restricted && adminDue) {
            add(Reason(kAdminIssue));
        }
    }
    return false;
}

// ---- updates ----

bool FullscreenMgr::CanFit(VM *vm)
{
    return vm->GetCanFitGuest() && !vm->IsInSeamwork();
}

// Connects once per VM; a second connection would run OnVMDestroyed() twice.
void FullscreenMgr::TrackVM(VM *vm)
{
    if (mTracked.count(vm) == 0) {
        mTracked[vm] = vm->destroyed.connect(
            sigc::bind(sigc::mem_fun(*this, &FullscreenMgr::OnVMDestroyed), vm));
    }
}

// Uses vm only as a key and never follows it. The entries must go, or a new VM at the same address
// would inherit them.
void FullscreenMgr::OnVMDestroyed(VM *vm)
{
    mSeenVMs.erase(vm);
    mAppliedTopology.erase(vm);
    mScaledVMs.erase(vm);
    mTracked.erase(vm);
    auto watch = mWatches.find(vm);
    if (watch != mWatches.end()) {
        watch->second.disconnect();
        mWatches.erase(watch);
    }
    ForgetVM(vm);
}

// Puts the console back to scale 1.0 the first time a VM is updated in a fullscreen session;
// LeaveFullscreen() empties the set for the next one.
void FullscreenMgr::MarkSeen(VM *vm)
{
    if (mSeenVMs.count(vm) == 0) {
        if (MKS *mks = vm->GetMKS()) {
            mks->SetScale(1.0, AbortSlot(), DoneSlot());
        }
        mSeenVMs.insert(vm);
        TrackVM(vm);
    }
}

void FullscreenMgr::ResetScale(VM *vm)
{
    VMStatus *status = vm->GetStatus();
    if (status != nullptr && status->GetInVMTeam()) {
        // A member whose team is not found counts as outside a team.
        Team *team = vm->GetTeam();
        // In a team only the current VM's console is reset; the others are left as they are.
        if (team != nullptr && team->GetCurrentVM() != vm) {
            return;
        }
    }
    if (MKS *mks = vm->GetMKS()) {
        mks->SetScale(1.0, AbortSlot(), DoneSlot());
    }
}

void FullscreenMgr::Unscale(VM *vm)
{
    // erase() reports whether the VM was scaled by UpdateVM(), so other VMs are not sent a
    // needless scale.
    if (mScaledVMs.erase(vm) > 0) {
        ResetScale(vm);
    }
}

// Asks the guest for the last recorded size when leaving fullscreen, or the windowed size when
// only the mode changes. One rectangle at 0,0 also takes a spanning guest back to a single
// display; a guest that cannot set topologies is resized with FitGuest() if possible, otherwise
// left alone.
void FullscreenMgr::RestoreVM(VM *vm, bool fromFullscreen)
{
    Size size = fromFullscreen ? mLastGuestSize[vm] : mWindowedGuestSize[vm];
    if (size.width <= 0 || size.height <= 0) {
        return;  // never recorded: nothing to go back to
    }
    VMGuest *guest = vm->GetGuest();
    if (guest != nullptr && guest->GetCanSetDisplayTopology()) {
        Rect r;
        Rect_SetXYWH(&r, 0, 0, size.width, size.height);
        guest->SetDisplayTopology({r}, AbortSlot(), DoneSlot());
    } else if (CanFit(vm)) {
        vm->FitGuest(unsigned(size.width), unsigned(size.height), AbortSlot(), DoneSlot());
    }
}

void FullscreenMgr::UndoTopology(VM *vm)
{
    if (mAppliedTopology.count(vm) > 0) {
        RestoreVM(vm, false);
        mAppliedTopology.erase(vm);
    }
}

// Brings one VM in line with the current set and mode, and returns the monitors it uses. It may be
// called repeatedly: requests for topologies and fits go out only when the recorded state differs.
FullscreenMgr::Topology FullscreenMgr::UpdateVM(VM *vm, unsigned *toolbarMonitor)
{
    MarkSeen(vm);
    Topology result;
    if (CanUseMultipleMonitors(vm, nullptr, false)) {
        Unscale(vm);
        // Keeps the current choice if the VM can show it, even a single monitor, and otherwise
        // steps on. The check above found a set that fits, so one round is enough.
        for (size_t i = 0;
             i < mTopologies.size() && !CanDisplayTopology(vm, mTopologies[mCurrentTopology]);
             i++) {
            mCurrentTopology = (mCurrentTopology + 1) % mTopologies.size();
        }
        result = mTopologies[mCurrentTopology];
        std::vector<Rect> rects;
        for (unsigned index : result) {
            rects.push_back(MonitorAt(index));
        }
        auto applied = mAppliedTopology.find(vm);
        if (applied == mAppliedTopology.end() || applied->second != mCurrentTopology) {
            // The guest cannot be null here, because CanUseMultipleMonitors() returns false
            // without one.
            vm->GetGuest()->SetDisplayTopology(GetGuestTopology(rects), AbortSlot(), DoneSlot());
            mAppliedTopology[vm] = mCurrentTopology;
        }
    } else {
        // The index is shared, so a VM that cannot span also sets the starting point for the next
        // VM back to the first set.
        mCurrentTopology = 0;
        result = mTopologies[0];
        const Rect primary = MonitorAt(mPrimary);
        switch (GetMode()) {
            case Prefs::FitGuestToHost:
                if (CanFit(vm)) {
                    Unscale(vm);
                    auto applied = mAppliedTopology.find(vm);
                    bool done = applied != mAppliedTopology.end() && applied->second == mPrimary;
                    if (!done && GetRectWidth(primary) > 0 && GetRectHeight(primary) > 0) {
                        vm->FitGuest(GetRectWidth(primary), GetRectHeight(primary), AbortSlot(),
                                     DoneSlot());
                        mAppliedTopology[vm] = mPrimary;
                    }
                    break;
                }
                // A guest that cannot be fitted is treated as in mode None: shown unscaled at its
                // windowed size.
                [[fallthrough]];
            case Prefs::None:
                Unscale(vm);
                UndoTopology(vm);
                break;
            case Prefs::StretchGuestToHost:
            case Prefs::FitHostToGuest: {
                // Comes first because the ratio below is taken from the windowed size, which this
                // asks the guest to return to.
                UndoTopology(vm);
                const Size &guest = mWindowedGuestSize[vm];
                float guestRatio = float(guest.width) / float(guest.height);
                float monitorRatio = float(GetRectWidth(primary)) / float(GetRectHeight(primary));
                MKS *mks = vm->GetMKS();
                if (mks != nullptr) {
                    // Scales to the side that limits the picture: an 800x600 guest (1.33) on a
                    // 1920x1080 monitor (1.78) goes by height and becomes 1440x1080, while a
                    // 1920x1080 guest on 1280x1024 (1.25) goes by width. A size never recorded is
                    // 0/0, which is NaN and goes by height.
                    if (!std::isnan(guestRatio) && !std::isnan(monitorRatio) &&
                        guestRatio >= monitorRatio) {
                        mks->SetScaleToWidth(int(GetRectWidth(primary)), AbortSlot(), DoneSlot());
                    } else {
                        mks->SetScaleToHeight(int(GetRectHeight(primary)), AbortSlot(), DoneSlot());
                    }
                }
                mScaledVMs.insert(vm);
                break;
            }
            default:
                Panic("NOT_IMPLEMENTED %s:%d\n", __FILE__, __LINE__);
        }
    }
    TrackVM(vm);
    if (toolbarMonitor != nullptr) {
        *toolbarMonitor = GetToolbarMonitor(result);
    }
    return result;
}

// The first set of the greatest size wins. If the VM cannot show it, UpdateVM() tries the ones
// after it and then wraps to the smallest.
FullscreenMgr::Topology FullscreenMgr::UpdateVMOnLargestTopology(VM *vm, unsigned *toolbarMonitor)
{
    size_t largest = 0;
    for (size_t i = 0; i < mTopologies.size(); i++) {
        if (mTopologies[i].size() > mTopologies[largest].size()) {
            largest = i;
        }
    }
    mCurrentTopology = unsigned(largest);
    return UpdateVM(vm, toolbarMonitor);
}

// ---- guest sizes ----

void FullscreenMgr::EnsureSizes(VM *vm)
{
    // try_emplace() leaves sizes recorded earlier alone; new entries are zero, which RestoreVM()
    // reads as never recorded.
    mLastGuestSize.try_emplace(vm);
    mWindowedGuestSize.try_emplace(vm);
}

void FullscreenMgr::RecordGuestSize(VM *vm)
{
    // The size now comes from the fit to the monitors, and recording it would overwrite the one to
    // go back to.
    if (mActive && GetMode() == Prefs::FitGuestToHost) {
        return;
    }
    MKS *mks = vm->GetMKS();
    if (mks == nullptr) {
        return;
    }
    uint32 width = 0, height = 0;
    mks->GetVirtualScreenSize(&width, &height);
    if (width == 0 || height == 0) {
        return;
    }
    // Size is signed: a width of 3,000,000,000 would turn negative and look unrecorded to
    // RestoreVM(), so it is capped.
    Size size{int32(std::min<uint32>(width, INT32_MAX)),
              int32(std::min<uint32>(height, INT32_MAX))};
    mLastGuestSize[vm] = size;
    Prefs *prefs = GetPrefs();
    // When the guest follows the window, its size says nothing about the size it had by itself, so
    // the windowed record is kept.
    if (!mActive && (prefs == nullptr || !prefs->GetAutoFitGuestToWindow())) {
        mWindowedGuestSize[vm] = size;
    }
}

// Runs when automatic fitting to the window changes. Once it is switched off, the guests' current
// sizes become their windowed sizes.
void FullscreenMgr::RecordAllGuestSizes()
{
    Prefs *prefs = GetPrefs();
    VMMgr *vms = GetVMMgr();
    if (mActive || (prefs != nullptr && prefs->GetAutoFitGuestToWindow()) || vms == nullptr) {
        return;
    }
    for (VM *vm : vms->GetVMs()) {
        if (vm->GetMKS() != nullptr) {
            RecordGuestSize(vm);
        }
    }
}

// A VM without a console gets only empty size entries here; WatchVM() can start the recording
// later.
void FullscreenMgr::OnVMOpened(VM *vm)
{
    EnsureSizes(vm);
    MKS *mks = vm->GetMKS();
    if (mks == nullptr) {
        return;
    }
    RecordGuestSize(vm);
    TrackVM(vm);
    // Kept with the watches, so that a console outliving its VM calls nothing for it.
    WatchVM(vm);
}

void FullscreenMgr::ForgetVM(VM *vm)
{
    mLastGuestSize.erase(vm);
    mWindowedGuestSize.erase(vm);
}

void FullscreenMgr::WatchVM(VM *vm)
{
    MKS *mks = vm->GetMKS();
    if (mks == nullptr) {
        return;
    }
    EnsureSizes(vm);
    sigc::connection &watch = mWatches[vm];
    // Cuts an earlier watch, so that a VM watched twice is recorded once per change. On a new,
    // empty connection this does nothing.
    watch.disconnect();
    watch = mks->virtualScreenChanged.connect(
        sigc::bind(sigc::mem_fun(*this, &FullscreenMgr::RecordGuestSize), vm));
    TrackVM(vm);
    // The signal reports only later changes, so the present size is taken now.
    RecordGuestSize(vm);
}

void FullscreenMgr::UnwatchVM(VM *vm)
{
    auto watch = mWatches.find(vm);
    if (watch != mWatches.end()) {
        watch->second.disconnect();
        mWatches.erase(watch);
    }
    // With the sizes gone, RestoreVM() has nothing to go back to for this VM and leaves its guest
    // alone.
    ForgetVM(vm);
}

}  // namespace cui
