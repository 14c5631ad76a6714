/*
 * Builds two default shortcut tables at compile time from one list of rows, so both keep the same
 * order, key combinations and actions. The exported spans point into those arrays and are
 * constant-initialised.
 */
#include "duiModelShortcuts.h"

#include <array>

namespace dui {

namespace {

using namespace shortcutAction;

// The order is part of the contract. The name grab has no row in the table below, so it is known
// as an action but has no default shortcut.
constexpr const char *kActionNames[] = {
    grab,
    ungrab,
    fullscreen,
    seamwork,
    singleWindow,
    cycleWindow,
    cycleWindowReverse,
    hideApplication,
    hideOtherApplications,
    quit,
    settings,
};

struct ShortcutRow {
    const char *keyCombination;
    const char *action;
    bool enabledOnMac;
    bool enabledElsewhere;
};

// Each row holds both platforms' flags: MakeShortcuts(true) gives cycleWindow as disabled and
// MakeShortcuts(false) as enabled, while settings is listed but disabled in both.
constexpr ShortcutRow kShortcutRows[] = {
    {"GUI CONTROL", ungrab, true, true},
    {"GUI CONTROL 0x01c", fullscreen, true, true},
    {"GUI CONTROL U", seamwork, true, true},
    {"GUI CONTROL S", singleWindow, true, true},
    {"GUI 0x029", cycleWindow, false, true},
    {"GUI SHIFT 0x029", cycleWindowReverse, false, true},
    {"GUI H", hideApplication, false, true},
    {"GUI ALT H", hideOtherApplications, false, true},
    {"GUI Q", quit, false, true},
    {"GUI E", settings, false, false},
};

constexpr size_t kShortcutCount = std::size(kShortcutRows);

constexpr std::array<DefaultShortcut, kShortcutCount> MakeShortcuts(bool mac)
{
    std::array<DefaultShortcut, kShortcutCount> table{};
    for (size_t i = 0; i < kShortcutCount; i++) {
        const ShortcutRow &row = kShortcutRows[i];
        table[i] = {mac ? row.enabledOnMac : row.enabledElsewhere, row.keyCombination, row.action};
    }
    return table;
}

// Named arrays give the spans storage that lasts.
constexpr std::array<DefaultShortcut, kShortcutCount> kMacShortcuts = MakeShortcuts(true);
constexpr std::array<DefaultShortcut, kShortcutCount> kOtherShortcuts = MakeShortcuts(false);

}  // namespace

constinit const std::span<const char *const> shortcutActionNames = kActionNames;
constinit const std::span<const DefaultShortcut> macDefaultShortcuts = kMacShortcuts;
constinit const std::span<const DefaultShortcut> defaultShortcuts = kOtherShortcuts;

}  // namespace dui
