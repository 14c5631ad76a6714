// The user information of a message a Docker process sends, read as its receiver reads it.
// The first byte names the message; then come values, each a key byte, a type byte (0 string,
// 1 64-bit integer, 2 double, 3 boolean, 4 array of strings with a 16-bit count, 5 empty
// dictionary) and its bytes. Whatever the types, the reads give finite numbers, rectangles of
// finite numbers, and a mouse event of the kind its type says.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <iterator>

#include "appKitResponder.h"
#include "duiDockerMessage.h"
#include "duiDockerWindowProxy.h"
#include "foundationObject.h"
#include "foundationText.h"
#include "foundationValues.h"
#include "fuzzSupport.h"

namespace {

using dui::docker::Info;

// One row of the table below. Slots a row doesn't fill are null, and the read loops skip them, so
// a row may name from none to six keys of each sort.
struct Message {
    const char *name;
    const char *strings[6];  // read as strings
    const char *numbers[6];  // read as integers, booleans or floats
    const char *rect;        // read as a rectangle string
};

// The first input byte modulo the row count picks the row: with 24 rows, byte 9 gives
// windowWillDraw and byte 24 wraps round to mouseEvent. Inserting or reordering rows changes which
// message a saved input exercises.
const Message kMessages[] = {
    {"mouseEvent", {}, {"eventType", "posX", "posY", "modifiers", "clickCount", "deltaX"}, nullptr},
    {"mouseEntered", {}, {}, nullptr},
    {"mouseExited", {}, {}, nullptr},
    {"hostOrderFront", {}, {}, nullptr},
    {"hostUnminimized", {}, {}, nullptr},
    {"hostMinimize", {}, {}, nullptr},
    {"hostMaximize", {}, {}, nullptr},
    {"connectWindow", {}, {"windowID", "surfaceID"}, nullptr},
    {"disconnectWindow", {}, {}, nullptr},
    {"windowWillDraw", {}, {}, "frame"},
    {"rebindWindow", {}, {}, nullptr},
    {"didBecomeKey", {}, {}, nullptr},
    {"didResignKey", {}, {}, nullptr},
    {"runGuestProgram", {"execPath", "vmConfigPath"}, {"waitForDockerQuit"}, nullptr},
    {"appDidBecomeActive", {"execPath"}, {"activationForKeyWindowOnly"}, nullptr},
    {"appShouldHandleReopen",
     {"execPath"},
     {"hasVisibleWindows", "reopenForKeyWindowOnly"},
     nullptr},
    {"shouldQuitDocker", {"execPath"}, {}, nullptr},
    {"keyEvent",
     {"execPath", "characters", "charactersIgnoringModifiers"},
     {"eventType", "modifiers", "repeatKey", "keyCode"},
     nullptr},
    {"setGuestApp", {"execPath", "windowUUID"}, {"isMinimized", "forceKeyWindow"}, "rect"},
    {"dnd.targetMouseUpdate", {}, {"hostX", "hostY", "down"}, nullptr},
    {"dnd.targetDrop", {}, {"hostX", "hostY"}, nullptr},
    {"dnd.sourceDrop", {}, {"dragOperation"}, nullptr},
    {"dnd.sourceSetDropDestination", {"path"}, {}, nullptr},
    {"dnd.setView", {"guestAppPath"}, {"hasView"}, nullptr},
};

// One pool of keys serves all messages, so a dictionary may lack keys its message reads and hold
// others it doesn't. A key byte is taken modulo the 32 entries, so 33 means posX. No row above
// names deltaY or locations, so the table-driven reads pass them by.
const char *const kKeys[] = {"eventType",
                             "posX",
                             "posY",
                             "modifiers",
                             "clickCount",
                             "deltaX",
                             "deltaY",
                             "windowID",
                             "surfaceID",
                             "frame",
                             "execPath",
                             "vmConfigPath",
                             "waitForDockerQuit",
                             "activationForKeyWindowOnly",
                             "hasVisibleWindows",
                             "reopenForKeyWindowOnly",
                             "characters",
                             "charactersIgnoringModifiers",
                             "repeatKey",
                             "keyCode",
                             "locations",
                             "rect",
                             "windowUUID",
                             "isMinimized",
                             "forceKeyWindow",
                             "hostX",
                             "hostY",
                             "down",
                             "dragOperation",
                             "path",
                             "guestAppPath",
                             "hasView"};

// Fills a value from the next sizeof(T) input bytes in the machine's own byte order; on a
// little-endian host, 01 02 read as uint16_t is 513. T must be trivially copyable. Any bit pattern
// can result, so a double may come out as NaN or infinity, which is what the finiteness checks
// need.
template <class T>
T Raw(fuzz::Input &in)
{
    uint8_t bytes[sizeof(T)];
    for (uint8_t &b : bytes) {
        b = in.Byte();
    }
    T value;
    memcpy(&value, bytes, sizeof value);
    return value;
}

bool FiniteRect(NSRect r)
{
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height);
}

// Unlike assert, this still stops the run when NDEBUG is defined.
void Check(bool ok)
{
    if (!ok) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    // The shift binds tighter than the comparison, so 65536 bytes are still taken and 65537 are
    // not.
    if (size > 1 << 16) {
        return 0;
    }
    NSAutoreleasePool pool;
    fuzz::Input in(data, size);
    const Message &m = kMessages[in.Byte() % std::size(kMessages)];
    NSMutableDictionary *d = NSMutableDictionary::dictionary();
    // A key drawn twice keeps only its last value, since setting an object replaces the earlier
    // one.
    while (in.Left() > 0) {
        const char *key = kKeys[in.Byte() % std::size(kKeys)];
        // The remainder is 0 to 5, so default stands for exactly type 5; a byte of 10 gives 4, an
        // array.
        switch (in.Byte() % 6) {
            case 0:
                d->setObject(ns::String(in.Piece()), key);
                break;
            case 1:
                d->setObject(NSNumber::numberWithLongLong(Raw<int64>(in)), key);
                break;
            case 2:
                d->setObject(NSNumber::numberWithDouble(Raw<double>(in)), key);
                break;
            case 3:
                d->setObject(NSNumber::numberWithBool(in.Byte() & 1), key);
                break;
            case 4: {
                NSMutableArray *a = NSMutableArray::array();
                // The count isn't limited by the input left. Once the bytes run out the remaining
                // elements become "x", so a few bytes ending in ff ff still build an array of
                // 65535 strings.
                const unsigned n = Raw<uint16_t>(in);
                for (unsigned i = 0; i < n; i++) {
                    a->addObject(ns::String(in.Left() > 0 ? in.Piece() : std::string("x")));
                }
                d->setObject(a, key);
                break;
            }
            default:
                d->setObject(NSMutableDictionary::dictionary(), key);
                break;
        }
    }
    const Info info(d);
    for (const char *key : m.strings) {
        if (key != nullptr) {
            (void)info.Text(key);
        }
    }
    // Each key is read in every numeric form, whatever type was stored under it and even if it is
    // absent.
    for (const char *key : m.numbers) {
        if (key != nullptr) {
            (void)info.Int(key);
            (void)info.Bool(key);
            // Float32 is checked separately because a finite double such as 1e300 lies beyond the
            // range of a 32-bit float.
            Check(std::isfinite(info.Float(key)) && std::isfinite(info.Float32(key)));
        }
    }
    // The value here may be missing, or a number, array or dictionary instead of a string; the
    // four parts must be finite regardless.
    if (m.rect != nullptr) {
        Check(FiniteRect(info.Rect(m.rect)));
    }
    if (strcmp(m.name, "mouseEvent") == 0) {
        NSEvent *e = DUIDockerWindowProxy::MouseEventFromInfo(info);
        // The event is used without a null test, so one has to be built for any contents,
        // including position values that are NaN or infinite.
        const NSPoint p = e->locationInWindow();
        Check(std::isfinite(p.x) && std::isfinite(p.y));
        // Scroll wheel input is expected as an application-defined event of subtype 99, and its
        // click count isn't compared.
        if (info.Int("eventType") == NSEventTypeScrollWheel) {
            Check(e->type() == NSEventTypeApplicationDefined && e->subtype() == 99);
        } else {
            // The expected values come from the same Int reads, so a stored double or string is
            // compared as Int converts it, not as it was stored.
            Check(e->type() == info.Int("eventType") && e->clickCount() == info.Int("clickCount"));
        }
    }
    return 0;
}
