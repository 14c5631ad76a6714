// How often a managed VM asks its server for new policies, and how long it may go on with its
// cached policies when the server is out of reach before it locks itself with a text of the
// administrator's (a warning may come first). Only edited here; the policy engine enforces it.
#pragma once

#include "cuiPolicy.h"

namespace cui::policy {

class UpdateFrequency : public Policy {
public:
    enum UpdateMode { UPDATE_TIMED = 0, UPDATE_AT_POWER_ON = 1 };
    enum Unit { UNIT_MINUTE = 0, UNIT_HOUR = 1, UNIT_DAY = 2 };
    enum CacheType { CACHE_TIMED = 0, CACHE_LIVE_FOREVER = 1, CACHE_IMMEDIATE = 2 };

    // path is the policy-set path itself.
    UpdateFrequency(PolicySet *set, const utf::string &path);
    ~UpdateFrequency() override;

    void Load() override;
    // Also writes "hostPolicyState/policySet/updateFrequency/" and
    // "serverPolicyState/sessionLifetime/" of the command, outside the prefix.
    void Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix) override;
    utf::string GetSummary() override;

    // A number of minutes as a count in the largest unit that divides it evenly.
    static void SplitMinutes(int &minutes, int &unit);
    // A count in unit as minutes, at most INT_MAX.
    static int ToMinutes(int count, int unit);

    // 5 minutes with the flag, else -1.
    static int DefaultUpdateMinutes(bool useDefault);
    // 30 days with the flag, else -1.
    static int DefaultLifetimeMinutes(bool useDefault);
    static bool DefaultLiveForever(bool useDefault) { return !useDefault; }

    int GetUpdateMode() const { return mUpdateMode; }
    void SetUpdateMode(int mode) { mUpdateMode = mode; }
    // 5 for an update at power-on without a count of its own.
    int GetUpdateCount() const;
    void SetUpdateCount(int count) { mUpdateCount = count; }
    int GetUpdateUnit() const { return mUpdateUnit; }
    void SetUpdateUnit(int unit) { mUpdateUnit = unit; }
    int GetCacheType() const { return mCacheType; }
    void SetCacheType(int type) { mCacheType = type; }
    // 30 for a cache that has no lifetime.
    int GetLifetimeCount() const;
    void SetLifetimeCount(int count) { mLifetimeCount = count; }
    int GetLifetimeUnit() const { return mLifetimeUnit; }
    void SetLifetimeUnit(int unit) { mLifetimeUnit = unit; }
    bool IsWarningEnabled() const { return mWarningEnabled; }
    void SetWarningEnabled(bool enabled) { mWarningEnabled = enabled; }
    int GetWarningCount() const { return mWarningCount; }
    void SetWarningCount(int count) { mWarningCount = count; }
    int GetWarningUnit() const { return mWarningUnit; }
    void SetWarningUnit(int unit) { mWarningUnit = unit; }

    // The automatic texts, built from the settings.
    utf::string GetLockoutMessage() const;
    utf::string GetWarningMessage() const;
    // Keeps what follows the automatic text (and one blank after it) as the administrator's.
    void SetExpireText(const utf::string &text);
    void SetWarningText(const utf::string &text);
    // The automatic text with a blank after it, and the administrator's text.
    void GetExpireText(utf::string &automatic, utf::string &own) const;
    void GetWarningText(utf::string &automatic, utf::string &own) const;

    // 0 when valid; 1 for no update interval, 2 for a warning longer than the lifetime.
    int Validate() const;
    static utf::string GetValidationMessage(int code);

private:
    void LoadUpdateFrequency();
    void LoadCache();
    void LoadWarning();

    utf::string mLockoutStem;
    utf::string mLockoutStemImmediate;
    utf::string mWarningStem;
    int mUpdateMode = UPDATE_TIMED;
    int mUpdateCount = 5;
    int mUpdateUnit = UNIT_MINUTE;
    int mCacheType = CACHE_TIMED;
    int mLifetimeCount = 30;
    int mLifetimeUnit = UNIT_DAY;
    bool mWarningEnabled = true;
    int mWarningCount = 1;
    int mWarningUnit = UNIT_DAY;
    utf::string mExpireText;
    utf::string mWarningText;
};

}  // namespace cui::policy
