// Operations that several aspects of a VM share: the managed-VM policy commands, the team path,
// rolling snapshot tiers in words, USB descriptions and the bounding box of screens.
#pragma once

#include <sigc++/sigc++.h>

#include <vector>

#include "cuiError.h"
#include "dudoLayoutCmd.h"
#include "rect.h"
#include "utfString.h"

namespace cui {

class VM;
struct RollingSnapshotTier;

using Rect = ::Rect;

// "savePolicySet" on the VM's "cmd/##/", with the VM's policy state, host policy state and
// session lifetime copied in and the session inputs filled; the caller connects its slots
// and invokes it.
dudoLayout::rpc::Cmd NewSavePolicySetCmd(VM *vm);
// "savePkgSettings" likewise, with the policy state only.
dudoLayout::rpc::Cmd NewSavePkgSettingsCmd(VM *vm);
// "mvmtid/" and, when the VM's policies come from a policy server, "koruSession/".
void SetCmdSessionArgs(const dudoLayout::rpc::Cmd &cmd, VM *vm);

// The path of the team the VM belongs to (its automation handle's property 105); an
// automation failure reaches abort, cancelled for code 10.
void GetVMTeamPath(VM *vm, const AbortSlot &abort,
                   const sigc::slot<void, const utf::string &> &done);

// "Snapshots taken every …: maximum", localised.
utf::string GetRollingTierText(const RollingSnapshotTier &tier);

// Whether the guest's tools must be upgraded before the guest can take the display topology
// (several displays, one of them left of or above the origin, and no global offset).
bool IsToolsUpgradeNeededForTopology(VM *vm, const std::vector<Rect> &topology);
// Whether the topology exceeds the limits the running guest reports, so the VM must be
// restarted before it can take it.
bool IsPowerOffNeededForTopology(VM *vm, const std::vector<Rect> &topology);

// Whether a USB device description carries the device's "info" value.
bool UsbDescriptionHasInfo(const utf::string &description);

// The union of the non-empty rectangles; all zero for none.
Rect GetBoundingRect(const std::vector<Rect> &rects);
// right - left (bottom - top), 0 when not positive, INT_MAX when beyond an int.
uint32 GetRectWidth(const Rect &r);
uint32 GetRectHeight(const Rect &r);

}  // namespace cui
