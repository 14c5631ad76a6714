// Runs a clean-up slot when the enclosing scope is left, however it is left. An exception
// from the slot is logged and goes no further, so the guard may sit in a function that calls
// its caller's slots and must still release a buffer or handle afterwards.
#pragma once

#include <sigc++/sigc++.h>

namespace cui {

class Guard {
public:
    explicit Guard(const sigc::slot<void> &cleanup) : mCleanup(cleanup) {}
    ~Guard();
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;

private:
    sigc::slot<void> mCleanup;
};

}  // namespace cui
