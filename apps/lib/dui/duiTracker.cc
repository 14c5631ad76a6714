/*
 * Registers a destroy callback on a model object's trackable and turns it into one message to the
 * target.
 */
#include "duiTracker.h"

Tracker::Tracker(const sigc::trackable *tracked, id target, SEL selector)
    : mTracked(tracked), mTarget(target), mSelector(selector)
{
    if (mTracked != nullptr) {
        mTracked->add_destroy_notify_callback(this, &Tracker::OnTrackedDestroyed);
    }
}

Tracker::~Tracker()
{
    if (mTracked != nullptr) {
        mTracked->remove_destroy_notify_callback(this);
    }
}

void *Tracker::OnTrackedDestroyed(void *data)
{
    auto *self = static_cast<Tracker *>(data);
    // Cleared before the message, so the destructor leaves the dying trackable alone even if the
    // target deletes this Tracker in response.
    self->mTracked = nullptr;
    NSSend(self->mTarget, self->mSelector);
    return nullptr;
}
