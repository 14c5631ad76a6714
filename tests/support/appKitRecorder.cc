/*
 * Lays a recording table of backend calls over the one in place, so that tests can read back what
 * AppKit code asked of its host. A call enters through a free function of the table, which finds
 * the installed recorder through one file-wide pointer, notes there what tests ask about and, with
 * a few exceptions, hands the call to the table below. The const getters later give out copies of
 * those notes. Separate locks guard the display state, the outside effects and the present
 * handler, and none of them is held while the table below or a handler runs.
 */
#include "appKitRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "appKitApplication.h"
#include "appKitScreen.h"
#include "appKitWindow.h"
#include "foundationNotificationCenter.h"

namespace {

// The table's functions carry no context argument, so this is how they reach the recorder. The
// constructor sets it and the destructor clears it; no lock guards the pointer itself.
AppKitRecorder *current = nullptr;

}  // namespace

// Runs f over the installed recorder's sounds, attention, cursor and opening, under its lock.
struct RecorderOutside {
    // The plain auto return type makes the result a copy, taken while the lock is held, so a
    // getter never hands out a reference into state that another thread may change.
    template <typename F>
    static auto With(const AppKitRecorder &recorder, F &&f)
    {
        std::lock_guard<std::mutex> guard(recorder.outsideLock_);
        return f(recorder.outside_);
    }
    // For the table's functions: without an installed recorder it does nothing. f must not call
    // Note or With itself, since the lock is not recursive.
    template <typename F>
    static void Note(F &&f)
    {
        if (current != nullptr) {
            std::lock_guard<std::mutex> guard(current->outsideLock_);
            f(current->outside_);
        }
    }
};

namespace {

// Needs an installed recorder: unlike Note, it follows the pointer unchecked.
const AppKitBackendOps &Below()
{
    return *current->below();
}

// Calls on to the table below when it carries the call.
template <typename... P, typename... A>
void Pass(void (*AppKitBackendOps::*call)(P...), A &&...args)
{
    // A table may leave entries null. A void call that the lower table lacks is dropped silently.
    if (Below().*call != nullptr) {
        (Below().*call)(static_cast<A &&>(args)...);
    }
}

// Like Pass for calls that answer: the fallback is returned when the lower table lacks the entry.
// R is deduced from both the entry and the fallback, so the two types must match exactly, which is
// why Screens passes size_t(0) and not 0. The entry's parameters and the arguments are separate
// packs, so arguments may still convert at the call.
template <typename R, typename... P, typename... A>
R PassAsk(R (*AppKitBackendOps::*call)(P...), R fallback, A &&...args)
{
    return Below().*call != nullptr ? (Below().*call)(static_cast<A &&>(args)...) : fallback;
}

// --- Windows -----------------------------------------------------------------------------

void WindowCreate(int window, NSRect frame, unsigned styleMask)
{
    // The window calls from here to WindowClose keep no record; tests see their effect through the
    // table below.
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

}  // namespace

// Being nested, it has access to the recorder's private members, which the free functions of the
// table do not have by themselves.
struct AppKitRecorder::Display {
    static void Invalidated(int window, NSRect rect)
    {
        std::lock_guard<std::mutex> guard(current->displayLock_);
        current->invalidations_[window].push_back(rect);
    }
    // Stored inverted: the recorder keeps "disabled", the backend call says "enabled".
    static void UpdatesEnabled(bool enabled)
    {
        std::lock_guard<std::mutex> guard(current->displayLock_);
        current->screenUpdatesDisabled_ = !enabled;
    }
    // FALSE when the recorder holds no screens of its own.
    static bool Screens(NSScreenDescription *out, size_t max, size_t *count)
    {
        std::lock_guard<std::mutex> guard(current->displayLock_);
        const std::vector<NSScreenDescription> &screens = current->screens_;
        if (screens.empty()) {
            return false;
        }
        // Copies no more than the caller has room for but reports the full number: with three
        // screens and a max of 2, two are written and the count is 3.
        std::copy_n(screens.begin(), std::min(max, screens.size()), out);
        *count = screens.size();
        return true;
    }
    // Merges the application's own windows with the foreign ones a test has set. The table below
    // is not asked.
    static size_t WindowList(const int *own, size_t ownCount, int *out, size_t max)
    {
        std::vector<int> all(own, own + ownCount);
        {
            std::lock_guard<std::mutex> guard(current->displayLock_);
            for (const auto &[index, number] : current->otherWindows_) {
                // The map runs in ascending index, so each index is the place in the merged list.
                // With own windows 5, 6 and others {0: 90, 2: 91}, the list becomes 90, 5, 6 and
                // then 90, 5, 91, 6. An index past the end appends.
                all.insert(all.begin() + std::min(index, all.size()), number);
            }
        }
        std::copy_n(all.begin(), std::min(max, all.size()), out);
        // The full length, which may exceed max; only the first max entries were written.
        return all.size();
    }
};

void AppKitRecorder::setOtherWindows(const std::map<size_t, int> &windows)
{
    std::lock_guard<std::mutex> guard(displayLock_);
    otherWindows_ = windows;
}

// An empty list gives the question back to the table below, as Screens then finds nothing of the
// recorder's own.
void AppKitRecorder::setScreens(const std::vector<NSScreenDescription> &screens)
{
    {
        std::lock_guard<std::mutex> guard(displayLock_);
        screens_ = screens;
        // Remembers whether the destruction of the recorder has to announce another change of
        // screens.
        screensReset_.set = !screens.empty();
    }
    // Called after the lock is released: reading the screens again goes through Display::Screens,
    // which takes the same lock and would deadlock.
    AppKit_ScreensChanged();
}

// Runs as a member's destructor, so after the body of ~AppKitRecorder has put the lower table
// back. Screens read again because of this call therefore come from that table and not from the
// dying recorder.
AppKitRecorder::ScreensReset::~ScreensReset()
{
    if (set) {
        AppKit_ScreensChanged();
    }
}

bool AppKitRecorder::screenUpdatesDisabled() const
{
    std::lock_guard<std::mutex> guard(displayLock_);
    return screenUpdatesDisabled_;
}

std::vector<NSRect> AppKitRecorder::invalidations(int window) const
{
    std::lock_guard<std::mutex> guard(displayLock_);
    // A lookup with find, as operator[] would add an entry and cannot be used on a const map. A
    // window never invalidated gives an empty list.
    auto it = invalidations_.find(window);
    return it != invalidations_.end() ? it->second : std::vector<NSRect>();
}

// Draws the whole window into a buffer the recorder keeps for its number. The returned surface
// points into that buffer: it does not own the pixels, and a later pass at another size may move
// them.
AppKitSurface AppKitRecorder::drawPass(NSWindow *window)
{
    const NSSize size = window->frame().size;
    // Rounds to the nearest whole pixel, halves upwards: 100.4 by 50.5 gives 100 by 51, thus 5100
    // pixels. A size of zero or less gives 0 and, further down, a null pixel pointer.
    const uint32 width = size.width > 0 ? uint32(std::lround(size.width)) : 0;
    const uint32 height = size.height > 0 ? uint32(std::lround(size.height)) : 0;
    std::vector<uint32> *pixels;
    {
        std::lock_guard<std::mutex> guard(displayLock_);
        pixels = &drawn_[window->windowNumber()];
        // The buffer is cleared only when its pixel count changes; otherwise the new pass draws
        // over the pixels of the last one.
        if (pixels->size() != size_t(width) * height) {
            pixels->assign(size_t(width) * height, 0);
        }
    }
    const AppKitSurface surface{width, height, width, pixels->empty() ? nullptr : pixels->data()};
    // The lock is free by now, so drawing code that invalidates a window can come back through
    // WindowInvalidate without deadlock.
    AppKit_DrawWindow(window->windowNumber(), NSRect{{0, 0}, size}, &surface);
    return surface;
}

namespace {

void WindowInvalidate(int window, NSRect rect)
{
    AppKitRecorder::Display::Invalidated(window, rect);
    Pass(&AppKitBackendOps::WindowInvalidate, window, rect);
}

void SetScreenUpdatesEnabled(bool enabled)
{
    AppKitRecorder::Display::UpdatesEnabled(enabled);
    Pass(&AppKitBackendOps::SetScreenUpdatesEnabled, enabled);
}

// --- Screens -----------------------------------------------------------------------------

size_t WindowList(const int *own, size_t ownCount, int *out, size_t max)
{
    return AppKitRecorder::Display::WindowList(own, ownCount, out, max);
}

size_t Screens(NSScreenDescription *out, size_t max)
{
    size_t count = 0;
    // A test's own screens win; the table below is asked only when there are none.
    if (AppKitRecorder::Display::Screens(out, max, &count)) {
        return count;
    }
    return PassAsk(&AppKitBackendOps::Screens, size_t(0), out, max);
}

// --- Cursor ------------------------------------------------------------------------------

void CursorRectsInvalidated(int window)
{
    RecorderOutside::Note([&](auto &o) { o.cursorRectInvalidations[window]++; });
    Pass(&AppKitBackendOps::CursorRectsInvalidated, window);
}

void CursorRectsEnabled(int window, bool enabled)
{
    Pass(&AppKitBackendOps::CursorRectsEnabled, window, enabled);
}

void TrackingRectAdd(int window, int tag, NSRect rect)
{
    RecorderOutside::Note([&](auto &o) { o.trackingRects[window].push_back(tag); });
    Pass(&AppKitBackendOps::TrackingRectAdd, window, tag, rect);
}

void TrackingRectRemove(int window, int tag)
{
    // Removes every entry equal to the tag, so a tag added twice is gone after one removal.
    RecorderOutside::Note([&](auto &o) { std::erase(o.trackingRects[window], tag); });
    Pass(&AppKitBackendOps::TrackingRectRemove, window, tag);
}

void CursorAssociate(bool associated)
{
    RecorderOutside::Note([&](auto &o) { o.cursorAssociated = associated; });
    Pass(&AppKitBackendOps::CursorAssociate, associated);
}

// --- Sounds and attention ----------------------------------------------------------------

void Beep()
{
    RecorderOutside::Note([](auto &o) { o.beeps++; });
    Pass(&AppKitBackendOps::Beep);
}

bool PlaySound(const char *name)
{
    // Noted before the table below answers, so the name is recorded even when the sound is not
    // played. The name must not be null, as it becomes a std::string; the same holds for the URLs
    // and file paths below.
    RecorderOutside::Note([&](auto &o) { o.sounds.push_back(name); });
    return PassAsk(&AppKitBackendOps::PlaySound, false, name);
}

void RequestAttention(int type)
{
    RecorderOutside::Note([&](auto &o) { o.attention.push_back(type); });
    Pass(&AppKitBackendOps::RequestAttention, type);
}

bool WindowTakesKey(int window, const char *characters, unsigned modifierFlags)
{
    // Not recorded. Without an entry below, the answer is that the window does not take the key.
    return PassAsk(&AppKitBackendOps::WindowTakesKey, false, window, characters, modifierFlags);
}

// --- Opening -----------------------------------------------------------------------------

// Passed on: the harness's empty OMBRIX_URL_OPENER is what keeps tests from starting an
// opener, with or without a recorder.
bool OpenURL(const char *url)
{
    RecorderOutside::Note([&](auto &o) { o.openedURLs.push_back(url); });
    return PassAsk(&AppKitBackendOps::OpenURL, false, url);
}

bool OpenFile(const char *path)
{
    RecorderOutside::Note([&](auto &o) { o.openedFiles.push_back(path); });
    return PassAsk(&AppKitBackendOps::OpenFile, false, path);
}

void OpenHelp(const char *anchor, const char *book)
{
    RecorderOutside::Note([&](auto &o) { o.helpAnchors.push_back({anchor, book}); });
    Pass(&AppKitBackendOps::OpenHelp, anchor, book);
}

// --- Presentations -----------------------------------------------------------------------

}  // namespace

// Replaces the earlier handler. With an empty one, presentations go unanswered.
void AppKitRecorder::onPresent(PresentHandler handler)
{
    std::lock_guard<std::mutex> guard(presentLock_);
    present_ = std::move(handler);
}

// Not passed on: below, the headless server would answer what the test means to see unanswered.
void RecorderPresent(const AppKitPresentation *presentation)
{
    // The handler is copied under the lock and called outside it, so it may call onPresent itself;
    // the new handler then serves the next presentation.
    AppKitRecorder::PresentHandler handler;
    {
        std::lock_guard<std::mutex> guard(current->presentLock_);
        handler = current->present_;
    }
    if (handler) {
        handler(*presentation, NSApp->windowWithWindowNumber(presentation->window));
    }
}

namespace {

void Present(const AppKitPresentation *presentation)
{
    RecorderPresent(presentation);
}

void PresentationEnded(int window, int code)
{
    // Unlike the start of a presentation, its end does go on to the table below.
    Pass(&AppKitBackendOps::PresentationEnded, window, code);
}

// --- Session events ----------------------------------------------------------------------

// Tests post the session's events themselves: the host's are not started under a recorder.
void SessionEventsStart(NSNotificationCenter *) {}

void SessionEventsStop() {}

}  // namespace

// Declared ahead because the table names them; their definitions follow it, outside the unnamed
// namespace.
void RecorderSetToolbar(int window, const AppKitToolbarItem *items, size_t count,
                        int displayMode, int sizeMode);
void RecorderStatusItemShow(int window, bool shown);
void RecorderWindowAccessibilityChanged(int window);

namespace {

// A template that each recorder copies into its own ops_, where the constructor fills in the
// clipboard. Designated initializers must keep the order in which the struct declares its members.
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
    .WindowList = WindowList,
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
    .WindowTakesKey = WindowTakesKey,
    .OpenURL = OpenURL,
    .OpenFile = OpenFile,
    .OpenHelp = OpenHelp,
    .Present = Present,
    .PresentationEnded = PresentationEnded,
    .SessionEventsStart = SessionEventsStart,
    .SessionEventsStop = SessionEventsStop,
    .DrawText = nullptr,
    .WindowSetToolbar = RecorderSetToolbar,
    .StatusItemShow = RecorderStatusItemShow,
    .WindowAccessibilityChanged = RecorderWindowAccessibilityChanged,
    .reserved = {},
};

}  // namespace

// Keeps a deep copy, strings and pixels included, so the caller's arrays need not outlive the
// call.
void RecorderSetToolbar(int window, const AppKitToolbarItem *items, size_t count,
                        int displayMode, int sizeMode)
{
    if (AppKitRecorder *recorder = AppKitRecorder::Current()) {
        std::lock_guard<std::mutex> guard(recorder->displayLock_);
        AppKitRecorder::Toolbar &t = recorder->toolbars_[window];
        // Each call replaces the whole toolbar; a count of 0 leaves it empty but is still counted
        // in told.
        t.items.clear();
        for (size_t i = 0; i < count; i++) {
            const AppKitToolbarItem &in = items[i];
            AppKitRecorder::ToolbarItem item;
            item.kind = in.kind;
            item.label = in.label != nullptr ? in.label : "";
            item.toolTip = in.toolTip != nullptr ? in.toolTip : "";
            item.enabled = in.enabled;
            item.selected = in.selected;
            // Without an image, the item keeps its default size and an empty pixel list.
            if (in.image != nullptr) {
                item.imageWidth = in.imageWidth;
                item.imageHeight = in.imageHeight;
                // The cast comes before the multiplication, so the product is computed in size_t
                // and not in a narrower type.
                item.image.assign(in.image, in.image + size_t(in.imageWidth) * in.imageHeight);
            }
            t.items.push_back(std::move(item));
        }
        t.displayMode = displayMode;
        t.sizeMode = sizeMode;
        t.told++;
    }
    Pass(&AppKitBackendOps::WindowSetToolbar, window, items, count, displayMode, sizeMode);
}

void RecorderStatusItemShow(int window, bool shown)
{
    if (AppKitRecorder *recorder = AppKitRecorder::Current()) {
        std::lock_guard<std::mutex> guard(recorder->displayLock_);
        std::vector<int> &items = recorder->statusItems_;
        // Removing the window first keeps it listed at most once, in order of the latest showing:
        // from 3, 7, showing 3 again gives 7, 3, and hiding 7 then leaves 3.
        items.erase(std::remove(items.begin(), items.end(), window), items.end());
        if (shown) {
            items.push_back(window);
        }
    }
    Pass(&AppKitBackendOps::StatusItemShow, window, shown);
}

void RecorderWindowAccessibilityChanged(int window)
{
    if (AppKitRecorder *recorder = AppKitRecorder::Current()) {
        std::lock_guard<std::mutex> guard(recorder->displayLock_);
        recorder->accessibilityChanges_[window]++;
    }
    Pass(&AppKitBackendOps::WindowAccessibilityChanged, window);
}

int AppKitRecorder::accessibilityChanges(int window) const
{
    std::lock_guard<std::mutex> guard(displayLock_);
    auto it = accessibilityChanges_.find(window);
    return it == accessibilityChanges_.end() ? 0 : it->second;
}

std::vector<int> AppKitRecorder::statusItems() const
{
    std::lock_guard<std::mutex> guard(displayLock_);
    return statusItems_;
}

AppKitRecorder::Toolbar AppKitRecorder::toolbar(int window) const
{
    std::lock_guard<std::mutex> guard(displayLock_);
    auto it = toolbars_.find(window);
    // A window whose toolbar was never set gives a default Toolbar.
    return it == toolbars_.end() ? Toolbar() : it->second;
}

AppKitRecorder::AppKitRecorder()
{
    EXPECT_EQ(current, nullptr) << "one recorder at a time";
    // Set before the table is installed, because its functions follow this pointer as soon as
    // calls can reach them. The expectation above only records a failure and does not stop the
    // constructor.
    current = this;
    // The host's clipboard stays behind the store.
    ops_ = kRecorder;
    // Must be read before the installation: afterwards AppKit_Backend gives ops_ itself, and the
    // lower clipboard could no longer be found this way.
    ops_.clipboard = AppKit_Backend()->clipboard;
    // The address of ops_ stays in use until the destructor, so the recorder must not move
    // meanwhile.
    below_ = AppKit_InstallBackend(&ops_);
}

AppKitRecorder::~AppKitRecorder()
{
    EXPECT_EQ(AppKit_Backend(), &ops_) << "a layer over the recorder outlived it";
    // Undoes the constructor in reverse: the lower table returns first, and only then is the
    // pointer cleared that the recorder's functions depend on.
    AppKit_InstallBackend(below_);
    current = nullptr;
}

AppKitRecorder *AppKitRecorder::Current()
{
    return current;
}

// --- Sounds, attention, cursor and opening -----------------------------------------------

int AppKitRecorder::beeps() const
{
    return RecorderOutside::With(*this, [](auto &o) { return o.beeps; });
}

std::vector<std::string> AppKitRecorder::sounds() const
{
    return RecorderOutside::With(*this, [](auto &o) { return o.sounds; });
}

std::vector<int> AppKitRecorder::attentionRequests() const
{
    return RecorderOutside::With(*this, [](auto &o) { return o.attention; });
}

int AppKitRecorder::cursorRectInvalidations(int window) const
{
    return RecorderOutside::With(*this, [&](auto &o) {
        auto it = o.cursorRectInvalidations.find(window);
        // A window without invalidations counts 0.
        return it == o.cursorRectInvalidations.end() ? 0 : it->second;
    });
}

std::vector<int> AppKitRecorder::trackingRects(int window) const
{
    return RecorderOutside::With(*this, [&](auto &o) {
        auto it = o.trackingRects.find(window);
        return it == o.trackingRects.end() ? std::vector<int>() : it->second;
    });
}

bool AppKitRecorder::cursorAssociated() const
{
    return RecorderOutside::With(*this, [](auto &o) { return o.cursorAssociated; });
}

std::vector<AppKitRecorder::HelpAnchor> AppKitRecorder::helpAnchors() const
{
    return RecorderOutside::With(*this, [](auto &o) { return o.helpAnchors; });
}

std::vector<std::string> AppKitRecorder::openedURLs() const
{
    return RecorderOutside::With(*this, [](auto &o) { return o.openedURLs; });
}

std::vector<std::string> AppKitRecorder::openedFiles() const
{
    return RecorderOutside::With(*this, [](auto &o) { return o.openedFiles; });
}

const NSClassInfo &AppKitScreenChanges::Class()
{
    // Built once, on first use; the method it registers counts the notifications on the receiving
    // object.
    static const NSClassInfo info("AppKitScreenChanges", &NSObject::Class(),
                                  {{"screensChanged:", "v@:@", [](id self, NSInvocation &) {
                                        static_cast<AppKitScreenChanges *>(self)->count_++;
                                        return NSArgument();
                                    }}});
    return info;
}

AppKitScreenChanges::AppKitScreenChanges()
{
    // Names NSApp as the sender to listen to. It is read here, so the application object has to
    // exist before this observer.
    NSNotificationCenter::defaultCenter()->addObserver(
        this, sel_registerName("screensChanged:"),
        NSApplicationDidChangeScreenParametersNotification, NSApp);
}

AppKitScreenChanges::~AppKitScreenChanges()
{
    // Ends the registration with the object, so that no later notification is sent to freed
    // memory.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
}
