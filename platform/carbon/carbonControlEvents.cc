#include "carbonControlEvents.h"

#include <algorithm>
#include <chrono>
#include <vector>

const double kHIMenuFrameStandardBottom = 4.0;

struct OpaqueEventHandlerRef {
    EventTargetRef target;
    EventHandlerUPP proc;
    std::vector<EventTypeSpec> types;
    void *userData;
};

struct OpaqueEventTargetRef {
    HIViewRef view;
    std::vector<EventHandlerRef> handlers;  // oldest first, owned
};

struct OpaqueControlRef {
    HIRect frame;
    HIViewFrameMetrics standardMetrics;
    HIViewRef superview = nullptr;
    std::vector<HIViewRef> subviews;  // owned
    OpaqueEventTargetRef target;
};

struct OpaqueEventRef {
    uint32 eventClass;
    uint32 eventKind;
    EventTime when;
    bool hasDirectObject = false;
    HIViewRef directObject = nullptr;
    bool hasMetrics = false;
    HIViewFrameMetrics metrics = {};
};

struct OpaqueMenuRef {
    HIViewRef content;
    HIViewRef frameView = nullptr;  // owned once made
};

namespace {

// The size and the slot of a parameter's value; NULL for a name or type the events lack.
void *ParameterSlot(EventRef event, uint32 name, uint32 type, size_t *size, bool **isSet)
{
    if (name == kEventParamDirectObject && type == typeControlRef) {
        *size = sizeof(HIViewRef);
        *isSet = &event->hasDirectObject;
        return &event->directObject;
    }
    if (name == kEventParamControlFrameMetrics && type == typeControlFrameMetrics) {
        *size = sizeof(HIViewFrameMetrics);
        *isSet = &event->hasMetrics;
        return &event->metrics;
    }
    return nullptr;
}

bool Handles(const OpaqueEventHandlerRef &handler, EventRef event)
{
    return std::any_of(handler.types.begin(), handler.types.end(), [&](const EventTypeSpec &t) {
        return t.eventClass == event->eventClass && t.eventKind == event->eventKind;
    });
}

// The standard handler of every view.
OSStatus StandardHandler(HIViewRef view, EventRef event)
{
    if (event->eventClass == kEventClassControl &&
        event->eventKind == kEventControlGetFrameMetrics) {
        event->metrics = view->standardMetrics;
        event->hasMetrics = true;
        return noErr;
    }
    return eventNotHandledErr;
}

// A control event of the kind with the view as direct object, now; released by the caller.
EventRef NewControlEvent(uint32 kind, HIViewRef view)
{
    EventRef event = nullptr;
    CreateEvent(nullptr, kEventClassControl, kind, GetCurrentEventTime(), 0, &event);
    SetEventParameter(event, kEventParamDirectObject, typeControlRef, sizeof view, &view);
    return event;
}

void Detach(HIViewRef view)
{
    HIViewRef parent = view->superview;
    if (parent != nullptr) {
        parent->subviews.erase(std::remove(parent->subviews.begin(), parent->subviews.end(), view),
                               parent->subviews.end());
        view->superview = nullptr;
    }
}

}  // namespace

HIViewRef HIViewCreate(HIRect frame, HIViewFrameMetrics standardMetrics)
{
    auto *view = new OpaqueControlRef{frame, standardMetrics, nullptr, {}, {}};
    view->target.view = view;
    return view;
}

void HIViewRelease(HIViewRef view)
{
    if (view == nullptr) {
        return;
    }
    Detach(view);
    while (!view->subviews.empty()) {
        HIViewRelease(view->subviews.back());
    }
    for (EventHandlerRef handler : view->target.handlers) {
        delete handler;
    }
    delete view;
}

HIViewRef HIViewGetSuperview(HIViewRef view)
{
    return view != nullptr ? view->superview : nullptr;
}

OSStatus HIViewGetFrame(HIViewRef view, HIRect *frame)
{
    if (view == nullptr || frame == nullptr) {
        return paramErr;
    }
    *frame = view->frame;
    return noErr;
}

OSStatus HIViewSetFrame(HIViewRef view, const HIRect *frame)
{
    if (view == nullptr || frame == nullptr) {
        return paramErr;
    }
    view->frame = *frame;
    return noErr;
}

OSStatus HIViewAddSubview(HIViewRef parent, HIViewRef child)
{
    if (parent == nullptr || child == nullptr || parent == child) {
        return paramErr;
    }
    for (HIViewRef up = parent; up != nullptr; up = up->superview) {
        if (up == child) {
            return paramErr;
        }
    }
    Detach(child);
    child->superview = parent;
    parent->subviews.push_back(child);
    EventRef event = NewControlEvent(kEventControlOwningWindowChanged, child);
    SendEventToEventTarget(event, GetControlEventTarget(child));
    ReleaseEvent(event);
    return noErr;
}

EventTargetRef GetControlEventTarget(HIViewRef view)
{
    return view != nullptr ? &view->target : nullptr;
}

OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, size_t numTypes,
                             const EventTypeSpec *list, void *userData, EventHandlerRef *outRef)
{
    if (target == nullptr || handler == nullptr || numTypes == 0 || list == nullptr) {
        return paramErr;
    }
    auto *ref = new OpaqueEventHandlerRef{target, handler, {list, list + numTypes}, userData};
    target->handlers.push_back(ref);
    if (outRef != nullptr) {
        *outRef = ref;
    }
    return noErr;
}

OSStatus RemoveEventHandler(EventHandlerRef handler)
{
    if (handler == nullptr) {
        return paramErr;
    }
    auto &list = handler->target->handlers;
    auto it = std::find(list.begin(), list.end(), handler);
    if (it == list.end()) {
        return paramErr;
    }
    list.erase(it);
    delete handler;
    return noErr;
}

OSStatus CreateEvent(void *, uint32 eventClass, uint32 eventKind, EventTime when, uint32,
                     EventRef *outEvent)
{
    if (outEvent == nullptr) {
        return paramErr;
    }
    *outEvent = new OpaqueEventRef{eventClass, eventKind, when};
    return noErr;
}

void ReleaseEvent(EventRef event)
{
    delete event;
}

uint32 GetEventClass(EventRef event)
{
    return event != nullptr ? event->eventClass : 0;
}

uint32 GetEventKind(EventRef event)
{
    return event != nullptr ? event->eventKind : 0;
}

EventTime GetCurrentEventTime()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

OSStatus SetEventParameter(EventRef event, uint32 name, uint32 type, size_t size, const void *data)
{
    size_t slotSize = 0;
    bool *isSet = nullptr;
    void *slot = event != nullptr ? ParameterSlot(event, name, type, &slotSize, &isSet) : nullptr;
    if (slot == nullptr || size != slotSize || data == nullptr) {
        return paramErr;
    }
    std::copy_n(static_cast<const unsigned char *>(data), size, static_cast<unsigned char *>(slot));
    *isSet = true;
    return noErr;
}

OSStatus GetEventParameter(EventRef event, uint32 name, uint32 desiredType, uint32 *actualType,
                           size_t bufferSize, size_t *actualSize, void *data)
{
    size_t slotSize = 0;
    bool *isSet = nullptr;
    void *slot =
        event != nullptr ? ParameterSlot(event, name, desiredType, &slotSize, &isSet) : nullptr;
    if (slot == nullptr || !*isSet) {
        return eventParameterNotFoundErr;
    }
    if (data == nullptr || bufferSize < slotSize) {
        return paramErr;
    }
    std::copy_n(static_cast<const unsigned char *>(slot), slotSize,
                static_cast<unsigned char *>(data));
    if (actualType != nullptr) {
        *actualType = desiredType;
    }
    if (actualSize != nullptr) {
        *actualSize = slotSize;
    }
    return noErr;
}

OSStatus SendEventToEventTarget(EventRef event, EventTargetRef target)
{
    if (event == nullptr || target == nullptr) {
        return paramErr;
    }
    // A handler may install or remove handlers on the target: walk a copy, newest first.
    const std::vector<EventHandlerRef> handlers = target->handlers;
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
        if (!Handles(**it, event)) {
            continue;
        }
        const OSStatus status =
            (*it)->proc(reinterpret_cast<EventHandlerCallRef>(*it), event, (*it)->userData);
        if (status != eventNotHandledErr) {
            return status;
        }
    }
    return StandardHandler(target->view, event);
}

MenuRef CreateNewMenu()
{
    return new OpaqueMenuRef{HIViewCreate({0, 0, 0, 0}, {0, 0, 0, 0})};
}

void DisposeMenu(MenuRef menu)
{
    if (menu == nullptr) {
        return;
    }
    // A shown menu's content goes with its frame view.
    HIViewRelease(menu->frameView != nullptr ? menu->frameView : menu->content);
    delete menu;
}

OSStatus HIMenuGetContentView(MenuRef menu, ThemeMenuType, HIViewRef *outView)
{
    if (menu == nullptr || outView == nullptr) {
        return paramErr;
    }
    *outView = menu->content;
    return noErr;
}

double HIMenuShow(MenuRef menu)
{
    if (menu == nullptr) {
        return 0;
    }
    if (menu->frameView == nullptr) {
        menu->frameView = HIViewCreate({0, 0, 0, 0}, {0, 0, kHIMenuFrameStandardBottom, 0});
        HIViewAddSubview(menu->frameView, menu->content);
    }
    EventRef event = NewControlEvent(kEventControlGetFrameMetrics, menu->frameView);
    SendEventToEventTarget(event, GetControlEventTarget(menu->frameView));
    HIViewFrameMetrics metrics = {};
    GetEventParameter(event, kEventParamControlFrameMetrics, typeControlFrameMetrics, nullptr,
                      sizeof metrics, nullptr, &metrics);
    ReleaseEvent(event);
    return metrics.bottom;
}
