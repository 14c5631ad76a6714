// The application commands of host shortcuts and the application shortcuts a keyboard
// and mouse profile restores. Constant data, readable from any load-time initialiser.
#pragma once

#include <span>

namespace dui {

// The action-name constants of the keyboard and mouse mappings.
namespace shortcutAction {
inline constexpr char grab[] = "Grab";
inline constexpr char ungrab[] = "Ungrab";
inline constexpr char fullscreen[] = "Fullscreen";
inline constexpr char seamwork[] = "Seamwork";
inline constexpr char singleWindow[] = "SingleWindow";
inline constexpr char cycleWindow[] = "CycleWindow";
inline constexpr char cycleWindowReverse[] = "CycleWindowReverse";
inline constexpr char hideApplication[] = "HideApplication";
inline constexpr char hideOtherApplications[] = "HideOtherApplications";
inline constexpr char quit[] = "Quit";
inline constexpr char settings[] = "Settings";
}  // namespace shortcutAction

// The eleven action names, in the order a mapping token is matched against them.
extern const std::span<const char *const> shortcutActionNames;

struct DefaultShortcut {
    bool enabled;
    const char *keyCombination;
    // One of the shortcutAction constants.
    const char *action;
};

// The ten application shortcuts of a Mac profile and of every other profile; they differ
// only in which are enabled.
extern const std::span<const DefaultShortcut> macDefaultShortcuts;
extern const std::span<const DefaultShortcut> defaultShortcuts;

}  // namespace dui
