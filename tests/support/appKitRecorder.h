// A window server for tests: a layer over the table in use that passes every call on, so
// windows and screens behave as in the product, and records what reached the outside. One
// recorder at a time; it puts the table it replaced back when it goes.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "appKitBackend.h"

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

    // --- Presentations -------------------------------------------------------------------

private:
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

    // --- Presentations (state) -----------------------------------------------------------
};
