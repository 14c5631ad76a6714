/*
 * Drives a list of asynchronous steps through one iterator. Each step is handed two slots bound to
 * the chain: its done slot advances the iterator and starts the next step, its abort slot ends the
 * run, so control comes back through callbacks and not through a loop.
 */
#include "cuiSlotChain.h"

namespace cui {

SlotChain::SlotChain(bool deleteOnDone) : mIter(mSlots.end()), mDeleteOnDone(deleteOnDone) {}

void SlotChain::Append(const Step &step)
{
    bool wasEmpty = mSlots.empty();
    mSlots.push_back(step);
    if (wasEmpty) {
        // On an empty list mIter equals end() and would stay there after the insertion, leaving
        // IsDone() true until a rewind.
        mIter = mSlots.begin();
    }
}

void SlotChain::Prepend(const Step &step)
{
    bool wasEmpty = mSlots.empty();
    mSlots.push_front(step);
    if (wasEmpty) {
        mIter = mSlots.begin();
    }
}

void SlotChain::Clear()
{
    mSlots.clear();
    mIter = mSlots.end();
}

void SlotChain::Rewind()
{
    mIter = mSlots.begin();
}

void SlotChain::Run(const AbortSlot &abort, const DoneSlot &done)
{
    Rewind();
    RunNext(abort, done);
}

void SlotChain::RunNext(const AbortSlot &abort, const DoneSlot &done)
{
    if (IsDone()) {
        // Read before the slot runs, so a chain without deleteOnDone may be destroyed by its own
        // callback.
        bool deleteOnDone = mDeleteOnDone;
        if (!done.empty() && !done.blocked()) {
            done();
        }
        if (deleteOnDone) {
            delete this;
        }
        return;
    }
    // A copy keeps the slot alive while it runs, even if the step ends the chain and the list goes
    // with it.
    Step step = *mIter;
    if (step.empty() || step.blocked()) {
        OnStepDone(abort, done);
        return;
    }
    // The chain is trackable, so its destruction empties these slots and a late report does
    // nothing.
    DoneSlot stepDone = sigc::bind(sigc::mem_fun(*this, &SlotChain::OnStepDone), abort, done);
    AbortSlot stepAbort = sigc::bind(sigc::mem_fun(*this, &SlotChain::OnStepAbort), abort);
    step(stepAbort, stepDone);
    // The step may have ended the chain already: no member is touched here.
}

void SlotChain::OnStepDone(AbortSlot abort, DoneSlot done)
{
    ++mIter;
    RunNext(abort, done);
}

void SlotChain::OnStepAbort(bool cancelled, const Error &error, AbortSlot abort)
{
    bool deleteOnDone = mDeleteOnDone;
    if (!abort.empty() && !abort.blocked()) {
        abort(cancelled, error);
    }
    if (deleteOnDone) {
        delete this;
    }
}

}  // namespace cui
