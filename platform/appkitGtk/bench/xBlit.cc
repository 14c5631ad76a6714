/*
 * Paints the caller's pixels through cairo onto a mapped X window, over a display connection that
 * each XBlit owns from open to close.
 */
#include "xBlit.h"

#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <cairo.h>

struct XBlit {
    Display *x;
    Window window;
    cairo_surface_t *surface;
    int width, height;
};

XBlit *XBlit_Open(int width, int height)
{
    Display *x = XOpenDisplay(nullptr);
    if (x == nullptr) {
        return nullptr;
    }
    const int screen = DefaultScreen(x);
    const Window window = XCreateSimpleWindow(x, RootWindow(x, screen), 0, 0, unsigned(width),
                                              unsigned(height), 0, 0, 0);
    // Selected before mapping: otherwise MapNotify might never be delivered and the loop below
    // would wait forever.
    XSelectInput(x, window, StructureNotifyMask);
    XMapWindow(x, window);
    XEvent event;
    do {
        XNextEvent(x, &event);
    } while (event.type != MapNotify);
    cairo_surface_t *surface =
        cairo_xlib_surface_create(x, window, DefaultVisual(x, screen), width, height);
    return new XBlit{x, window, surface, width, height};
}

void XBlit_Paint(XBlit *blit, uint32_t *pixels)
{
    // Wraps the caller's memory without copying; rows are tightly packed, so a width of 1920 gives
    // a stride of 7680 bytes.
    cairo_surface_t *image = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char *>(pixels), CAIRO_FORMAT_ARGB32, blit->width, blit->height,
        blit->width * 4);
    cairo_t *cr = cairo_create(blit->surface);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(image);
    cairo_surface_flush(blit->surface);
    // Returns once the server has processed the paint; False keeps queued events.
    XSync(blit->x, False);
}

void XBlit_Close(XBlit *blit)
{
    // The surface draws through the window and connection, so it goes first.
    cairo_surface_destroy(blit->surface);
    XDestroyWindow(blit->x, blit->window);
    XCloseDisplay(blit->x);
    delete blit;
}
