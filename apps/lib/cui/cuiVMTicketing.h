// Console tickets of a VM on a remote server.
#pragma once

#include <sigc++/sigc++.h>

namespace cui {

class VMTicketing : public sigc::trackable {
public:
    virtual ~VMTicketing() = default;
};

}  // namespace cui
