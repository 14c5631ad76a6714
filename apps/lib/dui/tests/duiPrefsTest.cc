// The preferences face over the host services: getters and setters through the UI model's
// preference objects, their change signals as key-value notifications, the favourite VM in
// the user defaults and the feature switches.
#include <cstdlib>
#include <map>

#include "../../cui/tests/cuiPrefsFixture.h"
#include "cuiDroverPrefs.h"
#include "cuiGlobal.h"
#include "duiPrefs.h"
#include "foundationUserDefaults.h"
#include "logCapture.h"

namespace {

class KeyCounter : public NSObject {
public:
    void observeValueForKeyPath(const std::string &keyPath, id) override { counts[keyPath]++; }
    std::map<std::string, int> counts;
};

const char *const kObservedKeys[] = {"shouldCheckWebForUpdates", "confirmQuit", "quitAction",
                                     "debuggingEnabled", "gamingMouseMode"};

// Each case runs in a process of its own: the shared preferences object, once another test
// of the process made it, answers every init and stays bound to that test's database.
class DuiPrefsTest : public CuiPrefsTest {
protected:
    void SetUp() override
    {
        CuiPrefsTest::SetUp();
        face = (new DUIPrefs)->init();
        for (const char *key : kObservedKeys) {
            face->addObserver(&observer, key);
        }
    }
    void TearDown() override
    {
        for (const char *key : kObservedKeys) {
            face->removeObserver(&observer, key);
        }
        face->release();
        pool.drain();
        CuiPrefsTest::TearDown();
    }
    int Notes() const
    {
        int total = 0;
        for (const auto &[key, count] : observer.counts) {
            total += count;
        }
        return total;
    }

    NSAutoreleasePool pool;
    DUIPrefs *face = nullptr;
    KeyCounter observer;
};

TEST_F(DuiPrefsTest, EachSetterWritesThroughAndNotifiesItsKeyOnce)
{
    ombrix::test::InFreshProcess([&] {
        const struct {
            const char *key;
            int value;  // differs from the default
            const char *fileLine;
        } cases[] = {
            {"shouldCheckWebForUpdates", 0, "webUpdate.enabled = \"FALSE\""},
            {"confirmQuit", 0, "pref.vmdrover.confirmOnExit = \"FALSE\""},
            {"quitAction", 2, "pref.vmdrover.exit.vmAction = \"disconnect\""},
            {"debuggingEnabled", 1, "pref.releaseDebuggingEnabled = \"TRUE\""},
            {"gamingMouseMode", 1, "pref.gamingMouseMode = \"relativeMouse\""},
        };
        for (const auto &c : cases) {
            observer.counts.clear();
            face->setValueForKey(NSNumber::numberWithInt(c.value), c.key);
            ASSERT_TRUE(SettleRequests()) << c.key;
            ASSERT_TRUE(RunUntil([&] { return observer.counts[c.key] > 0; })) << c.key;
            AwaitLoopPasses();
            EXPECT_EQ(1, observer.counts[c.key]) << c.key;
            EXPECT_EQ(1, Notes()) << c.key;
            EXPECT_EQ(std::to_string(c.value), face->valueForKey(c.key)->description()) << c.key;
            EXPECT_TRUE(FileHas(c.fileLine)) << c.fileLine;
        }
    });
}

TEST_F(DuiPrefsTest, ChoicesOutsideTheirRangeChangeNothing)
{
    ombrix::test::InFreshProcess([&] {
        for (int bad : {3, -1, 2147483647}) {
            face->setQuitAction(bad);
            face->setGamingMouseMode(bad);
            EXPECT_TRUE(Idle()) << bad;
        }
        AwaitLoopPasses();
        EXPECT_EQ(0, Notes());
        EXPECT_EQ(0, face->quitAction());
        EXPECT_EQ(0, face->gamingMouseMode());
    });
}

TEST_F(DuiPrefsTest, AnUnchangedWebUpdateValueWritesNothing)
{
    ombrix::test::InFreshProcess([&] {
        ASSERT_TRUE(face->shouldCheckWebForUpdates());
        face->setShouldCheckWebForUpdates(true);
        EXPECT_TRUE(Idle());
        AwaitLoopPasses();
        EXPECT_EQ(0, Notes());
        EXPECT_FALSE(FileHas("webUpdate.enabled = \"TRUE\""));
    });
}

TEST_F(DuiPrefsTest, AQuitActionChangedByAnotherClientNotifiesOnce)
{
    ombrix::test::InFreshProcess([&] {
        ASSERT_EQ(DUDO_S_OK,
                  SetNode("/user/prefState/val/vmui/vmdrover/exit/vmAction", "poweroff"));
        ASSERT_TRUE(RunUntil([&] { return observer.counts["quitAction"] > 0; }));
        AwaitLoopPasses();
        EXPECT_EQ(1, observer.counts["quitAction"]);
        EXPECT_EQ(1, Notes());
        EXPECT_EQ(1, face->quitAction());
    });
}

TEST_F(DuiPrefsTest, OnlyTheModelFedKeysAreNotifiedByHand)
{
    ombrix::test::InFreshProcess([&] {
        for (const char *key :
             {"confirmQuit", "mksKeySequence", "quitAction", "shouldCheckWebForUpdates",
              "debuggingEnabled", "gamingMouseMode"}) {
            EXPECT_FALSE(face->automaticallyNotifiesObserversForKey(key)) << key;
        }
        EXPECT_TRUE(face->automaticallyNotifiesObserversForKey("pathOfFavoriteVM"));
    });
}

TEST_F(DuiPrefsTest, BringUpInstallsBothModels)
{
    ombrix::test::InFreshProcess([&] {
        face->bringUp();
        EXPECT_NE(nullptr, cui::GetPrefs());
        EXPECT_NE(prefs.get(), cui::GetPrefs());
        ASSERT_NE(nullptr, cui::GetDroverPrefs());
        EXPECT_EQ(face->quitAction(), cui::GetDroverPrefs()->GetQuitAction());
        face->tearDown();
        cui::SetPrefs(nullptr);
        cui::SetDroverPrefs(nullptr);
    });
}

TEST_F(DuiPrefsTest, TheHotKeySequenceIsText)
{
    ombrix::test::InFreshProcess([&] {
        ASSERT_NE(nullptr, face->mksKeySequence());
        EXPECT_EQ(prefs->GetHotKeySequence().c_str(), face->mksKeySequence()->UTF8String());
    });
}

TEST_F(DuiPrefsTest, TheFavouriteVMHasItsTildeExpanded)
{
    ombrix::test::InFreshProcess([&] {
        const std::string home = getenv("HOME");
        const struct {
            const char *stored;
            std::string expected;
        } cases[] = {
            {"~/vms/a.rux", home + "/vms/a.rux"},
            {"~", home},
            {"/srv/b.rux", "/srv/b.rux"},
            {"~other/c.rux", "~other/c.rux"},
            {"a~/d.rux", "a~/d.rux"},
        };
        for (const auto &c : cases) {
            face->setPathOfFavoriteVM(NSString::stringWithUTF8String(c.stored));
            ASSERT_NE(nullptr, face->pathOfFavoriteVM()) << c.stored;
            EXPECT_EQ(c.expected, face->pathOfFavoriteVM()->UTF8String()) << c.stored;
        }
        face->setPathOfFavoriteVM(nullptr);
        EXPECT_EQ(nullptr, face->pathOfFavoriteVM());
    });
}

TEST_F(DuiPrefsTest, FeatureSwitchesDefaultToOn)
{
    ombrix::test::InFreshProcess([&] {
        EXPECT_TRUE(face->enableNewFullScreen());
        EXPECT_TRUE(face->enableFullScreenTitleBarFeature());
    });
}

TEST_F(DuiPrefsTest, ASecondInitAnswersTheSharedInstanceForTheCallerToRelease)
{
    EXPECT_EXIT(
        {
            ombrix::test::LogCapture log;
            DUIPrefs *shared = DUIPrefs::sharedPrefs();
            DUIPrefs *again = (new DUIPrefs)->init();
            bool ok = again == shared && DUIPrefs::sharedPrefs() == shared &&
                      log.count("DUIPrefs: init called twice!\n") == 1;
            // What init answers is the caller's to release; the shared instance stays.
            const auto held = shared->retainCount();
            again->release();
            ok = ok && shared->retainCount() == held - 1 && shared->enableNewFullScreen();
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
