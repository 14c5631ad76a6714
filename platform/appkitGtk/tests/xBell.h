// Watches the bell of the display $DISPLAY names through XKB's bell notices. Kept apart:
// Xlib's macros clash with other headers.
#pragma once

struct XBellWatch;

// NULL when the display does not open or has no XKB.
XBellWatch *XBellWatch_Open(void);
// The bells rung on the display since the watch opened.
int XBellWatch_Rings(XBellWatch *watch);
void XBellWatch_Close(XBellWatch *watch);
