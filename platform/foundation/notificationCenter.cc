#include "notificationCenter.h"

#include <algorithm>

namespace foundation {

DistributedNotificationCenter &DistributedNotificationCenter::defaultCenter()
{
    static DistributedNotificationCenter center;
    return center;
}

int DistributedNotificationCenter::addObserver(Observer observer, const std::string &name)
{
    std::lock_guard<std::mutex> guard(lock_);
    observers_.push_back({nextToken_, name, std::move(observer)});
    return nextToken_++;
}

void DistributedNotificationCenter::removeObserver(int token)
{
    std::lock_guard<std::mutex> guard(lock_);
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                    [token](const Entry &e) { return e.token == token; }),
                     observers_.end());
}

void DistributedNotificationCenter::postNotificationName(const std::string &name,
                                                         const std::string &object,
                                                         const void *userInfo,
                                                         bool deliverImmediately)
{
    (void)userInfo;
    (void)deliverImmediately;
    std::vector<Observer> matching;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const Entry &e : observers_) {
            if (e.name.empty() || e.name == name) {
                matching.push_back(e.observer);
            }
        }
    }
    // Outside the lock: an observer may post or remove observers itself.
    for (const Observer &observer : matching) {
        observer(name, object);
    }
}

}  // namespace foundation
