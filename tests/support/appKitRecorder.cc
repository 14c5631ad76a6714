#include "appKitRecorder.h"

#include <gtest/gtest.h>

#include "appKitScreen.h"

namespace {

AppKitRecorder *current = nullptr;

const AppKitBackendOps &Below()
{
    return *current->below();
}

// Calls on to the table below when it carries the call.
template <typename... P, typename... A>
void Pass(void (*AppKitBackendOps::*call)(P...), A &&...args)
{
    if (Below().*call != nullptr) {
        (Below().*call)(static_cast<A &&>(args)...);
    }
}

template <typename R, typename... P, typename... A>
R PassAsk(R (*AppKitBackendOps::*call)(P...), R fallback, A &&...args)
{
    return Below().*call != nullptr ? (Below().*call)(static_cast<A &&>(args)...) : fallback;
}

// --- Windows -----------------------------------------------------------------------------

void WindowCreate(int window, NSRect frame, unsigned styleMask)
{
    Pass(&AppKitBackendOps::WindowCreate, window, frame, styleMask);
}

void WindowDestroy(int window)
{
    Pass(&AppKitBackendOps::WindowDestroy, window);
}

void WindowOrder(int window, bool front)
{
    Pass(&AppKitBackendOps::WindowOrder, window, front);
}

void WindowSetFrame(int window, NSRect frame)
{
    Pass(&AppKitBackendOps::WindowSetFrame, window, frame);
}

void WindowSetTitle(int window, const char *title)
{
    Pass(&AppKitBackendOps::WindowSetTitle, window, title);
}

void WindowSetLevel(int window, int level)
{
    Pass(&AppKitBackendOps::WindowSetLevel, window, level);
}

void WindowSetMiniaturized(int window, bool miniaturized)
{
    Pass(&AppKitBackendOps::WindowSetMiniaturized, window, miniaturized);
}

void WindowMakeKey(int window)
{
    Pass(&AppKitBackendOps::WindowMakeKey, window);
}

void WindowSetParent(int child, int parent)
{
    Pass(&AppKitBackendOps::WindowSetParent, child, parent);
}

void WindowClose(int window)
{
    Pass(&AppKitBackendOps::WindowClose, window);
}

// --- Display -----------------------------------------------------------------------------

void WindowInvalidate(int window, NSRect rect)
{
    Pass(&AppKitBackendOps::WindowInvalidate, window, rect);
}

void SetScreenUpdatesEnabled(bool enabled)
{
    Pass(&AppKitBackendOps::SetScreenUpdatesEnabled, enabled);
}

// --- Screens -----------------------------------------------------------------------------

size_t Screens(NSScreenDescription *out, size_t max)
{
    return PassAsk(&AppKitBackendOps::Screens, size_t(0), out, max);
}

// --- Cursor ------------------------------------------------------------------------------

void CursorRectsInvalidated(int window)
{
    Pass(&AppKitBackendOps::CursorRectsInvalidated, window);
}

void CursorRectsEnabled(int window, bool enabled)
{
    Pass(&AppKitBackendOps::CursorRectsEnabled, window, enabled);
}

void TrackingRectAdd(int window, int tag, NSRect rect)
{
    Pass(&AppKitBackendOps::TrackingRectAdd, window, tag, rect);
}

void TrackingRectRemove(int window, int tag)
{
    Pass(&AppKitBackendOps::TrackingRectRemove, window, tag);
}

void CursorAssociate(bool associated)
{
    Pass(&AppKitBackendOps::CursorAssociate, associated);
}

// --- Sounds and attention ----------------------------------------------------------------

void Beep()
{
    Pass(&AppKitBackendOps::Beep);
}

bool PlaySound(const char *name)
{
    return PassAsk(&AppKitBackendOps::PlaySound, false, name);
}

void RequestAttention(int type)
{
    Pass(&AppKitBackendOps::RequestAttention, type);
}

// --- Opening -----------------------------------------------------------------------------

bool OpenURL(const char *url)
{
    return PassAsk(&AppKitBackendOps::OpenURL, false, url);
}

bool OpenFile(const char *path)
{
    return PassAsk(&AppKitBackendOps::OpenFile, false, path);
}

void OpenHelp(const char *anchor, const char *book)
{
    Pass(&AppKitBackendOps::OpenHelp, anchor, book);
}

// --- Presentations -----------------------------------------------------------------------

void Present(const AppKitPresentation *presentation)
{
    Pass(&AppKitBackendOps::Present, presentation);
}

void PresentationEnded(int window, int code)
{
    Pass(&AppKitBackendOps::PresentationEnded, window, code);
}

// --- Session events ----------------------------------------------------------------------

// Tests post the session's events themselves: the host's are not started under a recorder.
void SessionEventsStart(NSNotificationCenter *) {}

void SessionEventsStop() {}

const AppKitBackendOps kRecorder = {
    .name = "recorder",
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

AppKitRecorder::AppKitRecorder()
{
    EXPECT_EQ(current, nullptr) << "one recorder at a time";
    current = this;
    below_ = AppKit_InstallBackend(&kRecorder);
}

AppKitRecorder::~AppKitRecorder()
{
    EXPECT_EQ(AppKit_Backend(), &kRecorder) << "a layer over the recorder outlived it";
    AppKit_InstallBackend(below_);
    current = nullptr;
}

AppKitRecorder *AppKitRecorder::Current()
{
    return current;
}
