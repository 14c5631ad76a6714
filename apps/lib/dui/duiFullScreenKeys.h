// What the two full-screen controllers observe and announce: the document's key paths, the
// controllers' own keys, and the rows of their host-window notification tables.
#pragma once

namespace duiFullScreen {

inline constexpr char kAllHostWindows[] = "allHostWindows";
inline constexpr char kAllDisplaysPath[] = "vm.fullScreenOnAllHostDisplays";
inline constexpr char kRootedScreensPath[] = "vm.mksScreenMgr.rootedScreens";
inline constexpr char kCanFitGuestPath[] = "vm.fitGuestMgr.canFitGuest";
inline constexpr int kFullScreenViewMode = 2;

// A host window notification and the selector that handles it.
struct WindowObservation {
    const char *name;
    const char *handler;
};

}  // namespace duiFullScreen
