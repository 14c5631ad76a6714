// The update frequency policy of a template made by the host services: stored intervals,
// cache types and warning periods loaded and saved back through "savePolicySet", the session
// lifetime given to the server, large counts, validation, summaries and the lockout and
// warning texts with the administrator's own sentence.
#include <climits>
#include <string>

#include "cuiManagedVMFixture.h"
#include "cuiPolicySet.h"
#include "cuiUpdateFrequency.h"
#include "logCapture.h"

namespace {

using cui::policy::UpdateFrequency;

const char kSet[] = "policyState/val/policySet/";

std::string S(const utf::string &s)
{
    return s.c_str();
}

const std::string kLockout30Days =
    "This KORU has been unable to contact its KORU Management Server in 30 days. Check your "
    "network connection and try again, or contact your KORU administrator.";

class CuiUpdateFrequencyTest : public CuiManagedVMTest {
protected:
    void SetUp() override
    {
        CuiManagedVMTest::SetUp();
        MakeTemplate();
        set = std::make_unique<cui::policy::MVMTPolicySet>(vm.get());
    }
    void TearDown() override
    {
        set.reset();
        CuiManagedVMTest::TearDown();
    }

    std::string SetRoot() const { return vmRoot + "mvmt/policy/" + kSet; }
    // Stores value at key below the policy set, then reloads the policy unless told not to.
    void Store(const std::string &key, const std::string &value, bool reload = true)
    {
        ASSERT_EQ("", SavePolicies([&](dudoLayout::rpc::Cmd &cmd) {
                      cmd.In((std::string(kSet) + key).c_str()) = value.c_str();
                  }));
        if (reload) {
            Policy()->Load();
        }
    }
    // Saves the policy alone; the session lifetime it gave the command.
    std::string Save()
    {
        std::string session;
        EXPECT_EQ("", SavePolicies([&](dudoLayout::rpc::Cmd &cmd) {
                      Policy()->Save(cmd, kSet);
                      // Still in the command's open transaction: read through its context.
                      utf::string value = cmd.In("serverPolicyState/sessionLifetime/");
                      session = S(value);
                  }));
        return session;
    }
    UpdateFrequency *Policy() { return set->GetUpdateFrequency(); }

    std::unique_ptr<cui::policy::MVMTPolicySet> set;
};

TEST_F(CuiUpdateFrequencyTest, StoredIntervalsLoadInTheirLargestUnitAndSaveBackTheSameMinutes)
{
    const struct {
        const char *stored;
        int mode, count, unit;
        const char *summary;
        const char *saved;
    } rows[] = {
        {"90", 0, 90, 0, "90 minutes", "90"},
        {"120", 0, 2, 1, "2 hours", "120"},
        {"1440", 0, 1, 2, "1 day", "1440"},
        {"2880", 0, 2, 2, "2 days", "2880"},
        {"1500", 0, 25, 1, "25 hours", "1500"},
        {"1", 0, 1, 0, "1 minute", "1"},
        {"60", 0, 1, 1, "1 hour", "60"},
        {"0", 1, 5, 0, "At power on", "0"},
        // Nothing writes a negative interval: it reads as the default five minutes.
        {"-3", 0, 5, 0, "5 minutes", "5"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.stored);
        Store("updateFrequency/", row.stored);
        UpdateFrequency *uf = Policy();
        EXPECT_EQ(row.mode, uf->GetUpdateMode());
        EXPECT_EQ(row.count, uf->GetUpdateCount());
        EXPECT_EQ(row.unit, uf->GetUpdateUnit());
        EXPECT_EQ(row.summary, S(uf->GetSummary()));
        EXPECT_EQ(0, uf->Validate());
        // The tree changes under the loaded policy; its save writes what it loaded.
        Store("updateFrequency/", "7", false);
        ASSERT_EQ("7", Get(SetRoot() + "updateFrequency"));
        Save();
        EXPECT_EQ(row.saved, Get(SetRoot() + "updateFrequency"));
        EXPECT_EQ(row.saved, Get(vmRoot + "mvmt/policy/hostPolicyState/policySet/updateFrequency"));
    }
}

TEST_F(CuiUpdateFrequencyTest, ANegativeStoredIntervalIsLoggedWhenItIsReplaced)
{
    Store("updateFrequency/", "-3", false);
    ombrix::test::LogCapture log;
    Policy()->Load();
    EXPECT_TRUE(log.contains("stored update frequency -3 is below 0; using 5 minutes"))
        << log.text();
    EXPECT_EQ("5 minutes", S(Policy()->GetSummary()));
}

// The session lifetime is in seconds; an immediate cache keeps a day beyond the next update.
TEST_F(CuiUpdateFrequencyTest, CacheTypesLoadTheirLifetimeAndSaveItWithTheSessionLifetime)
{
    const struct {
        const char *type;
        const char *lifetime;
        int cacheType, count, unit;
        const char *savedLifetime;
        const char *session;
    } rows[] = {
        {"timed", "0", 0, 30, 2, "43200", "2592000"}, {"timed", "90", 0, 90, 0, "90", "5400"},
        {"timed", "120", 0, 2, 1, "120", "7200"},     {"immediate", "120", 2, 30, 2, "0", "86700"},
        {"liveForever", "120", 1, 30, 2, "-1", "-1"},
    };
    Store("updateFrequency/", "5");
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.type) + " " + row.lifetime);
        Store("policyCache/lifetime/", row.lifetime);
        Store("policyCache/type/", row.type);
        UpdateFrequency *uf = Policy();
        EXPECT_EQ(row.cacheType, uf->GetCacheType());
        EXPECT_EQ(row.count, uf->GetLifetimeCount());
        EXPECT_EQ(row.unit, uf->GetLifetimeUnit());
        EXPECT_EQ(row.session, Save());
        EXPECT_EQ(row.type, Get(SetRoot() + "policyCache/type"));
        EXPECT_EQ(row.savedLifetime, Get(SetRoot() + "policyCache/lifetime"));
    }
}

TEST_F(CuiUpdateFrequencyTest, AWarningPeriodOfZeroOrLessIsOffShowsTwoDaysAndSavesZero)
{
    const struct {
        const char *stored;
        bool enabled;
        int count, unit;
        const char *saved;
    } rows[] = {
        {"0", false, 2, 2, "0"},
        {"-5", false, 2, 2, "0"},
        {"1440", true, 1, 2, "1440"},
        {"90", true, 90, 0, "90"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.stored);
        Store("policyCache/warningPeriod/", row.stored);
        UpdateFrequency *uf = Policy();
        EXPECT_EQ(row.enabled, uf->IsWarningEnabled());
        EXPECT_EQ(row.count, uf->GetWarningCount());
        EXPECT_EQ(row.unit, uf->GetWarningUnit());
        Save();
        EXPECT_EQ(row.saved, Get(SetRoot() + "policyCache/warningPeriod"));
    }
}

// Counts an editor may give overflow an int once made minutes or seconds: the largest int
// is saved instead of a wrapped, negative number.
TEST_F(CuiUpdateFrequencyTest, CountsBeyondTheIntRangeSaveAsTheLargestInt)
{
    const std::string max = std::to_string(INT_MAX);
    UpdateFrequency *uf = Policy();
    uf->SetUpdateMode(UpdateFrequency::UPDATE_TIMED);
    uf->SetUpdateCount(INT_MAX / 2);
    uf->SetUpdateUnit(UpdateFrequency::UNIT_DAY);
    uf->SetCacheType(UpdateFrequency::CACHE_TIMED);
    uf->SetLifetimeCount(40000000);
    uf->SetLifetimeUnit(UpdateFrequency::UNIT_MINUTE);
    uf->SetWarningEnabled(true);
    uf->SetWarningCount(40000000);
    uf->SetWarningUnit(UpdateFrequency::UNIT_HOUR);
    EXPECT_EQ(max, Save());
    EXPECT_EQ(max, Get(SetRoot() + "updateFrequency"));
    EXPECT_EQ("40000000", Get(SetRoot() + "policyCache/lifetime"));
    EXPECT_EQ(max, Get(SetRoot() + "policyCache/warningPeriod"));
    // An immediate cache adds a day to an interval that is already the largest.
    uf->SetCacheType(UpdateFrequency::CACHE_IMMEDIATE);
    EXPECT_EQ(max, Save());
    EXPECT_EQ(INT_MAX, UpdateFrequency::ToMinutes(INT_MAX, UpdateFrequency::UNIT_MINUTE));
    EXPECT_EQ(INT_MIN, UpdateFrequency::ToMinutes(-2000000, UpdateFrequency::UNIT_DAY));
}

TEST_F(CuiUpdateFrequencyTest, ValidationRefusesNoIntervalAndAWarningLongerThanTheLifetime)
{
    const struct {
        const char *name;
        int mode, updateCount, cacheType;
        bool warning;
        int lifetimeCount, lifetimeUnit, warningCount, warningUnit;
        int code;
    } rows[] = {
        {"1 h lifetime, 2 h warning", 0, 5, 0, true, 1, 1, 2, 1, 2},
        {"2 h lifetime, 2 h warning", 0, 5, 0, true, 2, 1, 2, 1, 0},
        {"120 min lifetime, 2 h warning", 0, 5, 0, true, 120, 0, 2, 1, 0},
        {"warning off", 0, 5, 0, false, 1, 1, 2, 1, 0},
        {"live forever", 0, 5, 1, true, 1, 1, 2, 1, 0},
        {"immediate", 0, 5, 2, true, 1, 1, 2, 1, 0},
        {"no interval", 0, 0, 0, true, 2, 1, 2, 1, 1},
        {"negative interval", 0, -1, 0, true, 2, 1, 2, 1, 1},
        {"power on without a count", 1, 0, 0, true, 2, 1, 2, 1, 0},
        {"no lifetime: 30 days", 0, 5, 0, true, -1, 2, 29, 2, 0},
    };
    UpdateFrequency *uf = Policy();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        uf->SetUpdateMode(row.mode);
        uf->SetUpdateCount(row.updateCount);
        uf->SetCacheType(row.cacheType);
        uf->SetWarningEnabled(row.warning);
        uf->SetLifetimeCount(row.lifetimeCount);
        uf->SetLifetimeUnit(row.lifetimeUnit);
        uf->SetWarningCount(row.warningCount);
        uf->SetWarningUnit(row.warningUnit);
        EXPECT_EQ(row.code, uf->Validate());
    }
    EXPECT_EQ("The update frequency time must be greater than zero.\n",
              S(UpdateFrequency::GetValidationMessage(1)));
    EXPECT_EQ(
        "The warning time you have chosen is longer than the lockout time.\nThis would "
        "mean that the warning message would never be shown.",
        S(UpdateFrequency::GetValidationMessage(2)));
    EXPECT_EQ("", S(UpdateFrequency::GetValidationMessage(3)));
}

TEST_F(CuiUpdateFrequencyTest, SetExpireTextKeepsOnlyWhatFollowsTheLockoutText)
{
    UpdateFrequency *uf = Policy();
    ASSERT_EQ(UpdateFrequency::CACHE_TIMED, uf->GetCacheType());
    const std::string lockout = S(uf->GetLockoutMessage());
    ASSERT_EQ(kLockout30Days, lockout);
    const struct {
        std::string given;
        std::string stored;
    } rows[] = {
        {lockout + " Call the help desk.", "Call the help desk."},
        {"Call the help desk.", "Call the help desk."},
        {lockout, ""},
        {lockout + " ", ""},
        {lockout + "  Two blanks.", " Two blanks."},
        {lockout + "No blank.", "No blank."},
        {lockout.substr(0, lockout.size() - 1), lockout.substr(0, lockout.size() - 1)},
        {"Before. " + lockout, "Before. " + lockout},
        {"", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.given);
        uf->SetExpireText(row.given.c_str());
        utf::string automatic, own;
        uf->GetExpireText(automatic, own);
        EXPECT_EQ(lockout + " ", S(automatic));
        EXPECT_EQ(row.stored, S(own));
    }
    uf->SetExpireText((lockout + " Saved.").c_str());
    Save();
    EXPECT_EQ("Saved.", Get(SetRoot() + "policyCache/expireText"));
}

TEST_F(CuiUpdateFrequencyTest, TheLockoutAndWarningTextsFollowTheSettingsInTheRightNumber)
{
    UpdateFrequency *uf = Policy();
    const struct {
        int cacheType, lifetimeCount, lifetimeUnit, warningCount, warningUnit;
        const char *lockoutPart;
        const char *warningPart;
    } rows[] = {
        {0, 1, 2, 1, 1, "Server in 1 day.", "within 1 hour."},
        {0, 2, 1, 1, 0, "Server in 2 hours.", "within 1 minute."},
        {0, 1, 0, 3, 2, "Server in 1 minute.", "within 3 days."},
        {1, 30, 2, 2, 2, "Server in 30 days.", "within 2 days."},
        {2, 1, 2, 1, 2, "Server. Check", "within 1 day."},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.lockoutPart);
        uf->SetCacheType(row.cacheType);
        uf->SetLifetimeCount(row.lifetimeCount);
        uf->SetLifetimeUnit(row.lifetimeUnit);
        uf->SetWarningCount(row.warningCount);
        uf->SetWarningUnit(row.warningUnit);
        EXPECT_NE(std::string::npos, S(uf->GetLockoutMessage()).find(row.lockoutPart))
            << S(uf->GetLockoutMessage());
        const std::string warning = S(uf->GetWarningMessage());
        EXPECT_EQ("This KORU will become unavailable for use if it cannot contact its server " +
                      std::string(row.warningPart),
                  warning);
        // The warning text splits like the lockout text.
        uf->SetWarningText((warning + " Save your work.").c_str());
        utf::string automatic, own;
        uf->GetWarningText(automatic, own);
        EXPECT_EQ(warning + " ", S(automatic));
        EXPECT_EQ("Save your work.", S(own));
    }
    uf->SetWarningText("Mine.");
    Save();
    EXPECT_EQ("Mine.", Get(SetRoot() + "policyCache/warningText"));
    Policy()->Load();
    utf::string automatic, own;
    uf->GetWarningText(automatic, own);
    EXPECT_EQ("Mine.", S(own));
}

TEST(CuiUpdateFrequencyUnits, SplitMinutesTakesTheLargestUnitThatDividesEvenly)
{
    const struct {
        int minutes, count, unit;
    } rows[] = {
        {2880, 2, 2},   {120, 2, 1},   {90, 90, 0}, {0, 0, 2},
        {-2880, -2, 2}, {1500, 25, 1}, {61, 61, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.minutes);
        int count = row.minutes, unit = -1;
        UpdateFrequency::SplitMinutes(count, unit);
        EXPECT_EQ(row.count, count);
        EXPECT_EQ(row.unit, unit);
    }
    EXPECT_EQ(5, UpdateFrequency::DefaultUpdateMinutes(true));
    EXPECT_EQ(-1, UpdateFrequency::DefaultUpdateMinutes(false));
    EXPECT_EQ(43200, UpdateFrequency::DefaultLifetimeMinutes(true));
    EXPECT_EQ(-1, UpdateFrequency::DefaultLifetimeMinutes(false));
    EXPECT_FALSE(UpdateFrequency::DefaultLiveForever(true));
    EXPECT_TRUE(UpdateFrequency::DefaultLiveForever(false));
}

}  // namespace
