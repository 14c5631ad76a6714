/*
 * Maps names to retained transformers in one process-wide table guarded by a lock.
 */
#include "appKitValueTransformer.h"

#include <map>
#include <mutex>

namespace {

std::mutex gLock;

std::map<std::string, NSHolder<NSValueTransformer>> &Registry()
{
    // Allocated and not deleted, so the table still works for code that runs while static objects
    // are destroyed at exit.
    static auto *registry = new std::map<std::string, NSHolder<NSValueTransformer>>;
    return *registry;
}

}  // namespace

const NSClassInfo &NSValueTransformer::Class()
{
    static const NSClassInfo info("NSValueTransformer", &NSObject::Class());
    return info;
}

void NSValueTransformer::setValueTransformer(NSValueTransformer *transformer,
                                             const std::string &name)
{
    NSHolder<NSValueTransformer> old;  // let go of outside the lock
    {
        std::lock_guard<std::mutex> hold(gLock);
        auto &registry = Registry();
        auto it = registry.find(name);
        if (it != registry.end()) {
            // The release may run a destructor that calls back here, which would deadlock on this
            // non-recursive lock.
            old = std::move(it->second);
            registry.erase(it);
        }
        if (transformer != nullptr) {
            registry[name].reset(transformer);
        }
    }
}

// The pointer is borrowed from the table; a caller that keeps it takes its own reference.
NSValueTransformer *NSValueTransformer::valueTransformerForName(const std::string &name)
{
    std::lock_guard<std::mutex> hold(gLock);
    auto it = Registry().find(name);
    return it != Registry().end() ? it->second.get() : nullptr;
}
