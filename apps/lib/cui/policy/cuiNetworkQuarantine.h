// Which networks a managed VM may reach (guest quarantine) and what the host may reach while
// it runs (host quarantine): an ordered list of zones, each with its rulesets, and a default
// zone evaluated last.
#pragma once

#include <memory>
#include <vector>

#include <sigc++/sigc++.h>

#include "cuiNQZone.h"
#include "cuiPolicy.h"

namespace cui::policy {

class ScriptBackend;

class NetworkQuarantine : public Policy {
public:
    enum Condition { CONDITION_NONE = 0, CONDITION_VERSION = 1, CONDITION_SCRIPT = 2 };
    enum RulesetIndex { HOST_RULESET = 0, NORMAL_RULESET = 1, RESTRICTED_RULESET = 2 };

    static const size_t kMaxZones = 10;

    // guestPath ends in "guestQuarantine/", hostPath in "policySet/hostQuarantine/". Loads.
    NetworkQuarantine(PolicySet *set, const utf::string &guestPath, const utf::string &hostPath);
    ~NetworkQuarantine() override;

    // A load that fails leaves the policy as it was.
    void Load() override;
    // Writes at the set's fixed guest and host subtrees of the command; prefix is not used.
    void Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix) override;
    utf::string GetSummary() override;

    bool IsHostQuarantined() const;
    bool HasRestriction(int index) const;
    // index == the number of listed zones gives the default zone; past it, null.
    NQZoneRuleset *GetZoneRuleset(unsigned int index) const;
    // The listed zones, then the default zone.
    std::vector<NQZoneRuleset *> GetZoneRulesets() const;
    NQZoneRuleset *GetDefaultZoneRuleset() const { return mDefaultZone.get(); }
    ScriptBackend *GetScriptBackend() const { return mScript.get(); }
    void SetCondition(int kind);
    int GetCondition() const { return mCondition; }

    // A new zone, evaluated first; fails at the limit. The policy keeps it.
    NQZoneRuleset *AddZone();
    void RemoveZone(unsigned int index);
    void MoveZone(NQZoneRuleset *zone, unsigned int newIndex);
    void ClearZones();
    // Templates only; kinds 0 to 3.
    void SetPreset(int kind);
    int GetPreset() const { return mPreset; }

    bool IsGuestEnabled() const { return mGuestEnabled; }
    void SetGuestEnabled(bool on) { mGuestEnabled = on; }
    bool IsHostEnabled() const { return mHostEnabled; }
    void SetHostEnabled(bool on) { mHostEnabled = on; }

    sigc::signal<void, const utf::string &> defaultZoneNameChanged;

private:
    using Zones = std::vector<std::unique_ptr<NQZoneRuleset>>;

    void RenumberZones();
    void UpdateDefaultZone();
    utf::string MakeNewZoneName() const;
    void Clear();
    void AddServerRule(NQRuleset *ruleset);

    Zones mZones;
    std::unique_ptr<NQZoneRuleset> mDefaultZone;
    utf::string mGuestPath;
    utf::string mHostPath;
    int mCondition = CONDITION_NONE;
    int mPreset = 0;
    std::unique_ptr<ScriptBackend> mScript;
    bool mGuestEnabled = false;
    bool mHostEnabled = false;
};

}  // namespace cui::policy
