// Status items in the desktop's tray through the StatusNotifierItem D-Bus interface: each
// item's window, on a session-bus connection of its own, is an item object registered with
// the session's watcher (org.kde.StatusNotifierWatcher); its icon is the window drawn by the
// model, and Activate, SecondaryActivate and ContextMenu come back as clicks in the window's
// middle. A session without a bus or a watcher is said once in the log.
#pragma once

#include "appKitGeometry.h"

// The model window of a status item of that size enters the tray (shown) or leaves it.
void AppKitGtk_StatusItemShow(int window, NSSize size, bool shown);
// The item's window needs drawing again: its icon is told anew from the loop.
void AppKitGtk_StatusItemChanged(int window);
