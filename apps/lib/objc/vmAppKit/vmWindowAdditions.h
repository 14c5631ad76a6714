// Additions to windows: sharing, the Spaces workspace they are on, and their saved frame.
#pragma once

#include "appKitWindow.h"

struct NSWindowVMAppKitAdditions {
    // Shares the window read-write with other processes.
    static void makePublic(NSWindow *window);
    // The window's workspace; 1, logged, when the window server cannot tell.
    static int workspaceNumber(const NSWindow *window);
    static void setWorkspaceNumber(NSWindow *window, int workspace);
    // The frame saved under the name when there is one, else centred; the frame is then
    // saved under the name from now on.
    static void setFrameOrCenterUsingName(NSWindow *window, const std::string &name);
};
