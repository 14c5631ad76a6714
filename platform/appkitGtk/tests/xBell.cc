/*
 * Counts bell notices on a display connection of its own, so bells rung through other clients are
 * seen. The count is brought up to date only when it is asked for.
 */
#include "xBell.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

struct XBellWatch {
    Display *x;
    int eventBase;
    int rings;
};

XBellWatch *XBellWatch_Open(void)
{
    Display *x = XOpenDisplay(nullptr);
    if (x == nullptr) {
        return nullptr;
    }
    int opcode, eventBase, errorBase, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(x, &opcode, &eventBase, &errorBase, &major, &minor) ||
        !XkbSelectEvents(x, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask)) {
        XCloseDisplay(x);
        return nullptr;
    }
    // Selecting only queues a request; without the round trip, a bell rung right after opening
    // could be missed.
    XSync(x, False);
    return new XBellWatch{x, eventBase, 0};
}

int XBellWatch_Rings(XBellWatch *watch)
{
    while (XPending(watch->x) > 0) {
        XEvent event;
        XNextEvent(watch->x, &event);
        // XKB events share one event code and differ in xkb_type.
        if (event.type == watch->eventBase &&
            reinterpret_cast<XkbAnyEvent *>(&event)->xkb_type == XkbBellNotify) {
            watch->rings++;
        }
    }
    return watch->rings;
}

void XBellWatch_Close(XBellWatch *watch)
{
    XCloseDisplay(watch->x);
    delete watch;
}
