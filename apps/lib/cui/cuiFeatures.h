// The process-wide feature switches. A program embedding the library may install its own
// record; otherwise the first reader gets one with every switch off.
#pragma once

namespace cui {

struct Features {
    // Read by nothing.
    bool reserved1 = false;
    // A VM's device LEDs are limited to the devices its policy state admits.
    bool policies = false;
    // Record and replay of VM sessions; VMs opened while it is off get no replay manager.
    bool recordReplay = false;
    // Deleting an open, powered-off VM takes its key-locator cache from its encryption
    // back-end.
    bool encryption = false;
    // Read by nothing.
    bool reserved5 = false;

    // The installed record; the first call without one installs a record with every switch
    // off.
    static Features &Get();
    // Installs record, which the caller keeps owning, and returns it. The record installed
    // before is left as it is.
    static Features &Set(Features &record);
};

}  // namespace cui
