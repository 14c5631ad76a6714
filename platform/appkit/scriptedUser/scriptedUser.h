// A user played by a script (a test, or the main program's headless road): answers sheets,
// alerts and modal windows from a queue as they appear (a layer over the window server in
// use), chooses menu items by tag or action, injects events through the application,
// drives live resizes, runs the loop until a condition holds (bounded in passes, never in
// time) and dumps the windows and their views as text.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "appKitBackend.h"
#include "appKitDrag.h"
#include "appKitMenu.h"
#include "appKitOpenPanel.h"

class ScriptedUser {
public:
    // Layered over the window server in use until destroyed (layers go in the reverse order
    // of their coming); every call but the presentations passes on to the one below.
    ScriptedUser();
    ~ScriptedUser();
    ScriptedUser(const ScriptedUser &) = delete;
    ScriptedUser &operator=(const ScriptedUser &) = delete;

    // Answers for the next presentations, in order: an alert's button (0 first: 1000),
    // optionally ticking its suppression box; a sheet's or a modal window's return code.
    void answerAlert(int buttonIndex, bool suppress = false);
    // Escape pressed in the next alert: its button with that key answers; an alert without
    // one stays up and is noted as unanswered.
    void answerAlertWithEscape();
    void answerWithCode(int returnCode);
    // A file panel's OK (an open or a save panel) with the file chosen.
    void answerOpenPanel(const std::string &path);
    size_t pendingAnswers() const { return answers_.size(); }
    void dropPendingAnswers() { answers_.clear(); }
    // Presentations that found no answer queued, as dump lines of their windows (an alert's
    // line ends with its message and informative texts).
    const std::vector<std::string> &unanswered() const { return unanswered_; }
    // When on, such a presentation also passes on to the window server below, which answers
    // it as nobody there would (headless: as Return would, and logged); else it stays up.
    void setAnswersUnexpectedPresentations(bool on) { answersUnexpected_ = on; }

    // Validates the menu and performs the item; FALSE when absent, disabled or not taken.
    bool chooseMenuItemWithTag(NSMenu *menu, int tag);
    bool chooseMenuItemWithAction(NSMenu *menu, SEL action);
    // Opens the menu, runs whileOpen and closes the menu again, as a person looking through
    // it would.
    void trackMenu(NSMenu *menu, const std::function<void()> &whileOpen);

    void sendEvent(NSEvent *event);
    void pressKey(const std::string &characters, unsigned short keyCode,
                  unsigned modifierFlags = 0);
    void click(NSWindow *window, NSPoint locationInWindow);
    // Clicks the middle of the first button titled so among the window's content subviews;
    // FALSE when the window is nil or holds none.
    bool clickButton(NSWindow *window, const std::string &title);
    // Begins a live resize, takes the window through each size (as the window holds the
    // user's sizes, its delegate asked), then ends it.
    void liveResize(NSWindow *window, const std::vector<NSSize> &sizes);

    // A drag carried over a destination view: entering asks draggingEntered: and at once
    // draggingUpdated:, whose answer comes back; moving asks draggingUpdated: again; leaving
    // asks draggingExited:; dropping asks prepareForDragOperation: and then
    // performDragOperation:, answering whether both took it. Points are in the window's base
    // coordinates. The pasteboard and the source are not retained.
    NSDragOperation dragEnter(NSView *view, NSPasteboard *pasteboard, NSPoint locationInWindow,
                              id source = nullptr,
                              NSDragOperation sourceMask = NSDragOperationEvery);
    NSDragOperation dragMove(NSPoint locationInWindow);
    void dragExit();
    bool dragDrop();
    // Ends the image drag a view started: dropped with the operation, or cancelled.
    void dropDraggedImage(NSDragOperation operation) { NSEndImageDrag(operation, NSPoint()); }
    void cancelDraggedImage() { NSEndImageDrag(NSDragOperationNone, NSPoint()); }

    // Runs passes of the default mode until the condition holds; FALSE after maxPasses.
    bool runUntil(const std::function<bool()> &condition, int maxPasses = 1000);

    static std::string dumpWindow(NSWindow *window);
    // Every window that has no parent and is no sheet, with its children and sheets.
    static std::string dumpWindows();

private:
    struct Answer {
        int code;
        bool suppress;
        std::string path;
        bool escape = false;
    };
    static void Present(const AppKitPresentation *presentation);
    void present(const AppKitPresentation *presentation);
    AppKitBackendOps ops_;
    const AppKitBackendOps *below_;
    ScriptedUser *previous_;
    std::deque<Answer> answers_;
    bool answersUnexpected_ = false;
    NSView *dragView_ = nullptr;
    NSDraggingInfo dragInfo_{nullptr, NSPoint(), nullptr, NSDragOperationNone};
    std::vector<std::string> unanswered_;
};
