/*
 * Reads, checks and writes one filter rule. Load takes the values from the rule's own context at
 * its stored path, Save writes them into a command under the prefix the ruleset passes, and
 * kDirections translates the direction both ways. Ports are kept only for protocols that have
 * them, and the two address setters hold the list to kMaxAddresses.
 */
#include "cuiNQRule.h"

#include "cuiGlobal.h"
#include "cuiText.h"

namespace cui::policy {

namespace {

const struct {
    NQRule::Direction direction;
    const char *text;
} kDirections[] = {
    {NQRule::DIRECTION_IN, "in"},
    {NQRule::DIRECTION_OUT, "out"},
    {NQRule::DIRECTION_BOTH, "both"},
};

// message must hold exactly one %d; the limit is a size_t, so it is cast to the int that %d
// expects.
utf::string AddressLimitText(const char *message)
{
    return cui::Format(cui::GetLocalString(message).c_str(),
                       static_cast<int>(NQRule::kMaxAddresses));
}

}  // namespace

NQRule::NQRule(const utf::string &path, int index) : mCtx(cui::NewCtx()), mPath(path), mIndex(index)
{
    if (!path.empty()) {
        mCtx->SetCurrentPath(path);
    }
}

NQRule::~NQRule() = default;

bool NQRule::IsOtherProtocol(int protocol)
{
    return protocol != PROTO_ICMP && protocol != PROTO_TCP && protocol != PROTO_UDP &&
           protocol != PROTO_ANY;
}

void NQRule::Load()
{
    mAddresses.Assign(mCtx["IPaddrs/"]);
    mProtocol = mCtx["IPproto/"];
    const utf::string localPorts = mCtx["localPorts/"];
    const utf::string remotePorts = mCtx["remotePorts/"];
    // Stored ports are dropped for a protocol without them: with protocol 1 (ICMP) both lists end
    // up empty even if the tree still holds port 53.
    mLocalPorts.Set(HasPorts(mProtocol) ? localPorts : utf::string());
    mRemotePorts.Set(HasPorts(mProtocol) ? remotePorts : utf::string());
    const utf::string direction = mCtx["direction/"];
    bool known = false;
    for (const auto &row : kDirections) {
        if (direction == row.text) {
            mDirection = row.direction;
            known = true;
        }
    }
    // Addresses, protocol and ports are already overwritten when this throws, so the rule is half
    // loaded; NQRuleset::Load discards it.
    if (!known) {
        throw cui::Error(cui::Format(
            cui::GetLocalString("@&!*@*@(msg.cui.policy.badRuleDirection)%s: Unknown rule "
                                "direction \"%s\".")
                .c_str(),
            mPath.c_str(), direction.c_str()));
    }
    mDeny = !static_cast<bool>(mCtx["allow/"]);
}

void NQRule::Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix) const
{
    cmd.In(prefix + "key/") = mIndex;
    cmd.In(prefix + "allow/") = !mDeny;
    const char *direction = "both";
    for (const auto &row : kDirections) {
        if (row.direction == mDirection) {
            direction = row.text;
        }
    }
    cmd.In(prefix + "direction/") = direction;
    cmd.In(prefix + "IPaddrs/") = mAddresses.ToString();
    cmd.In(prefix + "IPproto/") = static_cast<unsigned int>(mProtocol);
    if (HasPorts(mProtocol)) {
        cmd.In(prefix + "localPorts/") = mLocalPorts.ToString();
        cmd.In(prefix + "remotePorts/") = mRemotePorts.ToString();
    }
}

void NQRule::SetAddresses(const utf::string &text)
{
    AddressList parsed(text);
    if (parsed.Count() > kMaxAddresses) {
        throw cui::Error(AddressLimitText(
            "@&!*@*@(msg.cui.policy.maxAddrsExceeded)A rule can contain a maximum of %d "
            "addresses."));
    }
    mAddresses = parsed;
}

void NQRule::AddAddress(const utf::string &text)
{
    // Tested before the add, hence >=: with 63 addresses one more is accepted, with 64 it is
    // refused.
    if (mAddresses.Count() >= kMaxAddresses) {
        throw cui::Error(AddressLimitText(
            "@&!*@*@(msg.cui.policy.maxRulesExceeded)A rule can contain a maximum of %d "
            "addresses."));
    }
    mAddresses.Add(text);
}

}  // namespace cui::policy
