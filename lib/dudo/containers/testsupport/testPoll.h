// An event loop over poll(2) standing in for the application's loop: it keeps the
// registrations of readable descriptors and runs the functions whose descriptors are ready.
#pragma once

#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "dudotypes.h"

class TestPoll {
public:
    TestPoll()
    {
        iface_.poll = {AddRef, Release, Register, Unregister, NULL, NULL};
        iface_.self = this;
    }
    TestPoll(const TestPoll &) = delete;
    TestPoll &operator=(const TestPoll &) = delete;

    IDudoPoll *poll() { return &iface_.poll; }
    size_t registrations() const { return regs_.size(); }
    int refCount() const { return refCount_; }
    // A loop whose table holds this many registrations refuses the next one.
    void setCapacity(size_t capacity) { capacity_ = capacity; }

    // Waits up to timeoutMs for a ready descriptor, then runs every function whose
    // descriptor is readable and that is still registered. Returns how many ran.
    int RunOnce(int timeoutMs)
    {
        std::vector<Reg> snapshot = regs_;
        std::vector<pollfd> fds;
        for (const Reg &r : snapshot) {
            fds.push_back({r.fd, POLLIN, 0});
        }
        if (fds.empty() || ::poll(fds.data(), fds.size(), timeoutMs) <= 0) {
            return 0;
        }
        int ran = 0;
        for (size_t i = 0; i < snapshot.size(); i++) {
            if ((fds[i].revents & (POLLIN | POLLHUP)) != 0 && registered(snapshot[i])) {
                snapshot[i].fn(snapshot[i].data);
                ran++;
            }
        }
        return ran;
    }

    // The function and data of the first registration, as the loop would call them.
    DudoPollFn firstFn() const { return regs_.front().fn; }
    void *firstData() const { return regs_.front().data; }

private:
    struct Reg {
        int32 kind;
        DudoPollFn fn;
        void *data;
        int fd;
    };
    struct Iface {
        IDudoPoll poll;
        TestPoll *self;
    };

    static TestPoll *Self(IDudoPoll *p) { return ((Iface *)p)->self; }
    static int32 AddRef(IDudoPoll *p) { return ++Self(p)->refCount_; }
    static int32 Release(IDudoPoll *p) { return --Self(p)->refCount_; }
    static DudoRet Register(IDudoPoll *p, int32 kind, DudoPollFn fn, void *data, int fd)
    {
        TestPoll *self = Self(p);
        if (self->regs_.size() >= self->capacity_) {
            return DUDO_E_FAIL;
        }
        self->regs_.push_back({kind, fn, data, fd});
        return DUDO_S_OK;
    }
    static DudoRet Unregister(IDudoPoll *p, int32 kind, DudoPollFn fn, void *data)
    {
        std::vector<Reg> &regs = Self(p)->regs_;
        auto it = std::find_if(regs.begin(), regs.end(), [&](const Reg &r) {
            return r.kind == kind && r.fn == fn && r.data == data;
        });
        if (it == regs.end()) {
            return DUDO_E_FAIL;
        }
        regs.erase(it);
        return DUDO_S_OK;
    }

    bool registered(const Reg &r) const
    {
        return std::any_of(regs_.begin(), regs_.end(), [&](const Reg &x) {
            return x.fn == r.fn && x.data == r.data && x.fd == r.fd;
        });
    }

    Iface iface_;
    std::vector<Reg> regs_;
    int refCount_ = 1;
    size_t capacity_ = SIZE_MAX;
};
