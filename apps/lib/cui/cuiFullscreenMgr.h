// The full-screen manager that shows VMs on the host's displays. This form is what a VM
// refers to; the displays and transitions come with the full-screen model.
#pragma once

#include <sigc++/sigc++.h>

namespace cui {

class FullscreenMgr : public virtual sigc::trackable {
public:
    virtual ~FullscreenMgr() = default;
};

}  // namespace cui
