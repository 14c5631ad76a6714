// The encryption of a VM.
#pragma once

#include <sigc++/sigc++.h>

namespace cui {

class VMCrypto : public sigc::trackable {
public:
    virtual ~VMCrypto();
};

}  // namespace cui
