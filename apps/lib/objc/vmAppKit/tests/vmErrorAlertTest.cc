// The alert listing several errors made for the user.
#include <gtest/gtest.h>

#include "foundationText.h"
#include "vmErrorAlert.h"

using ns::String;

namespace {

// None or several errors: a bullet line each, a suggestion after its description, the text
// taken literally; one error: the alert made from it. Always critical with the default button.
TEST(VMErrorAlertTest, TheAlertListsEachErrorOnABulletLine)
{
    NSAutoreleasePool pool;
    NSMutableArray *none = NSMutableArray::array();
    NSMutableArray *one = NSMutableArray::array();
    one->addObject(VMErrorWithDescription(String("Only."), String("Retry."), "d", 1));
    NSMutableArray *two = NSMutableArray::array();
    two->addObject(VMErrorWithDescription(String("First %s."), String("Fix it."), "d", 1));
    two->addObject(VMErrorWithDescription(String("Second."), nullptr, "d", 2));
    const struct {
        const char *name;
        NSArray *errors;
        const char *message, *informative;
    } cases[] = {
        {"nil", nullptr, "Cannot apply.", ""},
        {"no error", none, "Cannot apply.", ""},
        {"one error", one, "Only.", "Retry."},
        {"two errors", two, "Cannot apply.", "\u2022 First %s. Fix it.\n\u2022 Second."},
    };
    for (const auto &c : cases) {
        NSAlert *alert = VMAlertForErrors(c.errors, String("Cannot apply."));
        EXPECT_EQ(c.message, alert->messageText()) << c.name;
        EXPECT_EQ(c.informative, alert->informativeText()) << c.name;
        EXPECT_EQ(2, alert->alertStyle()) << c.name;
        EXPECT_EQ(std::vector<std::string>{"OK"}, alert->buttonTitles()) << c.name;
    }
}

}  // namespace
