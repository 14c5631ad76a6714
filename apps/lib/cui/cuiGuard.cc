#include "cuiGuard.h"

#include <exception>

#include "log.h"

namespace cui {

Guard::~Guard()
{
    if (mCleanup.empty() || mCleanup.blocked()) {
        return;
    }
    try {
        mCleanup();
    } catch (const std::exception &e) {
        Warning("Guard: Uncaught exception: %s\n", e.what());
    } catch (...) {
        Warning("Guard: Uncaught exception.\n");
    }
}

}  // namespace cui
