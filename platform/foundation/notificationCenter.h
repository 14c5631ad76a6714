// The distributed notification centre. Notifications reach the observers of this process;
// other processes of the user session have no channel here.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace foundation {

class DistributedNotificationCenter {
public:
    // name and object of a posted notification.
    using Observer = std::function<void(const std::string &, const std::string &)>;

    static DistributedNotificationCenter &defaultCenter();

    // Observes notifications of name (every name when empty); the result removes it.
    int addObserver(Observer observer, const std::string &name);
    void removeObserver(int token);
    // Observers run on the posting thread, before the call returns.
    void postNotificationName(const std::string &name, const std::string &object,
                              const void *userInfo, bool deliverImmediately);

private:
    struct Entry {
        int token;
        std::string name;
        Observer observer;
    };
    std::mutex lock_;
    std::vector<Entry> observers_;
    int nextToken_ = 1;
};

}  // namespace foundation
