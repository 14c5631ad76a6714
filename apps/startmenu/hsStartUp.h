// The start menu's start: its own log (rotated), the exception handler, and the application
// object with the start menu's controller as its delegate.
#pragma once

// Everything before the application's event loop.
void StartMenuStartUp(void);
// The application object, with a new HSController as its delegate.
void HSInstallApplicationDelegate(void);
// The base library's start-up and shut-down hooks: nothing to do in this program (the
// start-up hook reports failure).
int StartMenuBaseStartUp(const char *applicationTag, int value);
void StartMenuBaseShutDown(void);
