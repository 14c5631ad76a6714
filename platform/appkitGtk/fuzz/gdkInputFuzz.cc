// GDK input events as the back end's input code takes them, synthesised without a display:
// up to 32 events, each a type byte (key press or release, button press, double or triple
// press or release, motion, scroll, focus out) and its fields (keyval, X key code, modifier
// state, button, time, position, scroll direction and deltas), delivered to a model window.
// Nothing may stop the program.
#include <stdint.h>
#include <string.h>

#include <cmath>
#include <iterator>

#include "appKitGtkInput.h"
#include "foundationObject.h"
#include "fuzzSupport.h"

namespace {

const GdkEventType kTypes[] = {GDK_KEY_PRESS,     GDK_KEY_RELEASE,     GDK_BUTTON_PRESS,
                               GDK_2BUTTON_PRESS, GDK_3BUTTON_PRESS,   GDK_BUTTON_RELEASE,
                               GDK_MOTION_NOTIFY, GDK_SCROLL,          GDK_FOCUS_CHANGE};

uint32_t Word(fuzz::Input &in)
{
    uint32_t w = 0;
    for (int i = 0; i < 4; i++) {
        w = w << 8 | in.Byte();
    }
    return w;
}

// A coordinate: mostly small, now and then any double (infinities and NaN too).
gdouble Coordinate(fuzz::Input &in)
{
    const uint8_t kind = in.Byte();
    if (kind < 0xf0) {
        return gdouble(int16_t(Word(in) >> 16)) + kind / 256.0;
    }
    uint64_t bits = uint64_t(Word(in)) << 32 | Word(in);
    gdouble d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    NSAutoreleasePool pool;  // as the run loop has around every event
    fuzz::Input in(data, size);
    for (int n = 0; n < 32 && in.Left() > 0; n++) {
        GdkEvent *event = gdk_event_new(kTypes[in.Byte() % std::size(kTypes)]);
        switch (event->type) {
            case GDK_KEY_PRESS:
            case GDK_KEY_RELEASE:
                event->key.keyval = Word(in);
                event->key.hardware_keycode = guint16(Word(in));
                event->key.state = Word(in);
                event->key.time = Word(in);
                break;
            case GDK_MOTION_NOTIFY:
                event->motion.state = Word(in);
                event->motion.x = Coordinate(in);
                event->motion.y = Coordinate(in);
                event->motion.time = Word(in);
                break;
            case GDK_SCROLL:
                event->scroll.direction = GdkScrollDirection(in.Byte() % 6);
                event->scroll.state = Word(in);
                event->scroll.x = Coordinate(in);
                event->scroll.y = Coordinate(in);
                event->scroll.delta_x = Coordinate(in);
                event->scroll.delta_y = Coordinate(in);
                break;
            case GDK_FOCUS_CHANGE:
                event->focus_change.in = in.Byte() & 1;
                break;
            default:
                event->button.button = in.Byte() % 6;
                event->button.state = Word(in);
                event->button.time = Word(in);
                event->button.x = Coordinate(in);
                event->button.y = Coordinate(in);
                break;
        }
        AppKitGtk_HandleInput(1 + in.Byte() % 3, event);
        gdk_event_free(event);
    }
    return 0;
}
