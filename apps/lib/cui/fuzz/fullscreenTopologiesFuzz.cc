// Host monitor lists as the interface layer hands them over: 0 to 16 rectangles of any
// placement and size. Every topology starts with the primary monitor, names each monitor of
// the list at most once, and one of several monitors is connected and overlaps no other.
#include <stdint.h>
#include <string.h>

#include <set>
#include <vector>

#include "cuiFullscreenMgr.h"
#include "fuzzSupport.h"
#include "unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    if (size < 2) {
        return 0;
    }
    const unsigned count = data[0] % 17;
    const unsigned primary = data[1] % 18;  // may lie past the list
    const bool toolbarOnTop = (data[0] & 0x80) != 0;
    std::vector<cui::Rect> monitors;
    for (size_t at = 2; monitors.size() < count && at + sizeof(cui::Rect) <= size;
         at += sizeof(cui::Rect)) {
        cui::Rect r;
        memcpy(&r, data + at, sizeof r);
        monitors.push_back(r);
    }
    cui::FullscreenMgr mgr(monitors, toolbarOnTop);
    mgr.StartFullscreen(primary);
    const auto &topologies = mgr.GetTopologies();
    if (topologies.empty()) {
        __builtin_trap();
    }
    for (const auto &topology : topologies) {
        std::set<unsigned> seen(topology.begin(), topology.end());
        if (topology.empty() || topology[0] != primary || seen.size() != topology.size()) {
            __builtin_trap();
        }
        if (topology.size() > 1) {
            for (unsigned index : topology) {
                if (index >= monitors.size()) {
                    __builtin_trap();
                }
            }
            if (!mgr.IsConnected(topology) || !mgr.HasNoForeignOverlap(topology)) {
                __builtin_trap();
            }
        }
        std::vector<cui::Rect> rects;
        for (unsigned index : topology) {
            rects.push_back(index < monitors.size() ? monitors[index] : cui::Rect{0, 0, 0, 0});
        }
        if (cui::FullscreenMgr::GetGuestTopology(rects).size() != rects.size()) {
            __builtin_trap();
        }
        mgr.NextTopology();
    }
    mgr.SetMonitors(
        std::vector<cui::Rect>(monitors.begin(), monitors.begin() + monitors.size() / 2));
    if (mgr.GetTopologies().empty()) {
        __builtin_trap();
    }
    mgr.LeaveFullscreen();
    return 0;
}
