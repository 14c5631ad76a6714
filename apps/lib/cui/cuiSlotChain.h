// Asynchronous steps run one after another: each starts when the previous one reports done,
// the first abort ends the run. A chain made with deleteOnDone frees itself when it ends.
#pragma once

#include <list>

#include <sigc++/sigc++.h>

#include "cuiError.h"

namespace cui {

class SlotChain : public sigc::trackable {
public:
    // Started with (abort, done); reports through exactly one of them, once.
    using Step = sigc::slot<void, AbortSlot, DoneSlot>;

    explicit SlotChain(bool deleteOnDone);
    SlotChain(const SlotChain &) = delete;
    SlotChain &operator=(const SlotChain &) = delete;

    // The first step added to an empty chain becomes the next one to run.
    void Append(const Step &step);
    void Prepend(const Step &step);
    void Clear();
    void Rewind();
    // True when no step is left to run.
    bool IsDone() const { return mIter == mSlots.end(); }
    // From the first step; done after the last one, abort at the first failure. An empty or
    // blocked step counts as done, so every run ends.
    void Run(const AbortSlot &abort, const DoneSlot &done);

private:
    void RunNext(const AbortSlot &abort, const DoneSlot &done);
    void OnStepDone(AbortSlot abort, DoneSlot done);
    void OnStepAbort(bool cancelled, const Error &error, AbortSlot abort);

    std::list<Step> mSlots;
    std::list<Step>::iterator mIter;
    const bool mDeleteOnDone;
};

}  // namespace cui
