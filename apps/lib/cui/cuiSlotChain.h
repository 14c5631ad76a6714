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

    void Append(const Step &step);
    // From the first step; done after the last one, abort at the first failure.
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
