// Sheets and modal runs as the back end sees them: what is told when one begins, and the
// answer that ends it.
#include <algorithm>
#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitBackend.h"
#include "appKitMenu.h"
#include "appKitOpenPanel.h"

// Describes the window in one structure for the back end. Fields that do not fit the kind of
// window keep their zero values, and the two button indexes stay -1 without an alert.
void NSApplication::present(NSWindow *window, NSWindow *parent, bool modal)
{
    AppKitPresentation presentation = {};
    presentation.window = window->windowNumber();
    presentation.parent = parent != nullptr ? parent->windowNumber() : 0;
    presentation.modal = modal;
    // True for save panels as well as open panels; the save field below tells them apart.
    presentation.openPanel = dynamic_cast<NSSavePanel *>(window) != nullptr;
    presentation.title = window->title().c_str();
    if (auto *files = dynamic_cast<NSSavePanel *>(window)) {
        presentation.directory = files->directory().c_str();
        presentation.fileName = files->startFile().c_str();
        presentation.save = dynamic_cast<NSOpenPanel *>(window) == nullptr;
    }
    presentation.defaultIndex = -1;
    presentation.cancelIndex = -1;
    // These arrays end with this method, so a back end that needs the buttons later must copy
    // them. Both run in the order of the alert's titles, one tag to a title.
    std::vector<const char *> buttons;
    std::vector<int> tags;
    auto *panel = dynamic_cast<NSAlertPanel *>(window);
    if (NSAlert *alert = panel != nullptr ? panel->alert() : nullptr) {
        presentation.message = alert->messageText().c_str();
        presentation.informative = alert->informativeText().c_str();
        const std::vector<std::string> &titles = alert->buttonTitles();
        for (size_t i = 0; i < titles.size(); i++) {
            buttons.push_back(titles[i].c_str());
            tags.push_back(alert->buttonTag(i));
            const std::string key = alert->buttonKeyEquivalent(i);
            // The first button with Return wins, and likewise the first with Escape below.
            if (presentation.defaultIndex < 0 && key == "\r") {
                presentation.defaultIndex = (int)i;
            }
            if (presentation.cancelIndex < 0 && key == "\x1b") {
                presentation.cancelIndex = (int)i;
            }
        }
        // Without a Return key the first button is the default: keys of "" and Escape give default
        // 0 and cancel 1. Cancel has no such fallback.
        if (presentation.defaultIndex < 0 && !titles.empty()) {
            presentation.defaultIndex = 0;
        }
        presentation.buttons = buttons.data();
        presentation.tags = tags.data();
        presentation.buttonCount = titles.size();
    }
    AppKitTell(&AppKitBackendOps::Present, &presentation);
}

void AppKit_Answer(int number, int code, bool suppress, const char *path)
{
    NSApplication *app = NSApp;
    NSWindow *window = app->windowWithWindowNumber(number);
    if (window == nullptr) {
        return;
    }
    // Searched from the innermost run outwards, passing over runs already stopped, so a repeated
    // answer does not end the same run twice.
    auto modal = std::find_if(app->modals_.rbegin(), app->modals_.rend(),
                              [window](const auto &s) { return s.window == window && !s.stopped; });
    bool sheet = std::any_of(app->sheets_.begin(), app->sheets_.end(),
                             [window](const auto &s) { return s.sheet == window; });
    // The window exists but is not waiting for an answer, so a late one is dropped.
    if (modal == app->modals_.rend() && !sheet) {
        return;
    }
    auto *panel = dynamic_cast<NSAlertPanel *>(window);
    // The state is only ever switched on here; an answer without it leaves the alert's state as it
    // was.
    if (panel != nullptr && panel->alert() != nullptr && suppress) {
        panel->alert()->setSuppressionButtonState(1);
    }
    // Only OK goes through the file checks; any other code ends the panel whatever the path.
    if (auto *openPanel = dynamic_cast<NSSavePanel *>(window); openPanel && code == NSOKButton) {
        // A file the panel does not offer cannot be chosen; a refused name keeps it open.
        const std::string chosen = path != nullptr ? path : "";
        if (!openPanel->shouldShowFilename(chosen)) {
            return;
        }
        openPanel->selectFilename(chosen);
        if (!openPanel->confirmFilename(chosen)) {
            return;
        }
    }
    // The distance from the reverse end gives the index counted from the outermost run: for the
    // middle one of three it is 2, less 1, so index 1.
    if (modal != app->modals_.rend()) {
        // The run of that window, also when a run inside it still goes on.
        app->stopModal(app->modals_.rend() - modal - 1, code);
    } else {
        app->endSheet(window, code);
    }
}
