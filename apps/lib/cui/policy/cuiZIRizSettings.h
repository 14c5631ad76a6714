// The host-side network settings of a managed VM's package: the NAT subnet it asks for, and
// how the bridged network picks its physical adapter (a media type, a substring of the
// adapter's name, and whether that match is negated).
#pragma once

#include "cuiEnumText.h"
#include "cuiNetworkAddress.h"
#include "cuiPolicy.h"

namespace cui::policy {

class ZIRizSettings : public Policy {
public:
    // path is the host-policy-state path + "policySet/". A stored subnet that is not a subnet
    // address throws BadIPAddress.
    ZIRizSettings(PolicySet *set, const utf::string &path);
    ~ZIRizSettings() override;

    void Load() override;
    void Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix) override;
    // This policy has no summary line.
    utf::string GetSummary() override { return utf::string(); }

    // Refuses, with BadIPAddress and leaving the subnet as it was, an address whose last byte
    // is not 0 (or that does not convert) and one with a mask.
    void SetDesiredNATSubnet(const IPAddress &address);
    // "0" when no subnet is asked for.
    const utf::string &GetDesiredNATSubnet() const { return mDesiredNATSubnet; }
    bool UsesDefaultNATSubnet() const;
    // The default media type and no substring; the negation plays no part.
    bool UsesDefaultAdapter() const;
    void ResetAdapter();

    cui::MediaType GetMediaType() const { return mMediaType; }
    const utf::string &GetAdapterSubstring() const { return mAdapterSubstring; }
    bool GetNegateMatch() const { return mNegateMatch; }

private:
    utf::string mDesiredNATSubnet;
    cui::MediaType mMediaType = cui::MEDIA_TYPE_DEFAULT;
    utf::string mAdapterSubstring;
    bool mNegateMatch = false;
};

}  // namespace cui::policy
