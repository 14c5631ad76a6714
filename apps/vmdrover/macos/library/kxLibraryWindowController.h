// The library window: the one window that lists the library's VMs. Its list and imports come
// with the window's own code; until then the window shows, takes a selection of documents
// (one selected entry gets its info-view controller) and imports nothing. Start Up and the
// settings command go to the info-view controller.
#pragma once

#include <vector>

#include "appKitDocument.h"

class NSString;
class KXLibraryEntryViewController;
class VMLibraryEntry;

class KXLibraryWindowController : public NSWindowController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The one controller, made on first use and kept for the process.
    static KXLibraryWindowController *instance();
    // Shows the window and brings it to the front.
    static void show();
    // Whether the foreign-VM entries can add the file: no foreign format is read here yet.
    static bool canImportFileAtPath(NSString *path);
    // Whether the window has been made and is on screen.
    static bool isVisible();

    void importFileAtPath(NSString *path);
    void selectEntriesWithDocuments(const std::vector<NSDocument *> &documents);
    const std::vector<NSHolder<NSDocument>> &selectedDocuments() const { return selected_; }
    void onChooseImport(id sender);
    // The info pane shows the entry's controller (view type 0); nil clears it.
    void showInfoForEntry(VMLibraryEntry *entry);
    KXLibraryEntryViewController *infoViewController() const { return info_.get(); }
    // onPlay: or onShowSettings: to the info-view controller; nothing without one.
    void onPowerOnVM(id sender);
    void onShowVMSettings(id sender);
    bool isPowerOnEnabled();
    bool isSettingsEnabled();
    // 1: no import runs.
    int controllerShouldTerminate() { return 1; }

private:
    KXLibraryWindowController() = default;
    std::vector<NSHolder<NSDocument>> selected_;
    NSHolder<KXLibraryEntryViewController> info_;
};
