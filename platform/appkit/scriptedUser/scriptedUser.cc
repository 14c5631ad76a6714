/*
 * Plays the user by replacing one entry, Present, in a copy of the backend's table and taking
 * answers from a queue. Each presentation uses up one answer, which goes back through
 * AppKit_Answer on a later pass of the run loop; with the queue empty it is noted and, if wanted,
 * handed to the layer below. Layers nest through current and previous_. Menu choices, events and
 * drags skip the queue and call the AppKit objects directly, and the dumps only read the window
 * tree.
 */
#include "scriptedUser.h"

#include <cstdio>
#include <utility>

#include "appKitControls.h"
#include "appKitWindow.h"
#include "log.h"
#include "quartzEventSource.h"

namespace {

// The scripted user whose layer is on top of the others.
ScriptedUser *current = nullptr;

// Writes a view before its subviews, each level indented by two more spaces.
void DumpView(const NSView *view, int depth, std::string &out)
{
    out += std::string(depth * 2, ' ') + view->dumpLine() + "\n";
    for (const NSView *sub : view->subviews()) {
        DumpView(sub, depth + 1, out);
    }
}

// Also serves the notes of unanswered presentations, so a change of this format shows there as
// well as in the dumps.
std::string WindowLine(const NSWindow *window)
{
    std::string line = "window " + std::to_string(window->windowNumber()) + " " +
                       window->classInfo().name() + " \"" + window->title() +
                       "\" frame=" + NSStringFromRect(window->frame());
    line += window->isVisible() ? " visible" : "";
    line += window->isKeyWindow() ? " key" : "";
    line += window->isMainWindow() ? " main" : "";
    line += window->isMiniaturized() ? " miniaturized" : "";
    return line;
}

// Goes down through the content view, then the attached sheet, then the child windows, which may
// have sheets and children of their own.
void DumpWindowTree(const NSWindow *window, int depth, const char *role, std::string &out)
{
    out += std::string(depth * 2, ' ') + role + WindowLine(window) + "\n";
    if (window->contentView() != nullptr) {
        DumpView(window->contentView(), depth + 1, out);
    }
    if (window->attachedSheet() != nullptr) {
        DumpWindowTree(window->attachedSheet(), depth + 1, "sheet: ", out);
    }
    for (const NSWindow *child : window->childWindows()) {
        DumpWindowTree(child, depth + 1, "child: ", out);
    }
}

}  // namespace

ScriptedUser::ScriptedUser()
{
    // The table below answers every other call itself.
    below_ = AppKit_Backend();
    // The copy keeps the lower layer's functions for every entry not replaced below. The installed
    // pointer leads into this object, so it has to stay at one address while installed.
    ops_ = *below_;
    ops_.name = "scripted user";
    ops_.Present = Present;
    previous_ = std::exchange(current, this);
    AppKit_InstallBackend(&ops_);
}

ScriptedUser::~ScriptedUser()
{
    if (AppKit_Backend() != &ops_) {
        Log("%s: a window server layered over the scripted user outlived it\n", __func__);
    }
    AppKit_InstallBackend(below_);
    current = previous_;
}

void ScriptedUser::answerAlert(int buttonIndex, bool suppress)
{
    answers_.push_back({NSAlertFirstButtonReturn + buttonIndex, suppress, {}});
}

void ScriptedUser::answerAlertWithEscape()
{
    // The code 0 is only a placeholder: present() replaces it with that of the alert's cancel
    // button.
    answers_.push_back({0, false, {}, true});
}

void ScriptedUser::answerWithCode(int returnCode)
{
    answers_.push_back({returnCode, false, {}});
}

void ScriptedUser::answerOpenPanel(const std::string &path)
{
    answers_.push_back({NSOKButton, false, path});
}

// The table holds a plain function without an object, so the call finds its user through current,
// the topmost one.
void ScriptedUser::Present(const AppKitPresentation *presentation)
{
    if (current != nullptr) {
        current->present(presentation);
    }
}

void ScriptedUser::present(const AppKitPresentation *presentation)
{
    NSWindow *window = NSApp->windowWithWindowNumber(presentation->window);
    if (answers_.empty()) {
        std::string line = window != nullptr ? WindowLine(window) : std::string();
        if (presentation->message != nullptr) {
            line += " alert \"" + std::string(presentation->message) + "\" \"" +
                    presentation->informative + "\"";
        }
        unanswered_.push_back(line);
        if (!answersUnexpected_) {
            return;
        }
        // A scripted user below is the next layer down, not this one again.
        if (below_->Present == Present && previous_ != nullptr) {
            previous_->present(presentation);
        } else if (below_->Present != nullptr) {
            below_->Present(presentation);
        }
        return;
    }
    Answer next = answers_.front();
    answers_.pop_front();
    if (next.escape) {
        // Only an alert has a message; for a sheet or modal window -1 makes Escape press nothing.
        // The answer is used up even then.
        const int cancel = presentation->message != nullptr ? presentation->cancelIndex : -1;
        if (cancel < 0 || (size_t)cancel >= presentation->buttonCount) {
            unanswered_.push_back((window != nullptr ? WindowLine(window) : std::string()) +
                                  " Escape pressed no button");
            return;
        }
        // Written as a button code so that the tag lookup below treats Escape like a click: cancel
        // index 1 becomes the second button's code, then tags[1].
        next.code = NSAlertFirstButtonReturn + cancel;
    }
    if (presentation->message != nullptr) {
        // A button answers its tag.
        int index = next.code - NSAlertFirstButtonReturn;
        // A code outside the alert's buttons passes through unchanged.
        if (index >= 0 && (size_t)index < presentation->buttonCount) {
            next.code = presentation->tags[index];
        }
    }
    // Answered from the loop, as a person's click would be.
    CFRunLoopPerformFunction(CFRunLoopGetCurrent(),
                             presentation->modal ? NSModalPanelRunLoopMode : kCFRunLoopDefaultMode,
                             [number = presentation->window, next] {
                                 AppKit_Answer(number, next.code, next.suppress, next.path.c_str());
                             });
}

bool ScriptedUser::chooseMenuItemWithTag(NSMenu *menu, int tag)
{
    if (menu == nullptr) {
        return false;
    }
    // Updating first lets the items' enabled state follow the present situation before one is
    // performed.
    menu->update();
    return menu->performActionForItem(menu->itemWithTag(tag));
}

void ScriptedUser::trackMenu(NSMenu *menu, const std::function<void()> &whileOpen)
{
    if (menu == nullptr) {
        return;
    }
    menu->beginTracking();
    if (whileOpen) {
        whileOpen();
    }
    menu->endTracking();
}

bool ScriptedUser::chooseMenuItemWithAction(NSMenu *menu, SEL action)
{
    if (menu == nullptr) {
        return false;
    }
    menu->update();
    return menu->performActionForItem(menu->itemWithAction(action));
}

void ScriptedUser::sendEvent(NSEvent *event)
{
    AppKit_DeliverEvent(event);
    // The window server's event sources see the same buttons.
    QuartzEventSource_SetButtonsState(NSEvent::pressedMouseButtons());
}

void ScriptedUser::pressKey(const std::string &characters, unsigned short keyCode,
                            unsigned modifierFlags)
{
    // Taken once, so that the key-up names the same window even if the key-down changes which
    // window is key. Without a key window the number is 0.
    int number = NSApp->keyWindow() != nullptr ? NSApp->keyWindow()->windowNumber() : 0;
    sendEvent(NSEvent::keyEvent(NSEventTypeKeyDown, modifierFlags, number, characters, keyCode));
    sendEvent(NSEvent::keyEvent(NSEventTypeKeyUp, modifierFlags, number, characters, keyCode));
}

// The window must outlast the mouse-down, as its number is read again for the mouse-up.
void ScriptedUser::click(NSWindow *window, NSPoint location)
{
    sendEvent(
        NSEvent::mouseEvent(NSEventTypeLeftMouseDown, location, 0, window->windowNumber(), 1));
    sendEvent(NSEvent::mouseEvent(NSEventTypeLeftMouseUp, location, 0, window->windowNumber(), 1));
}

bool ScriptedUser::clickButton(NSWindow *window, const std::string &title)
{
    if (window == nullptr || window->contentView() == nullptr) {
        return false;
    }
    // Looks at direct subviews only; a button nested deeper is not found.
    for (NSView *view : window->contentView()->subviews()) {
        auto *button = dynamic_cast<NSButton *>(view);
        if (button != nullptr && button->title() == title) {
            // The middle, in the content view's coordinates, serves as window location: a frame at
            // (20, 10) of 80 x 30 is clicked at (60, 25).
            const NSRect frame = button->frame();
            click(window, NSMakePoint(frame.origin.x + frame.size.width / 2,
                                      frame.origin.y + frame.size.height / 2));
            // Tells that the click was sent, not that the button acted on it.
            return true;
        }
    }
    return false;
}

NSDragOperation ScriptedUser::dragEnter(NSView *view, NSPasteboard *pasteboard,
                                        NSPoint locationInWindow, id source,
                                        NSDragOperation sourceMask)
{
    // View and dragging info stay stored for the later drag calls, so the view must live until the
    // drag is dropped or left.
    dragView_ = view;
    dragInfo_ = NSDraggingInfo(pasteboard, locationInWindow, source, sourceMask);
    view->draggingEntered(&dragInfo_);
    return view->draggingUpdated(&dragInfo_);
}

NSDragOperation ScriptedUser::dragMove(NSPoint locationInWindow)
{
    if (dragView_ == nullptr) {
        return NSDragOperationNone;
    }
    dragInfo_.setDraggingLocation(locationInWindow);
    return dragView_->draggingUpdated(&dragInfo_);
}

void ScriptedUser::dragExit()
{
    if (dragView_ != nullptr) {
        // Cleared before the view is told, so a second exit does nothing.
        std::exchange(dragView_, nullptr)->draggingExited(&dragInfo_);
    }
}

bool ScriptedUser::dragDrop()
{
    NSView *view = std::exchange(dragView_, nullptr);
    // A view that refuses in prepareForDragOperation is not asked to perform. The drag is over
    // either way, with no draggingExited.
    return view != nullptr && view->prepareForDragOperation(&dragInfo_) &&
           view->performDragOperation(&dragInfo_);
}

void ScriptedUser::liveResize(NSWindow *window, const std::vector<NSSize> &sizes)
{
    window->beginLiveResize();
    for (NSSize size : sizes) {
        // The origin stays; only the size changes, as the window allows it.
        window->setFrame(NSRect{window->frame().origin, window->sizeForUserResize(size)}, true);
    }
    window->endLiveResize();
}

bool ScriptedUser::runUntil(const std::function<bool()> &condition, int maxPasses)
{
    // The condition is tested before each pass and once after the last: with maxPasses 3, up to
    // four tests around three passes. The zero timeout means a pass does not wait for events.
    for (int pass = 0; pass < maxPasses; pass++) {
        if (condition()) {
            return true;
        }
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
    }
    return condition();
}

std::string ScriptedUser::dumpWindow(NSWindow *window)
{
    std::string out;
    if (window != nullptr) {
        DumpWindowTree(window, 0, "", out);
    }
    return out;
}

std::string ScriptedUser::dumpWindows()
{
    std::string out;
    for (NSWindow *window : NSApp->windows()) {
        // Children and sheets are left out here because they are printed beneath their parent;
        // otherwise they would appear twice.
        if (window->parentWindow() == nullptr && window->sheetParent() == nullptr) {
            DumpWindowTree(window, 0, "", out);
        }
    }
    return out;
}
