// Additions to the workspace: the layout of the Spaces grid and launching an application with
// launch properties and documents.
#pragma once

#include "appleEvents.h"
#include "foundationValues.h"

class VMAppleEvent;
class VMProcess;

#define kLSLaunchDontSwitch 0x200
#define kLSLaunchAsync 0x10000
#define bdNamErr (-37)

struct NSWorkspaceVMAppKitAdditions {
    // The current Spaces workspace; 1, logged, when the window server cannot tell.
    static int currentWorkspaceNumber();
    // The dock's Spaces grid: 1 by 1 when Spaces are off, else its columns and rows, each 2
    // when missing or not positive.
    static void currentWorkspaceLayoutColumns(int *columns, int *rows);
    // Launches the application bundle at the path, not switching to it unless `activate`, and
    // waiting for it only when `synchronously`. The properties record, when it converts,
    // travels as the launch's pass-through parameters. *process (cleared first, may be NULL)
    // becomes the launched process. -50 for an empty path, -37 for one that names no file.
    static OSStatus launchAppWithPath(NSString *path, bool activate, bool synchronously,
                                      VMAppleEvent *propertiesRecord, NSArray *documentURLs,
                                      VMProcess **process);
};
