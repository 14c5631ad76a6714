// A trackable that owns slot connections of an interface object and, when given a model
// object's trackable, sends its target a selector once that model object is destroyed.
#pragma once

#include <sigc++/trackable.h>

#include "foundationObject.h"

class Tracker : public sigc::trackable {
public:
    // Tracks nothing: only owns connections, which end when it is deleted.
    Tracker() = default;
    // selector (no argument) goes to target when tracked dies; target is not retained.
    Tracker(const sigc::trackable *tracked, id target, SEL selector);
    ~Tracker();
    Tracker(const Tracker &) = delete;
    Tracker &operator=(const Tracker &) = delete;

    const sigc::trackable *tracked() const { return mTracked; }

private:
    static void *OnTrackedDestroyed(void *data);

    const sigc::trackable *mTracked = nullptr;
    id mTarget = nullptr;
    SEL mSelector = nullptr;
};
