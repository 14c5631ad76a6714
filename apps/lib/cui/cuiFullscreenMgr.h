// How a VM's guest screen fills the host's monitors in full screen: the usable monitor
// combinations (topologies) around the primary monitor, whether a VM may span them, and the
// guest changes made for that (a display topology, a fit or a scale), undone on leaving.
#pragma once

#include <sigc++/sigc++.h>

#include <map>
#include <set>
#include <vector>

#include "cuiVMShared.h"
#include "utfString.h"

namespace cui {

class VM;

struct Size {
    int32 width = 0;
    int32 height = 0;
};

class FullscreenMgr : public sigc::trackable {
public:
    // Monitor indices; the first is always the primary monitor.
    using Topology = std::vector<unsigned>;

    FullscreenMgr(const std::vector<Rect> &monitors, bool toolbarOnTop);
    FullscreenMgr(const FullscreenMgr &) = delete;
    FullscreenMgr &operator=(const FullscreenMgr &) = delete;
    ~FullscreenMgr();

    // In full screen the topologies follow the new monitors at once.
    void SetMonitors(const std::vector<Rect> &monitors);
    const std::vector<Rect> &GetMonitors() const { return mMonitors; }

    void StartFullscreen(unsigned primary);
    void LeaveFullscreen();
    bool IsActive() const { return mActive; }
    bool IsSpanning() const;
    void NextTopology();
    // 0 fit the guest, 1 and 3 scale it, 2 leave it alone.
    int GetMode() const;
    void SetForceFitGuest(bool force);

    const std::vector<Topology> &GetTopologies() const { return mTopologies; }
    unsigned GetCurrentTopologyIndex() const { return mCurrentTopology; }
    const utf::string &GetTopologyError() const { return mTopologyError; }

    // reasons (may be null) receives why not; restricted: the user may not change the VM's
    // configuration.
    bool CanUseMultipleMonitors(VM *vm, std::vector<utf::string> *reasons, bool restricted);
    // toolbarMonitor (may be null) receives the monitor of the full-screen toolbar.
    Topology UpdateVM(VM *vm, unsigned *toolbarMonitor);
    Topology UpdateVMOnLargestTopology(VM *vm, unsigned *toolbarMonitor);
    // Throws NullPointerError without a display device list.
    bool CanDisplayTopology(VM *vm, const Topology &topology);

    Rect GetTopologyBounds(const Topology &topology) const;
    static std::vector<Rect> GetGuestTopology(const std::vector<Rect> &rects);
    bool IsConnected(const Topology &topology) const;
    bool HasNoForeignOverlap(const Topology &topology) const;
    // Shared edges and corners touch but do not overlap.
    static bool Touches(const Rect &a, const Rect &b);
    static bool Overlaps(const Rect &a, const Rect &b);
    void GetTopologyExtremes(const Topology &topology, unsigned *topmost, unsigned *bottommost,
                             unsigned *leftmost, unsigned *rightmost) const;
    Topology GetAllMonitorIndices() const;

    void RecordGuestSize(VM *vm);
    void RecordAllGuestSizes();
    void WatchVM(VM *vm);
    void UnwatchVM(VM *vm);
    void ForgetVM(VM *vm);

private:
    // A zero rectangle for an index without a monitor.
    Rect MonitorAt(unsigned index) const;
    void ComputeTopologies();
    bool EnumerateTopologies(Topology &candidate, unsigned monitor);
    unsigned GetToolbarMonitor(const Topology &topology) const;
    void MarkSeen(VM *vm);
    void TrackVM(VM *vm);
    void OnVMDestroyed(VM *vm);
    void ResetScale(VM *vm);
    void Unscale(VM *vm);
    void RestoreVM(VM *vm, bool fromFullscreen);
    void UndoTopology(VM *vm);
    void OnVMOpened(VM *vm);
    void EnsureSizes(VM *vm);
    bool CanFit(VM *vm);

    bool mActive = false;
    bool mForceFitGuest = false;
    std::vector<Rect> mMonitors;
    bool mToolbarOnTop = false;
    unsigned mPrimary = 0;
    std::vector<Topology> mTopologies;
    unsigned mCurrentTopology = 0;
    std::set<VM *> mSeenVMs;
    std::map<VM *, unsigned> mAppliedTopology;
    std::set<VM *> mScaledVMs;
    std::map<VM *, Size> mLastGuestSize;
    std::map<VM *, Size> mWindowedGuestSize;
    utf::string mTopologyError;
    std::map<VM *, sigc::connection> mWatches;
    // The destroyed watches of every VM the manager keeps a pointer to.
    std::map<VM *, sigc::connection> mTracked;
};

}  // namespace cui
