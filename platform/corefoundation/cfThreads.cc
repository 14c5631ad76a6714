#include "cfThreads.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "log.h"

namespace {

struct Entry {
    CFThreadsID id = 0;
    pthread_t thread;
    std::function<void()> stop;
    bool leavesWhenDone = false;  // nobody joins it once body returned by itself
    bool returned = false;        // body returned; stop is not called any more
    bool stopping = false;        // stop runs now: body's closure stays until it returned
    bool claimed = false;         // a caller joins it
    bool joining = false;         // its handle may be gone: no signal reaches it
};

// Never destroyed: threads end while exit runs.
struct Registry {
    std::mutex lock;
    std::condition_variable changed;
    std::map<CFThreadsID, std::shared_ptr<Entry>> threads;
    // A child's entries of its parent's threads, kept unrun: their closures belong to the
    // parent's objects.
    std::map<CFThreadsID, std::shared_ptr<Entry>> forgotten;
    CFThreadsID next = 1;
    bool atExitRegistered = false;
};

void LockForFork();
void UnlockAfterFork();
void ForgetAfterFork();

Registry &Threads()
{
    static Registry &registry = []() -> Registry & {
        Registry *made = new Registry;
        pthread_atfork(LockForFork, UnlockAfterFork, ForgetAfterFork);
        return *made;
    }();
    return registry;
}

// A child of fork has none of the threads: it forgets them (their closures stay, unrun, as
// they belong to the parent's objects), so that its exit joins only its own.
void LockForFork()
{
    Threads().lock.lock();
}

void UnlockAfterFork()
{
    Threads().lock.unlock();
}

// Runs in the child of a threaded process, which must not allocate or free: another thread
// may have held the allocator's lock at the fork. The entries' nodes move over as they are
// (identifiers are never reused, so none stays behind).
void ForgetAfterFork()
{
    Registry &r = Threads();
    r.forgotten.merge(r.threads);
    // Waiters of the parent's threads may be counted in it: the child's starts afresh.
    new (&r.changed) std::condition_variable;
    r.lock.unlock();
}

void AtExit()
{
    CFThreads_StopAll();
}

// Calls the entry's stop unless body returned; the caller claimed the entry.
void AskToEnd(Registry &r, const std::shared_ptr<Entry> &e)
{
    std::unique_lock<std::mutex> l(r.lock);
    if (e->returned) {
        return;
    }
    e->stopping = true;
    l.unlock();
    e->stop();
    l.lock();
    e->stopping = false;
    r.changed.notify_all();
}

// Joins a claimed entry and takes it off the list.
void JoinClaimed(Registry &r, CFThreadsID id, const std::shared_ptr<Entry> &e)
{
    {
        std::lock_guard<std::mutex> l(r.lock);
        e->joining = true;
    }
    if (pthread_equal(e->thread, pthread_self())) {
        pthread_detach(e->thread);
    } else {
        pthread_join(e->thread, nullptr);
    }
    std::lock_guard<std::mutex> l(r.lock);
    r.threads.erase(id);
    r.changed.notify_all();
}

// The entry to end or join, claimed for the caller; null when it is gone or another caller
// claimed it (then once that one joined it).
std::shared_ptr<Entry> Claim(Registry &r, CFThreadsID id)
{
    std::unique_lock<std::mutex> l(r.lock);
    auto it = r.threads.find(id);
    if (it == r.threads.end()) {
        return nullptr;
    }
    std::shared_ptr<Entry> e = it->second;
    if (e->claimed) {
        r.changed.wait(l, [&] { return r.threads.count(id) == 0; });
        return nullptr;
    }
    e->claimed = true;
    return e;
}

// What a new thread runs: body, then it marks the entry and keeps body's closure until no
// stop runs any more.
struct Launch {
    Registry *registry;
    std::shared_ptr<Entry> entry;
    std::function<void()> body;
};

void *Run(void *arg)
{
    std::unique_ptr<Launch> launch(static_cast<Launch *>(arg));
    launch->body();
    Registry &r = *launch->registry;
    Entry &e = *launch->entry;
    std::unique_lock<std::mutex> held(r.lock);
    e.returned = true;
    r.changed.wait(held, [&] { return !e.stopping; });
    held.unlock();
    launch->body = nullptr;
    // A thread nobody joins leaves the list itself, unless a stop or an exit already claimed
    // it; what is left of it then touches nothing but its own memory.
    std::function<void()> stop;
    held.lock();
    if (e.leavesWhenDone && !e.claimed) {
        e.claimed = true;
        e.joining = true;
        stop = std::move(e.stop);
        pthread_detach(pthread_self());
        r.threads.erase(e.id);
        r.changed.notify_all();
    }
    held.unlock();
    return nullptr;
}

// Starts the thread of a new entry, with the given stack size or the default one (0);
// the error number.
int Create(Registry &r, const std::shared_ptr<Entry> &e, std::function<void()> body,
           size_t stackBytes)
{
    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err != 0) {
        return err;
    }
    if (stackBytes != 0) {
        err = pthread_attr_setstacksize(&attr, stackBytes);
    }
    if (err == 0) {
        auto *launch = new Launch{&r, e, std::move(body)};
        err = pthread_create(&e->thread, &attr, Run, launch);
        if (err != 0) {
            delete launch;
        }
    }
    pthread_attr_destroy(&attr);
    return err;
}

}  // namespace

namespace {

CFThreadsID StartEntry(std::function<void()> body, std::function<void()> stop, size_t stackBytes,
                       bool leavesWhenDone)
{
    Registry &r = Threads();
    // Threads that returned by themselves and that nobody joined are joined here.
    std::vector<std::pair<CFThreadsID, std::shared_ptr<Entry>>> ended;
    auto e = std::make_shared<Entry>();
    e->stop = std::move(stop);
    e->leavesWhenDone = leavesWhenDone;
    CFThreadsID id;
    {
        std::lock_guard<std::mutex> l(r.lock);
        for (auto &[endedId, entry] : r.threads) {
            if (entry->returned && !entry->claimed) {
                entry->claimed = true;
                ended.emplace_back(endedId, entry);
            }
        }
        if (!r.atExitRegistered) {
            r.atExitRegistered = atexit(AtExit) == 0;
        }
        const int err = Create(r, e, std::move(body), stackBytes);
        if (err == 0) {
            id = r.next++;
            e->id = id;
            r.threads.emplace(id, e);
        } else {
            Warning("Threads: a thread cannot start: %s\n", strerror(err));
            errno = err;
            id = 0;
        }
    }
    for (auto &[endedId, entry] : ended) {
        JoinClaimed(r, endedId, entry);
    }
    return id;
}

}  // namespace

CFThreadsID CFThreads_Start(std::function<void()> body, std::function<void()> stop)
{
    return StartEntry(std::move(body), std::move(stop), 0, false);
}

CFThreadsID CFThreads_StartWithStackSize(std::function<void()> body, std::function<void()> stop,
                                         size_t stackBytes)
{
    return StartEntry(std::move(body), std::move(stop), stackBytes, false);
}

CFThreadsID CFThreads_StartUnjoined(std::function<void()> body, std::function<void()> stop,
                                    size_t stackBytes)
{
    return StartEntry(std::move(body), std::move(stop), stackBytes, true);
}

bool CFThreads_Stop(CFThreadsID id)
{
    Registry &r = Threads();
    std::shared_ptr<Entry> e = Claim(r, id);
    if (e == nullptr) {
        return false;
    }
    AskToEnd(r, e);
    JoinClaimed(r, id, e);
    return true;
}

int CFThreads_Signal(CFThreadsID id, int signal)
{
    Registry &r = Threads();
    std::lock_guard<std::mutex> l(r.lock);
    auto it = r.threads.find(id);
    return it != r.threads.end() && !it->second->joining ? pthread_kill(it->second->thread, signal)
                                                         : ESRCH;
}

bool CFThreads_Join(CFThreadsID id)
{
    Registry &r = Threads();
    std::shared_ptr<Entry> e = Claim(r, id);
    if (e == nullptr) {
        return false;
    }
    JoinClaimed(r, id, e);
    return true;
}

void CFThreads_StopAll(void)
{
    Registry &r = Threads();
    for (;;) {
        std::vector<std::pair<CFThreadsID, std::shared_ptr<Entry>>> live;
        {
            std::unique_lock<std::mutex> l(r.lock);
            for (auto it = r.threads.rbegin(); it != r.threads.rend(); ++it) {
                if (!it->second->claimed) {
                    it->second->claimed = true;
                    live.emplace_back(it->first, it->second);
                }
            }
            if (live.empty()) {
                // Their owners are joining the others.
                const bool othersLeft = std::any_of(
                    r.threads.begin(), r.threads.end(),
                    [](auto &t) { return !pthread_equal(t.second->thread, pthread_self()); });
                if (!othersLeft) {
                    return;
                }
                r.changed.wait(l);
                continue;
            }
        }
        for (auto &[id, e] : live) {
            AskToEnd(r, e);
        }
        for (auto &[id, e] : live) {
            JoinClaimed(r, id, e);
        }
    }
}
