/*
 * Sends one WM_PROTOCOLS client message over a short-lived connection; without a display it does
 * nothing.
 */
#include "xDeleteRequest.h"

#include <X11/Xlib.h>

void SendDeleteRequest(unsigned long window)
{
    Display *x = XOpenDisplay(nullptr);
    if (x == nullptr) {
        return;
    }
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(x, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    // An empty event mask delivers to the client that created the window.
    XSendEvent(x, window, False, NoEventMask, &event);
    XCloseDisplay(x);
}
