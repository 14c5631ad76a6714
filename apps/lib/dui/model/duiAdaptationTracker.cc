/*
 * Registers for the tracked object's destruction and turns it into one message to the target.
 */
#include "duiAdaptationTracker.h"

namespace dui {

AdaptationTracker::AdaptationTracker(const sigc::trackable *tracked, id target, SEL selector)
    : mTracked(tracked), mTarget(target), mSelector(selector)
{
    if (mTracked != nullptr) {
        mTracked->add_destroy_notify_callback(this, &AdaptationTracker::OnTrackedDestroyed);
    }
}

AdaptationTracker::~AdaptationTracker()
{
    if (mTracked != nullptr) {
        mTracked->remove_destroy_notify_callback(this);
    }
}

void *AdaptationTracker::OnTrackedDestroyed(void *data)
{
    auto *self = static_cast<AdaptationTracker *>(data);
    // Cleared first, so that a target deleting this tracker on the message does not unregister
    // from the dying object.
    self->mTracked = nullptr;
    NSSend(self->mTarget, self->mSelector);
    return nullptr;
}

}  // namespace dui
