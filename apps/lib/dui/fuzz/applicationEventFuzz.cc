// Event routing of the application object over events made from the input: each 12-byte
// record gives a type, a subtype, modifier flags and a key code, sent to a key window. No
// event may crash the routing, whatever reaches the responders; the chord's key-up finds no
// host manager and creates nothing.
#include <stdint.h>
#include <string.h>

#include "duiApplication.h"
#include "fuzzSupport.h"

namespace {

class Sink : public NSResponder {
public:
    bool acceptsFirstResponder() override { return true; }
    void keyDown(NSEvent *) override {}
};

NSWindow *KeyWindow()
{
    static NSWindow *window = [] {
        DUIApplication::install();
        auto *w = (new NSWindow)
                      ->initWithContentRect({{0, 0}, {50, 50}}, NSWindowStyleMaskTitled,
                                            NSBackingStoreBuffered, false);
        w->makeKeyAndOrderFront(nullptr);
        w->makeFirstResponder(new Sink);
        return w;
    }();
    return window;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    NSWindow *window = KeyWindow();
    NSAutoreleasePool pool;
    for (size_t at = 0; at + 12 <= size && at < 12 * 64; at += 12) {
        const uint8_t *r = data + at;
        int type = r[0] % 32;
        short subtype = r[1];
        uint32_t flags;
        memcpy(&flags, r + 2, 4);
        unsigned short keyCode = uint16_t(r[6] | r[7] << 8);
        std::string characters(reinterpret_cast<const char *>(r + 8), r[8] % 4);
        NSEvent *event =
            type == NSEventTypeKeyDown || type == NSEventTypeKeyUp
                ? NSEvent::keyEvent(type, flags, window->windowNumber(), characters, keyCode)
                : NSEvent::otherEvent(type, {0, 0}, flags, window->windowNumber(), subtype, r[9],
                                      r[10]);
        NSApp->sendEvent(event);
    }
    return 0;
}
