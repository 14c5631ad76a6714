// What the two full-screen controllers observe and announce: the document's key paths, the
// controllers' own keys, and the rows of their host-window notification tables, with the one
// routine each of the two observations goes through.
#pragma once

#include <cstddef>

class DUIDocument;
class NSObject;
class NSWindow;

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

// The controller's observation of the window's notifications in the rows, begun or ended.
void ObserveHostWindow(NSObject *controller, NSWindow *window, const WindowObservation *rows,
                       size_t count, bool observe);
template <size_t N>
void ObserveHostWindow(NSObject *controller, NSWindow *window, const WindowObservation (&rows)[N],
                       bool observe)
{
    ObserveHostWindow(controller, window, rows, N, observe);
}

// The controller's observation of the document's key paths and of the screens' changes
// ("onDisplayReconfigured:"), begun or ended.
void ObserveDocument(NSObject *controller, DUIDocument *document, const char *const *paths,
                     size_t count, bool observe);
template <size_t N>
void ObserveDocument(NSObject *controller, DUIDocument *document, const char *const (&paths)[N],
                     bool observe)
{
    ObserveDocument(controller, document, paths, N, observe);
}

}  // namespace duiFullScreen
