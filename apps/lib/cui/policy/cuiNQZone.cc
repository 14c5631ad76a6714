/*
 * Describes network zones and ties each to three rulesets: index 0 for the host, 1 for the guest's
 * normal state and 2 for its restricted state. NQZone loads and saves the addresses, servers and
 * domain name that describe a zone. NQZoneRuleset chooses its sources by kind in Build, which runs
 * on construction and again in Reload. A stored zone and its rulesets are linked by the zone's
 * key: FindRulesetPath searches for it, and Save writes it as a value and also uses it as the
 * array index.
 */
#include "cuiNQZone.h"

#include "cuiGlobal.h"
#include "cuiText.h"

namespace cui::policy {

namespace {

// The stored name of the default zone where the guest's NAT is forced to bridged.
const char kDefaultZoneName[] = "Default Zone";

// A path below base; none when there is no base.
utf::string Below(const utf::string &base, const char *child)
{
    // NQRuleset reads nothing from an empty path, whereas a bare child name would be taken as a
    // path to load.
    return base.empty() ? utf::string() : base + child;
}

}  // namespace

NetworkZone::~NetworkZone() = default;

NQDefaultZone::NQDefaultZone()
{
    mName = cui::GetLocalString("@&!*@*@(msg.cui.policy.defaultZone)Everywhere");
}

NQZone::NQZone(const utf::string &path) : mPath(path)
{
    NQZone::Load();
}

void NQZone::Load()
{
    dudo::Ctx ctx = cui::NewCtx();
    ctx->SetCurrentPath(mPath);
    mKey = ctx["key/"];
    mName = ctx["name/"];
    // Values go in through the setters, which also derive the mHas flags. Save does not write
    // those flags, so assigning the fields directly here would leave them stale.
    SetSubnets(ctx["subnets/"]);
    const bool exactMatch = ctx["domainNameExactMatch/"];
    SetDomainName(ctx["domainName/"], exactMatch);
    SetDhcpServers(ctx["dhcpServers/"]);
    SetGateways(ctx["gateways/"]);
    SetDnsServers(ctx["dnsServers/"]);
    mMinDnsServersToMatch = ctx["minDnsServersToMatch/"];
    SetWinsServers(ctx["winsServers/"]);
    mMinWinsServersToMatch = ctx["minWinsServersToMatch/"];
}

void NQZone::Save(dudoLayout::rpc::Cmd &cmd, const utf::string &path) const
{
    cmd.In(path + "key/") = mKey;
    cmd.In(path + "name/") = mName;
    cmd.In(path + "subnets/") = mSubnets.ToString();
    cmd.In(path + "domainName/") = mDomainName;
    cmd.In(path + "domainNameExactMatch/") = mDomainNameExactMatch;
    cmd.In(path + "dhcpServers/") = mDhcpServers.ToString();
    cmd.In(path + "gateways/") = mGateways.ToString();
    cmd.In(path + "dnsServers/") = mDnsServers.ToString();
    cmd.In(path + "minDnsServersToMatch/") = static_cast<unsigned int>(mMinDnsServersToMatch);
    cmd.In(path + "winsServers/") = mWinsServers.ToString();
    cmd.In(path + "minWinsServersToMatch/") = static_cast<unsigned int>(mMinWinsServersToMatch);
}

void NQZone::SetSubnets(const utf::string &text)
{
    mSubnets.Assign(text);
    mHasSubnets = !mSubnets.IsEmpty();
}

void NQZone::SetDomainName(const utf::string &name, bool exactMatch)
{
    mDomainName = name;
    mDomainNameExactMatch = exactMatch;
    mHasDomainName = !name.empty();
}

void NQZone::GetDomainName(utf::string &name, bool &exactMatch) const
{
    name = mDomainName;
    exactMatch = mDomainNameExactMatch;
}

void NQZone::SetDhcpServers(const utf::string &text)
{
    mDhcpServers.Assign(text);
    mHasDhcpServers = !mDhcpServers.IsEmpty();
}

void NQZone::SetGateways(const utf::string &text)
{
    mGateways.Assign(text);
    mHasGateways = !mGateways.IsEmpty();
}

void NQZone::SetDnsServers(const utf::string &text)
{
    mDnsServers.Assign(text);
    mHasDnsServers = !mDnsServers.IsEmpty();
}

void NQZone::SetWinsServers(const utf::string &text)
{
    mWinsServers.Assign(text);
    mHasWinsServers = !mWinsServers.IsEmpty();
}

NQZoneRuleset::NQZoneRuleset(const utf::string &guestPath, const utf::string &hostPath)
    : mKind(DEFAULT_ZONE), mGuestPath(guestPath), mHostPath(hostPath)
{
    Build();
}

NQZoneRuleset::NQZoneRuleset() : mKind(NEW_ZONE)
{
    Build();
}

NQZoneRuleset::NQZoneRuleset(const utf::string &zonePath, const utf::string &guestPath,
                             const utf::string &hostPath)
    : mKind(STORED_ZONE), mZonePath(zonePath), mGuestPath(guestPath), mHostPath(hostPath)
{
    Build();
}

NQZoneRuleset::~NQZoneRuleset() = default;

bool NQZoneRuleset::IsDefault() const
{
    // Decided by the zone object's type, not by mKind. With no zone, as after DeleteMembers, the
    // cast yields null and the answer is false.
    return dynamic_cast<const NQDefaultZone *>(mZone.get()) != nullptr;
}

void NQZoneRuleset::Build()
{
    switch (mKind) {
        case DEFAULT_ZONE:
            mZone = std::make_unique<NQDefaultZone>();
            mRulesets[0] =
                std::make_unique<NQRuleset>(Below(mHostPath, "defaultZone/filterRuleSet/"));
            mRulesets[1] =
                std::make_unique<NQRuleset>(mGuestPath + "normal/defaultZone/filterRuleSet/");
            mRulesets[2] =
                std::make_unique<NQRuleset>(mGuestPath + "restricted/defaultZone/filterRuleSet/");
            break;
        case NEW_ZONE:
            mZone = std::make_unique<NQZone>();
            // Without a path each ruleset starts with no rules and default allow, which is full
            // access.
            for (auto &ruleset : mRulesets) {
                ruleset = std::make_unique<NQRuleset>();
            }
            break;
        case STORED_ZONE: {
            mZone = std::make_unique<NQZone>(mZonePath);
            // The zone has to be loaded first, since its key selects the rulesets.
            const int key = mZone->GetKey();
            mRulesets[0] = std::make_unique<NQRuleset>(FindRulesetPath(key, mHostPath));
            mRulesets[1] =
                std::make_unique<NQRuleset>(FindRulesetPath(key, mGuestPath + "normal/"));
            mRulesets[2] =
                std::make_unique<NQRuleset>(FindRulesetPath(key, mGuestPath + "restricted/"));
            break;
        }
    }
}

void NQZoneRuleset::Reload()
{
    // Read before DeleteMembers destroys the zone. The rulesets are replaced too, so pointers to
    // them and connections to their signals do not survive a reload.
    const int key = GetKey();
    const utf::string name = mZone->GetName();
    DeleteMembers();
    Build();
    // A zone without a stored description keeps what the policy gave it.
    if (mKind != STORED_ZONE) {
        mZone->AssignName(name);
        mZone->SetKey(key);
    }
}

void NQZoneRuleset::DeleteMembers()
{
    mZone.reset();
    for (auto &ruleset : mRulesets) {
        ruleset.reset();
    }
}

utf::string NQZoneRuleset::FindRulesetPath(int key, const utf::string &base)
{
    if (base.empty()) {
        return utf::string();
    }
    dudo::Ctx ctx = cui::NewCtx();
    ctx->SetCurrentPath(base + "zone/");
    // The search goes by the stored key, not by the element number: key 3 is found in element #7
    // as well as in #3. The first match wins.
    const utf::string keyText = cui::IntToString(key);
    for (dudo::ChildIterator it(ctx, "#/"); it.IsValid(); ++it) {
        if (ctx[*it + "key/"] == keyText) {
            return ctx->GetAbsPath(*it + "filterRuleSet/");
        }
    }
    // No match gives an empty path, so the ruleset keeps its initial state: no rules and default
    // allow.
    return utf::string();
}

void NQZoneRuleset::Save(dudoLayout::rpc::Cmd &cmd, const utf::string &guest,
                         const utf::string &host) const
{
    if (IsDefault()) {
        SaveDefault(cmd, guest, host);
        return;
    }
    // The key doubles as the array index below, so two zones with the same key would write to the
    // same elements.
    const int key = GetKey();
    mZone->Save(cmd, cui::Format("%szoneDescription/#%d/", guest.c_str(), key));
    mZone->Save(cmd, cui::Format("%szoneDescription/#%d/", host.c_str(), key));
    SaveElement(cmd, cui::Format("%szone/#%d/", host.c_str(), key), 0);
    // Only the host ruleset decides this. The index is shifted by one because SaveDefault uses #0:
    // key 0 goes to #1, key 4 to #5.
    if (mRulesets[0]->IsRestricted()) {
        cmd.In(cui::Format("%sforceNATToBridgedInTheseZones/#%d/descriptionName/", guest.c_str(),
                           key + 1)) = mZone->GetName();
    }
    SaveElement(cmd, cui::Format("%snormal/zone/#%d/", guest.c_str(), key), 1);
    SaveElement(cmd, cui::Format("%srestricted/zone/#%d/", guest.c_str(), key), 2);
}

void NQZoneRuleset::SaveElement(dudoLayout::rpc::Cmd &cmd, const utf::string &element,
                                int index) const
{
    // This is the value FindRulesetPath compares when the zone is loaded again.
    cmd.In(element + "key/") = GetKey();
    cmd.In(element + "descriptionName/") = mZone->GetName();
    mRulesets[index]->Save(cmd, element + "filterRuleSet/");
}

void NQZoneRuleset::SaveDefault(dudoLayout::rpc::Cmd &cmd, const utf::string &guest,
                                const utf::string &host) const
{
    // The default zone is saved without a description or key; the paths mirror those Build reads
    // for DEFAULT_ZONE.
    mRulesets[0]->Save(cmd, host + "defaultZone/filterRuleSet/");
    mRulesets[1]->Save(cmd, guest + "normal/defaultZone/filterRuleSet/");
    mRulesets[2]->Save(cmd, guest + "restricted/defaultZone/filterRuleSet/");
    if (mRulesets[0]->IsRestricted()) {
        // The fixed name is stored, not mZone->GetName(), whose default is a localised label.
        cmd.In(guest + "forceNATToBridgedInTheseZones/#0/descriptionName/") = kDefaultZoneName;
    }
}

}  // namespace cui::policy
