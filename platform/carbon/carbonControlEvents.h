// Carbon control events: views with event targets (the events and handlers are carbonEvents.h's).
// A menu's content view lives in the frame view of the menu's window while the menu shows; the
// frame view lays the content out with the bottom margin its frame metrics answer.
#pragma once

#include <cstddef>

#include "carbonEvents.h"
#include "carbonMenus.h"

typedef struct OpaqueControlRef *HIViewRef;
typedef uint32 ThemeMenuType;

enum : uint32 {
    kEventClassControl = 0x636e746c,  // 'cntl'
};
enum : uint32 {
    kEventControlGetFrameMetrics = 106,
    kEventControlOwningWindowChanged = 159,
};
enum : ThemeMenuType {
    kThemeMenuTypePullDown = 0,
    kThemeMenuTypePopUp = 1,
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

// A view's standard handler: get frame metrics answers the view's standard metrics; every
// other event is not handled.

// A menu of the process, owned by the caller; its content view is made with it.
MenuRef CreateNewMenu();
void DisposeMenu(MenuRef menu);
// The menu's content view of either kind (the same view); paramErr for NULL.
OSStatus HIMenuGetContentView(MenuRef menu, ThemeMenuType kind, HIViewRef *outView);
// The menu shows: its content view moves into the frame view of the menu's window (made on
// the first show, kept after), and the answer is the bottom margin the frame view lays the
// content out with (its frame metrics). 0 for NULL.
double HIMenuShow(MenuRef menu);
// The toolkit menu above that owns the Carbon menu (AppKit's NSMenu), for the item calls of
// carbonMenus.h; NULL until set.
void Carbon_SetMenuOwner(MenuRef menu, void *owner);
void *Carbon_MenuOwner(MenuRef menu);
