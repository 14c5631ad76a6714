#include "cuiUpdateFrequency.h"

#include <climits>
#include <cstdint>

#include "cuiText.h"
#include "log.h"

namespace cui::policy {

namespace {

const int kDefaultUpdateMinutes = 5;
const int kDefaultLifetimeMinutes = 43200;
const int kMinutesPerHour = 60;
const int kMinutesPerDay = 1440;

int ClampToInt(int64_t value)
{
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

int64_t MinutesPerUnit(int unit)
{
    switch (unit) {
        case UpdateFrequency::UNIT_HOUR:
            return kMinutesPerHour;
        case UpdateFrequency::UNIT_DAY:
            return kMinutesPerDay;
        default:
            return 1;
    }
}

// A unit the setters stored outside the three reads as minutes.
utf::string UnitWord(int unit, int count)
{
    const bool one = count == 1;
    switch (unit) {
        case UpdateFrequency::UNIT_HOUR:
            return one ? cui::GetLocalString("@&!*@*@(msg.cui.policy.updateFrequency.hour)hour")
                       : cui::GetLocalString("@&!*@*@(msg.cui.policy.updateFrequency.hours)hours");
        case UpdateFrequency::UNIT_DAY:
            return one ? cui::GetLocalString("@&!*@*@(msg.cui.policy.updateFrequency.day)day")
                       : cui::GetLocalString("@&!*@*@(msg.cui.policy.updateFrequency.days)days");
        default:
            return one ? cui::GetLocalString("@&!*@*@(msg.cui.policy.updateFrequency.minute)minute")
                       : cui::GetLocalString(
                             "@&!*@*@(msg.cui.policy.updateFrequency.minutes)minutes");
    }
}

// The text with the automatic part it starts with, and one blank after that, taken away.
utf::string OwnPart(const utf::string &text, const utf::string &automatic)
{
    utf::string own = text;
    if (!automatic.empty() && own.compare(0, automatic.length(), automatic) == 0) {
        own.erase(0, automatic.length());
        if (!own.empty() && own[0] == ' ') {
            own.erase(0, 1);
        }
    }
    return own;
}

}  // namespace

UpdateFrequency::UpdateFrequency(PolicySet *set, const utf::string &path)
    : Policy(set, path),
      mLockoutStem(cui::GetLocalString(
          "@&!*@*@(msg.cui.policy.updateFrequency.lockoutStem)This KORU has been unable to "
          "contact its KORU Management Server in %d %s. Check your network connection and try "
          "again, or contact your KORU administrator.")),
      mLockoutStemImmediate(cui::GetLocalString(
          "@&!*@*@(msg.cui.policy.updateFrequency.lockoutStemImmed)This KORU has been unable to "
          "contact its KORU Management Server. Check your network connection and try again, or "
          "contact your KORU administrator.")),
      mWarningStem(cui::GetLocalString(
          "@&!*@*@(msg.cui.policy.updateFrequency.warningStem)This KORU will become unavailable "
          "for use if it cannot contact its server within %d %s."))
{
    Load();
}

UpdateFrequency::~UpdateFrequency() = default;

void UpdateFrequency::SplitMinutes(int &minutes, int &unit)
{
    if (minutes % kMinutesPerDay == 0) {
        minutes /= kMinutesPerDay;
        unit = UNIT_DAY;
    } else if (minutes % kMinutesPerHour == 0) {
        minutes /= kMinutesPerHour;
        unit = UNIT_HOUR;
    } else {
        unit = UNIT_MINUTE;
    }
}

int UpdateFrequency::ToMinutes(int count, int unit)
{
    return ClampToInt(static_cast<int64_t>(count) * MinutesPerUnit(unit));
}

int UpdateFrequency::DefaultUpdateMinutes(bool useDefault)
{
    return useDefault ? kDefaultUpdateMinutes : -1;
}

int UpdateFrequency::DefaultLifetimeMinutes(bool useDefault)
{
    return useDefault ? kDefaultLifetimeMinutes : -1;
}

void UpdateFrequency::Load()
{
    LoadUpdateFrequency();
    LoadCache();
    LoadWarning();
    mExpireText = mCtx["policyCache/expireText/"];
    mWarningText = mCtx["policyCache/warningText/"];
}

void UpdateFrequency::LoadUpdateFrequency()
{
    int minutes = mCtx["updateFrequency/"];
    if (minutes < 0) {
        // Nothing here writes such a value; an editor would show and save it as it is.
        Log("UpdateFrequency: stored update frequency %d is below 0; using %d minutes\n", minutes,
            kDefaultUpdateMinutes);
        minutes = kDefaultUpdateMinutes;
    }
    mUpdateCount = minutes;
    if (minutes == 0) {
        mUpdateMode = UPDATE_AT_POWER_ON;
        mUpdateUnit = UNIT_MINUTE;
    } else {
        mUpdateMode = UPDATE_TIMED;
        SplitMinutes(mUpdateCount, mUpdateUnit);
    }
}

void UpdateFrequency::LoadCache()
{
    if (mCtx["policyCache/type/"] == "immediate") {
        mCacheType = CACHE_IMMEDIATE;
        mLifetimeCount = 30;
        mLifetimeUnit = UNIT_DAY;
    } else if (mCtx["policyCache/type/"] == "timed") {
        mCacheType = CACHE_TIMED;
        int lifetime = mCtx["policyCache/lifetime/"];
        mLifetimeCount = lifetime == 0 ? kDefaultLifetimeMinutes : lifetime;
        SplitMinutes(mLifetimeCount, mLifetimeUnit);
    } else if (mCtx["policyCache/type/"] == "liveForever") {
        mCacheType = CACHE_LIVE_FOREVER;
        mLifetimeCount = 30;
        mLifetimeUnit = UNIT_DAY;
    }
}

void UpdateFrequency::LoadWarning()
{
    int minutes = mCtx["policyCache/warningPeriod/"];
    if (minutes <= 0) {
        mWarningEnabled = false;
        mWarningCount = 2;
        mWarningUnit = UNIT_DAY;
    } else {
        mWarningEnabled = true;
        mWarningCount = minutes;
        SplitMinutes(mWarningCount, mWarningUnit);
    }
}

void UpdateFrequency::Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix)
{
    const int update = mUpdateMode == UPDATE_AT_POWER_ON ? 0 : ToMinutes(mUpdateCount, mUpdateUnit);
    cmd.In(prefix + "updateFrequency/") = update;
    cmd.In("hostPolicyState/policySet/updateFrequency/") = update;
    int lifetime = 0;
    switch (mCacheType) {
        case CACHE_TIMED:
            cmd.In(prefix + "policyCache/type/") = "timed";
            lifetime = ToMinutes(mLifetimeCount, mLifetimeUnit);
            break;
        case CACHE_LIVE_FOREVER:
            cmd.In(prefix + "policyCache/type/") = "liveForever";
            lifetime = -1;
            break;
        case CACHE_IMMEDIATE:
            cmd.In(prefix + "policyCache/type/") = "immediate";
            lifetime = 0;
            break;
    }
    cmd.In(prefix + "policyCache/lifetime/") = lifetime;
    // An immediate cache keeps the session a day beyond the next update.
    int64_t session = lifetime == 0 ? int64_t(kMinutesPerDay) + update : lifetime;
    session = session > 0 ? session * 60 : session;
    cmd.In("serverPolicyState/sessionLifetime/") = ClampToInt(session);
    cmd.In(prefix + "policyCache/warningPeriod/") =
        mWarningEnabled ? ToMinutes(mWarningCount, mWarningUnit) : 0;
    cmd.In(prefix + "policyCache/expireText/") = mExpireText;
    cmd.In(prefix + "policyCache/warningText/") = mWarningText;
}

utf::string UpdateFrequency::GetSummary()
{
    if (mUpdateMode == UPDATE_AT_POWER_ON) {
        return cui::GetLocalString(
            "@&!*@*@(msg.cui.policy.updateFrequency.summaryPoweron)At power on");
    }
    const int count = GetUpdateCount();
    return cui::Format(
        cui::GetLocalString("@&!*@*@(msg.cui.policy.updateFrequency.summaryTimed)%d %s").c_str(),
        count, UnitWord(mUpdateUnit, count).c_str());
}

int UpdateFrequency::GetUpdateCount() const
{
    return mUpdateCount > 0 || mUpdateMode == UPDATE_TIMED ? mUpdateCount : kDefaultUpdateMinutes;
}

int UpdateFrequency::GetLifetimeCount() const
{
    return mLifetimeCount < 0 ? 30 : mLifetimeCount;
}

utf::string UpdateFrequency::GetLockoutMessage() const
{
    if (mCacheType == CACHE_IMMEDIATE) {
        return mLockoutStemImmediate;
    }
    const int count = GetLifetimeCount();
    return cui::Format(mLockoutStem.c_str(), count, UnitWord(mLifetimeUnit, count).c_str());
}

utf::string UpdateFrequency::GetWarningMessage() const
{
    return cui::Format(mWarningStem.c_str(), mWarningCount,
                       UnitWord(mWarningUnit, mWarningCount).c_str());
}

void UpdateFrequency::SetExpireText(const utf::string &text)
{
    mExpireText = OwnPart(text, GetLockoutMessage());
}

void UpdateFrequency::SetWarningText(const utf::string &text)
{
    mWarningText = OwnPart(text, GetWarningMessage());
}

void UpdateFrequency::GetExpireText(utf::string &automatic, utf::string &own) const
{
    automatic = GetLockoutMessage() + ' ';
    own = mExpireText;
}

void UpdateFrequency::GetWarningText(utf::string &automatic, utf::string &own) const
{
    automatic = GetWarningMessage() + ' ';
    own = mWarningText;
}

int UpdateFrequency::Validate() const
{
    if (GetUpdateCount() <= 0) {
        return 1;
    }
    if (mCacheType == CACHE_TIMED && mWarningEnabled &&
        ToMinutes(GetLifetimeCount(), mLifetimeUnit) < ToMinutes(mWarningCount, mWarningUnit)) {
        return 2;
    }
    return 0;
}

utf::string UpdateFrequency::GetValidationMessage(int code)
{
    switch (code) {
        case 1:
            return cui::GetLocalString(
                "@&!*@*@(msg.cui.policy.updateFrequency.invalidUpdateZero)The update frequency "
                "time "
                "must be greater than zero.\n");
        case 2:
            return cui::GetLocalString(
                "@&!*@*@(msg.cui.policy.updateFrequency.invalidRangeDate)The warning time you have "
                "chosen is longer than the lockout time.\nThis would mean that the warning message "
                "would never be shown.");
        default:
            return utf::string();
    }
}

}  // namespace cui::policy
