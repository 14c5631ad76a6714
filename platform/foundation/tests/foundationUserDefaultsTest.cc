/*
 * Stores and looks up preference values in a home folder made for the test, where each domain is
 * one property-list file under Library/Preferences. The fixture names the main bundle, and that
 * name is the domain that plain writes go to. A look-up goes through this own domain, then the
 * added suites, then the global domain. The tests check results from several sides: through the
 * defaults object, from a second process, by the files on disk and by the log. Refused writes must
 * return false and leave no file behind.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "cfNumber.h"
#include "foundationUserDefaults.h"
#include "logCapture.h"
#include "testSupport.h"

using ombrix::test::LogCapture;
using ombrix::test::ReadFile;
using ombrix::test::SandboxHome;

namespace {

// Members are built in the order declared, so the sandbox home stands before the defaults object
// is fetched, and the pool is drained before the sandbox goes. SetUp runs after that, so the
// defaults object must work with a bundle identifier that is set after it was fetched.
class UserDefaults : public ::testing::Test {
protected:
    void SetUp() override { NSBundle_SetMainBundleIdentifier("com.ombrix.test.defaults"); }
    // The identifier is state of the whole process; clearing it keeps this domain name from
    // reaching tests outside the fixture.
    void TearDown() override { NSBundle_SetMainBundleIdentifier(""); }

    // Builds the expected path by hand, so the checks on disk do not lean on the code under test.
    std::string DomainFile(const char *name)
    {
        return sandbox_.path() + "/Library/Preferences/" + name + ".plist";
    }
    // Gives -1 both for nil and for a value that is not a number, so the tests store only numbers
    // from 0 up and read -1 as "not found".
    static int IntOf(id value)
    {
        return value != nil && value->isKindOfClass(NSNumber::Class())
                   ? static_cast<NSNumber *>(value)->intValue()
                   : -1;
    }

    SandboxHome sandbox_;
    NSAutoreleasePool pool_;
    NSUserDefaults *defaults_ = NSUserDefaults::standardUserDefaults();
};

TEST_F(UserDefaults, AValueIsOnDiskForAnotherProcessAtOnce)
{
    ASSERT_TRUE(defaults_->setObject(NSNumber::numberWithInt(42), "answer"));
    pid_t pid = fork();
    if (pid == 0) {
        NSAutoreleasePool pool;
        // The child reports through its exit status, 0 for the right value and 1 otherwise. With
        // _exit it ends here, without exit handlers and without going on to run the remaining
        // tests as a second copy of the program.
        _exit(IntOf(NSUserDefaults::standardUserDefaults()->objectForKey("answer")) == 42 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The file is a binary property list under the domain's name.
    EXPECT_EQ(ReadFile(DomainFile("com.ombrix.test.defaults")).substr(0, 8), "bplist00");

    EXPECT_TRUE(defaults_->removeObjectForKey("answer"));
    EXPECT_EQ(defaults_->objectForKey("answer"), nil);
}

// The preferences folder is made private; one found that others could change, or that is
// a link to a folder elsewhere, takes no values.
TEST_F(UserDefaults, APreferencesFolderOthersCouldChangeTakesNothing)
{
    struct Case {
        const char *name;
        // The link's target is relative to Library, so "../elsewhere" is the folder of that name
        // in the home folder.
        const char *setup;  // shell commands in the home folder
        bool written;
        bool needsRoot;
    } cases[] = {
        {"missing", "true", true, false},
        {"own", "mkdir -m 700 -p Library/Preferences", true, false},
        {"open to all", "mkdir -p Library/Preferences && chmod 777 Library/Preferences", false,
         false},
        {"link elsewhere", "mkdir -p elsewhere Library && ln -s ../elsewhere Library/Preferences",
         false, false},
        {"another user's library", "mkdir -p Library/Preferences && chown -R 65534 Library", false,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0) {
            continue;  // only root can hand a folder to another user
        }
        // Each row gets an empty home of its own in place of the fixture's. The defaults object
        // stays the same, so it has to find and check the folder again at each write.
        SandboxHome home;
        // The commands are joined with "&&", so a failed cd stops the setup from running in the
        // wrong folder, and a result of 0 means each step worked.
        ASSERT_EQ(0, system(("cd '" + home.path() + "' && " + c.setup).c_str()));
        EXPECT_EQ(c.written, defaults_->setObject(NSNumber::numberWithInt(7), "answer"));
        std::string file = home.path() + "/Library/Preferences/com.ombrix.test.defaults.plist";
        EXPECT_EQ(c.written, access(file.c_str(), F_OK) == 0);
        // A write that followed the link would show up here. In the rows without that folder the
        // file is simply absent.
        EXPECT_NE(
            0, access((home.path() + "/elsewhere/com.ombrix.test.defaults.plist").c_str(), F_OK));
    }
}

TEST_F(UserDefaults, TheGlobalDomainIsSearchedAfterTheOwn)
{
    NSMutableDictionary *global = NSMutableDictionary::dictionary();
    global->setObject(NSNumber::numberWithInt(6), "AppleAquaColorVariant");
    ASSERT_TRUE(defaults_->setPersistentDomain(global, NSGlobalDomain));
    // The own domain has no such key yet, so the value 6 comes from the global domain; once the
    // own domain holds 1, that one hides it.
    EXPECT_EQ(IntOf(defaults_->objectForKey("AppleAquaColorVariant")), 6);

    ASSERT_TRUE(defaults_->setObject(NSNumber::numberWithInt(1), "AppleAquaColorVariant"));
    EXPECT_EQ(IntOf(defaults_->objectForKey("AppleAquaColorVariant")), 1);
    // The global domain itself is unchanged.
    NSDictionary *again = defaults_->persistentDomainForName(NSGlobalDomain);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(IntOf(again->objectForKey("AppleAquaColorVariant")), 6);
}

// An added suite is searched after the own domain and before the global one; writes stay in
// the own domain, and a suite that leaves the preferences folder is never added.
TEST_F(UserDefaults, AnAddedSuiteIsSearchedBetweenTheOwnAndTheGlobalDomain)
{
    // Each domain holds its number under "Shared", which tells which domain answers first, and
    // under its own name, which tells whether the domain is searched at all.
    const struct {
        const char *domain;
        int value;
    } domains[] = {{NSGlobalDomain, 1}, {"com.ombrix.test.other", 2}, {"../escape", 3}};
    for (const auto &d : domains) {
        NSMutableDictionary *domain = NSMutableDictionary::dictionary();
        domain->setObject(NSNumber::numberWithInt(d.value), "Shared");
        domain->setObject(NSNumber::numberWithInt(d.value), d.domain);
        // The result is not checked, because "../escape" is refused and returns false.
        defaults_->setPersistentDomain(domain, d.domain);
    }
    EXPECT_EQ(IntOf(defaults_->objectForKey("Shared")), 1);
    defaults_->addSuiteNamed("../escape");
    defaults_->addSuiteNamed("com.ombrix.test.other");
    // Added twice on purpose: the single removal below must be enough to take the suite out of the
    // search.
    defaults_->addSuiteNamed("com.ombrix.test.other");
    EXPECT_EQ(IntOf(defaults_->objectForKey("Shared")), 2);
    EXPECT_EQ(IntOf(defaults_->objectForKey("com.ombrix.test.other")), 2);
    EXPECT_EQ(IntOf(defaults_->objectForKey("../escape")), -1);
    ASSERT_TRUE(defaults_->setBool(true, "Shared"));
    EXPECT_TRUE(defaults_->boolForKey("Shared"));
    NSDictionary *other = defaults_->persistentDomainForName("com.ombrix.test.other");
    ASSERT_NE(other, nullptr);
    // The write above landed in the own domain, so the suite keeps its 2.
    EXPECT_EQ(IntOf(other->objectForKey("Shared")), 2);
    defaults_->removeSuiteNamed("com.ombrix.test.other");
    EXPECT_EQ(IntOf(defaults_->objectForKey("com.ombrix.test.other")), -1);
    // A value of another type reads as NO.
    ASSERT_TRUE(defaults_->setObject(NSString::stringWithUTF8String("YES"), "Shared"));
    // The search stops at the string in the own domain. It does not go on to the global 1, which
    // would read as YES.
    EXPECT_FALSE(defaults_->boolForKey("Shared"));
}

TEST_F(UserDefaults, AnXMLFileWrittenByAnotherToolIsRead)
{
    sandbox_.dir().write("Library/Preferences/com.ombrix.test.xml.plist",
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<plist version=\"1.0\"><dict><key>shown</key><true/>"
                         "<key>count</key><integer>3</integer></dict></plist>\n");
    NSDictionary *domain = defaults_->persistentDomainForName("com.ombrix.test.xml");
    ASSERT_NE(domain, nullptr);
    EXPECT_EQ(domain->count(), 2);
    // The XML <true/> has to arrive as a number object, or IntOf would give -1.
    EXPECT_EQ(IntOf(domain->objectForKey("shown")), 1);
    EXPECT_EQ(IntOf(domain->objectForKey("count")), 3);
}

TEST_F(UserDefaults, AnUnreadableDomainIsLoggedAndReadsAsNone)
{
    // The rows fail at different depths: text that does not parse, a sound property list whose top
    // level is an array, and a binary header followed by three bytes and nothing more.
    const struct {
        const char *name;
        std::string contents;
    } cases[] = {
        {"garbage", "not a property list"},
        {"array", "<plist version=\"1.0\"><array><string>x</string></array></plist>"},
        {"truncated", std::string("bplist00\xd1\x01\x02", 11)},
    };
    for (const auto &c : cases) {
        // A new capture for each row, so that a message from an earlier row does not count for
        // this one.
        LogCapture log;
        std::string name = std::string("com.ombrix.test.") + c.name;
        sandbox_.dir().write("Library/Preferences/" + name + ".plist", c.contents);
        EXPECT_EQ(defaults_->persistentDomainForName(name.c_str()), nullptr) << c.name;
        EXPECT_TRUE(log.contains("is not a readable dictionary")) << c.name;
    }
}

// A domain name becomes a file name, so an empty name, the dot names and names with a slash are
// refused alike by the path function, the write and the read.
TEST_F(UserDefaults, ADomainNameCannotLeaveThePreferencesFolder)
{
    const char *names[] = {"", ".", "..", "../escape", "a/b", "/etc/passwd"};
    NSMutableDictionary *domain = NSMutableDictionary::dictionary();
    domain->setObject(NSNumber::numberWithInt(1), "k");
    for (const char *name : names) {
        LogCapture log;
        EXPECT_EQ(NSUserDefaults_DomainPath(name), nullptr) << name;
        EXPECT_FALSE(defaults_->setPersistentDomain(domain, name)) << name;
        EXPECT_EQ(defaults_->persistentDomainForName(name), nullptr) << name;
        EXPECT_TRUE(log.contains("is no domain name")) << name;
    }
    LogCapture log;
    EXPECT_FALSE(defaults_->setPersistentDomain(domain, nullptr));
    // From Library/Preferences the name "../escape" would lead to this file, so its absence shows
    // that nothing was written outside the folder.
    EXPECT_EQ(access((sandbox_.path() + "/Library/escape.plist").c_str(), F_OK), -1);
}

TEST_F(UserDefaults, ANonPropertyListValueIsRefusedAndNothingIsWritten)
{
    LogCapture log;
    // Created with new, so the test owns one reference and gives it up itself after the refused
    // call.
    NSObject *plain = new NSObject;
    EXPECT_FALSE(defaults_->setObject(plain, "thing"));
    plain->release();
    EXPECT_TRUE(log.contains("cannot store a value for \"thing\""));
    // The home starts out empty, so a file here could only come from the refused write.
    EXPECT_EQ(access(DomainFile("com.ombrix.test.defaults").c_str(), F_OK), -1);
}

}  // namespace
