// The UI model's one way to run code later. The embedding UI installs its run-loop scheduler
// into ScheduleCallback at start-up; callers keep the returned connection and disconnect it
// to cancel, or bind the callback to a trackable object whose death cancels it. Main thread
// only.
#pragma once

#include <sigc++/sigc++.h>

namespace cui {

// (callback to run once, delay in milliseconds) -> a connection that cancels the call.
typedef sigc::slot<sigc::connection, sigc::slot<void>, unsigned int> ScheduleSlot;

// An installed scheduler runs the callback once from the main run loop after at least the
// delay, holding its own copy until then; when it cannot, it warns and returns an empty
// connection. Until the UI installs one, this holds a default that warns, runs the callback
// at once and returns an empty connection. An empty or blocked slot schedules nothing.
extern ScheduleSlot ScheduleCallback;

}  // namespace cui
