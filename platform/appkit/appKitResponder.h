// Events and responders: a responder handles what it can and passes the rest to its next
// responder; the end of a chain beeps for an unhandled key-down, as the application does.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "appKitGeometry.h"
#include "foundationObject.h"

enum NSEventType {
    NSEventTypeLeftMouseDown = 1,
    NSEventTypeLeftMouseUp = 2,
    NSEventTypeRightMouseDown = 3,
    NSEventTypeRightMouseUp = 4,
    NSEventTypeMouseMoved = 5,
    NSEventTypeLeftMouseDragged = 6,
    NSEventTypeRightMouseDragged = 7,
    NSEventTypeKeyDown = 10,
    NSEventTypeKeyUp = 11,
    NSEventTypeFlagsChanged = 12,
    NSEventTypeSystemDefined = 14,
    NSEventTypeApplicationDefined = 15,
    NSEventTypeScrollWheel = 22,
    NSEventTypeOtherMouseDown = 25,
    NSEventTypeOtherMouseUp = 26,
    NSEventTypeOtherMouseDragged = 27,
};

enum : unsigned {
    NSEventModifierFlagCapsLock = 1u << 16,
    NSEventModifierFlagShift = 1u << 17,
    NSEventModifierFlagControl = 1u << 18,
    NSEventModifierFlagOption = 1u << 19,
    NSEventModifierFlagCommand = 1u << 20,
};

// What a control answers about its action (menu items, toolbar items, buttons).
class NSValidatedUserInterfaceItem {
public:
    virtual SEL action() const = 0;
    virtual int tag() const = 0;

protected:
    ~NSValidatedUserInterfaceItem() = default;
};

// The alert sound, through the window server.
void NSBeep(void);
// NSApp's sendAction:to:from:.
bool NSApplicationSendAction(SEL action, id target, id sender);

class NSEvent : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Autoreleased. Any type number is kept as given: the application passes on what it
    // does not know.
    static NSEvent *keyEvent(int type, unsigned modifierFlags, int windowNumber,
                             const std::string &characters, unsigned short keyCode,
                             bool isARepeat = false);
    static NSEvent *mouseEvent(int type, NSPoint locationInWindow, unsigned modifierFlags,
                               int windowNumber, int clickCount);
    static NSEvent *otherEvent(int type, NSPoint location, unsigned modifierFlags, int windowNumber,
                               short subtype, long data1, long data2);
    // A scroll-wheel event: deltaY up (positive) or down (negative), deltaX sideways.
    static NSEvent *scrollWheelEvent(NSPoint locationInWindow, CGFloat deltaX, CGFloat deltaY,
                                     unsigned modifierFlags, int windowNumber);
    CGFloat deltaX() const { return deltaX_; }
    CGFloat deltaY() const { return deltaY_; }

    int type() const { return type_; }
    unsigned modifierFlags() const { return modifierFlags_; }
    int windowNumber() const { return windowNumber_; }
    NSPoint locationInWindow() const { return location_; }
    const std::string &characters() const { return characters_; }
    unsigned short keyCode() const { return keyCode_; }
    // A key-down the keyboard's auto-repeat made.
    bool isARepeat() const { return isARepeat_; }
    int clickCount() const { return clickCount_; }
    short subtype() const { return subtype_; }
    long data1() const { return data1_; }
    long data2() const { return data2_; }
    // Bit n: mouse button n is down. The model's buttons are set by whoever plays the user.
    static unsigned pressedMouseButtons();
    static void setPressedMouseButtons(unsigned mask);
    // The pointer's position in screen coordinates, as last delivered.
    static NSPoint mouseLocation();
    static void setMouseLocation(NSPoint point);
    bool isKeyEvent() const { return type_ == NSEventTypeKeyDown || type_ == NSEventTypeKeyUp; }
    bool isMouseEvent() const;
    std::string description() const override;

private:
    int type_ = 0;
    unsigned modifierFlags_ = 0;
    int windowNumber_ = 0;
    NSPoint location_;
    std::string characters_;
    unsigned short keyCode_ = 0;
    bool isARepeat_ = false;
    int clickCount_ = 0;
    short subtype_ = 0;
    long data1_ = 0;
    long data2_ = 0;
    CGFloat deltaX_ = 0;
    CGFloat deltaY_ = 0;
};

// The function-key character of forward delete.
enum : unsigned { NSDeleteFunctionKey = 0xF728 };
// The first character (code point) of the event's characters; 0 for none or bad UTF-8.
unsigned NSEventFirstCharacter(const NSEvent *event);

class NSResponder : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    NSResponder *nextResponder() const { return nextResponder_; }
    // Not retained: the owner of the chain keeps its members.
    void setNextResponder(NSResponder *next) { nextResponder_ = next; }

    // The defaults pass the event on; at the end of the chain noResponderFor: runs.
    virtual void keyDown(NSEvent *event);
    virtual void keyUp(NSEvent *event);
    virtual void flagsChanged(NSEvent *event);
    virtual void mouseDown(NSEvent *event);
    virtual void mouseUp(NSEvent *event);
    virtual void mouseMoved(NSEvent *event);
    virtual void mouseDragged(NSEvent *event);
    virtual void rightMouseDown(NSEvent *event);
    virtual void rightMouseUp(NSEvent *event);
    virtual void otherMouseDown(NSEvent *event);
    virtual void otherMouseUp(NSEvent *event);
    virtual void scrollWheel(NSEvent *event);
    // Tracking rectangles: the pointer entered or left one (event nil: found inside at its
    // creation).
    virtual void mouseEntered(NSEvent *event);
    virtual void mouseExited(NSEvent *event);
    // Beeps for a key-down, drops anything else.
    virtual void noResponderFor(SEL eventSelector);
    virtual bool acceptsFirstResponder() { return false; }
    // Asked by the window as the responder gains or loses the first-responder status; a
    // FALSE answer keeps the status where it was.
    virtual bool becomeFirstResponder() { return true; }
    virtual bool resignFirstResponder() { return true; }
    // Performs the action on the first responder along the chain that answers it.
    bool tryToPerform(SEL action, id object);
    // The key bindings of the model, for key-downs: Delete (127) becomes deleteBackward:,
    // forward delete (U+F728) deleteForward:, Return and Enter insertNewline:, each tried
    // along the chain from this responder; other keys insert no text here and do nothing.
    void interpretKeyEvents(const std::vector<NSEvent *> &events);

private:
    void passOn(SEL sel, NSEvent *event);
    NSResponder *nextResponder_ = nullptr;
};
