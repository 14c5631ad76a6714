/*
 * Wraps a non-empty sound name in an autoreleased object; the name is not looked up until play
 * passes it to the backend.
 */
#include "appKitSound.h"

#include "appKitBackend.h"

const NSClassInfo &NSSound::Class()
{
    static const NSClassInfo info("NSSound", &NSObject::Class());
    return info;
}

NSSound *NSSound::soundNamed(const std::string &name)
{
    if (name.empty()) {
        return nullptr;
    }
    auto *sound = new NSSound;
    sound->name_ = name;
    sound->autorelease();
    return sound;
}

bool NSSound::play()
{
    return AppKitAsk(&AppKitBackendOps::PlaySound, false, name_.c_str());
}
