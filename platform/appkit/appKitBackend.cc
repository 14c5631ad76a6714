/*
 * Picks the window-server table the model calls through, and carries what the window server
 * reports back into the application's windows. The table in use sits in one atomic pointer, chosen
 * lazily by the first caller or replaced by a layer, and the pasteboard's host is switched along
 * with it. The inbound calls look the window up by number, do nothing for an unknown one, and hold
 * it while they act on it. Focus changes and delivered events finish by updating the toolbars.
 */
#include "appKitBackend.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "appKitApplication.h"
#include "appKitToolbar.h"
#include "log.h"
#include "pasteboard.h"

namespace {

// Null until a table is chosen or installed, and null again after a null install, which makes the
// next use choose afresh.
std::atomic<const AppKitBackendOps *> installed{nullptr};
std::atomic<const AppKitBackendOps *(*)(void)> displayBackend{nullptr};

bool DisplayPresent()
{
    // A variable set to an empty string counts as unset.
    for (const char *name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        const char *value = getenv(name);
        if (value != nullptr && value[0] != '\0') {
            return true;
        }
    }
    return false;
}

const char *NamedServer()
{
    const char *named = getenv("OMBRIX_WINDOW_SERVER");
    return named != nullptr && named[0] != '\0' ? named : nullptr;
}

// Naming "headless" skips both branches and gives the headless table without a log line; any other
// name is logged and gives headless too. With no name, the display back end is tried only if
// DISPLAY itself is set: with WAYLAND_DISPLAY alone a display is present, yet open is never
// called.
const AppKitBackendOps *Choose()
{
    const char *named = NamedServer();
    if (named != nullptr && named[0] != '\0' && strcmp(named, "headless") != 0) {
        Log("AppKit: no window server \"%s\" is built here; using headless\n", named);
    } else if ((named == nullptr || named[0] == '\0') && DisplayPresent()) {
        const char *display = getenv("DISPLAY");
        const auto open = displayBackend.load();
        if (open == nullptr || display == nullptr || display[0] == '\0') {
            // Not reached when open was called and returned null; that case falls through to
            // headless with nothing logged here.
            Log("AppKit: a display is present but no display back end is built; using "
                "headless\n");
        } else if (const AppKitBackendOps *ops = open()) {
            return ops;
        }
    }
    return AppKit_HeadlessBackend();
}

}  // namespace

const AppKitBackendOps *AppKit_Backend(void)
{
    const AppKitBackendOps *ops = installed.load(std::memory_order_acquire);
    if (ops != nullptr) {
        return ops;
    }
    const AppKitBackendOps *chosen = Choose();
    // Threads racing through the first use may each run Choose, but one exchange succeeds. The
    // loser's ops is filled with the winner's table, so all return the same one, and only the
    // winner logs and sets the clipboard host.
    if (installed.compare_exchange_strong(ops, chosen, std::memory_order_acq_rel)) {
        // Headless where nothing asked for a display is what a start without one expects.
        if (chosen != AppKit_HeadlessBackend() || NamedServer() != nullptr || DisplayPresent()) {
            Log("AppKit: window server %s\n", chosen->name);
        }
        Pasteboard_SetHost(chosen->clipboard);
        return chosen;
    }
    return ops;
}

const AppKitBackendOps *AppKit_InstallBackend(const AppKitBackendOps *ops)
{
    if (ops == nullptr) {
        Pasteboard_SetHost(nullptr);
        return installed.exchange(nullptr, std::memory_order_acq_rel);
    }
    // Going through AppKit_Backend forces a choice if none was made, so the layer gets a real
    // table to pass calls on to.
    const AppKitBackendOps *previous = AppKit_Backend();
    installed.store(ops, std::memory_order_release);
    Pasteboard_SetHost(ops->clipboard);
    return previous;
}

void AppKit_SetDisplayBackend(const AppKitBackendOps *(*open)(void))
{
    displayBackend.store(open);
}

namespace {

void MarkAll(NSView *view)
{
    view->setNeedsDisplay(true);
    for (NSView *sub : view->subviews()) {
        MarkAll(sub);
    }
}

}  // namespace

void AppKit_WindowExposed(int window)
{
    NSWindow *w = NSApp != nullptr ? NSApp->windowWithWindowNumber(window) : nullptr;
    if (w != nullptr && w->contentView() != nullptr) {
        NSHolder<NSWindow> held(w);
        MarkAll(w->contentView());
    }
}

void AppKit_WindowMoved(int window, NSRect frame)
{
    NSWindow *w = NSApp != nullptr ? NSApp->windowWithWindowNumber(window) : nullptr;
    if (w == nullptr || w->frame() == frame) {
        return;
    }
    NSHolder<NSWindow> held(w);
    // A pure move, say a 400 by 300 window going from x 10 to x 50, only sets the frame. A size
    // change is bracketed as a live resize, unless one is already running, which is then left for
    // its starter to end.
    const bool resized = !(w->frame().size == frame.size) && !w->inLiveResize();
    if (resized) {
        w->beginLiveResize();
    }
    w->setFrame(frame, true);
    if (resized) {
        w->endLiveResize();
    }
}

void AppKit_WindowCloseRequested(int window)
{
    if (NSWindow *w = NSApp != nullptr ? NSApp->windowWithWindowNumber(window) : nullptr) {
        NSHolder<NSWindow> held(w);
        w->performClose(nullptr);
    }
}

void AppKit_WindowFocused(int window, bool focused)
{
    NSWindow *w = NSApp != nullptr ? NSApp->windowWithWindowNumber(window) : nullptr;
    if (w == nullptr) {
        return;
    }
    NSHolder<NSWindow> held(w);
    if (!focused) {
        NSApp->windowResignedKey(w);
    } else if (w->isVisible() && w->canBecomeKeyWindow()) {
        // As makeKeyWindow and makeMainWindow, without telling the window server back.
        NSApp->windowBecameKey(w);
        if (w->canBecomeMainWindow()) {
            NSApp->windowBecameMain(w);
        }
    }
    AppKit_UpdateToolbars();
}

void AppKit_DeliverEvent(NSEvent *event)
{
    // The mask has bit 1 for left, 2 for right and 4 for other buttons. With left held (1), a
    // right press gives 3 and a left release then leaves 2. It is updated before the event is
    // dispatched, so handlers already see the new state.
    const unsigned buttons = NSEvent::pressedMouseButtons();
    switch (event != nullptr ? event->type() : 0) {
        case NSEventTypeLeftMouseDown:
            NSEvent::setPressedMouseButtons(buttons | 1);
            break;
        case NSEventTypeRightMouseDown:
            NSEvent::setPressedMouseButtons(buttons | 2);
            break;
        case NSEventTypeOtherMouseDown:
            NSEvent::setPressedMouseButtons(buttons | 4);
            break;
        case NSEventTypeLeftMouseUp:
            NSEvent::setPressedMouseButtons(buttons & ~1u);
            break;
        case NSEventTypeRightMouseUp:
            NSEvent::setPressedMouseButtons(buttons & ~2u);
            break;
        case NSEventTypeOtherMouseUp:
            NSEvent::setPressedMouseButtons(buttons & ~4u);
            break;
        default:
            break;
    }
    if (NSApp->isWaitingForEvent()) {
        // The loop waiting takes it from the queue; what it leaves, the application's run
        // sends on.
        NSApp->postEvent(event, false);
    } else {
        NSApp->sendEvent(event);
    }
    AppKit_UpdateToolbars();
}
