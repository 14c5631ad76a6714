// Injected events of any type, key code, modifiers, window and position, mixed with window
// changes of any geometry: the application delivers or drops them and never crashes.
#include <stdint.h>

#include "appKitApplication.h"
#include "fuzzSupport.h"

namespace {

// Joins two input bytes into one signed 16-bit number, so coordinates and sizes run from -32768 to
// 32767: two bytes of 0xFF give -1.
int16_t Short(fuzz::Input &in)
{
    return (int16_t)(in.Byte() << 8 | in.Byte());
}

// Plays one step. The remainder of op by 8 picks the action: 0 to 3 change the window, 4 to 7 send
// an event, whose kind the lowest bit of op decides. So 5 sends a key event and 4 another event.
void Step(fuzz::Input &in, NSWindow *const *windows, size_t count)
{
    uint8_t op = in.Byte();
    NSWindow *window = windows[in.Byte() % count];
    NSPoint where = NSMakePoint(Short(in), Short(in));
    switch (op % 8) {
        case 0:
            window->makeKeyAndOrderFront(nullptr);
            break;
        case 1:
            // Width and height are signed too, so negative sizes reach the window as well.
            window->setFrame(NSMakeRect(where.x, where.y, Short(in), Short(in)), true);
            break;
        case 2:
            // Asking the window first keeps begin and end paired, however often this step comes
            // up.
            if (window->inLiveResize()) {
                window->endLiveResize();
            } else {
                window->beginLiveResize();
            }
            break;
        case 3:
            window->miniaturize(nullptr);
            break;
        default: {
            int type = in.Byte();
            // Moves the byte to bits 16 to 23, where AppKit keeps the modifier keys: 0x02 becomes
            // 0x20000, Shift.
            unsigned flags = (unsigned)in.Byte() << 16;
            // The remainder lies between -2 and 2, so the event may name this window, a
            // neighbouring number or no window.
            int number = window->windowNumber() + (int8_t)in.Byte() % 3;
            if (op & 1) {
                NSApp->sendEvent(NSEvent::keyEvent(type, flags, number, in.Piece(), in.Byte()));
            } else {
                NSApp->sendEvent(NSEvent::otherEvent(type, where, flags, number, in.Byte(),
                                                     Short(in), Short(in)));
            }
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    NSAutoreleasePool pool;
    NSHolder<NSWindow> held[3];
    NSWindow *windows[3];
    unsigned styles[3] = {NSWindowStyleMaskTitled | NSWindowStyleMaskClosable,
                          NSWindowStyleMaskBorderless, NSWindowStyleMaskTitled};
    for (int i = 0; i < 3; i++) {
        held[i] = NSAdopt((new NSWindow)
                              ->initWithContentRect(NSMakeRect(0, 0, 300, 200), styles[i],
                                                    NSBackingStoreBuffered, false));
        windows[i] = held[i].get();
    }
    auto inner = NSAdopt((new NSScrollView)->initWithFrame(NSMakeRect(10, 10, 100, 100)));
    inner->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    auto document = NSAdopt((new NSView)->initWithFrame(NSMakeRect(0, 0, 400, 50)));
    inner->setDocumentView(document.get());
    windows[0]->contentView()->addSubview(inner.get());
    windows[0]->addChildWindow(windows[1]);
    windows[0]->makeKeyAndOrderFront(nullptr);
    fuzz::Input in(data, size);
    // The cap of 256 steps bounds the time a long input takes.
    for (int steps = 0; in.Left() > 0 && steps < 256; steps++) {
        Step(in, windows, 3);
    }
    document.reset();
    inner.reset();
    for (NSHolder<NSWindow> &window : held) {
        // The input may stop in the middle of a live resize, which is ended here before the window
        // is let go.
        if (window->inLiveResize()) {
            window->endLiveResize();
        }
        window.reset();
    }
    return 0;
}
