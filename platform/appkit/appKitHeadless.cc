// The headless window server: windows and screens kept in memory, nothing shown. What it
// cannot carry out is said once in the log.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitBackend.h"
#include "appKitOpenPanel.h"
#include "appKitScreen.h"
#include "appKitSessionEvents.h"
#include "cfRunLoop.h"
#include "launchServices.h"
#include "log.h"

namespace {

// What the headless server cannot do, each said once.
enum Unable {
    kUnableBeep,
    kUnablePlaySound,
    kUnableRequestAttention,
    kUnableOpenFile,
    kUnableOpenHelp,
    kUnableLargeSurface,
    kUnableCount
};

std::atomic<bool> said[kUnableCount];

void SayOnce(Unable what, const char *text)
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

// Larger windows are drawn into no pixels.
const uint64 kMaxSurfacePixels = uint64(8192) * 8192;

// What a window still has to draw and the pixels it shows; main thread only.
struct Drawing {
    NSRect dirty;
    uint32 width = 0;
    uint32 height = 0;
    std::vector<uint32> pixels;
};

std::map<int, Drawing> &Drawings()
{
    static auto *drawings = new std::map<int, Drawing>;
    return *drawings;
}

std::atomic<bool> updatesEnabled{true};

uint32 Pixels(CGFloat extent)
{
    return extent > 0 && extent < 1e6 ? uint32(std::lround(extent)) : 0;
}

// The surface the size of the window's frame, its pixels kept while the size stays.
AppKitSurface SurfaceOf(Drawing &d, NSRect frame)
{
    uint32 width = Pixels(frame.size.width), height = Pixels(frame.size.height);
    if (uint64(width) * height > kMaxSurfacePixels) {
        SayOnce(kUnableLargeSurface,
                "no surface for a window over 8192 x 8192 pixels; drawn into none");
        width = height = 0;
    }
    if (width != d.width || height != d.height) {
        d.width = width;
        d.height = height;
        d.pixels.assign(size_t(width) * height, 0);
    }
    return AppKitSurface{width, height, width, d.pixels.empty() ? nullptr : d.pixels.data()};
}

// Before the main loop waits: each shown window with a part to draw draws it, unless the
// display's updates are off.
void DrawPass(CFRunLoopObserverRef, CFRunLoopActivity, void *)
{
    std::vector<int> due;
    for (auto it = Drawings().begin(); it != Drawings().end();) {
        const Window *w = Find(it->first);
        if (w == nullptr) {
            it = Drawings().erase(it);
            continue;
        }
        if (w->visible && !w->miniaturized && !NSIsEmptyRect(it->second.dirty)) {
            due.push_back(it->first);
        }
        ++it;
    }
    for (int window : due) {
        // A window that draws may end another or turn the updates off.
        const Window *w = Find(window);
        if (!updatesEnabled.load() || w == nullptr) {
            continue;
        }
        Drawing &d = Drawings()[window];
        const AppKitSurface surface = SurfaceOf(d, w->frame);
        const NSRect dirty = d.dirty;
        d.dirty = NSRect();
        AppKit_DrawWindow(window, dirty, &surface);
    }
}

void WindowInvalidate(int window, NSRect rect)
{
    static const bool observing = [] {
        CFRunLoopObserverRef observer =
            CFRunLoopObserverCreate(NULL, kCFRunLoopBeforeWaiting, TRUE, 2000000, DrawPass, NULL);
        CFRunLoopAddObserver(CFRunLoopGetCurrent(), observer, kCFRunLoopCommonModes);
        CFRelease(observer);
        return true;
    }();
    (void)observing;
    if (Find(window) != nullptr) {
        Drawing &d = Drawings()[window];
        d.dirty = NSUnionRect(d.dirty, rect);
    }
}

void SetScreenUpdatesEnabled(bool enabled)
{
    updatesEnabled = enabled;
    if (CFRunLoopRef main = enabled ? CFRunLoopGetMain() : nullptr) {
        CFRunLoopWakeUp(main);
    }
}

// --- Screens -----------------------------------------------------------------------------

size_t Screens(NSScreenDescription *out, size_t max)
{
    if (max > 0) {
        out[0] = NSScreenDescription{NSRect{{0, 0}, {1920, 1080}}, 1};
    }
    return 1;
}

// --- Cursor ------------------------------------------------------------------------------
// Without a pointer there is nothing for cursor or tracking rectangles to act on, and
// nothing a user misses: nothing is said.

void CursorRectsInvalidated(int) {}

void CursorRectsEnabled(int, bool) {}

void TrackingRectAdd(int, int, NSRect) {}

void TrackingRectRemove(int, int) {}

void CursorAssociate(bool) {}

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

// Nobody is there to answer: each presentation is answered from the loop as Return would
// answer it, and said in the log. A presentation that ended before its answer ran keeps
// the answer from reaching the next one of the same window.
std::map<int, unsigned> &Presented()
{
    static auto *presented = new std::map<int, unsigned>;  // window: serial, main thread
    return *presented;
}

void Present(const AppKitPresentation *p)
{
    int code;
    if (p->message != nullptr && p->defaultIndex >= 0 && (size_t)p->defaultIndex < p->buttonCount) {
        code = p->tags[p->defaultIndex];
        Log("AppKit headless: alert \"%s\" \"%s\" answered \"%s\"\n", p->message,
            p->informative != nullptr ? p->informative : "", p->buttons[p->defaultIndex]);
    } else if (p->openPanel) {
        code = NSCancelButton;
        Log("AppKit headless: open panel \"%s\" cancelled: no file chosen\n", p->title);
    } else if (p->modal) {
        code = NSModalResponseAbort;
        Log("AppKit headless: modal window \"%s\" aborted\n", p->title);
    } else {
        code = NSCancelButton;
        Log("AppKit headless: sheet \"%s\" cancelled\n", p->title);
    }
    static unsigned serial = 0;
    unsigned mine = ++serial;
    Presented()[p->window] = mine;
    CFRunLoopPerformFunction(CFRunLoopGetCurrent(),
                             p->modal ? NSModalPanelRunLoopMode : kCFRunLoopDefaultMode,
                             [window = p->window, code, mine] {
                                 auto it = Presented().find(window);
                                 if (it != Presented().end() && it->second == mine) {
                                     AppKit_Answer(window, code, false, nullptr);
                                 }
                             });
}

void PresentationEnded(int window, int)
{
    Presented().erase(window);
}

// --- Session events ----------------------------------------------------------------------

// The session's events come from the host's buses, whether or not anything is shown. The
// holder outlives exit, as the workspace does; its thread is ended before statics go.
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
    // Views draw only through AppKitGraphicsContext here.
    .DrawText = nullptr,
    .reserved = {},
};

}  // namespace

const AppKitBackendOps *AppKit_HeadlessBackend(void)
{
    return &kHeadless;
}
