// The calling thread's scheduling priority on the framework's scale, 0 (lowest) to 1
// (highest), 0.5 being the default: the thread's nice value, 20 - 40 x priority held within
// -20 to 19.
#pragma once

class NSThread {
public:
    static double threadPriority();
    // Clamped into 0 to 1; false when the host refuses (raising a thread's priority needs the
    // right to) and the priority stays.
    static bool setThreadPriority(double priority);
};
