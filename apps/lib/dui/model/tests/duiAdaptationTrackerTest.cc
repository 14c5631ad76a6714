// The adaptation tracker: one notice when the watched object dies, none after the tracker
// went, and slots bound to the tracker end with it.
#include <gtest/gtest.h>
#include <sigc++/sigc++.h>

#include <memory>

#include "duiAdaptationTracker.h"

namespace {

// A counting NSObject stands in for the party to be told, and a sigc trackable for the watched
// object. The first test destroys model and tracker in both orders and compares the count. The
// second uses trackers that watch nothing and checks that a connected slot ends with its tracker.
class Face : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DuiTrackerTestFace", &NSObject::Class(),
                                      {{"invalidateAdaptation", "v@:", [](id self, NSInvocation &) {
                                            static_cast<Face *>(self)->notices++;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    int notices = 0;
};

struct Model : sigc::trackable {};

SEL Invalidate()
{
    return sel_registerName("invalidateAdaptation");
}

TEST(DuiAdaptationTrackerTest, NoticesAsTheWatchedObjectEnds)
{
    struct Case {
        const char *name;
        bool deleteTrackerFirst;
        int notices;
    } cases[] = {
        {"watched object destroyed", false, 1},
        {"tracker deleted first", true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto *face = new Face;
        auto model = std::make_unique<Model>();
        auto tracker = std::make_unique<Tracker>(model.get(), face, Invalidate());
        if (c.deleteTrackerFirst) {
            tracker.reset();
            model.reset();
        } else {
            // The model goes while the tracker still exists, so the count rises to 1 and tracked()
            // turns null; in the other order it stays 0.
            model.reset();
            EXPECT_EQ(nullptr, tracker->tracked());
            // Deleting it afterwards touches nothing of the dead object (ASan).
            tracker.reset();
        }
        EXPECT_EQ(c.notices, face->notices);
        face->release();
    }
}

TEST(DuiAdaptationTrackerTest, AnEmptyTrackerOnlyBoundsSlots)
{
    auto *face = new Face;
    int calls = 0;
    sigc::signal<void> changed;
    {
        Tracker bound;
        Tracker nothing(nullptr, face, Invalidate());
        // track_obj ties the lambda to the lifetime of bound, so leaving the block disconnects it.
        changed.connect(sigc::track_obj([&] { calls++; }, bound));
        changed.emit();
        EXPECT_EQ(nullptr, nothing.tracked());
    }
    // The lambda is gone by now, so this emission leaves calls at 1.
    changed.emit();
    EXPECT_EQ(1, calls);
    EXPECT_EQ(0, face->notices);
    face->release();
}

}  // namespace
