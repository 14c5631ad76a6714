#include "appKitSound.h"

#include <mutex>

#include "log.h"

namespace {

std::mutex soundLock;
std::function<void(const std::string &)> soundHandler;

}  // namespace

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
    std::function<void(const std::string &)> handler;
    {
        std::lock_guard<std::mutex> guard(soundLock);
        handler = soundHandler;
    }
    if (handler) {
        handler(name_);
    } else {
        Log("NSSound: %s\n", name_.c_str());
    }
    return true;
}

void NSSetSoundHandler(std::function<void(const std::string &)> handler)
{
    std::lock_guard<std::mutex> guard(soundLock);
    soundHandler = std::move(handler);
}
