// Errors made for the user and the alert listing several of them.
#include <gtest/gtest.h>

#include "vmErrorAlert.h"

namespace {

NSString *S(const char *text)
{
    return NSString::stringWithUTF8String(text);
}

TEST(VMErrorAlertTest, AnErrorKeepsOnlyTheTextsGiven)
{
    NSAutoreleasePool pool;
    NSError *both = VMErrorWithDescription(S("Bad port."), S("Use another."), "dom", -10);
    EXPECT_EQ("dom", both->domain());
    EXPECT_EQ(-10, both->code());
    EXPECT_EQ("Bad port.", both->localizedDescription());
    EXPECT_EQ("Use another.",
              both->userInfo()->objectForKey(NSLocalizedRecoverySuggestionErrorKey)->description());
    NSError *bare = VMErrorWithDescription(S("Refused."), nullptr, "dom", 1);
    EXPECT_EQ(nullptr, bare->userInfo()->objectForKey(NSLocalizedRecoverySuggestionErrorKey));
}

// One paragraph per error, its suggestion after its description; critical style.
TEST(VMErrorAlertTest, TheAlertListsEachErrorInItsOwnParagraph)
{
    NSAutoreleasePool pool;
    NSMutableArray *errors = NSMutableArray::array();
    errors->addObject(VMErrorWithDescription(S("First."), S("Fix it."), "d", 1));
    errors->addObject(VMErrorWithDescription(S("Second."), nullptr, "d", 2));
    NSAlert *alert = VMAlertForErrors(errors, S("Cannot apply."));
    EXPECT_EQ("Cannot apply.", alert->messageText());
    EXPECT_EQ("First. Fix it.\n\nSecond.", alert->informativeText());
    EXPECT_EQ(2, alert->alertStyle());
    EXPECT_EQ("", VMAlertForErrors(nullptr, nullptr)->informativeText());
}

}  // namespace
