// The headless window server: windows and screens kept in memory, nothing shown. What it
// cannot carry out is said once in the log.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "appKitBackend.h"
#include "appKitScreen.h"
#include "appKitSessionEvents.h"
#include "launchServices.h"
#include "log.h"

namespace {

// What the headless server cannot do, each said once.
enum Unable {
    kUnableCursorRectsInvalidated,
    kUnableCursorRectsEnabled,
    kUnableTrackingRectAdd,
    kUnableTrackingRectRemove,
    kUnableCursorAssociate,
    kUnableBeep,
    kUnablePlaySound,
    kUnableRequestAttention,
    kUnableOpenFile,
    kUnableOpenHelp,
    kUnableCount
};

std::atomic<bool> said[kUnableCount > 0 ? kUnableCount : 1];

[[maybe_unused]] void SayOnce(Unable what, const char *text)
{
    if (!said[what].exchange(true)) {
        Log("AppKit headless: %s\n", text);
    }
}

// --- Windows -----------------------------------------------------------------------------

struct Window {
    NSRect frame;
    unsigned styleMask = 0;
    std::string title;
    int level = 0;
    bool visible = false;
    bool miniaturized = false;
    int parent = 0;
};

// Touched on the main thread only, as the windows are.
std::map<int, Window> &Windows()
{
    static auto *windows = new std::map<int, Window>;
    return *windows;
}

Window *Find(int window)
{
    auto it = Windows().find(window);
    return it == Windows().end() ? nullptr : &it->second;
}

void WindowCreate(int window, NSRect frame, unsigned styleMask)
{
    Window &w = Windows()[window];
    w.frame = frame;
    w.styleMask = styleMask;
}

void WindowDestroy(int window)
{
    Windows().erase(window);
}

void WindowOrder(int window, bool front)
{
    if (Window *w = Find(window)) {
        w->visible = front;
    }
}

void WindowSetFrame(int window, NSRect frame)
{
    if (Window *w = Find(window)) {
        w->frame = frame;
    }
}

void WindowSetTitle(int window, const char *title)
{
    if (Window *w = Find(window)) {
        w->title = title;
    }
}

void WindowSetLevel(int window, int level)
{
    if (Window *w = Find(window)) {
        w->level = level;
    }
}

void WindowSetMiniaturized(int window, bool miniaturized)
{
    if (Window *w = Find(window)) {
        w->miniaturized = miniaturized;
    }
}

void WindowMakeKey(int) {}

void WindowSetParent(int child, int parent)
{
    if (Window *w = Find(child)) {
        w->parent = parent;
    }
}

void WindowClose(int window)
{
    WindowOrder(window, false);
}

// --- Display -----------------------------------------------------------------------------

void WindowInvalidate(int, NSRect) {}

void SetScreenUpdatesEnabled(bool) {}

// --- Screens -----------------------------------------------------------------------------

size_t Screens(NSScreenDescription *out, size_t max)
{
    if (max > 0) {
        out[0] = NSScreenDescription{NSRect{{0, 0}, {1920, 1080}}, 1};
    }
    return 1;
}

// --- Cursor ------------------------------------------------------------------------------

void CursorRectsInvalidated(int)
{
    SayOnce(kUnableCursorRectsInvalidated, "no cursor: cursor rectangles not rebuilt");
}

void CursorRectsEnabled(int, bool)
{
    SayOnce(kUnableCursorRectsEnabled, "no cursor: cursor rectangles not enabled or disabled");
}

void TrackingRectAdd(int, int, NSRect)
{
    SayOnce(kUnableTrackingRectAdd, "no pointer: tracking rectangles not added");
}

void TrackingRectRemove(int, int)
{
    SayOnce(kUnableTrackingRectRemove, "no pointer: tracking rectangles not removed");
}

void CursorAssociate(bool)
{
    SayOnce(kUnableCursorAssociate, "no cursor: cursor association with the pointer not changed");
}

// --- Sounds and attention ----------------------------------------------------------------

void Beep()
{
    SayOnce(kUnableBeep, "no speaker: NSBeep not played");
}

bool PlaySound(const char *)
{
    SayOnce(kUnablePlaySound, "no speaker: NSSound not played");
    return false;
}

void RequestAttention(int)
{
    SayOnce(kUnableRequestAttention, "no dock: requests for the user's attention not shown");
}

// --- Opening -----------------------------------------------------------------------------

bool OpenURL(const char *url)
{
    return LaunchServices_OpenURL(url);
}

// Nothing in the model opens a file in another application yet.
bool OpenFile(const char *)
{
    SayOnce(kUnableOpenFile, "files not opened in other applications");
    return false;
}

void OpenHelp(const char *, const char *)
{
    SayOnce(kUnableOpenHelp, "no help viewer: help books not shown");
}

// --- Presentations -----------------------------------------------------------------------

void Present(const AppKitPresentation *) {}

void PresentationEnded(int, int) {}

// --- Session events ----------------------------------------------------------------------

// The session's events come from the host's buses, whether or not anything is shown. Left
// running at exit, as the workspace is, so no thread is joined while statics go away.
std::mutex sessionLock;
std::unique_ptr<AppKitSessionEvents> &Session()
{
    static auto *session = new std::unique_ptr<AppKitSessionEvents>;
    return *session;
}

void SessionEventsStart(NSNotificationCenter *center)
{
    std::lock_guard<std::mutex> guard(sessionLock);
    if (Session() == nullptr) {
        Session() = std::make_unique<AppKitSessionEvents>(center);
        Session()->start();
    }
}

void SessionEventsStop()
{
    std::unique_ptr<AppKitSessionEvents> stopping;
    {
        std::lock_guard<std::mutex> guard(sessionLock);
        stopping = std::move(Session());
    }
}

const AppKitBackendOps kHeadless = {
    .name = "headless",
    .WindowCreate = WindowCreate,
    .WindowDestroy = WindowDestroy,
    .WindowOrder = WindowOrder,
    .WindowSetFrame = WindowSetFrame,
    .WindowSetTitle = WindowSetTitle,
    .WindowSetLevel = WindowSetLevel,
    .WindowSetMiniaturized = WindowSetMiniaturized,
    .WindowMakeKey = WindowMakeKey,
    .WindowSetParent = WindowSetParent,
    .WindowClose = WindowClose,
    .WindowInvalidate = WindowInvalidate,
    .SetScreenUpdatesEnabled = SetScreenUpdatesEnabled,
    .Screens = Screens,
    .clipboard = nullptr,
    .CursorRectsInvalidated = CursorRectsInvalidated,
    .CursorRectsEnabled = CursorRectsEnabled,
    .TrackingRectAdd = TrackingRectAdd,
    .TrackingRectRemove = TrackingRectRemove,
    .CursorAssociate = CursorAssociate,
    .Beep = Beep,
    .PlaySound = PlaySound,
    .RequestAttention = RequestAttention,
    .OpenURL = OpenURL,
    .OpenFile = OpenFile,
    .OpenHelp = OpenHelp,
    .Present = Present,
    .PresentationEnded = PresentationEnded,
    .SessionEventsStart = SessionEventsStart,
    .SessionEventsStop = SessionEventsStop,
    .reserved = {},
};

}  // namespace

const AppKitBackendOps *AppKit_HeadlessBackend(void)
{
    return &kHeadless;
}
