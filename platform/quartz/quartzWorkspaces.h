// The window server's Spaces workspaces, kept in this process: the current workspace
// (1 until set) and each window's workspace (the current one until the window is moved).
// Calls take a connection and answer 0 or an error.
#pragma once

typedef int CGSConnectionID;
typedef int CGSWindowID;
typedef int CGError;

#define kCGErrorSuccess 0
#define kCGErrorIllegalArgument 1001

CGSConnectionID CGSMainConnectionID(void);
CGSConnectionID CGSDefaultConnection(void);
CGError CGSGetWorkspace(CGSConnectionID cid, int *workspace);
// Switches the current workspace (the dock's job); a number below 1 is refused.
CGError CGSSetWorkspace(CGSConnectionID cid, int workspace);
// A window number of 0 or less, or a workspace below 1, is refused.
CGError CGSGetWindowWorkspace(CGSConnectionID cid, CGSWindowID window, int *workspace);
CGError CGSSetWorkspaceForWindow(CGSConnectionID cid, CGSWindowID window, int workspace);
// Forgets every window's workspace and goes back to workspace 1.
void CGSResetWorkspaces(void);
