#include "cuiZIRizSettings.h"

#include <arpa/inet.h>

#include <stdexcept>

#include "cuiText.h"

namespace cui::policy {

namespace {

const char kNoSubnet[] = "0";

}  // namespace

ZIRizSettings::ZIRizSettings(PolicySet *set, const utf::string &path) : Policy(set, path)
{
    Load();
}

ZIRizSettings::~ZIRizSettings() = default;

void ZIRizSettings::Load()
{
    utf::string subnet = mCtx["desiredNATSubnet/"];
    if (subnet.empty()) {
        subnet = kNoSubnet;
    }
    SetDesiredNATSubnet(IPAddress(subnet));
    const utf::string mediaType = mCtx["ziriz0/mediaType/"];
    mMediaType = cui::StringToMediaType(mediaType);
    mAdapterSubstring = mCtx["ziriz0/adapterSubstring/"];
    mNegateMatch = mCtx["ziriz0/negateMatch/"];
}

void ZIRizSettings::Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix)
{
    cmd.In(prefix + "desiredNATSubnet/") =
        mDesiredNATSubnet == kNoSubnet ? utf::string() : mDesiredNATSubnet;
    if (mMediaType < cui::MEDIA_TYPE_DEFAULT || mMediaType > cui::MEDIA_TYPE_PREFER_WIRELESS) {
        throw std::out_of_range("ZIRizSettings: media type out of range");
    }
    cmd.In(prefix + "ziriz0/mediaType/") = cui::MediaTypeToString(mMediaType);
    cmd.In(prefix + "ziriz0/adapterSubstring/") = mAdapterSubstring;
    cmd.In(prefix + "ziriz0/negateMatch/") = mNegateMatch;
}

void ZIRizSettings::SetDesiredNATSubnet(const IPAddress &address)
{
    // inet_addr's all-ones failure has a last byte of 255 too.
    const uint32 inAddr = address.ToInAddr();
    if ((ntohl(inAddr) & 0xff) != 0) {
        throw BadIPAddress(cui::GetLocalString(
            "@&!*@*@(msg.cui.policy.lastByte)The last byte of the subnet address must be 0."));
    }
    if (address.HasMask()) {
        throw BadIPAddress(cui::GetLocalString(
            "@&!*@*@(msg.cui.policy.hasMask)You cannot specify a mask for the subnet address."));
    }
    mDesiredNATSubnet = address.ToString();
}

bool ZIRizSettings::UsesDefaultNATSubnet() const
{
    return inet_addr(mDesiredNATSubnet.c_str()) == 0;
}

bool ZIRizSettings::UsesDefaultAdapter() const
{
    return mMediaType == cui::MEDIA_TYPE_DEFAULT && mAdapterSubstring.empty();
}

void ZIRizSettings::ResetAdapter()
{
    mMediaType = cui::MEDIA_TYPE_DEFAULT;
    mAdapterSubstring = utf::string();
    mNegateMatch = false;
}

}  // namespace cui::policy
