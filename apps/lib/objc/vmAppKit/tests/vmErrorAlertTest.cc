// The alert listing several errors made for the user.
#include <gtest/gtest.h>

#include "vmErrorAlert.h"

namespace {

NSString *S(const char *text)
{
    return NSString::stringWithUTF8String(text);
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
