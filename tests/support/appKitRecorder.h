// A window server for tests: a layer over the table in use that passes every call on, so
// windows and screens behave as in the product, and records what reached the outside. One
// recorder at a time; it puts the table it replaced back when it goes.
#pragma once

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

    // --- Screens and display -------------------------------------------------------------

    // --- Presentations -------------------------------------------------------------------

private:
    const AppKitBackendOps *below_;

    // --- Sounds, attention, cursor and opening (state) -----------------------------------

    // --- Screens and display (state) -----------------------------------------------------

    // --- Presentations (state) -----------------------------------------------------------
};
