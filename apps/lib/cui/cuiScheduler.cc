#include "cuiScheduler.h"

#include "log.h"

namespace cui {

namespace {

// No run loop to wait on: the callback runs now, whatever the delay.
sigc::connection RunAtOnce(const sigc::slot<void> &callback, unsigned int)
{
    Warning("cui::ScheduleCallback is not initialized.\n");
    if (!callback.empty() && !callback.blocked()) {
        callback();
    }
    return sigc::connection();
}

}  // namespace

ScheduleSlot ScheduleCallback = sigc::ptr_fun(&RunAtOnce);

}  // namespace cui
