/*
 * Connects to the named X server and disconnects at once.
 */
#include "xOpenDisplay.h"

#include <X11/Xlib.h>

bool OpenAndCloseDisplay(const char *name)
{
    Display *x = XOpenDisplay(name);
    if (x == nullptr) {
        return false;
    }
    XCloseDisplay(x);
    return true;
}
