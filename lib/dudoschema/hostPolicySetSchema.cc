// The policies imposed on the host itself.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"

namespace {

using namespace dudorow;

// clang-format off

constexpr const char *kMediaTypes[] = {"default", "wired", "wireless", "preferWired", "preferWireless", nullptr};
constexpr const char *kLogLevels[] = {"mute", "terse", "normal", "verbose", nullptr};

constexpr DudoSchemaRow kHostPolicySetRows[] = {
    Node(0, "header"),
      Call(1, DudoSchema_DeclarePolicyHeader),
    Node(0, "policySet"),
      Call(1, DudoSchema_DeclarePolicyServer),
      Int(1, "updateFrequency", "5"),
      Int(1, "version", "4"),
      Node(1, "hostQuarantine"),
        Boolean(2, "enabled", "0"),
        Boolean(2, "enableDhcpDomain", "0"),
        Call(2, DudoSchema_DeclareQuarantineZones),
        Call(2, DudoSchema_DeclareZoneList),
      Boolean(1, "disableNATDHCP", "0"),
      Str(1, "desiredNATSubnet"),
      Node(1, "ziriz0"),
        Enum(2, "mediaType", kMediaTypes, "default"),
        Str(2, "adapterSubstring"),
        Boolean(2, "negateMatch", "0"),
      Boolean(1, "allowVMs", "1"),
      Str(1, "requiredCreatorID"),
      Str(1, "hostPoliciesID"),
      Boolean(1, "showApplianceControls", "0"),
    Node(0, "metadata"),
      Node(1, "hostQuarantine"),
        Enum(2, "logLevel", kLogLevels, "normal"),
      Str(1, "session"),
      Boolean(1, "serverConnected", "1"),
};

// clang-format on

}  // namespace

DUDO_SCHEMA_DECLARER(HostPolicySet, kHostPolicySetRows)
