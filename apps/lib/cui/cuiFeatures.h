// The process-wide feature switches.
#pragma once

namespace cui {

struct Features {
    // Record and replay of VM sessions; VMs opened while it is off get no replay manager.
    bool recordReplay = false;

    static Features &Get();
};

}  // namespace cui
