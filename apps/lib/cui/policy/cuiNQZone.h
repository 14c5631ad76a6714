// Network zones (a network environment the host can find itself in, told apart by its
// subnets, domain name and servers) and the zone ruleset that pairs one zone with its host,
// normal and restricted rulesets.
#pragma once

#include <memory>

#include "cuiNQRuleset.h"

namespace cui::policy {

class NetworkZone {
public:
    NetworkZone() = default;
    NetworkZone(const NetworkZone &) = delete;
    NetworkZone &operator=(const NetworkZone &) = delete;
    virtual ~NetworkZone();

    virtual void SetName(const utf::string &name) { mName = name; }
    virtual void Load() = 0;
    // Writes the description below path, a command-relative path ending in "/".
    virtual void Save(dudoLayout::rpc::Cmd &cmd, const utf::string &path) const = 0;

    const utf::string &GetName() const { return mName; }
    // Bypasses SetName: the default zone's name is the network access policy's.
    void AssignName(const utf::string &name) { mName = name; }
    int GetKey() const { return mKey; }
    void SetKey(int key) { mKey = key; }

protected:
    utf::string mName;
    int mKey = 0;
};

// Every network no listed zone matches; it has no stored description.
class NQDefaultZone : public NetworkZone {
public:
    NQDefaultZone();

    void SetName(const utf::string &) override {}
    void Load() override {}
    void Save(dudoLayout::rpc::Cmd &, const utf::string &) const override {}
};

class NQZone : public NetworkZone {
public:
    // A new zone: empty texts and lists, no flags, minimum counts 0.
    NQZone() = default;
    // Loads the description stored at path.
    explicit NQZone(const utf::string &path);

    void Load() override;
    void Save(dudoLayout::rpc::Cmd &cmd, const utf::string &path) const override;

    // Each list setter replaces the list with the parsed text.
    void SetSubnets(const utf::string &text);
    void SetDomainName(const utf::string &name, bool exactMatch);
    void GetDomainName(utf::string &name, bool &exactMatch) const;
    void SetDhcpServers(const utf::string &text);
    void SetGateways(const utf::string &text);
    void SetDnsServers(const utf::string &text);
    void SetWinsServers(const utf::string &text);

    const utf::string &GetPath() const { return mPath; }
    const AddressList &GetSubnets() const { return mSubnets; }
    const AddressList &GetDhcpServers() const { return mDhcpServers; }
    const AddressList &GetGateways() const { return mGateways; }
    const AddressList &GetDnsServers() const { return mDnsServers; }
    const AddressList &GetWinsServers() const { return mWinsServers; }
    int GetMinDnsServersToMatch() const { return mMinDnsServersToMatch; }
    int GetMinWinsServersToMatch() const { return mMinWinsServersToMatch; }
    bool HasSubnets() const { return mHasSubnets; }
    bool HasDomainName() const { return mHasDomainName; }
    bool HasDhcpServers() const { return mHasDhcpServers; }
    bool HasGateways() const { return mHasGateways; }
    bool HasDnsServers() const { return mHasDnsServers; }
    bool HasWinsServers() const { return mHasWinsServers; }

private:
    utf::string mPath;
    utf::string mDomainName;
    bool mHasSubnets = false;
    bool mHasDomainName = false;
    bool mHasDhcpServers = false;
    bool mHasGateways = false;
    bool mHasDnsServers = false;
    bool mHasWinsServers = false;
    bool mDomainNameExactMatch = false;
    int mMinDnsServersToMatch = 0;
    int mMinWinsServersToMatch = 0;
    AddressList mSubnets;
    AddressList mDhcpServers;
    AddressList mGateways;
    AddressList mDnsServers;
    AddressList mWinsServers;
};

// A zone with its rulesets: index 0 the host's, 1 the guest's normal, 2 the guest's
// restricted one. Owns all four.
class NQZoneRuleset {
public:
    static const int kRulesets = 3;

    // The default zone, with its rulesets stored below the two quarantine subtrees.
    NQZoneRuleset(const utf::string &guestPath, const utf::string &hostPath);
    // A new zone with three empty rulesets.
    NQZoneRuleset();
    // The zone stored at zonePath, with the rulesets stored under its key.
    NQZoneRuleset(const utf::string &zonePath, const utf::string &guestPath,
                  const utf::string &hostPath);
    NQZoneRuleset(const NQZoneRuleset &) = delete;
    NQZoneRuleset &operator=(const NQZoneRuleset &) = delete;
    virtual ~NQZoneRuleset();

    NetworkZone *GetZone() const { return mZone.get(); }
    NQRuleset *GetRuleset(int index) const { return mRulesets[index].get(); }
    int GetKey() const { return mZone->GetKey(); }
    void SetKey(int key) { mZone->SetKey(key); }
    bool IsDefault() const;

    // guest and host: the command-relative quarantine subtrees, each ending in "/".
    void Save(dudoLayout::rpc::Cmd &cmd, const utf::string &guest, const utf::string &host) const;
    // Reads the zone and its rulesets again from where they were built from.
    void Reload();

private:
    void Build();
    void SaveDefault(dudoLayout::rpc::Cmd &cmd, const utf::string &guest,
                     const utf::string &host) const;
    void SaveElement(dudoLayout::rpc::Cmd &cmd, const utf::string &element, int index) const;
    static utf::string FindRulesetPath(int key, const utf::string &base);
    void DeleteMembers();

    enum Kind { DEFAULT_ZONE, NEW_ZONE, STORED_ZONE };
    Kind mKind;
    utf::string mZonePath;
    utf::string mGuestPath;
    utf::string mHostPath;
    std::unique_ptr<NetworkZone> mZone;
    std::unique_ptr<NQRuleset> mRulesets[kRulesets];
};

}  // namespace cui::policy
