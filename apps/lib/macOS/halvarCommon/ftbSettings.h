// What the full-screen title bar of one VM knows besides its buttons: the VM's stored show and
// position preferences and the display areas its full-screen windows cover. It resolves a
// stored position into a frame and a parent window, builds the bar's settings menu, saves the
// user's choices and posts a notification after each save.
#pragma once

#include <vector>

#include "appKitGeometry.h"
#include "appKitWindow.h"
#include "foundationValues.h"

class NSMenu;
class NSMenuItem;

enum FTBFrameEdge : int32 {
    FTBFrameEdgeTop = 0,
    FTBFrameEdgeBottom = 1,
    FTBFrameEdgeLeft = 2,
    FTBFrameEdgeRight = 3,
};

inline bool FTBFrameEdgeIsVertical(FTBFrameEdge edge)
{
    return edge == FTBFrameEdgeLeft || edge == FTBFrameEdgeRight;
}

enum FTBShowMode : int {
    FTBShowModeAlwaysShow = 0,
    FTBShowModeAutoHide = 1,
    FTBShowModeAlwaysHide = 2,
};

struct FTBPosition {
    NSRect frame;
    FTBFrameEdge frameEdge = FTBFrameEdgeTop;
    bool operator==(const FTBPosition &other) const
    {
        return frameEdge == other.frameEdge && NSEqualRects(frame, other.frame);
    }
};

inline FTBPosition FTBMakePosition(NSRect frame, FTBFrameEdge edge)
{
    return FTBPosition{frame, edge};
}

extern const char FTB_SETTINGS_SHOW_PREF_CHANGED_NOTIFICATION[];
extern const char FTB_SETTINGS_POSITION_PREF_CHANGED_NOTIFICATION[];
// The user-default keys; each holds a dictionary keyed by VM UUID.
extern const char FTBShowPrefKey[];
extern const char FTBPositionPrefKey[];

class FTBSettings : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // One display area: the window that covers it and its visible frame.
    struct TopologyEntry {
        NSHolder<NSWindow> window;
        NSRect frame;
    };

    FTBSettings *initWithUUID(NSString *uuid);

    NSString *uuid() const { return uuid_.get(); }
    void setUuid(NSString *uuid);
    const std::vector<TopologyEntry> &topology() const { return topology_; }
    void setTopology(const std::vector<TopologyEntry> &topology);

    void addParentWindow(NSWindow *window, NSRect visibleFrame);
    void removeAllParentWindows();
    int topologyCount() const { return (int)topology_.size(); }
    // Nil (zero rect) for an index outside the topology.
    NSWindow *parentWindowAtTopologyIndex(int index) const;
    NSRect visibleFrameAtTopologyIndex(int index) const;
    // The first index whose frame equals the frame; 0 when none does.
    int topologyIndexFromFrame(NSRect frame) const;
    // An index outside the topology counts as 0; the zero rect for an empty topology.
    NSRect frameFromTopologyIndex(int index) const;
    NSWindow *parentWindowForPosition(FTBPosition position) const;

    FTBShowMode readShowPref() const;
    void saveShowPref(FTBShowMode mode);
    FTBPosition readPositionPref() const;
    void savePositionPref(FTBPosition position);

    // A new menu (autoreleased): the three show modes and, with display areas, the edges of
    // each; every item disabled without a UUID.
    NSMenu *settingsMenu();
    void onChangeShowPref(NSMenuItem *item);
    void onChangePosition(NSMenuItem *item);

protected:
    ~FTBSettings() override;

private:
    NSHolder<NSString> uuid_;
    std::vector<TopologyEntry> topology_;
};
