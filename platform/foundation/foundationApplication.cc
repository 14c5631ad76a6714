/*
 * Delivers an action straight to its target or, for a nil target, through a replaceable handler,
 * and routes the beep through another. Both handlers share one mutex-guarded struct; callers copy
 * a handler under the lock and run the copy afterwards.
 */
#include "foundationApplication.h"

#include <mutex>

#include "log.h"

namespace {

struct Handlers {
    std::mutex lock;
    std::function<bool(SEL, id)> chain;
    std::function<void()> beep;
};

Handlers &TheHandlers()
{
    // Never deleted, so the handlers stay usable while other static objects are destroyed at exit.
    static auto *handlers = new Handlers;
    return *handlers;
}

}  // namespace

bool NSApplicationSendAction(SEL action, id target, id sender)
{
    if (target != nullptr) {
        target->performSelector(action, sender);
        return true;
    }
    std::function<bool(SEL, id)> chain;
    {
        // The lock covers only the copy: the mutex is not recursive, so a handler that installs a
        // new one would deadlock if called under it.
        std::lock_guard<std::mutex> guard(TheHandlers().lock);
        chain = TheHandlers().chain;
    }
    return chain ? chain(action, sender) : false;
}

void NSApplicationSetResponderChain(std::function<bool(SEL, id)> chain)
{
    std::lock_guard<std::mutex> guard(TheHandlers().lock);
    TheHandlers().chain = std::move(chain);
}

void NSBeep(void)
{
    std::function<void()> beep;
    {
        std::lock_guard<std::mutex> guard(TheHandlers().lock);
        beep = TheHandlers().beep;
    }
    if (beep) {
        beep();
    } else {
        Log("%s\n", __func__);
    }
}

void NSSetBeepHandler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> guard(TheHandlers().lock);
    TheHandlers().beep = std::move(handler);
}
