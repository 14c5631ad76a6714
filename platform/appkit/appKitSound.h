// Named system sounds, played through the window server.
#pragma once

#include <string>

#include "foundationObject.h"

class NSSound : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Autoreleased; nil for an empty name.
    static NSSound *soundNamed(const std::string &name);
    const std::string &name() const { return name_; }
    // FALSE when the sound cannot be played.
    bool play();

private:
    std::string name_;
};
