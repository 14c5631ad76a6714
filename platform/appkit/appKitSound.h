// Named system sounds. The model has no speaker: playing a sound hands its name to the sound
// handler (by default the name is logged).
#pragma once

#include <functional>
#include <string>

#include "foundationObject.h"

class NSSound : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Autoreleased; nil for an empty name.
    static NSSound *soundNamed(const std::string &name);
    const std::string &name() const { return name_; }
    bool play();

private:
    std::string name_;
};

// Replaces what playing a sound does.
void NSSetSoundHandler(std::function<void(const std::string &name)> handler);
