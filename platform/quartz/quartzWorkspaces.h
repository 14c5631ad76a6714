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
CGSConnectionID _CGSDefaultConnection(void);
CGError CGSGetWorkspace(CGSConnectionID cid, int *workspace);
// Switches the current workspace (the dock's job); a number below 1 is refused.
CGError CGSSetWorkspace(CGSConnectionID cid, int workspace);
// A window number of 0 or less, or a workspace below 1, is refused.
CGError CGSGetWindowWorkspace(CGSConnectionID cid, CGSWindowID window, int *workspace);
CGError CGSSetWorkspaceForWindow(CGSConnectionID cid, CGSWindowID window, int workspace);
// Forgets every window's workspace and goes back to workspace 1.
void CGSResetWorkspaces(void);

// Notification procedures of the connection. Types: the current workspace changed, workspace
// reconfiguration disabled and enabled.
typedef int CGSNotificationType;
#define kCGSWorkspaceChangedNotification 1401
#define kCGSWorkspaceConfigurationDisabledNotification 761
#define kCGSWorkspaceConfigurationEnabledNotification 762
typedef void (*CGSNotifyProcPtr)(CGSNotificationType type, void *data, unsigned dataLength,
                                 void *context);
// A second registration of the same procedure, type and context is refused; so is the removal
// of one never registered.
CGError CGSRegisterConnectionNotifyProc(CGSConnectionID cid, CGSNotifyProcPtr proc,
                                        CGSNotificationType type, void *context);
CGError CGSRemoveConnectionNotifyProc(CGSConnectionID cid, CGSNotifyProcPtr proc,
                                      CGSNotificationType type, void *context);
// The window server's side: calls every procedure of the type, in registration order, on the
// calling thread.
void CGSPostConnectionNotification(CGSNotificationType type);
