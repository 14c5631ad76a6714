/*
 * Makes events and routes them along the responder chain. A handler that a class does not override
 * sends its selector to the next responder, where the method table turns it back into a virtual
 * call, until some class handles it or the chain ends in noResponderFor. The event makers return
 * autoreleased objects, so a caller that keeps one must retain it. Pressed buttons and mouse
 * location are process-wide and separate from the events: making an event does not update them.
 * Key presses can also become editing commands, which go to the first responder in the chain that
 * knows the selector.
 */
#include "appKitResponder.h"

#include <atomic>
#include <mutex>

#include "appKitApplication.h"

namespace {

// Calls through a member pointer, which still dispatches virtually, so a subclass's override runs
// although the table names NSResponder's member. A missing argument, or one that is no NSEvent,
// reaches the handler as null.
NSArgument ForwardEvent(id self, NSInvocation &inv, void (NSResponder::*handler)(NSEvent *))
{
    id arg = inv.arguments().empty() ? nullptr : inv.arguments()[0].object;
    (static_cast<NSResponder *>(self)->*handler)(dynamic_cast<NSEvent *>(arg));
    return {};
}

// One method table entry. The type string is the Objective-C encoding of a method that returns
// nothing and takes self, the selector and one object.
#define NS_EVENT_METHOD(name, member)                             \
    {                                                             \
        name, "v@:@", [](id self, NSInvocation &inv) {            \
            return ForwardEvent(self, inv, &NSResponder::member); \
        }                                                         \
    }

}  // namespace

const NSClassInfo &NSEvent::Class()
{
    static const NSClassInfo info("NSEvent", &NSObject::Class());
    return info;
}

NSEvent *NSEvent::keyEvent(int type, unsigned modifierFlags, int windowNumber,
                           const std::string &characters, unsigned short keyCode, bool isARepeat)
{
    auto *event = new NSEvent;
    event->type_ = type;
    event->modifierFlags_ = modifierFlags;
    event->windowNumber_ = windowNumber;
    event->characters_ = characters;
    event->keyCode_ = keyCode;
    event->isARepeat_ = isARepeat;
    event->autorelease();
    return event;
}

NSEvent *NSEvent::mouseEvent(int type, NSPoint locationInWindow, unsigned modifierFlags,
                             int windowNumber, int clickCount)
{
    auto *event = new NSEvent;
    event->type_ = type;
    event->location_ = locationInWindow;
    event->modifierFlags_ = modifierFlags;
    event->windowNumber_ = windowNumber;
    event->clickCount_ = clickCount;
    event->autorelease();
    return event;
}

NSEvent *NSEvent::otherEvent(int type, NSPoint location, unsigned modifierFlags, int windowNumber,
                             short subtype, long data1, long data2)
{
    // Built on the mouse event for its shared fields, with a click count of 0.
    NSEvent *event = mouseEvent(type, location, modifierFlags, windowNumber, 0);
    event->subtype_ = subtype;
    event->data1_ = data1;
    event->data2_ = data2;
    return event;
}

NSEvent *NSEvent::scrollWheelEvent(NSPoint locationInWindow, CGFloat deltaX, CGFloat deltaY,
                                   unsigned modifierFlags, int windowNumber)
{
    NSEvent *event =
        mouseEvent(NSEventTypeScrollWheel, locationInWindow, modifierFlags, windowNumber, 0);
    event->deltaX_ = deltaX;
    event->deltaY_ = deltaY;
    return event;
}

bool NSEvent::isMouseEvent() const
{
    // The range test takes in whatever is numbered between the two types, so it depends on the
    // order of the event constants; the types outside it are named singly.
    return (type_ >= NSEventTypeLeftMouseDown && type_ <= NSEventTypeLeftMouseDragged) ||
           type_ == NSEventTypeScrollWheel || type_ == NSEventTypeOtherMouseDown ||
           type_ == NSEventTypeOtherMouseUp;
}

std::string NSEvent::description() const
{
    return "NSEvent type=" + std::to_string(type_) + " keyCode=" + std::to_string(keyCode_) +
           " window=" + std::to_string(windowNumber_);
}

const NSClassInfo &NSResponder::Class()
{
    // Each selector that passOn sends needs its entry here, or the next responder could not be
    // reached by name.
    static const NSClassInfo info(
        "NSResponder", &NSObject::Class(),
        {NS_EVENT_METHOD("keyDown:", keyDown), NS_EVENT_METHOD("keyUp:", keyUp),
         NS_EVENT_METHOD("flagsChanged:", flagsChanged), NS_EVENT_METHOD("mouseDown:", mouseDown),
         NS_EVENT_METHOD("mouseUp:", mouseUp), NS_EVENT_METHOD("mouseMoved:", mouseMoved),
         NS_EVENT_METHOD("mouseDragged:", mouseDragged),
         NS_EVENT_METHOD("rightMouseDown:", rightMouseDown),
         NS_EVENT_METHOD("rightMouseUp:", rightMouseUp),
         NS_EVENT_METHOD("otherMouseDown:", otherMouseDown),
         NS_EVENT_METHOD("otherMouseUp:", otherMouseUp),
         NS_EVENT_METHOD("mouseEntered:", mouseEntered),
         NS_EVENT_METHOD("mouseExited:", mouseExited),
         NS_EVENT_METHOD("scrollWheel:", scrollWheel)});
    return info;
}

void NSResponder::passOn(SEL sel, NSEvent *event)
{
    // One step of the chain: if the next responder does not override the handler either, its own
    // default comes back here for the one after it. The last responder, not the first, gets the
    // noResponderFor call.
    if (nextResponder_ != nullptr) {
        nextResponder_->performSelector(sel, event);
    } else {
        noResponderFor(sel);
    }
}

// Defines a default handler. The selector text must match the table entry of the same member, or
// the event would arrive at a different handler.
#define NS_PASS_ON(member, name)               \
    void NSResponder::member(NSEvent *event)   \
    {                                          \
        passOn(sel_registerName(name), event); \
    }

NS_PASS_ON(keyDown, "keyDown:")
NS_PASS_ON(keyUp, "keyUp:")
NS_PASS_ON(flagsChanged, "flagsChanged:")
NS_PASS_ON(mouseDown, "mouseDown:")
NS_PASS_ON(mouseUp, "mouseUp:")
NS_PASS_ON(mouseMoved, "mouseMoved:")
NS_PASS_ON(mouseDragged, "mouseDragged:")
NS_PASS_ON(rightMouseDown, "rightMouseDown:")
NS_PASS_ON(rightMouseUp, "rightMouseUp:")
NS_PASS_ON(otherMouseDown, "otherMouseDown:")
NS_PASS_ON(otherMouseUp, "otherMouseUp:")
NS_PASS_ON(mouseEntered, "mouseEntered:")
NS_PASS_ON(mouseExited, "mouseExited:")
NS_PASS_ON(scrollWheel, "scrollWheel:")

namespace {

std::atomic<unsigned> pressedButtons{0};
// A point is two numbers, so it is read and written under the lock; otherwise a reader could get x
// from one move and y from another. The button mask is a single atomic value and needs none.
std::mutex mouseLocationLock;
NSPoint currentMouseLocation = {0, 0};

}  // namespace

unsigned NSEvent::pressedMouseButtons()
{
    return pressedButtons.load();
}

void NSEvent::setPressedMouseButtons(unsigned mask)
{
    pressedButtons = mask;
}

NSPoint NSEvent::mouseLocation()
{
    std::lock_guard<std::mutex> hold(mouseLocationLock);
    return currentMouseLocation;
}

void NSEvent::setMouseLocation(NSPoint point)
{
    std::lock_guard<std::mutex> hold(mouseLocationLock);
    currentMouseLocation = point;
}

void NSResponder::noResponderFor(SEL eventSelector)
{
    // An unhandled key press beeps; other unhandled events end silently.
    if (eventSelector == sel_registerName("keyDown:")) {
        NSBeep();
    }
}

bool NSResponder::tryToPerform(SEL action, id object)
{
    // Starts with this responder itself and stops at the first that knows the selector. True says
    // it was performed, whatever the method then did.
    for (NSResponder *r = this; r != nullptr; r = r->nextResponder()) {
        if (r->respondsToSelector(action)) {
            r->performSelector(action, object);
            return true;
        }
    }
    return false;
}

// Decodes the first UTF-8 character to its code point, 0 for a null event, empty text or a broken
// sequence. Continuation bytes are masked, not checked.
unsigned NSEventFirstCharacter(const NSEvent *event)
{
    const std::string &s = event != nullptr ? event->characters() : std::string();
    if (s.empty()) {
        return 0;
    }
    const auto *p = (const unsigned char *)s.data();
    const size_t n = s.size();
    if (p[0] < 0x80) {
        return p[0];
    }
    // Two bytes carry 5 and 6 bits: C3 A9 gives 3 << 6 | 0x29, which is 0xE9. The length test
    // keeps a cut-off sequence from being read past its end.
    if ((p[0] & 0xE0) == 0xC0 && n >= 2) {
        return (unsigned)(p[0] & 0x1F) << 6 | (p[1] & 0x3F);
    }
    // Three bytes carry 4, 6 and 6 bits; the function-key codes from U+F700 up arrive this way, EF
    // 9C A8 giving 0xF728.
    if ((p[0] & 0xF0) == 0xE0 && n >= 3) {
        return (unsigned)(p[0] & 0x0F) << 12 | (unsigned)(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    }
    if ((p[0] & 0xF8) == 0xF0 && n >= 4) {
        return (unsigned)(p[0] & 0x07) << 18 | (unsigned)(p[1] & 0x3F) << 12 |
               (unsigned)(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
    }
    return 0;
}

void NSResponder::interpretKeyEvents(const std::vector<NSEvent *> &events)
{
    for (NSEvent *event : events) {
        if (event == nullptr || event->type() != NSEventTypeKeyDown) {
            continue;
        }
        const char *command = nullptr;
        // Only the first character of each press counts. 127 is the delete character, 13 is Return
        // and 3 is Enter.
        switch (NSEventFirstCharacter(event)) {
            case 127:
                command = "deleteBackward:";
                break;
            case NSDeleteFunctionKey:
                command = "deleteForward:";
                break;
            case 13:
            case 3:
                command = "insertNewline:";
                break;
            default:
                break;
        }
        if (command != nullptr) {
            // The search begins at this responder, which is also passed as the sender; a command
            // nobody knows is dropped without a beep.
            tryToPerform(sel_registerName(command), this);
        }
    }
}
