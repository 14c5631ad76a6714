/*
 * Keeps an ordered list of filter rules plus a default action, and derives from them an access
 * mode and the state of three services. A service is recognised by rules of a fixed shape:
 * FindRule looks for one, IsAllowed falls back to the default action when there is none, and
 * SetServiceRule changes or creates it. SetDefaultDeny and RemoveRule take a snapshot with
 * GetServiceStates first and let NotifyServiceChanges emit the differences. A rule's index equals
 * its position, which Renumber restores after the list has changed.
 */
#include "cuiNQRuleset.h"

#include <algorithm>

#include "cuiGlobal.h"
#include "cuiText.h"
#include "log.h"

namespace cui::policy {

namespace {

// Must be spelt as AddressList::ToString returns it, since FindRule compares text.
const char kAnyAddress[] = "0.0.0.0/0";

}  // namespace

const utf::string NQRuleset::kDNSPort("53");
const utf::string NQRuleset::kDHCPClientPort("68");
const utf::string NQRuleset::kDHCPServerPort("67");

NQRuleset::NQRuleset() : mCtx(cui::NewCtx()) {}

NQRuleset::NQRuleset(const utf::string &path) : mCtx(cui::NewCtx()), mPath(path)
{
    Load();
}

NQRuleset::NQRuleset(const NQRuleset &other) : mCtx(cui::NewCtx()), mPath(other.mPath)
{
    *this = other;
}

NQRuleset &NQRuleset::operator=(const NQRuleset &other)
{
    if (this != &other) {
        CopyRules(other.mRules);
        mName = other.mName;
        mDefaultDeny = other.mDefaultDeny;
        mAccessMode = other.mAccessMode;
    }
    return *this;
}

NQRuleset::~NQRuleset() = default;

utf::string NQRuleset::GetName() const
{
    if (!mName.empty()) {
        return mName;
    }
    switch (mAccessMode) {
        case FULL_ACCESS:
            return cui::GetLocalString("@&!*@*@(msg.cui.policy.fullAccess)Full Access");
        case NO_ACCESS:
            return cui::GetLocalString("@&!*@*@(msg.cui.policy.noAccess)No Access");
        default:
            return cui::GetLocalString("@&!*@*@(msg.cui.policy.customAccess)Custom Access");
    }
}

void NQRuleset::SetDefaultDeny(bool deny)
{
    if (deny == mDefaultDeny) {
        return;
    }
    // Services without a rule of their own follow the default, so their state is taken before it
    // changes. The access mode is left alone here; Load and SetAccessMode set it afterwards.
    const ServiceStates before = GetServiceStates();
    mDefaultDeny = deny;
    NotifyServiceChanges(before);
}

void NQRuleset::SetAccessMode(AccessMode mode)
{
    if (mode == FULL_ACCESS || mode == NO_ACCESS) {
        const bool allowed = mode == FULL_ACCESS;
        // With the rules gone every service follows the new default, so the three service calls
        // below find the wanted state and add no rule. The ruleset ends empty, which is what
        // UpdateAccessMode expects of both modes.
        DeleteAllRules();
        SetDefaultDeny(!allowed);
        SetDNSAllowed(allowed);
        SetDHCPAllowed(allowed);
        SetICMPAllowed(allowed);
        // Cleared so that GetName answers with the mode's label again.
        mName = "";
    }
    mAccessMode = mode;
}

void NQRuleset::UpdateAccessMode()
{
    mAccessMode = !mRules.empty() ? CUSTOM_ACCESS : mDefaultDeny ? NO_ACCESS : FULL_ACCESS;
}

bool NQRuleset::IsRestricted() const
{
    return mDefaultDeny || std::any_of(mRules.begin(), mRules.end(),
                                       [](const auto &rule) { return rule->IsDeny(); });
}

NQRule *NQRuleset::AddRule()
{
    if (mRules.size() >= kMaxRules) {
        throw cui::Error(cui::Format(
            cui::GetLocalString("@&!*@*@(msg.cui.policy.ruleSetExceeded)A ruleset can contain a "
                                "maximum of %d rules.")
                .c_str(),
            static_cast<int>(kMaxRules)));
    }
    // The new rule goes in front and moves the others down by one. The returned pointer stays
    // valid while the rule is in the list, because the vector shifts the unique_ptrs and not the
    // rules.
    mRules.insert(mRules.begin(), std::make_unique<NQRule>(mPath, 0));
    Renumber();
    UpdateAccessMode();
    return mRules.front().get();
}

void NQRuleset::RemoveRule(size_t index)
{
    if (index >= mRules.size()) {
        Warning("NQRuleset: no rule %zu to remove in %s\n", index, mPath.c_str());
        return;
    }
    // Removing a service's rule hands the service back to the default: under default deny,
    // dropping the only ICMP allow rule emits icmpBlockedChanged with true.
    const ServiceStates before = GetServiceStates();
    mRules.erase(mRules.begin() + index);
    Renumber();
    UpdateAccessMode();
    NotifyServiceChanges(before);
}

void NQRuleset::MoveRule(NQRule *rule, size_t newIndex)
{
    auto at = std::find_if(mRules.begin(), mRules.end(),
                           [rule](const auto &own) { return own.get() == rule; });
    if (at == mRules.end() || newIndex >= mRules.size()) {
        Warning("NQRuleset: cannot move a rule to %zu in %s\n", newIndex, mPath.c_str());
        return;
    }
    if (static_cast<size_t>(rule->GetIndex()) == newIndex) {
        return;
    }
    // Taken out before the erase, which would otherwise destroy the rule. newIndex is the final
    // position: moving A to 2 in A, B, C first leaves B, C, and inserting at 2 gives B, C, A.
    std::unique_ptr<NQRule> moved = std::move(*at);
    mRules.erase(at);
    mRules.insert(mRules.begin() + newIndex, std::move(moved));
    Renumber();
}

void NQRuleset::Renumber()
{
    for (size_t i = 0; i < mRules.size(); i++) {
        mRules[i]->SetIndex(static_cast<int>(i));
    }
}

void NQRuleset::CopyRules(const Rules &other)
{
    // Clearing first would empty the source when it is this very list.
    if (&other == &mRules) {
        return;
    }
    DeleteAllRules();
    mRules.reserve(other.size());
    for (const auto &rule : other) {
        mRules.push_back(std::make_unique<NQRule>(*rule));
    }
}

NQRule *NQRuleset::FindRule(int protocol, const utf::string &remotePorts,
                            const utf::string &localPorts) const
{
    // The service template: all addresses, both directions, these texts as a rule holds them.
    PortList::Validate(localPorts);
    PortList::Validate(remotePorts);
    // Only the exact shape matches, so a rule for port 53 on a single address, or a broad deny for
    // any protocol, is not taken for a DNS rule.
    for (const auto &rule : mRules) {
        if (rule->GetDirection() == NQRule::DIRECTION_BOTH &&
            rule->GetAddresses().ToString() == kAnyAddress && rule->GetProtocol() == protocol &&
            rule->GetLocalPorts().ToString() == localPorts &&
            rule->GetRemotePorts().ToString() == remotePorts) {
            return rule.get();
        }
    }
    return nullptr;
}

bool NQRuleset::IsAllowed(int protocol, const utf::string &remotePorts,
                          const utf::string &localPorts) const
{
    const NQRule *rule = FindRule(protocol, remotePorts, localPorts);
    return rule != nullptr ? !rule->IsDeny() : !mDefaultDeny;
}

NQRule *NQRuleset::SetServiceRule(bool deny, int protocol, const utf::string &remotePorts,
                                  const utf::string &localPorts)
{
    NQRule *rule = FindRule(protocol, remotePorts, localPorts);
    if (rule == nullptr) {
        // AddRule throws at kMaxRules. A rule that was found is reused, so switching a service
        // back and forth adds nothing further.
        rule = AddRule();
    }
    rule->SetDeny(deny);
    rule->SetDirection(NQRule::DIRECTION_BOTH);
    rule->SetAddresses(kAnyAddress);
    rule->SetProtocol(protocol);
    rule->GetLocalPorts().Set(localPorts);
    rule->GetRemotePorts().Set(remotePorts);
    return rule;
}

bool NQRuleset::IsDNSAllowed() const
{
    // Both are needed: with TCP allowed and UDP denied, DNS counts as blocked.
    return IsAllowed(NQRule::PROTO_TCP, kDNSPort, "") && IsAllowed(NQRule::PROTO_UDP, kDNSPort, "");
}

bool NQRuleset::IsDHCPAllowed() const
{
    return IsAllowed(NQRule::PROTO_UDP, kDHCPServerPort, kDHCPClientPort);
}

bool NQRuleset::IsICMPAllowed() const
{
    return IsAllowed(NQRule::PROTO_ICMP, "", "");
}

void NQRuleset::SetDNSAllowed(bool allowed)
{
    if (allowed == IsDNSAllowed()) {
        return;
    }
    SetServiceRule(!allowed, NQRule::PROTO_TCP, kDNSPort, "");
    SetServiceRule(!allowed, NQRule::PROTO_UDP, kDNSPort, "");
    dnsBlockedChanged.emit(!allowed);
}

void NQRuleset::SetDHCPAllowed(bool allowed)
{
    if (allowed == IsDHCPAllowed()) {
        return;
    }
    SetServiceRule(!allowed, NQRule::PROTO_UDP, kDHCPServerPort, kDHCPClientPort);
    dhcpBlockedChanged.emit(!allowed);
}

void NQRuleset::SetICMPAllowed(bool allowed)
{
    if (allowed == IsICMPAllowed()) {
        return;
    }
    SetServiceRule(!allowed, NQRule::PROTO_ICMP, "", "");
    icmpBlockedChanged.emit(!allowed);
}

NQRuleset::ServiceStates NQRuleset::GetServiceStates() const
{
    return {IsDNSAllowed(), IsDHCPAllowed(), IsICMPAllowed()};
}

void NQRuleset::NotifyServiceChanges(const ServiceStates &before)
{
    const ServiceStates now = GetServiceStates();
    if (now.dns != before.dns) {
        dnsBlockedChanged.emit(!now.dns);
    }
    if (now.dhcp != before.dhcp) {
        dhcpBlockedChanged.emit(!now.dhcp);
    }
    if (now.icmp != before.icmp) {
        icmpBlockedChanged.emit(!now.icmp);
    }
}

void NQRuleset::Load()
{
    // A ruleset of no stored tree reads nothing.
    if (mPath.empty()) {
        return;
    }
    mCtx->SetCurrentPath(mPath);
    mName = mCtx["name/"];
    SetDefaultDeny(!static_cast<bool>(mCtx["defaultAllow/"]));
    for (dudo::ChildIterator it(mCtx, "filterRule/#/"); it.IsValid(); ++it) {
        const utf::string element = mCtx->GetAbsPath(*it);
        const int index = mCtx[element + "key/"];
        auto rule = std::make_unique<NQRule>(element, index);
        rule->Load();
        mRules.push_back(std::move(rule));
    }
    // Stored keys only give the order; gaps and duplicates vanish in Renumber. Keys 5, 2, 2 become
    // 2, 2, 5, the equal ones in the order they were read, and are then numbered 0, 1, 2.
    std::stable_sort(mRules.begin(), mRules.end(),
                     [](const auto &a, const auto &b) { return a->GetIndex() < b->GetIndex(); });
    Renumber();
    UpdateAccessMode();
}

void NQRuleset::Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix) const
{
    // GetName rather than mName: an unnamed ruleset is stored under its mode's label.
    cmd.In(prefix + "name/") = GetName();
    cmd.In(prefix + "defaultAllow/") = !mDefaultDeny;
    const utf::string array = prefix + "filterRule/";
    // Must precede the rules, whose elements lie under this same array.
    cmd.In(array).Unset();
    for (const auto &rule : mRules) {
        rule->Save(cmd, cui::Format("%s#%d/", array.c_str(), rule->GetIndex()));
    }
}

}  // namespace cui::policy
