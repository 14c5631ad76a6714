// A scheduler for cui::ScheduleCallback on a clock the test advances by hand, installed for
// its lifetime. Disconnecting a returned connection, or the death of a trackable the callback
// is bound to, cancels the call.
#pragma once

#include <list>
#include <memory>

#include "cuiScheduler.h"

class ManualClock {
public:
    ManualClock() : mReplaced(cui::ScheduleCallback)
    {
        cui::ScheduleCallback = sigc::mem_fun(*this, &ManualClock::Schedule);
    }
    ~ManualClock() { cui::ScheduleCallback = mReplaced; }

    // Runs every call that falls due, in order.
    void Advance(unsigned int ms)
    {
        mNow += ms;
        for (auto it = mCalls.begin(); it != mCalls.end();) {
            if ((*it)->due <= mNow) {
                auto call = std::move(*it);
                it = mCalls.erase(it);
                call->run.emit();
            } else {
                ++it;
            }
        }
    }
    // Calls still waiting and not cancelled.
    size_t Pending() const
    {
        size_t n = 0;
        for (const auto &call : mCalls) {
            n += !call->run.empty();
        }
        return n;
    }

private:
    struct Call {
        unsigned long due;
        sigc::signal<void> run;
    };
    sigc::connection Schedule(const sigc::slot<void> &callback, unsigned int delayMs)
    {
        mCalls.push_back(std::make_unique<Call>());
        mCalls.back()->due = mNow + delayMs;
        return mCalls.back()->run.connect(callback);
    }

    unsigned long mNow = 0;
    std::list<std::unique_ptr<Call>> mCalls;
    cui::ScheduleSlot mReplaced;
};
