// Additions to windows: sharing, the Spaces workspace they are on, and their saved frame.
#pragma once

#include <vector>

#include "appKitViewController.h"
#include "appKitWindow.h"
#include "foundationValues.h"

struct NSWindowVMAppKitAdditions {
    // Shares the window read-write with other processes.
    static void makePublic(NSWindow *window);
    // The window's workspace; 1, logged, when the window server cannot tell.
    static int workspaceNumber(const NSWindow *window);
    static void setWorkspaceNumber(NSWindow *window, int workspace);
    // The frame saved under the name when there is one, else centred; the frame is then
    // saved under the name from now on.
    static void setFrameOrCenterUsingName(NSWindow *window, const std::string &name);
    // The ids of the window's window-server surfaces as numbers, in list order
    // (autoreleased); nil, logged, for a window without a number or surfaces, or when the
    // window server cannot tell. Surfaces gone between the count and the list are left out.
    static NSArray *surfaceArray(const NSWindow *window);
    // This application's on-screen windows, front to back (not retained).
    static std::vector<NSWindow *> allOrderedWindows();
    // Whether the application is active and its visible windows form one unbroken run in
    // the order of every on-screen window, from the first of them on.
    static bool areAllAppWindowsInFront();
};

struct NSViewControllerVMAppKitAdditions {
    // Whether the controller's represented object is equal to the object.
    static bool representsObject(const NSViewController *controller, id object);
};
