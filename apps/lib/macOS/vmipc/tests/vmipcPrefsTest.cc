#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "cfNumber.h"
#include "foundationUserDefaults.h"
#include "testSupport.h"
#include "vmipcPrefs.h"

using ombrix::test::SandboxHome;

namespace {

class VMPrefs : public ::testing::Test {
protected:
    void SetUp() override { NSBundle_SetMainBundleIdentifier("com.ombrix.test.proxy"); }
    void TearDown() override { NSBundle_SetMainBundleIdentifier(""); }

    // Runs body in a child process; true when it returned true.
    static bool InChild(const std::function<bool()> &body)
    {
        pid_t pid = fork();
        if (pid == 0) {
            NSAutoreleasePool pool;
            _exit(body() ? 0 : 1);
        }
        int status = 0;
        return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    static NSDictionary *MainDomain()
    {
        return NSUserDefaults::standardUserDefaults()->persistentDomainForName(
            VMMainApplicationBundleIdentifier);
    }
    static int IntOf(id value)
    {
        return value != nil && value->isKindOfClass(NSNumber::Class())
                   ? static_cast<NSNumber *>(value)->intValue()
                   : -1;
    }

    SandboxHome sandbox_;
    NSAutoreleasePool pool_;
};

TEST_F(VMPrefs, AnotherProcessCreatesTheMainDomainAndTheMainApplicationReadsIt)
{
    EXPECT_FALSE(VMIsMainApplication());
    ASSERT_EQ(MainDomain(), nullptr);
    ASSERT_TRUE(InChild([] {
        VMPrefsSetIntForKey("startMenuShortcutHotKey", 0x3b);
        return true;
    }));
    NSDictionary *domain = MainDomain();
    ASSERT_NE(domain, nullptr);
    EXPECT_EQ(domain->count(), 1);
    EXPECT_EQ(IntOf(domain->objectForKey("startMenuShortcutHotKey")), 0x3b);

    // The main application sees it among its own defaults, and its writes reach the others.
    NSBundle_SetMainBundleIdentifier(VMMainApplicationBundleIdentifier);
    EXPECT_TRUE(VMIsMainApplication());
    EXPECT_EQ(VMPrefsIntForKey("startMenuShortcutHotKey", 0), 0x3b);
    VMPrefsSetBoolForKey("showStartMenu3", true);
    EXPECT_TRUE(InChild([] {
        NSBundle_SetMainBundleIdentifier("com.ombrix.test.other");
        return VMPrefsBoolForKey("showStartMenu3", false) &&
               VMPrefsIntForKey("startMenuShortcutHotKey", 0) == 0x3b;
    }));
}

TEST_F(VMPrefs, RemovingAKeyOfAMissingDomainCreatesAnEmptyDomain)
{
    VMPrefsSetObjectForKey("startMenuSelectedVMUUID", nil);
    NSDictionary *domain = MainDomain();
    ASSERT_NE(domain, nullptr);
    EXPECT_EQ(domain->count(), 0);
}

TEST_F(VMPrefs, TypedReadersFallBackToTheirDefaults)
{
    VMPrefsSetObjectForKey("text", NSString::stringWithUTF8String("yes"));
    VMPrefsSetBoolForKey("flag", true);
    VMPrefsSetIntForKey("number", -7);
    const struct {
        const char *key;
        int intResult;
        bool boolResult;
    } cases[] = {
        {"missing", 99, false},
        {"text", 99, false},  // a string is no number
        {"flag", 1, true},
        {"number", -7, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(VMPrefsIntForKey(c.key, 99), c.intResult) << c.key;
        EXPECT_EQ(VMPrefsBoolForKey(c.key, false), c.boolResult) << c.key;
    }
    id fallback = NSString::stringWithUTF8String("fallback");
    EXPECT_EQ(VMPrefsObjectForKeyWithDefault("missing", fallback), fallback);
    EXPECT_NE(VMPrefsObjectForKeyWithDefault("text", fallback), fallback);
}

TEST_F(VMPrefs, ASubKeyReplacesANumberByADictionaryOfThatSubKeyOnly)
{
    VMPrefsSetIntForKey("fullScreenTitleBar", 5);
    VMPrefsSetDictionaryBool("fullScreenTitleBar", "fullScreenTitleBarShow", true);
    id stored = VMPrefsObjectForKey("fullScreenTitleBar");
    ASSERT_TRUE(stored != nil && stored->isKindOfClass(NSDictionary::Class()));
    EXPECT_EQ(static_cast<NSDictionary *>(stored)->count(), 1);
    EXPECT_TRUE(VMPrefsDictionaryBool("fullScreenTitleBar", "fullScreenTitleBarShow", false));

    // Other sub-keys are kept; nil removes only its own.
    VMPrefsSetDictionaryValue("fullScreenTitleBar", "fullScreenTitleBarPosition",
                              NSNumber::numberWithInt(2));
    VMPrefsSetDictionaryValue("fullScreenTitleBar", "fullScreenTitleBarShow", nil);
    EXPECT_EQ(
        IntOf(VMPrefsDictionaryValue("fullScreenTitleBar", "fullScreenTitleBarPosition", nil)), 2);
    EXPECT_EQ(VMPrefsDictionaryValue("fullScreenTitleBar", "fullScreenTitleBarShow", nil), nil);
}

TEST_F(VMPrefs, ASubKeyReadGivesTheDefaultUnlessADictionaryHoldsIt)
{
    VMPrefsSetIntForKey("number", 5);
    VMPrefsSetDictionaryBool("dict", "present", false);
    id fallback = NSString::stringWithUTF8String("fallback");
    const struct {
        const char *key;
        const char *subKey;
        bool isDefault;
    } cases[] = {
        {"missing", "present", true},
        {"number", "present", true},
        {"dict", "absent", true},
        {"dict", "present", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(VMPrefsDictionaryValue(c.key, c.subKey, fallback) == fallback, c.isDefault)
            << c.key << "/" << c.subKey;
        EXPECT_EQ(VMPrefsDictionaryBool(c.key, c.subKey, true), c.isDefault)
            << c.key << "/" << c.subKey;
    }
}

TEST_F(VMPrefs, AValueThatCannotBeStoredLeavesTheKey)
{
    VMPrefsSetIntForKey("kept", 3);
    NSObject *plain = new NSObject;
    VMPrefsSetObjectForKey("kept", plain);
    VMPrefsSetDictionaryValue("kept", "sub", plain);
    plain->release();
    EXPECT_EQ(VMPrefsIntForKey("kept", 0), 3);
}

}  // namespace
