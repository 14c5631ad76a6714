// The port model: a table of named ports and port sets shared by the process's threads.
#include "mach.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#define MACH_MODEL_FIRST_NAME 0x103
#define MACH_MODEL_TASK 1

namespace {

struct Port {
    bool isSet = false;
    int fd = -1;  // eventfd of a port, epoll descriptor of a set
    std::mutex lock;
    std::condition_variable roomFreed;
    std::deque<std::vector<uint8_t>> queue;
    uint32_t qlimit = MACH_PORT_QLIMIT_DEFAULT;
    uint32_t seqno = 0;
    mach_port_t set = MACH_PORT_NULL;
    bool hasSend = false;
    bool dead = false;
    MachModelQueueCallback queueCallback = nullptr;
    void *queueInfo = nullptr;

    ~Port()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
};

typedef std::shared_ptr<Port> PortRef;
typedef std::chrono::steady_clock Clock;

std::mutex tableLock;
std::map<mach_port_t, PortRef> table;
mach_port_t nextName = MACH_MODEL_FIRST_NAME;
int failAfter[MACH_MODEL_CALLS];

PortRef Lookup(mach_port_t name)
{
    std::lock_guard<std::mutex> guard(tableLock);
    auto it = table.find(name);
    return it == table.end() ? nullptr : it->second;
}

bool InjectedFailure(MachModelCall call)
{
    std::lock_guard<std::mutex> guard(tableLock);
    return failAfter[call] > 0 && --failAfter[call] == 0;
}

// Readiness of a port's eventfd follows its queue: set on the first message, cleared with
// the last. The port's lock is held.
void SignalQueued(Port *port)
{
    uint64_t one = 1;
    if (port->queue.size() == 1 && write(port->fd, &one, sizeof one) != sizeof one) {
        port->dead = true;
    }
}

void ClearIfEmpty(Port *port)
{
    uint64_t count;
    if (port->queue.empty() && read(port->fd, &count, sizeof count) < 0 && errno != EAGAIN) {
        port->dead = true;
    }
}

// Milliseconds left until deadline, for poll(2): -1 without a deadline.
int RemainingMs(bool bounded, Clock::time_point deadline)
{
    if (!bounded) {
        return -1;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? (int)left.count() : 0;
}

mach_msg_return_t Send(mach_msg_header_t *msg, mach_msg_option_t option, mach_msg_size_t size,
                       mach_msg_timeout_t timeout)
{
    if (size < sizeof *msg || msg->msgh_size != size) {
        return MACH_SEND_MSG_TOO_SMALL;
    }
    PortRef port = Lookup(msg->msgh_remote_port);
    if (port == nullptr || port->isSet) {
        return MACH_SEND_INVALID_DEST;
    }
    std::unique_lock<std::mutex> guard(port->lock);
    auto hasRoom = [&] { return port->dead || port->queue.size() < port->qlimit; };
    if ((option & MACH_SEND_TIMEOUT) != 0) {
        if (!port->roomFreed.wait_for(guard, std::chrono::milliseconds(timeout), hasRoom)) {
            return MACH_SEND_TIMED_OUT;
        }
    } else {
        port->roomFreed.wait(guard, hasRoom);
    }
    if (port->dead) {
        return MACH_SEND_INVALID_DEST;
    }
    const uint8_t *bytes = (const uint8_t *)msg;
    port->queue.emplace_back(bytes, bytes + size);
    SignalQueued(port.get());
    if (port->queueCallback != nullptr) {
        port->queueCallback(port->queueInfo);
    }
    return MACH_MSG_SUCCESS;
}

// Takes the first message of a port into msg when it fits with its trailer. The port's lock
// is held and the queue is not empty.
mach_msg_return_t TakeMessage(Port *port, mach_port_t name, mach_msg_header_t *msg,
                              mach_msg_option_t option, mach_msg_size_t rcvSize)
{
    std::vector<uint8_t> &first = port->queue.front();
    mach_msg_size_t needed = (mach_msg_size_t)first.size() + MACH_MSG_TRAILER_MINIMUM_SIZE;
    if (needed > rcvSize) {
        if ((option & MACH_RCV_LARGE) != 0) {
            if (rcvSize >= sizeof *msg) {
                msg->msgh_size = needed;
                msg->msgh_local_port = name;
            }
            return MACH_RCV_TOO_LARGE;
        }
        port->queue.pop_front();
    } else {
        const mach_msg_header_t *sent = (const mach_msg_header_t *)first.data();
        mach_port_t reply = sent->msgh_local_port;
        memcpy(msg, first.data(), first.size());
        memset((uint8_t *)msg + first.size(), 0, MACH_MSG_TRAILER_MINIMUM_SIZE);
        msg->msgh_remote_port = reply;
        msg->msgh_local_port = name;
        port->queue.pop_front();
        port->seqno++;
    }
    ClearIfEmpty(port);
    port->roomFreed.notify_all();
    return needed > rcvSize ? MACH_RCV_TOO_LARGE : MACH_MSG_SUCCESS;
}

// One attempt: the port (or a ready member of the set) with a message, or none.
bool TryReceive(const PortRef &target, mach_port_t rcvName, mach_msg_header_t *msg,
                mach_msg_option_t option, mach_msg_size_t rcvSize, mach_msg_return_t *result)
{
    PortRef port = target;
    mach_port_t name = rcvName;
    if (target->isSet) {
        struct epoll_event event;
        if (epoll_wait(target->fd, &event, 1, 0) != 1) {
            return false;
        }
        name = event.data.u32;
        port = Lookup(name);
        if (port == nullptr) {
            return false;
        }
    }
    std::lock_guard<std::mutex> guard(port->lock);
    if (port->queue.empty()) {
        return false;
    }
    *result = TakeMessage(port.get(), name, msg, option, rcvSize);
    return true;
}

mach_msg_return_t Receive(mach_msg_header_t *msg, mach_msg_option_t option, mach_msg_size_t rcvSize,
                          mach_port_t rcvName, mach_msg_timeout_t timeout)
{
    bool bounded = (option & MACH_RCV_TIMEOUT) != 0;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout);
    for (;;) {
        PortRef target = Lookup(rcvName);
        if (target == nullptr) {
            return MACH_RCV_INVALID_NAME;
        }
        if (target->dead) {
            return MACH_RCV_PORT_DIED;
        }
        mach_msg_return_t result;
        if (TryReceive(target, rcvName, msg, option, rcvSize, &result)) {
            return result;
        }
        int waitMs = RemainingMs(bounded, deadline);
        if (bounded && waitMs == 0) {
            return MACH_RCV_TIMED_OUT;
        }
        // Bounded slices, so that a destroyed port is noticed.
        struct pollfd pfd = {target->fd, POLLIN, 0};
        poll(&pfd, 1, waitMs < 0 || waitMs > 100 ? 100 : waitMs);
    }
}

}  // namespace

ipc_space_t mach_task_self(void)
{
    return MACH_MODEL_TASK;
}

kern_return_t mach_port_allocate(ipc_space_t task, mach_port_right_t right, mach_port_name_t *name)
{
    (void)task;
    if (right != MACH_PORT_RIGHT_RECEIVE && right != MACH_PORT_RIGHT_PORT_SET) {
        return KERN_INVALID_ARGUMENT;
    }
    if (InjectedFailure(MACH_MODEL_ALLOCATE)) {
        return KERN_RESOURCE_SHORTAGE;
    }
    PortRef port = std::make_shared<Port>();
    port->isSet = right == MACH_PORT_RIGHT_PORT_SET;
    port->fd = port->isSet ? epoll_create1(EPOLL_CLOEXEC) : eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (port->fd < 0) {
        return KERN_RESOURCE_SHORTAGE;
    }
    std::lock_guard<std::mutex> guard(tableLock);
    *name = nextName++;
    table[*name] = port;
    return KERN_SUCCESS;
}

kern_return_t mach_port_destroy(ipc_space_t task, mach_port_name_t name)
{
    PortRef port = Lookup(name);
    if (port == nullptr) {
        return KERN_INVALID_NAME;
    }
    mach_port_t set;
    {
        std::lock_guard<std::mutex> guard(port->lock);
        set = port->set;
    }
    if (set != MACH_PORT_NULL) {
        mach_port_extract_member(task, name, set);
    }
    std::vector<PortRef> members;
    {
        std::lock_guard<std::mutex> guard(tableLock);
        table.erase(name);
        for (auto &entry : table) {
            members.push_back(entry.second);
        }
    }
    // The members of a destroyed set belong to no set.
    for (const PortRef &member : members) {
        std::lock_guard<std::mutex> guard(member->lock);
        if (port->isSet && member->set == name) {
            member->set = MACH_PORT_NULL;
        }
    }
    std::lock_guard<std::mutex> guard(port->lock);
    port->dead = true;
    port->queue.clear();
    port->queueCallback = nullptr;
    port->queueInfo = nullptr;
    port->roomFreed.notify_all();
    return KERN_SUCCESS;
}

kern_return_t mach_port_insert_right(ipc_space_t task, mach_port_name_t name, mach_port_t poly,
                                     mach_msg_type_name_t polyPoly)
{
    (void)task;
    PortRef port = Lookup(name);
    if (port == nullptr) {
        return KERN_INVALID_NAME;
    }
    if (port->isSet || poly != name || polyPoly != MACH_MSG_TYPE_MAKE_SEND) {
        return KERN_INVALID_RIGHT;
    }
    if (InjectedFailure(MACH_MODEL_INSERT_RIGHT)) {
        return KERN_RESOURCE_SHORTAGE;
    }
    port->hasSend = true;
    return KERN_SUCCESS;
}

kern_return_t mach_port_set_attributes(ipc_space_t task, mach_port_name_t name,
                                       mach_port_flavor_t flavor, mach_port_info_t info,
                                       mach_msg_type_number_t count)
{
    (void)task;
    PortRef port = Lookup(name);
    if (port == nullptr) {
        return KERN_INVALID_NAME;
    }
    if (port->isSet || flavor != MACH_PORT_LIMITS_INFO || count < MACH_PORT_LIMITS_INFO_COUNT) {
        return KERN_INVALID_ARGUMENT;
    }
    const mach_port_limits_t *limits = (const mach_port_limits_t *)info;
    if (limits->mpl_qlimit > MACH_PORT_QLIMIT_MAX) {
        return KERN_INVALID_ARGUMENT;
    }
    if (InjectedFailure(MACH_MODEL_SET_ATTRIBUTES)) {
        return KERN_RESOURCE_SHORTAGE;
    }
    std::lock_guard<std::mutex> guard(port->lock);
    port->qlimit = limits->mpl_qlimit;
    port->roomFreed.notify_all();
    return KERN_SUCCESS;
}

kern_return_t mach_port_get_attributes(ipc_space_t task, mach_port_name_t name,
                                       mach_port_flavor_t flavor, mach_port_info_t info,
                                       mach_msg_type_number_t *count)
{
    (void)task;
    PortRef port = Lookup(name);
    if (port == nullptr) {
        return KERN_INVALID_NAME;
    }
    if (port->isSet || flavor != MACH_PORT_RECEIVE_STATUS ||
        *count < MACH_PORT_RECEIVE_STATUS_COUNT) {
        return KERN_INVALID_ARGUMENT;
    }
    mach_port_status_t *status = (mach_port_status_t *)info;
    std::lock_guard<std::mutex> guard(port->lock);
    status->mps_pset = port->set;
    status->mps_seqno = port->seqno;
    status->mps_qlimit = port->qlimit;
    status->mps_msgcount = (natural_t)port->queue.size();
    *count = MACH_PORT_RECEIVE_STATUS_COUNT;
    return KERN_SUCCESS;
}

kern_return_t mach_port_insert_member(ipc_space_t task, mach_port_name_t member,
                                      mach_port_name_t set)
{
    (void)task;
    PortRef port = Lookup(member);
    PortRef portSet = Lookup(set);
    if (port == nullptr || portSet == nullptr) {
        return KERN_INVALID_NAME;
    }
    if (port->isSet || !portSet->isSet) {
        return KERN_INVALID_RIGHT;
    }
    if (InjectedFailure(MACH_MODEL_INSERT_MEMBER)) {
        return KERN_RESOURCE_SHORTAGE;
    }
    std::lock_guard<std::mutex> guard(port->lock);
    if (port->set != MACH_PORT_NULL) {
        return KERN_ALREADY_IN_SET;
    }
    struct epoll_event event = {};
    event.events = EPOLLIN;
    event.data.u32 = member;
    if (epoll_ctl(portSet->fd, EPOLL_CTL_ADD, port->fd, &event) != 0) {
        return KERN_RESOURCE_SHORTAGE;
    }
    port->set = set;
    return KERN_SUCCESS;
}

kern_return_t mach_port_extract_member(ipc_space_t task, mach_port_name_t member,
                                       mach_port_name_t set)
{
    (void)task;
    PortRef port = Lookup(member);
    if (port == nullptr) {
        return KERN_INVALID_NAME;
    }
    std::lock_guard<std::mutex> guard(port->lock);
    if (port->set != set) {
        return KERN_NOT_IN_SET;
    }
    // The set may be gone already; its epoll descriptor then went with it.
    PortRef portSet = Lookup(set);
    if (portSet != nullptr) {
        epoll_ctl(portSet->fd, EPOLL_CTL_DEL, port->fd, NULL);
    }
    port->set = MACH_PORT_NULL;
    return KERN_SUCCESS;
}

mach_msg_return_t mach_msg(mach_msg_header_t *msg, mach_msg_option_t option,
                           mach_msg_size_t sendSize, mach_msg_size_t rcvSize,
                           mach_port_name_t rcvName, mach_msg_timeout_t timeout,
                           mach_port_name_t notify)
{
    (void)notify;
    if ((option & MACH_SEND_MSG) != 0) {
        mach_msg_return_t result = Send(msg, option, sendSize, timeout);
        if (result != MACH_MSG_SUCCESS) {
            return result;
        }
    }
    if ((option & MACH_RCV_MSG) != 0) {
        return Receive(msg, option, rcvSize, rcvName, timeout);
    }
    return MACH_MSG_SUCCESS;
}

void mach_msg_destroy(mach_msg_header_t *msg)
{
    (void)msg;
}

kern_return_t MachModel_SetQueueCallback(mach_port_t name, MachModelQueueCallback callback,
                                         void *info)
{
    PortRef port = Lookup(name);
    if (port == nullptr) {
        return KERN_INVALID_NAME;
    }
    if (port->isSet) {
        return KERN_INVALID_RIGHT;
    }
    std::lock_guard<std::mutex> guard(port->lock);
    if (port->dead) {
        return KERN_INVALID_NAME;
    }
    port->queueCallback = callback;
    port->queueInfo = callback != nullptr ? info : nullptr;
    if (callback != nullptr && !port->queue.empty()) {
        callback(info);
    }
    return KERN_SUCCESS;
}

void MachModel_FailCall(MachModelCall call, int nth)
{
    std::lock_guard<std::mutex> guard(tableLock);
    failAfter[call] = nth;
}

size_t MachModel_NameCount(void)
{
    std::lock_guard<std::mutex> guard(tableLock);
    return table.size();
}
