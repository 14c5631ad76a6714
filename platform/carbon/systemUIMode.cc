/*
 * Keeps one mode and options pair for the whole process behind a mutex; setter and getter each
 * hold the lock across both fields, so a reader does not get the mode of one call with the options
 * of another.
 */
#include "systemUIMode.h"

#include <mutex>

namespace {

struct UIMode {
    std::mutex lock;
    SystemUIMode mode = kUIModeNormal;
    SystemUIOptions options = 0;
};

UIMode &Current()
{
    // Never deleted, so calls made while static objects are being destroyed still find it.
    static UIMode *current = new UIMode;
    return *current;
}

}  // namespace

OSStatus SetSystemUIMode(SystemUIMode mode, SystemUIOptions options)
{
    if (mode > kUIModeAllSuppressed) {
        return paramErr;
    }
    UIMode &current = Current();
    std::lock_guard<std::mutex> guard(current.lock);
    current.mode = mode;
    current.options = options;
    return noErr;
}

void GetSystemUIMode(SystemUIMode *mode, SystemUIOptions *options)
{
    UIMode &current = Current();
    std::lock_guard<std::mutex> guard(current.lock);
    if (mode != NULL) {
        *mode = current.mode;
    }
    if (options != NULL) {
        *options = current.options;
    }
}
