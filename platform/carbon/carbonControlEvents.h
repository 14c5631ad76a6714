// Carbon control events: views with event targets, handlers installed on them for event
// classes and kinds, and events carrying typed parameters. A menu's content view lives in
// the frame view of the menu's window while the menu shows; the frame view lays the content
// out with the bottom margin its frame metrics answer.
#pragma once

#include <cstddef>

#include "carbonMenus.h"
#include "carbonProcesses.h"

typedef struct OpaqueControlRef *HIViewRef;
typedef struct OpaqueEventTargetRef *EventTargetRef;
typedef struct OpaqueEventRef *EventRef;
typedef struct OpaqueEventHandlerRef *EventHandlerRef;
typedef struct OpaqueEventHandlerCallRef *EventHandlerCallRef;
typedef OSStatus (*EventHandlerProcPtr)(EventHandlerCallRef call, EventRef event, void *userData);
typedef EventHandlerProcPtr EventHandlerUPP;
typedef double EventTime;  // seconds
typedef uint32 ThemeMenuType;

#define eventNotHandledErr (-9874)
#define eventParameterNotFoundErr (-9870)

enum : uint32 {
    kEventClassControl = 0x636e746c,  // 'cntl'
};
enum : uint32 {
    kEventControlGetFrameMetrics = 106,
    kEventControlOwningWindowChanged = 159,
};
enum : uint32 {
    kEventParamDirectObject = 0x2d2d2d2d,         // '----', typeControlRef
    kEventParamControlFrameMetrics = 0x6366726d,  // 'cfrm', typeControlFrameMetrics
};
enum : uint32 {
    typeControlRef = 0x6374726c,           // 'ctrl'
    typeControlFrameMetrics = 0x696e7320,  // 'ins '
};
enum : ThemeMenuType {
    kThemeMenuTypePullDown = 0,
    kThemeMenuTypePopUp = 1,
};

struct EventTypeSpec {
    uint32 eventClass;
    uint32 eventKind;
};

struct HIRect {
    double x, y, width, height;
};

// The margins a view keeps around its content.
struct HIViewFrameMetrics {
    double top, left, bottom, right;
};

// The bottom margin a menu window's frame view keeps under the content of its menu.
extern const double kHIMenuFrameStandardBottom;

// A view with the frame and the frame metrics its standard handler answers; owned by the
// caller. Releasing it removes it from its superview and releases its subviews.
HIViewRef HIViewCreate(HIRect frame, HIViewFrameMetrics standardMetrics);
void HIViewRelease(HIViewRef view);
HIViewRef HIViewGetSuperview(HIViewRef view);
OSStatus HIViewGetFrame(HIViewRef view, HIRect *frame);
OSStatus HIViewSetFrame(HIViewRef view, const HIRect *frame);
// The child moves into the parent (held there, not owned) and is sent an owning window
// changed event. paramErr for a NULL view or a child into itself.
OSStatus HIViewAddSubview(HIViewRef parent, HIViewRef child);
EventTargetRef GetControlEventTarget(HIViewRef view);

// The handler is called for the listed class and kind pairs sent to the target, newest
// handler first; one answering eventNotHandledErr passes the event on. paramErr for a NULL
// target or procedure, or a list of none.
OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, size_t numTypes,
                             const EventTypeSpec *list, void *userData, EventHandlerRef *outRef);
OSStatus RemoveEventHandler(EventHandlerRef handler);

OSStatus CreateEvent(void *allocator, uint32 eventClass, uint32 eventKind, EventTime when,
                     uint32 flags, EventRef *outEvent);
void ReleaseEvent(EventRef event);
uint32 GetEventClass(EventRef event);
uint32 GetEventKind(EventRef event);
EventTime GetCurrentEventTime();
// The two parameters above, each of its own type; paramErr for another name, type or size.
OSStatus SetEventParameter(EventRef event, uint32 name, uint32 type, size_t size, const void *data);
// eventParameterNotFoundErr for one not set or asked in another type; paramErr for a short
// buffer.
OSStatus GetEventParameter(EventRef event, uint32 name, uint32 desiredType, uint32 *actualType,
                           size_t bufferSize, size_t *actualSize, void *data);
// Through the target's handlers, then its view's standard handler: get frame metrics
// answers the view's standard metrics; every other event is not handled.
OSStatus SendEventToEventTarget(EventRef event, EventTargetRef target);

// A menu of the process, owned by the caller; its content view is made with it.
MenuRef CreateNewMenu();
void DisposeMenu(MenuRef menu);
// The menu's content view of either kind (the same view); paramErr for NULL.
OSStatus HIMenuGetContentView(MenuRef menu, ThemeMenuType kind, HIViewRef *outView);
// The menu shows: its content view moves into the frame view of the menu's window (made on
// the first show, kept after), and the answer is the bottom margin the frame view lays the
// content out with (its frame metrics). 0 for NULL.
double HIMenuShow(MenuRef menu);
