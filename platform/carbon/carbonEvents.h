// Carbon events: targets with handlers installed for event classes and kinds, and events
// carrying typed parameters. A target may have a standard handler (a view's), which answers
// what its handlers pass on. One layer for every kind of event the process sends: control
// events (carbonControlEvents.h) and hot keys (carbonHotKeys.h).
#pragma once

#include <cstddef>

#include "carbonProcesses.h"

typedef uint32 OSType;
typedef struct OpaqueEventTargetRef *EventTargetRef;
typedef struct OpaqueEventRef *EventRef;
typedef struct OpaqueEventHandlerRef *EventHandlerRef;
typedef struct OpaqueEventHandlerCallRef *EventHandlerCallRef;
typedef OSStatus (*EventHandlerProcPtr)(EventHandlerCallRef call, EventRef event, void *userData);
typedef EventHandlerProcPtr EventHandlerUPP;
typedef double EventTime;  // seconds

#define eventNotHandledErr (-9874)
#define eventParameterNotFoundErr (-9870)

struct EventTypeSpec {
    uint32 eventClass;
    uint32 eventKind;
};

enum : uint32 {
    kEventParamDirectObject = 0x2d2d2d2d,         // '----'
    kEventParamControlFrameMetrics = 0x6366726d,  // 'cfrm', typeControlFrameMetrics
};
enum : uint32 {
    typeControlRef = 0x6374726c,           // 'ctrl'
    typeControlFrameMetrics = 0x696e7320,  // 'ins '
    typeEventHotKeyID = 0x686b6964,        // 'hkid'
};

// The application's target; events reach its handlers through the dispatcher, the same
// target here.
EventTargetRef GetApplicationEventTarget(void);
EventTargetRef GetEventDispatcherTarget(void);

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
// The parameters the events carry: the direct object (a view, typeControlRef, or a hot key's
// id, typeEventHotKeyID) and the frame metrics; paramErr for another name, type or size.
OSStatus SetEventParameter(EventRef event, uint32 name, uint32 type, size_t size, const void *data);
// eventParameterNotFoundErr for one not set or asked in another type; paramErr for a short
// buffer.
OSStatus GetEventParameter(EventRef event, uint32 name, uint32 desiredType, uint32 *actualType,
                           size_t bufferSize, size_t *actualSize, void *data);
// Through the target's handlers, then its standard handler; eventNotHandledErr when none
// takes it. Handlers run on the caller's thread, outside the layer's lock.
OSStatus SendEventToEventTarget(EventRef event, EventTargetRef target);

// For the owners of targets (views): a target whose standard handler is called with the
// owner; NULL standard for none. Disposing removes its handlers.
typedef OSStatus (*CarbonStandardHandler)(void *owner, EventRef event);
EventTargetRef Carbon_NewEventTarget(CarbonStandardHandler standard, void *owner);
void Carbon_DisposeEventTarget(EventTargetRef target);
