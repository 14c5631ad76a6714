// Preference keys that a setter, its getter and a watch share.
#pragma once

namespace cui::prefkeys {

inline constexpr const char kDebuggingEnabled[] = "val/vmui/releaseDebuggingEnabled/";
inline constexpr const char kWebUpdateEnabled[] = "val/vmui/webUpdate/enabled/";

}  // namespace cui::prefkeys
