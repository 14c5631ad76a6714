// A window server for tests: a layer over the table in use that passes every call on, so
// windows and screens behave as in the product, and records what reached the outside. One
// recorder at a time; it puts the table it replaced back when it goes.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "appKitBackend.h"
#include "appKitScreen.h"

class NSWindow;

class AppKitRecorder {
public:
    AppKitRecorder();
    ~AppKitRecorder();
    AppKitRecorder(const AppKitRecorder &) = delete;
    AppKitRecorder &operator=(const AppKitRecorder &) = delete;

    // The table below this one.
    const AppKitBackendOps *below() const { return below_; }
    // The recorder installed, or NULL.
    static AppKitRecorder *Current();

    // --- Sounds, attention, cursor and opening -------------------------------------------

    // Each passes the call on below; what was told, in order.
    int beeps() const;
    std::vector<std::string> sounds() const;
    std::vector<int> attentionRequests() const;
    int cursorRectInvalidations(int window) const;
    // The tags of the window's tracking rectangles added and not removed, in order added.
    std::vector<int> trackingRects(int window) const;
    // The last association told; TRUE, as the host starts, when none was.
    bool cursorAssociated() const;
    struct HelpAnchor {
        std::string anchor;
        std::string book;
    };
    std::vector<HelpAnchor> helpAnchors() const;
    std::vector<std::string> openedURLs() const;
    std::vector<std::string> openedFiles() const;

    // --- Screens and display -------------------------------------------------------------

    // Answers the window server's screens from the list and tells the model, as a change of
    // displays would; an empty list answers the table below's (one default screen under
    // headless). The model reads the table below's again when the recorder goes.
    void setScreens(const std::vector<NSScreenDescription> &screens);
    // Other applications' on-screen windows: each number lies at that index of the list of
    // every on-screen window, front to back (past the end: at the back). Empty: none.
    void setOtherWindows(const std::map<size_t, int> &windows);
    // Whether the display's updates are off, as the window server last heard.
    bool screenUpdatesDisabled() const;
    // The rectangles the window was said to need display in (window coordinates), in order.
    std::vector<NSRect> invalidations(int window) const;
    // The window server's draw pass over the whole window now, into pixels of the window's
    // size that the recorder keeps per window (cleared to 0 when the size changes); they
    // last until the window's next pass or the recorder's end.
    AppKitSurface drawPass(NSWindow *window);
    // The table's side of these calls, in the .cc.
    struct Display;

    // --- Toolbars ------------------------------------------------------------------------

    // The window's toolbar as last told, and how often it was told.
    struct ToolbarItem {
        int kind = 0;  // AppKitToolbarItemKind
        std::string label;
        std::string toolTip;
        bool enabled = false;
        bool selected = false;
        uint32 imageWidth = 0, imageHeight = 0;
        std::vector<uint32> image;
    };
    struct Toolbar {
        std::vector<ToolbarItem> items;
        int displayMode = 0;
        int sizeMode = 0;
        int told = 0;
    };
    Toolbar toolbar(int window) const;
    // The windows of the status items the tray shows, in the order they came.
    std::vector<int> statusItems() const;
    // How often the window's accessible elements were told changed.
    int accessibilityChanges(int window) const;
    friend void RecorderWindowAccessibilityChanged(int);
    friend void RecorderSetToolbar(int, const AppKitToolbarItem *, size_t, int, int);

    // --- Presentations -------------------------------------------------------------------

    // Presentations stop here: a test without a handler sees nothing answer them, as when
    // nobody is there. A handler hears each one with its window and may answer it (at once
    // or later) through AppKit_Answer.
    using PresentHandler = std::function<void(const AppKitPresentation &, NSWindow *)>;
    void onPresent(PresentHandler handler);

private:
    AppKitBackendOps ops_;
    const AppKitBackendOps *below_;

    // --- Sounds, attention, cursor and opening (state) -----------------------------------

    // Written by the recorder's calls, which may come from any thread, under the lock.
    friend struct RecorderOutside;
    struct Outside {
        int beeps = 0;
        std::vector<std::string> sounds;
        std::vector<int> attention;
        std::map<int, int> cursorRectInvalidations;
        std::map<int, std::vector<int>> trackingRects;
        bool cursorAssociated = true;
        std::vector<HelpAnchor> helpAnchors;
        std::vector<std::string> openedURLs;
        std::vector<std::string> openedFiles;
    };
    mutable std::mutex outsideLock_;
    Outside outside_;

    // --- Screens and display (state) -----------------------------------------------------
    // Makes the model read the table below's screens once the recorder is gone.
    struct ScreensReset {
        bool set = false;
        ~ScreensReset();
    };
    mutable std::mutex displayLock_;
    std::vector<NSScreenDescription> screens_;
    std::map<size_t, int> otherWindows_;
    bool screenUpdatesDisabled_ = false;
    std::map<int, std::vector<NSRect>> invalidations_;
    std::map<int, std::vector<uint32>> drawn_;
    ScreensReset screensReset_;
    std::map<int, Toolbar> toolbars_;
    std::vector<int> statusItems_;
    friend void RecorderStatusItemShow(int, bool);
    std::map<int, int> accessibilityChanges_;

    // --- Presentations (state) -----------------------------------------------------------
    friend void RecorderPresent(const AppKitPresentation *presentation);
    std::mutex presentLock_;
    PresentHandler present_;
};

// Counts NSApplicationDidChangeScreenParametersNotification from the application while it
// lives.
class AppKitScreenChanges : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    AppKitScreenChanges();
    ~AppKitScreenChanges() override;
    int count() const { return count_; }

private:
    int count_ = 0;
};
