// A filter ruleset of a network zone: a name, up to 32 rules in order and the action for
// traffic no rule covers; three well-known services (DNS, DHCP, ICMP) are switched through
// rules of their own.
#pragma once

#include <memory>
#include <vector>

#include <sigc++/sigc++.h>

#include "cuiNQRule.h"

namespace cui::policy {

class NQRuleset {
public:
    enum AccessMode { FULL_ACCESS = 0, NO_ACCESS = 1, CUSTOM_ACCESS = 2 };
    using Rules = std::vector<std::unique_ptr<NQRule>>;

    static const size_t kMaxRules = 32;
    // The ports of the DNS rules (TCP and UDP) and of the DHCP rule (UDP, client and server).
    static const utf::string kDNSPort;
    static const utf::string kDHCPClientPort;
    static const utf::string kDHCPServerPort;

    NQRuleset();
    // Loads at once when path is not empty.
    explicit NQRuleset(const utf::string &path);
    // Takes the other's path; the copy's context gets no current path.
    NQRuleset(const NQRuleset &other);
    // Copies rules, name, default action and mode; path, context and connections stay.
    NQRuleset &operator=(const NQRuleset &other);
    virtual ~NQRuleset();

    // The stored name, else the access mode's label.
    utf::string GetName() const;
    void SetName(const utf::string &name) { mName = name; }
    const utf::string &GetPath() const { return mPath; }

    const Rules &GetRules() const { return mRules; }
    NQRule *GetRule(size_t index) const { return mRules.at(index).get(); }

    bool IsDefaultDeny() const { return mDefaultDeny; }
    void SetDefaultDeny(bool deny);
    AccessMode GetAccessMode() const { return mAccessMode; }
    void SetAccessMode(AccessMode mode);
    void UpdateAccessMode();
    bool IsRestricted() const;

    // A new rule at the front; fails when the ruleset is full.
    NQRule *AddRule();
    void RemoveRule(size_t index);
    void MoveRule(NQRule *rule, size_t newIndex);
    void DeleteAllRules() { mRules.clear(); }
    void Renumber();
    void CopyRules(const Rules &other);

    // The first rule for all addresses in both directions with this protocol and ports.
    NQRule *FindRule(int protocol, const utf::string &remotePorts,
                     const utf::string &localPorts) const;
    bool IsAllowed(int protocol, const utf::string &remotePorts,
                   const utf::string &localPorts) const;
    NQRule *SetServiceRule(bool deny, int protocol, const utf::string &remotePorts,
                           const utf::string &localPorts);
    bool IsDNSAllowed() const;
    bool IsDHCPAllowed() const;
    bool IsICMPAllowed() const;
    void SetDNSAllowed(bool allowed);
    void SetDHCPAllowed(bool allowed);
    void SetICMPAllowed(bool allowed);

    // Rules already present stay; a rule that fails to load is dropped and its error thrown.
    // Without a path nothing is read.
    void Load();
    void Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix) const;

    // Each with true when the service is now blocked.
    sigc::signal<void, bool> dnsBlockedChanged;
    sigc::signal<void, bool> dhcpBlockedChanged;
    sigc::signal<void, bool> icmpBlockedChanged;

private:
    struct ServiceStates {
        bool dns, dhcp, icmp;
    };
    ServiceStates GetServiceStates() const;
    void NotifyServiceChanges(const ServiceStates &before);

    Rules mRules;
    dudo::Ctx mCtx;
    utf::string mPath;
    utf::string mName;
    bool mDefaultDeny = false;
    AccessMode mAccessMode = FULL_ACCESS;
};

}  // namespace cui::policy
