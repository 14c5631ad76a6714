#include <gtest/gtest.h>

#include "cuiLazyString.h"
#include "msg.h"
#include "preference.h"
#include "testSupport.h"
#include "unicode.h"

namespace {

// Built before any catalogue, as the load-time tables are.
const cui::LazyString kCancelled("@&!*@*@(msg.cui.cancelled)Operation cancelled");

class CuiLazyStringTest : public testing::Test {
protected:
    void SetUp() override
    {
        Unicode_Init(0, NULL, NULL);
        libDir.write("messages/fr/ombrix.vmsg",
                     "msg.cui.cancelled = \"Annul\xC3\xA9\"\n"
                     "msg.cui.other = \"Autre\"\n");
        Preference_IDontWantPoll();
        Preference_Init();
        Preference_SetFromString(("libdir=" + libDir.path()).c_str(), TRUE);
    }
    void TearDown() override
    {
        Msg_SetLocale(NULL, "ombrix");
        Msg_Exit();
        Preference_Exit();
    }

    ombrix::test::SandboxHome sandbox;
    ombrix::test::TempDir libDir;
};

// Without a locale every read looks again; the first read under a locale is kept for good.
TEST_F(CuiLazyStringTest, LocalisesOnEachReadUntilALocaleIsSet)
{
    cui::LazyString other("@&!*@*@(msg.cui.other)Other");
    EXPECT_EQ(kCancelled.Get(), utf::string("Operation cancelled"));
    const char *english = other.CStr();
    EXPECT_STREQ(english, "Other");
    // An unchanged text keeps its storage.
    EXPECT_EQ(other.CStr(), english);

    Msg_SetLocale("fr", "ombrix");
    EXPECT_EQ(kCancelled.Get(), utf::string("Annul\xC3\xA9"));
    EXPECT_STREQ(other.CStr(), "Autre");

    Msg_SetLocale(NULL, "ombrix");
    EXPECT_EQ(kCancelled.Get(), utf::string("Annul\xC3\xA9"));
    EXPECT_STREQ(other.CStr(), "Autre");
}

}  // namespace

namespace {

// Once final, a text outlives a new catalogue; its UTF-16 form follows the same text.
TEST_F(CuiLazyStringTest, AFinalTextIgnoresANewCatalogue)
{
    cui::LazyString before("@&!*@*@(msg.cui.other)Other");
    Msg_SetLocale("fr", "ombrix");
    EXPECT_EQ(before.Get(), utf::string("Autre"));

    libDir.write("messages/fr/ombrix.vmsg", "msg.cui.other = \"Encore\"\n");
    Msg_SetLocale("fr", "ombrix");
    cui::LazyString after("@&!*@*@(msg.cui.other)Other");
    ASSERT_EQ(after.Get(), utf::string("Encore"));
    EXPECT_EQ(before.Get(), utf::string("Autre"));
    EXPECT_EQ(utf::string(before.UTF16Str()), utf::string("Autre"));
}

}  // namespace
