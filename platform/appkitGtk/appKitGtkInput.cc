#include "appKitGtkInput.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "appKitBackend.h"
#include "appKitResponder.h"
#include "keyboardLayouts.h"
#include "quartzEventSource.h"

namespace {

// X key codes are evdev's plus 8.
const unsigned kXKeyCodeOffset = 8;

// evdev numbers the keys of the main block by their set-1 scan codes; the others moved.
const struct {
    uint16 evdev;
    uint16 scancode;
} kMovedKeys[] = {
    {89, 0x73},    // the JIS underscore key
    {96, 0x11c},   // keypad Enter
    {97, 0x11d},   // right Control
    {98, 0x135},   // keypad slash
    {99, 0x137},   // Print Screen
    {100, 0x138},  // right Alt
    {102, 0x147},  // Home
    {103, 0x148},  // Up
    {104, 0x149},  // Page Up
    {105, 0x14b},  // Left
    {106, 0x14d},  // Right
    {107, 0x14f},  // End
    {108, 0x150},  // Down
    {109, 0x151},  // Page Down
    {110, 0x152},  // Insert
    {111, 0x153},  // Delete
    {117, 0x59},   // keypad equals
    {119, 0x100},  // Pause
    {124, 0x7d},   // the JIS yen key
    {125, 0x15b},  // left Super
    {126, 0x15c},  // right Super
    {127, 0x15d},  // Menu
    {183, 0x64},   // F13 to F19
    {184, 0x65},  {185, 0x66}, {186, 0x67}, {187, 0x68}, {188, 0x69}, {189, 0x6a},
};

uint16 ScancodeOfEvdev(unsigned code)
{
    if (code >= 1 && code <= 88 && code != 84) {
        return uint16(code);
    }
    for (const auto &moved : kMovedKeys) {
        if (moved.evdev == code) {
            return moved.scancode;
        }
    }
    return 0;
}

// Control, the desktop's primary modifier, is the model's Command (its key equivalents are
// Control chords as the desktop's are); the Super key is the model's Control.
const struct {
    guint state;
    unsigned flag;
} kModifiers[] = {
    {GDK_SHIFT_MASK, NSEventModifierFlagShift},
    {GDK_CONTROL_MASK, NSEventModifierFlagCommand},
    {GDK_MOD1_MASK, NSEventModifierFlagOption},
    {GDK_SUPER_MASK | GDK_MOD4_MASK, NSEventModifierFlagControl},
};

// The device-dependent bits of the model's flags name the very key held, as the guest's
// keyboard wants it: each modifier key by where it lies, Control as Control and Super as the
// logo key (the model's Command keys), whatever the device-independent flags make of them.
struct ModifierKey {
    guint keyval;
    unsigned flag;    // the device-independent flag the key holds
    unsigned device;  // the key's own bit
};
const ModifierKey kModifierKeys[] = {
    {GDK_KEY_Shift_L, NSEventModifierFlagShift, 0x2},
    {GDK_KEY_Shift_R, NSEventModifierFlagShift, 0x4},
    {GDK_KEY_Control_L, NSEventModifierFlagCommand, 0x1},
    {GDK_KEY_Control_R, NSEventModifierFlagCommand, 0x2000},
    {GDK_KEY_Alt_L, NSEventModifierFlagOption, 0x20},
    {GDK_KEY_Meta_L, NSEventModifierFlagOption, 0x20},
    {GDK_KEY_Alt_R, NSEventModifierFlagOption, 0x40},
    {GDK_KEY_Meta_R, NSEventModifierFlagOption, 0x40},
    {GDK_KEY_Super_L, NSEventModifierFlagControl, 0x8},
    {GDK_KEY_Super_R, NSEventModifierFlagControl, 0x10},
};

const ModifierKey *FindModifierKey(guint keyval)
{
    for (const ModifierKey &key : kModifierKeys) {
        if (key.keyval == keyval) {
            return &key;
        }
    }
    return nullptr;
}

// The device bits of the modifier keys held down, as their presses and releases told.
unsigned &DeviceFlagsDown()
{
    static unsigned down = 0;
    return down;
}

// Caps Lock's state as the model's flags carry it.
bool &CapsLocked()
{
    static bool locked = false;
    return locked;
}

// The model's flags of a GDK state: the device-independent flags, Caps Lock, and the device
// bits of the keys held whose flag the state still has (a key let go while another window
// had the keyboard is up).
unsigned FlagsOfState(guint state)
{
    unsigned flags = 0;
    for (const auto &m : kModifiers) {
        if (state & m.state) {
            flags |= m.flag;
        }
    }
    for (const ModifierKey &key : kModifierKeys) {
        if ((DeviceFlagsDown() & key.device) && (flags & key.flag)) {
            flags |= key.device;
        }
    }
    if (CapsLocked()) {
        flags |= NSEventModifierFlagCapsLock;
    }
    return flags;
}

// The characters of keys that type none, as the model's events carry them: the control
// characters and the function-key characters the views test for.
const struct {
    guint keyval;
    gunichar character;
} kKeyCharacters[] = {
    {GDK_KEY_BackSpace, 0x7f},
    {GDK_KEY_Return, '\r'},
    {GDK_KEY_KP_Enter, '\r'},
    {GDK_KEY_Tab, '\t'},
    {GDK_KEY_ISO_Left_Tab, '\t'},
    {GDK_KEY_Escape, 0x1b},
    {GDK_KEY_Up, 0xF700},
    {GDK_KEY_KP_Up, 0xF700},
    {GDK_KEY_Down, 0xF701},
    {GDK_KEY_KP_Down, 0xF701},
    {GDK_KEY_Left, 0xF702},
    {GDK_KEY_KP_Left, 0xF702},
    {GDK_KEY_Right, 0xF703},
    {GDK_KEY_KP_Right, 0xF703},
    {GDK_KEY_Insert, 0xF727},
    {GDK_KEY_KP_Insert, 0xF727},
    {GDK_KEY_Delete, NSDeleteFunctionKey},
    {GDK_KEY_KP_Delete, NSDeleteFunctionKey},
    {GDK_KEY_Home, 0xF729},
    {GDK_KEY_KP_Home, 0xF729},
    {GDK_KEY_End, 0xF72B},
    {GDK_KEY_KP_End, 0xF72B},
    {GDK_KEY_Page_Up, 0xF72C},
    {GDK_KEY_KP_Page_Up, 0xF72C},
    {GDK_KEY_Page_Down, 0xF72D},
    {GDK_KEY_KP_Page_Down, 0xF72D},
};

// What the key types; F1 onwards carry U+F704 onwards.
std::string CharactersOfKeyval(guint keyval)
{
    gunichar c = 0;
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F35) {
        c = 0xF704 + (keyval - GDK_KEY_F1);
    } else {
        c = gdk_keyval_to_unicode(keyval);
        for (const auto &key : kKeyCharacters) {
            if (key.keyval == keyval) {
                c = key.character;
            }
        }
    }
    if (c == 0) {
        return std::string();
    }
    char utf8[8];
    const int length = g_unichar_to_utf8(c, utf8);
    return std::string(utf8, size_t(length));
}

// The keys held down, so that a press without a release between is the keyboard's repeat.
std::set<unsigned> &KeysDown()
{
    static auto *down = new std::set<unsigned>;
    return *down;
}

// Whether the key being delivered goes on to GTK's own handling.
bool &KeyPassedOn()
{
    static bool passed = false;
    return passed;
}

bool Key(int window, GdkEventKey *event)
{
    const bool press = event->type == GDK_KEY_PRESS;
    const int mapped = AppKitGtk_KeyCode(event->hardware_keycode);
    const unsigned short keyCode = mapped >= 0 ? (unsigned short)mapped : 0xffff;
    bool repeat = false;
    if (press) {
        repeat = !KeysDown().insert(event->hardware_keycode).second;
    } else {
        KeysDown().erase(event->hardware_keycode);
    }
    // GDK's state is the one before this key. X locks as the lock's key goes down and
    // unlocks as it comes up again after a press that found it locked.
    static bool pressLocked = false;
    const bool wasLocked = CapsLocked();
    CapsLocked() = (event->state & GDK_LOCK_MASK) != 0;
    if (event->keyval == GDK_KEY_Caps_Lock && !repeat) {
        if (press) {
            pressLocked = !CapsLocked();
            CapsLocked() = true;
        } else if (!pressLocked) {
            CapsLocked() = false;
        }
    }
    unsigned flags = FlagsOfState(event->state);
    NSEvent *e;
    if (const ModifierKey *modifier = FindModifierKey(event->keyval)) {
        if (press) {
            DeviceFlagsDown() |= modifier->device;
            flags |= modifier->flag | modifier->device;
        } else {
            DeviceFlagsDown() &= ~modifier->device;
            flags &= ~modifier->device;
            // The flag stays while the other key of the pair is held.
            bool other = false;
            for (const ModifierKey &key : kModifierKeys) {
                other = other || (key.flag == modifier->flag && (flags & key.device));
            }
            if (!other) {
                flags &= ~modifier->flag;
            }
        }
        e = NSEvent::keyEvent(NSEventTypeFlagsChanged, flags, window, std::string(), keyCode);
    } else if (event->keyval == GDK_KEY_Caps_Lock) {
        if (CapsLocked() == wasLocked) {
            return true;  // the lock stays as it was
        }
        e = NSEvent::keyEvent(NSEventTypeFlagsChanged, flags, window, std::string(), keyCode);
    } else {
        e = NSEvent::keyEvent(press ? NSEventTypeKeyDown : NSEventTypeKeyUp, flags, window,
                              CharactersOfKeyval(event->keyval), keyCode, press && repeat);
    }
    QuartzEventSource_SetFlagsState(flags);
    KeyPassedOn() = false;
    AppKit_DeliverEvent(e);
    const bool passed = KeyPassedOn();
    KeyPassedOn() = false;
    return !passed;
}

// Releases while another window has the focus go there.
bool FocusOut(GdkEventFocus *)
{
    KeysDown().clear();
    DeviceFlagsDown() = 0;
    return false;
}

// A point of the drawing area's window (y down) in the model's window coordinates (y up). The
// pointer's y names a row of pixels, whose middle is taken: the row's top edge would lie
// outside a view drawn on that row, as the views' rectangles exclude their top edge.
NSPoint Location(GdkWindow *window, gdouble x, gdouble y)
{
    const int height = window != nullptr ? gdk_window_get_height(window) : 0;
    if (!std::isfinite(x) || !std::isfinite(y)) {
        x = y = 0;
    }
    return NSMakePoint(x, height - (y + 0.5));
}

void Deliver(NSEvent *event)
{
    AppKit_DeliverEvent(event);
    QuartzEventSource_SetButtonsState(NSEvent::pressedMouseButtons());
}

// Presses within the double-click time and distance of the one before, of the same button
// in the same window, count up.
struct Clicks {
    int window = 0;
    guint button = 0;
    guint32 time = 0;
    gdouble x = 0, y = 0;
    int count = 0;
};

int ClickCount(int window, const GdkEventButton *event)
{
    static Clicks last;
    int time = 400, distance = 5;
    if (GtkSettings *settings = gtk_settings_get_default()) {
        g_object_get(settings, "gtk-double-click-time", &time, "gtk-double-click-distance",
                     &distance, nullptr);
    }
    const bool again = last.count > 0 && last.window == window && last.button == event->button &&
                       event->time - last.time <= guint32(std::max(0, time)) &&
                       std::fabs(event->x - last.x) <= distance &&
                       std::fabs(event->y - last.y) <= distance;
    last =
        Clicks{window, event->button, event->time, event->x, event->y, again ? last.count + 1 : 1};
    return last.count;
}

bool Button(int window, GdkEventButton *event)
{
    // GDK tells double and triple presses again after their own presses.
    if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) {
        return true;
    }
    const bool press = event->type == GDK_BUTTON_PRESS;
    int type;
    switch (event->button) {
        case 1:
            type = press ? NSEventTypeLeftMouseDown : NSEventTypeLeftMouseUp;
            break;
        case 3:
            type = press ? NSEventTypeRightMouseDown : NSEventTypeRightMouseUp;
            break;
        case 2:
            type = press ? NSEventTypeOtherMouseDown : NSEventTypeOtherMouseUp;
            break;
        default:
            return true;  // the wheel's buttons come as scroll events
    }
    static int pressCount = 1;
    const int clicks = press ? (pressCount = ClickCount(window, event)) : pressCount;
    Deliver(NSEvent::mouseEvent(type, Location(event->window, event->x, event->y),
                                FlagsOfState(event->state), window, clicks));
    return true;
}

bool Motion(int window, GdkEventMotion *event)
{
    const int type =
        event->state & GDK_BUTTON1_MASK ? NSEventTypeLeftMouseDragged : NSEventTypeMouseMoved;
    Deliver(NSEvent::mouseEvent(type, Location(event->window, event->x, event->y),
                                FlagsOfState(event->state), window, 0));
    return true;
}

bool Scroll(int window, GdkEventScroll *event)
{
    // The model's deltas: y up, x to the left.
    CGFloat dx = 0, dy = 0;
    switch (event->direction) {
        case GDK_SCROLL_UP:
            dy = 1;
            break;
        case GDK_SCROLL_DOWN:
            dy = -1;
            break;
        case GDK_SCROLL_LEFT:
            dx = 1;
            break;
        case GDK_SCROLL_RIGHT:
            dx = -1;
            break;
        case GDK_SCROLL_SMOOTH:
            dx = std::isfinite(event->delta_x) ? -event->delta_x : 0;
            dy = std::isfinite(event->delta_y) ? -event->delta_y : 0;
            break;
        default:
            return true;
    }
    if (dx == 0 && dy == 0) {
        return true;
    }
    Deliver(NSEvent::scrollWheelEvent(Location(event->window, event->x, event->y), dx, dy,
                                      FlagsOfState(event->state), window));
    return true;
}

// A watcher's typed event, handed on as the event it is part of.
template <class Event>
bool Handle(int window, Event *event)
{
    return AppKitGtk_HandleInput(window, reinterpret_cast<GdkEvent *>(event));
}

}  // namespace

bool AppKitGtk_HandleInput(int window, GdkEvent *event)
{
    switch (event->type) {
        case GDK_KEY_PRESS:
        case GDK_KEY_RELEASE:
            return Key(window, &event->key);
        case GDK_BUTTON_PRESS:
        case GDK_2BUTTON_PRESS:
        case GDK_3BUTTON_PRESS:
        case GDK_BUTTON_RELEASE:
            return Button(window, &event->button);
        case GDK_MOTION_NOTIFY:
            return Motion(window, &event->motion);
        case GDK_SCROLL:
            return Scroll(window, &event->scroll);
        case GDK_FOCUS_CHANGE:
            return event->focus_change.in ? false : FocusOut(&event->focus_change);
        default:
            return false;
    }
}

void AppKitGtk_PassKeyOnToGtk(void)
{
    KeyPassedOn() = true;
}

guint AppKitGtk_StateOfFlags(unsigned flags)
{
    guint state = 0;
    for (const auto &m : kModifiers) {
        if (flags & m.flag) {
            state |= m.state & ~guint(GDK_MOD4_MASK);
        }
    }
    return state;
}

int AppKitGtk_KeyCode(unsigned xKeyCode)
{
    const uint16 scancode =
        xKeyCode > kXKeyCodeOffset ? ScancodeOfEvdev(xKeyCode - kXKeyCodeOffset) : 0;
    const int keyCode = scancode != 0 ? CarbonKeyCode_ForScancode(scancode) : -1;
    return keyCode >= 0 ? CarbonKeyCode_OnKeyboard(uint16(keyCode)) : -1;
}

void AppKitGtk_WatchInput(int window, Gtk::Window &gtkWindow, Gtk::DrawingArea &area)
{
    area.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK |
                    Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK);
    area.signal_button_press_event().connect(sigc::bind<0>(&Handle<GdkEventButton>, window),
                                             false);
    area.signal_button_release_event().connect(sigc::bind<0>(&Handle<GdkEventButton>, window),
                                               false);
    area.signal_motion_notify_event().connect(sigc::bind<0>(&Handle<GdkEventMotion>, window),
                                              false);
    area.signal_scroll_event().connect(sigc::bind<0>(&Handle<GdkEventScroll>, window), false);
    gtkWindow.add_events(Gdk::KEY_PRESS_MASK | Gdk::KEY_RELEASE_MASK);
    gtkWindow.signal_key_press_event().connect(sigc::bind<0>(&Handle<GdkEventKey>, window), false);
    gtkWindow.signal_key_release_event().connect(sigc::bind<0>(&Handle<GdkEventKey>, window),
                                                 false);
    gtkWindow.signal_focus_out_event().connect(sigc::bind<0>(&Handle<GdkEventFocus>, window),
                                               false);
}
