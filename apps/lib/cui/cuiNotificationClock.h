// The clock the notification log reads. Only tests install another one.
#pragma once

#include <time.h>

namespace cui {

using NotificationClock = time_t (*)();

// Installs clock (null: the system clock) and returns the one it replaces.
NotificationClock SetNotificationClock(NotificationClock clock);

}  // namespace cui
