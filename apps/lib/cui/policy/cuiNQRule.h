// One filter rule of a network zone's ruleset: which traffic (direction, peer addresses,
// protocol, ports) it selects and whether it allows or denies it.
#pragma once

#include "cuiNetworkAddress.h"
#include "dudoLayoutCmd.h"
#include "dudoProxy.h"

namespace cui::policy {

class NQRule {
public:
    enum Direction { DIRECTION_IN = 0, DIRECTION_OUT = 1, DIRECTION_BOTH = 2 };
    enum Protocol { PROTO_ICMP = 1, PROTO_TCP = 6, PROTO_UDP = 17, PROTO_ANY = 65535 };

    static const size_t kMaxAddresses = 64;

    // A rule that loads from path, at the given position of its ruleset.
    NQRule(const utf::string &path, int index);
    // A copy shares the source's context.
    NQRule(const NQRule &other) = default;
    NQRule &operator=(const NQRule &other) = default;
    virtual ~NQRule();

    // A stored direction no rule knows fails with a cui::Error naming the rule.
    void Load();
    void Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix) const;

    // Atomic: a refused text or more than 64 addresses leave the list as it was.
    void SetAddresses(const utf::string &text);
    void AddAddress(const utf::string &text);
    void RemoveAddress(const utf::string &text) { mAddresses.Remove(text); }

    int GetIndex() const { return mIndex; }
    void SetIndex(int index) { mIndex = index; }
    bool IsDeny() const { return mDeny; }
    void SetDeny(bool deny) { mDeny = deny; }
    Direction GetDirection() const { return mDirection; }
    void SetDirection(Direction direction) { mDirection = direction; }
    int GetProtocol() const { return mProtocol; }
    void SetProtocol(int protocol) { mProtocol = protocol; }
    const AddressList &GetAddresses() const { return mAddresses; }
    PortList &GetLocalPorts() { return mLocalPorts; }
    PortList &GetRemotePorts() { return mRemotePorts; }
    const PortList &GetLocalPorts() const { return mLocalPorts; }
    const PortList &GetRemotePorts() const { return mRemotePorts; }

    // Ports mean something for TCP and UDP only.
    static bool HasPorts(int protocol) { return protocol == PROTO_TCP || protocol == PROTO_UDP; }
    static bool IsOtherProtocol(int protocol);

private:
    dudo::Ctx mCtx;
    utf::string mPath;
    AddressList mAddresses;
    PortList mLocalPorts;
    PortList mRemotePorts;
    int mIndex;
    bool mDeny = false;
    Direction mDirection = DIRECTION_BOTH;
    int mProtocol = PROTO_ANY;
};

}  // namespace cui::policy
