// Error objects for the interface.
#include <gtest/gtest.h>

#include "foundationText.h"
#include "vmError.h"

using ns::String;

namespace {

// The description decides: without one, even a given "dom" gives way to the default domain and
// there is no user info. With one, a null domain falls back to the default but the texts are kept.
// The code is -10 throughout.
TEST(VMErrorTest, TheDomainAndTextsFollowWhatIsGiven)
{
    NSAutoreleasePool pool;
    const struct {
        const char *description;
        const char *suggestion;
        const char *domain;
        const char *expectedDomain;
        bool hasInfo;
    } cases[] = {
        {"Bad port.", "Use another.", "dom", "dom", true},
        {"Refused.", nullptr, "dom", "dom", true},
        {"Refused.", nullptr, nullptr, "com.ombrix.vmUtil", true},
        {nullptr, "Use another.", "dom", "com.ombrix.vmUtil", false},
        {nullptr, nullptr, nullptr, "com.ombrix.vmUtil", false},
    };
    for (const auto &c : cases) {
        NSError *error =
            VMErrorWithDescription(String(c.description), String(c.suggestion), c.domain, -10);
        EXPECT_EQ(c.expectedDomain, error->domain());
        EXPECT_EQ(-10, error->code());
        EXPECT_EQ(c.hasInfo, error->userInfo() != nullptr);
        // With no user info there is no dictionary to look the suggestion up in, so these rows end
        // here.
        if (!c.hasInfo) {
            continue;
        }
        EXPECT_EQ(c.description, error->localizedDescription());
        id suggestion = error->userInfo()->objectForKey(NSLocalizedRecoverySuggestionErrorKey);
        // The key must be absent, not empty, when no suggestion was given.
        EXPECT_EQ(c.suggestion != nullptr, suggestion != nullptr);
    }
    // A caller that wants no error passes null, which has to be accepted; the same call with a
    // pointer then has to fill it.
    VMSetError(nullptr, String("x"), nullptr, "dom", 1);
    NSError *error = nullptr;
    VMSetError(&error, String("x"), nullptr, "dom", 1);
    ASSERT_NE(nullptr, error);
    EXPECT_EQ(1, error->code());
}

}  // namespace
