/*
 * Delivers notifications synchronously from one list of registrations guarded by lock_. Posting
 * copies the matching registrations out under the lock, then calls each observer with the lock
 * released, so an observer may add, remove or post from inside its method. Each registration has
 * its own token, by which posting checks just before a call that it still stands. Registrations
 * added during a post are not part of it.
 */
#include "foundationNotificationCenter.h"

#include <algorithm>

const NSClassInfo &NSNotification::Class()
{
    static const NSClassInfo info("NSNotification", &NSObject::Class());
    return info;
}

NSNotification::NSNotification(std::string name, id object, NSDictionary *userInfo)
    : name_(std::move(name)), userInfo_(userInfo), object_(object)
{
}

const NSClassInfo &NSNotificationCenter::Class()
{
    static const NSClassInfo info("NSNotificationCenter", &NSObject::Class());
    return info;
}

NSNotificationCenter *NSNotificationCenter::defaultCenter()
{
    static auto *center = new NSNotificationCenter;
    return center;
}

void NSNotificationCenter::addObserver(id observer, SEL selector, const char *name, id object)
{
    std::lock_guard<std::mutex> guard(lock_);
    // anyName tells a null name from an empty one, since both are stored as "". Adding the same
    // observer twice makes two registrations, and one matching post then calls it twice.
    registrations_.push_back(
        {nextToken_++, observer, selector, name != nullptr ? name : "", name == nullptr, object});
}

void NSNotificationCenter::removeObserver(id observer, const char *name, id object)
{
    std::lock_guard<std::mutex> guard(lock_);
    registrations_.erase(std::remove_if(registrations_.begin(), registrations_.end(),
                                        [&](const Registration &r) {
                                            // A given name must equal the stored one, so removing
                                            // with name "a" leaves the observer's any-name
                                            // registration in place.
                                            return r.observer == observer &&
                                                   (name == nullptr || r.name == name) &&
                                                   (object == nullptr || r.object == object);
                                        }),
                         registrations_.end());
}

void NSNotificationCenter::postNotification(NSNotification *notification)
{
    std::vector<Registration> matching;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const Registration &r : registrations_) {
            if ((r.anyName || r.name == notification->name()) &&
                (r.object == nullptr || r.object == notification->object())) {
                matching.push_back(r);
            }
        }
    }
    NSHolder<NSNotification> keep(notification);
    for (const Registration &r : matching) {
        // An observer removed by an earlier one is not told. One still registered is
        // retained under the lock, so a removal and release elsewhere cannot free it during
        // its call; the release (maybe its dealloc, which may remove it) comes after, unlocked.
        NSHolder<NSObject> observer;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Tokens only count up, so this cannot mistake a newer registration of the same
            // observer for the copied one.
            if (std::any_of(registrations_.begin(), registrations_.end(),
                            [&](const Registration &x) { return x.token == r.token; })) {
                observer.reset(r.observer);
            }
        }
        if (observer) {
            observer->performSelector(r.selector, notification);
        }
    }
}

void NSNotificationCenter::postNotificationName(const char *name, id object, NSDictionary *userInfo)
{
    // Adopt takes over the reference from new, so the notification goes on return unless something
    // else retained it.
    auto notification = NSHolder<NSNotification>::Adopt(new NSNotification(name, object, userInfo));
    postNotification(notification.get());
}
