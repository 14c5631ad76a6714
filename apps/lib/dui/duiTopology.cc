/*
 * Converts monitor layouts between Cocoa's bottom-up screen coordinates and a layout measured down
 * from the union's top-left corner, turns them into integer rectangles, and asks the cui model
 * whether a layout needs newer tools or a power-off.
 */
#include "duiTopology.h"

#include "duiMKS.h"
#include "duiVM.h"
#include "vmLayout.h"

std::vector<NSRect> DUIFlipTopology(const std::vector<NSRect> &topology)
{
    const NSRect u = VMUnionOfRects(topology);
    const CGFloat x0 = u.origin.x;
    // Cocoa's y grows upwards, so the union's top edge is its largest y. For screens (0, 0, 1440,
    // 900) and (1440, 100, 800, 600) top is 900, and the second lands at y = 900 - 100 - 600 =
    // 200.
    const CGFloat top = u.origin.y + u.size.height;
    std::vector<NSRect> flipped;
    flipped.reserve(topology.size());
    for (const NSRect &r : topology) {
        flipped.push_back(NSMakeRect(r.origin.x - x0, top - r.origin.y - r.size.height,
                                     r.size.width, r.size.height));
    }
    return flipped;
}

std::vector<NSRect> DUIHostToGuestTopology(const std::vector<NSRect> &topology)
{
    return DUIFlipTopology(topology);
}

std::vector<cui::Rect> DUITopologyToRects(const std::vector<NSRect> &topology)
{
    std::vector<cui::Rect> rects;
    rects.reserve(topology.size());
    for (const NSRect &r : topology) {
        rects.push_back(DUIRectFromNSRect(r));
    }
    return rects;
}

bool DUITopologyNeedsToolsUpdate(DUIVM *vm, const std::vector<NSRect> &topology)
{
    if (vm == nullptr || !vm->adaptationIsValid()) {
        return false;
    }
    return cui::IsToolsUpgradeNeededForTopology(vm->adaptedVM(), DUITopologyToRects(topology));
}

bool DUITopologyNeedsPowerOff(DUIVM *vm, const std::vector<NSRect> &topology)
{
    if (vm == nullptr || !vm->adaptationIsValid()) {
        return false;
    }
    return cui::IsPowerOffNeededForTopology(vm->adaptedVM(), DUITopologyToRects(topology));
}
