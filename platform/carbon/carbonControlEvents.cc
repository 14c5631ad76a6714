#include "carbonControlEvents.h"

#include <algorithm>

#include <vector>

const double kHIMenuFrameStandardBottom = 4.0;

struct OpaqueControlRef {
    HIRect frame;
    HIViewFrameMetrics standardMetrics;
    HIViewRef superview = nullptr;
    std::vector<HIViewRef> subviews;  // owned
    EventTargetRef target;            // owned
};

struct OpaqueMenuRef {
    HIViewRef content;
    HIViewRef frameView = nullptr;  // owned once made
    void *owner = nullptr;          // the menu of the toolkit above that owns this one
};

namespace {

// The standard handler of every view.
OSStatus StandardHandler(void *owner, EventRef event)
{
    auto *view = static_cast<HIViewRef>(owner);
    if (GetEventClass(event) == kEventClassControl &&
        GetEventKind(event) == kEventControlGetFrameMetrics) {
        return SetEventParameter(event, kEventParamControlFrameMetrics, typeControlFrameMetrics,
                                 sizeof view->standardMetrics, &view->standardMetrics);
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
    auto *view = new OpaqueControlRef{frame, standardMetrics, nullptr, {}, nullptr};
    view->target = Carbon_NewEventTarget(StandardHandler, view);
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
    Carbon_DisposeEventTarget(view->target);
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
    return view != nullptr ? view->target : nullptr;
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

void Carbon_SetMenuOwner(MenuRef menu, void *owner)
{
    if (menu != nullptr) {
        menu->owner = owner;
    }
}

void *Carbon_MenuOwner(MenuRef menu)
{
    return menu != nullptr ? menu->owner : nullptr;
}
