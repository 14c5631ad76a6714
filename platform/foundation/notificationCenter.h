// The distributed notification centre of the user's session. A post reaches this process's
// observers at once, on the posting thread, and every other process of the user that
// observes: each such process has one datagram socket in the user's folder of the run folder
// ("notify.<pid>"), and its observers are told on the run loop that was the main one (else
// the current one) when it added its first observer. Only datagrams the kernel vouches came
// from a process of the same user are taken. The inbox is made once per process, in the user's
// folder of that moment.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cfSocket.h"

namespace foundation {

class DistributedNotificationCenter {
public:
    // name and object of a posted notification.
    using Observer = std::function<void(const std::string &, const std::string &)>;

    static DistributedNotificationCenter &defaultCenter();

    // Observes notifications of name (every name when empty); the result removes it.
    int addObserver(Observer observer, const std::string &name);
    void removeObserver(int token);
    // Local observers run on the posting thread, before the call returns; other processes
    // are sent the name and object (the user information stays local: none is sent).
    void postNotificationName(const std::string &name, const std::string &object,
                              const void *userInfo, bool deliverImmediately);

    // Closes the inbox and removes its socket file, for a process that ends without
    // destroying its static objects; an observer added later opens it again.
    void closeInbox();

    // Takes one received datagram; public for the fuzz target. FALSE (logged) when the bytes
    // are not a notification.
    bool deliverDatagram(const void *bytes, size_t length);

private:
    DistributedNotificationCenter() = default;
    ~DistributedNotificationCenter();
    struct Entry {
        int token;
        std::string name;
        Observer observer;
    };
    void deliverLocally(const std::string &name, const std::string &object);
    void openInboxLocked();
    void sendToOthers(const std::string &name, const std::string &object);
    static void Readable(CFSocketRef s, CFSocketCallBackType type, CFDataRef address,
                         const void *data, void *info);

    std::mutex lock_;
    std::vector<Entry> observers_;
    int nextToken_ = 1;
    CFSocketRef inbox_ = nullptr;
    std::string inboxPath_;
};

}  // namespace foundation
