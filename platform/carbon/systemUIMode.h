// The process's system UI mode: whether the Dock and the menu bar show while the process is
// frontmost. The mode and its options are kept as set and read back; a windowing back end may
// honour them.
#pragma once

#include "carbonProcesses.h"

typedef uint32 SystemUIMode;
typedef uint32 SystemUIOptions;

enum : SystemUIMode {
    kUIModeNormal = 0,
    kUIModeContentSuppressed = 1,
    kUIModeContentHidden = 2,  // the Dock hidden, the menu bar shown
    kUIModeAllHidden = 3,      // the Dock and the menu bar hidden
    kUIModeAllSuppressed = 4,
};

enum : SystemUIOptions {
    kUIOptionAutoShowMenuBar = 1u << 0,  // the hidden menu bar shows at the top edge
    kUIOptionDisableAppleMenu = 1u << 2,
    kUIOptionDisableProcessSwitch = 1u << 3,
    kUIOptionDisableForceQuit = 1u << 4,
    kUIOptionDisableSessionTerminate = 1u << 5,
    kUIOptionDisableHide = 1u << 6,
};

// paramErr (nothing changes) for a mode outside the table above; noErr otherwise.
OSStatus SetSystemUIMode(SystemUIMode mode, SystemUIOptions options);
// Either pointer may be NULL.
void GetSystemUIMode(SystemUIMode *mode, SystemUIOptions *options);
