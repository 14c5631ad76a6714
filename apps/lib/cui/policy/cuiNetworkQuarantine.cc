/*
 * Keeps a network access policy as an ordered list of zones with their rulesets, plus a default
 * zone for the remaining networks. Load builds it from the guest and host subtrees, and Save
 * writes it into a command's input. A listed zone's key is its position, and the default zone's
 * key is the number of listed zones. Methods that change the list restore this through
 * RenumberZones and UpdateDefaultZone, and MoveZone depends on it to find a zone.
 */
#include "cuiNetworkQuarantine.h"

#include <algorithm>
#include <set>

#include "cuiGlobal.h"
#include "cuiPolicySet.h"
#include "cuiScriptBackend.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMKoru.h"
#include "log.h"
#include "vm_assert.h"

namespace cui::policy {

namespace {

// Where Save writes, relative to the save command's input.
const char kGuestSubtree[] = "policyState/val/policySet/guestQuarantine/";
const char kHostSubtree[] = "hostPolicyState/policySet/hostQuarantine/";

const struct {
    const char *text;
    int condition;
} kConditions[] = {
    {"none", NetworkQuarantine::CONDITION_NONE},
    {"version", NetworkQuarantine::CONDITION_VERSION},
    {"script", NetworkQuarantine::CONDITION_SCRIPT},
};

void Reset(NQRuleset *ruleset)
{
    ruleset->SetAccessMode(NQRuleset::FULL_ACCESS);
}

// One rule allowing everything, denied by default, with the three services allowed.
void AllowBasicAccess(NQRuleset *ruleset)
{
    NQRule *rule = ruleset->AddRule();
    rule->SetDeny(false);
    rule->SetDirection(NQRule::DIRECTION_BOTH);
    ruleset->SetDefaultDeny(true);
    ruleset->SetDHCPAllowed(true);
    ruleset->SetDNSAllowed(true);
    ruleset->SetICMPAllowed(true);
}

}  // namespace

NetworkQuarantine::NetworkQuarantine(PolicySet *set, const utf::string &guestPath,
                                     const utf::string &hostPath)
    : Policy(set, guestPath), mGuestPath(guestPath), mHostPath(hostPath)
{
    NetworkQuarantine::Load();
}

NetworkQuarantine::~NetworkQuarantine()
{
    Clear();
}

void NetworkQuarantine::Load()
{
    // Everything is read before anything is replaced.
    dudo::Ctx ctx = cui::NewCtx();
    // An instance's tree has no host side: its host quarantine reads as off and empty.
    const utf::string hostPath = ctx->IsDeclared(mHostPath) ? mHostPath : utf::string();
    const bool guestEnabled = ctx[mGuestPath + "enabled/"];
    // The empty path stands for an absent host side and is tested first, so no lookup is made with
    // it.
    const bool hostEnabled = !hostPath.empty() && static_cast<bool>(ctx[hostPath + "enabled/"]);
    ctx->SetCurrentPath(mGuestPath);
    const utf::string condition = ctx["condition/"];
    Zones zones;
    for (dudo::ChildIterator it(ctx, "zoneDescription/#/"); it.IsValid(); ++it) {
        zones.push_back(
            std::make_unique<NQZoneRuleset>(ctx->GetAbsPath(*it), mGuestPath, hostPath));
    }
    auto defaultZone = std::make_unique<NQZoneRuleset>(mGuestPath, hostPath);

    // Drops the old zones and script backend. SetCondition has to follow, so that a script
    // condition builds a new backend, and mDefaultZone must be set again before UpdateDefaultZone
    // uses it.
    Clear();
    mGuestEnabled = guestEnabled;
    mHostEnabled = hostEnabled;
    for (const auto &row : kConditions) {
        if (condition == row.text) {
            SetCondition(row.condition);
        }
    }
    mZones = std::move(zones);
    mDefaultZone = std::move(defaultZone);
    UpdateDefaultZone();
    // Zones with equal keys keep the order they were read in. Renumbering then closes gaps: keys
    // 5, 2, 2 sort to 2, 2, 5 and become 0, 1, 2. The rulesets were looked up under the stored
    // keys when the zones were built, so the keys may change only now.
    std::stable_sort(mZones.begin(), mZones.end(),
                     [](const auto &a, const auto &b) { return a->GetKey() < b->GetKey(); });
    RenumberZones();
}

void NetworkQuarantine::Save(dudoLayout::rpc::Cmd &cmd, const utf::string &)
{
    const utf::string guest = kGuestSubtree;
    const utf::string host = kHostSubtree;
    cmd.In(guest + "enabled/") = mGuestEnabled;
    // The host flag is derived: a restricted host ruleset in any zone turns it on even when
    // mHostEnabled is false. The guest flag is written as it stands.
    cmd.In(host + "enabled/") = IsHostQuarantined();
    // These subtrees are unset before the zones are saved; doing it afterwards would drop what the
    // zones had just written below them.
    for (const utf::string &stale :
         {guest + "zoneDescription/", host + "zoneDescription/", guest + "normal/",
          guest + "restricted/", guest + "forceNATToBridgedInTheseZones/", host + "zone/"}) {
        cmd.In(stale).Unset();
    }
    for (const auto &zone : mZones) {
        zone->Save(cmd, guest, host);
    }
    mDefaultZone->Save(cmd, guest, host);
}

// Judges by the rulesets alone, not by the enabled flags. One restricted ruleset in any zone, the
// default one included, is enough.
utf::string NetworkQuarantine::GetSummary()
{
    const utf::string guest =
        HasRestriction(NORMAL_RULESET) || HasRestriction(RESTRICTED_RULESET)
            ? cui::GetLocalString("@&!*@*@(msg.cui.policy.nq.guestRestricted)Guest restricted")
            : cui::GetLocalString("@&!*@*@(msg.cui.policy.nq.guestUnrestricted)Guest unrestricted");
    const utf::string host =
        HasRestriction(HOST_RULESET)
            ? cui::GetLocalString("@&!*@*@(msg.cui.policy.nq.hostRestricted)Host restricted")
            : cui::GetLocalString("@&!*@*@(msg.cui.policy.nq.hostUnrestricted)Host unrestricted");
    return guest + ", " + host;
}

bool NetworkQuarantine::IsHostQuarantined() const
{
    return mHostEnabled || HasRestriction(HOST_RULESET);
}

bool NetworkQuarantine::HasRestriction(int index) const
{
    if (mDefaultZone->GetRuleset(index)->IsRestricted()) {
        return true;
    }
    return std::any_of(mZones.begin(), mZones.end(), [index](const auto &zone) {
        return zone->GetRuleset(index)->IsRestricted();
    });
}

// Positions run through the listed zones and end with the default zone: with three listed, 3 is
// the default, and 4 is logged and gives nullptr. The policy keeps ownership of the result.
NQZoneRuleset *NetworkQuarantine::GetZoneRuleset(unsigned int index) const
{
    if (index < mZones.size()) {
        return mZones[index].get();
    }
    if (index == mZones.size()) {
        return mDefaultZone.get();
    }
    Log("NetworkQuarantine: no zone at position %u of %zu\n", index, mZones.size());
    return nullptr;
}

std::vector<NQZoneRuleset *> NetworkQuarantine::GetZoneRulesets() const
{
    std::vector<NQZoneRuleset *> zones;
    for (const auto &zone : mZones) {
        zones.push_back(zone.get());
    }
    zones.push_back(mDefaultZone.get());
    return zones;
}

// The backend is created on the first switch to the script condition and kept when the condition
// changes again, until Clear drops it.
void NetworkQuarantine::SetCondition(int kind)
{
    mCondition = kind;
    if (kind == CONDITION_SCRIPT && !mScript) {
        mScript = std::make_unique<ScriptBackend>(mSet, mGuestPath + "script/", "");
    }
}

// Puts the new zone first, so the others move down by one: keys 0 and 1 become 1 and 2, and the
// default zone's goes from 2 to 3. The limit is checked before anything changes.
NQZoneRuleset *NetworkQuarantine::AddZone()
{
    if (mZones.size() >= kMaxZones) {
        throw cui::Error(cui::Format(
            cui::GetLocalString("@&!*@*@(msg.cui.policy.nq.maxZonesExceeded)The network access "
                                "policy can contain a maximum of %d zones.")
                .c_str(),
            static_cast<int>(kMaxZones)));
    }
    auto zone = std::make_unique<NQZoneRuleset>();
    zone->SetKey(0);
    zone->GetZone()->SetName(MakeNewZoneName());
    mZones.insert(mZones.begin(), std::move(zone));
    RenumberZones();
    UpdateDefaultZone();
    return mZones.front().get();
}

void NetworkQuarantine::RemoveZone(unsigned int index)
{
    // The default zone sits at position mZones.size(), so this bound also keeps it from being
    // removed.
    if (index >= mZones.size()) {
        Log("NetworkQuarantine: no zone at position %u to remove\n", index);
        return;
    }
    mZones.erase(mZones.begin() + index);
    RenumberZones();
    UpdateDefaultZone();
}

void NetworkQuarantine::MoveZone(NQZoneRuleset *zone, unsigned int newIndex)
{
    if (zone == mDefaultZone.get()) {
        throw cui::Error(cui::GetLocalString(
            "@&!*@*@(msg.cui.policy.cannotChangeOrderPeriod)Cannot change order of the default "
            "zone."));
    }
    // The key doubles as the position. A negative key becomes a huge size_t and fails the bound,
    // and the pointer comparison catches a zone that carries a matching key but is not in this
    // list.
    const size_t at = static_cast<size_t>(zone->GetKey());
    if (newIndex >= mZones.size() || at >= mZones.size() || mZones[at].get() != zone) {
        Log("NetworkQuarantine: cannot move a zone to position %u of %zu\n", newIndex,
            mZones.size());
        return;
    }
    if (newIndex == at) {
        return;
    }
    // At most one of the two loops runs. Neighbour swaps keep the order of the rest: moving A from
    // 0 to 2 in A B C D gives B A C D, then B C A D.
    for (size_t i = at; i < newIndex; i++) {
        std::swap(mZones[i], mZones[i + 1]);
    }
    for (size_t i = at; i > newIndex; i--) {
        std::swap(mZones[i], mZones[i - 1]);
    }
    RenumberZones();
}

void NetworkQuarantine::ClearZones()
{
    mZones.clear();
    UpdateDefaultZone();
}

void NetworkQuarantine::SetPreset(int kind)
{
    // Checked before any change, so a policy in another kind of set is left untouched.
    // AddServerRule repeats this cast without a test and depends on this one.
    auto *set = dynamic_cast<MVMTPolicySet *>(mSet);
    if (set == nullptr) {
        throw cui::Error(cui::GetLocalString(
            "@&!*@*@(msg.cui.policy.invalidOperationPolicyPeriod)Invalid operation. Policy is not "
            "part of an MVMTPolicySet."));
    }
    mPreset = kind;
    // The pointer stays valid below, because ClearZones and AddZone rename and renumber the
    // default zone but do not replace it.
    NQZoneRuleset *everywhere = mDefaultZone.get();
    switch (kind) {
        case 0:
            mGuestEnabled = mHostEnabled = false;
            ClearZones();
            for (int i = 0; i < NQZoneRuleset::kRulesets; i++) {
                Reset(everywhere->GetRuleset(i));
            }
            break;
        // The internal zone's host ruleset and the default zone's normal ruleset get basic access,
        // the other four full access. Clearing the list first also makes room for AddZone under
        // the zone limit.
        case 1: {
            mGuestEnabled = mHostEnabled = true;
            ClearZones();
            NQZoneRuleset *internal = AddZone();
            internal->GetZone()->SetName(
                cui::GetLocalString("@&!*@*@(msg.cui.policy.nq.internalZone)Internal Zone"));
            NQRuleset *host = internal->GetRuleset(HOST_RULESET);
            Reset(host);
            AllowBasicAccess(host);
            if (set->IsServerManaged()) {
                AddServerRule(host);
            }
            host->SetName(cui::GetLocalString(
                "@&!*@*@(msg.cui.policy.nq.host.rulesetName)Internal Host Access"));
            Reset(internal->GetRuleset(NORMAL_RULESET));
            Reset(internal->GetRuleset(RESTRICTED_RULESET));
            Reset(everywhere->GetRuleset(HOST_RULESET));
            NQRuleset *guest = everywhere->GetRuleset(NORMAL_RULESET);
            Reset(guest);
            guest->SetName(cui::GetLocalString(
                "@&!*@*@(msg.cui.policy.nq.guest.rulesetName)Remote KORU Instance Access"));
            AllowBasicAccess(guest);
            Reset(everywhere->GetRuleset(RESTRICTED_RULESET));
            break;
        }
        // No zone is added here, so the default zone's rulesets apply on every network: basic
        // access for the guest's normal one, full access for the others.
        case 2: {
            mGuestEnabled = true;
            mHostEnabled = false;
            ClearZones();
            Reset(everywhere->GetRuleset(HOST_RULESET));
            NQRuleset *guest = everywhere->GetRuleset(NORMAL_RULESET);
            Reset(guest);
            guest->SetName(cui::GetLocalString(
                "@&!*@*@(msg.cui.policy.nq.desktop.rulesetName)Remote Instance Access"));
            AllowBasicAccess(guest);
            Reset(everywhere->GetRuleset(RESTRICTED_RULESET));
            break;
        }
        // Only the flags change; zones and rulesets stay as they are.
        case 3:
            mGuestEnabled = true;
            mHostEnabled = false;
            break;
        default:
            NOT_IMPLEMENTED();
    }
    UpdateDefaultZone();
}

// The host may reach the template's management server over TCP.
void NetworkQuarantine::AddServerRule(NQRuleset *ruleset)
{
    cui::VMKoru *koru = dynamic_cast<MVMTPolicySet *>(mSet)->GetVM()->GetKoru();
    NQRule *rule = ruleset->AddRule();
    rule->SetDeny(false);
    rule->SetDirection(NQRule::DIRECTION_BOTH);
    rule->SetProtocol(NQRule::PROTO_TCP);
    rule->SetAddresses(AddressList(koru->GetServerHostname()).ToString());
    rule->GetRemotePorts().Set(cui::Format("%u", koru->GetServerPort()));
    rule->GetLocalPorts().Set("");
}

// Makes each key equal its position again after a change of order or count; MoveZone turns down a
// zone whose key is out of step.
void NetworkQuarantine::RenumberZones()
{
    for (size_t i = 0; i < mZones.size(); i++) {
        mZones[i]->SetKey(static_cast<int>(i));
    }
}

void NetworkQuarantine::UpdateDefaultZone()
{
    NetworkZone *zone = mDefaultZone->GetZone();
    const utf::string before = zone->GetName();
    zone->AssignName(
        mZones.empty()
            ? cui::GetLocalString("@&!*@*@(msg.cui.policy.nq.everywhereZone)Everywhere")
            : cui::GetLocalString("@&!*@*@(msg.cui.policy.nq.everywhereElseZone)Everywhere else"));
    zone->SetKey(static_cast<int>(mZones.size()));
    // Emitted only when the text differs, and after the key is set, so a handler sees both new
    // values.
    if (zone->GetName() != before) {
        defaultZoneNameChanged.emit(zone->GetName());
    }
}

utf::string NetworkQuarantine::MakeNewZoneName() const
{
    const utf::string base = cui::GetLocalString("@&!*@*@(msg.cui.policy.nq.zoneName)New Zone");
    std::set<utf::string> taken;
    for (const auto &zone : mZones) {
        taken.insert(zone->GetZone()->GetName());
    }
    utf::string name = base;
    // Takes the lowest free number: with "New Zone" and "New Zone 2" present, the result is "New
    // Zone 1".
    for (int n = 1; taken.count(name) > 0; n++) {
        name = cui::Format("%s %d", base.c_str(), n);
    }
    return name;
}

// Leaves mDefaultZone null, so outside destruction a new one has to be set before other methods
// run, as Load does. The enabled flags and mCondition keep their values.
void NetworkQuarantine::Clear()
{
    mZones.clear();
    mDefaultZone.reset();
    mScript.reset();
}

}  // namespace cui::policy
