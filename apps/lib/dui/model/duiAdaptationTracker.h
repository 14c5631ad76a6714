// A trackable that owns slot connections of an interface object and, when given a model
// object's trackable, sends its target a selector once that model object is destroyed.
#pragma once

#include <sigc++/trackable.h>

#include "foundationObject.h"

namespace dui {

class AdaptationTracker : public sigc::trackable {
public:
    // Tracks nothing: only owns connections, which end when it is deleted.
    AdaptationTracker() = default;
    // selector (no argument) goes to target when tracked dies, at most once; target is not
    // retained. A null tracked object is never reported.
    AdaptationTracker(const sigc::trackable *tracked, id target, SEL selector);
    ~AdaptationTracker();
    AdaptationTracker(const AdaptationTracker &) = delete;
    AdaptationTracker &operator=(const AdaptationTracker &) = delete;

    const sigc::trackable *tracked() const { return mTracked; }

private:
    static void *OnTrackedDestroyed(void *data);

    const sigc::trackable *mTracked = nullptr;
    id mTarget = nullptr;
    SEL mSelector = nullptr;
};

}  // namespace dui

// The name the faces hold their tracker by.
using Tracker = dui::AdaptationTracker;
