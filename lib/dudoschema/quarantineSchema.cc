// Network quarantine: zone descriptions, rule sets and the zone list that joins them.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"

namespace {

using namespace dudorow;

// clang-format off

constexpr const char *kErrorPolicies[] = {"current", "default", "custom", nullptr};
constexpr const char *kDirections[] = {"in", "out", "both", nullptr};

constexpr DudoSchemaRow kQuarantineZonesRows[] = {
    Node(0, "zoneDescription"),
      Node(1, "#"),
        Str(2, "key"),
        Str(2, "name"),
        Str(2, "subnets"),
        Str(2, "domainName"),
        Boolean(2, "domainNameExactMatch", "0"),
        Str(2, "dhcpServers"),
        Str(2, "gateways"),
        Str(2, "dnsServers"),
        Int(2, "minDnsServersToMatch", "1"),
        Str(2, "winsServers"),
        Int(2, "minWinsServersToMatch", "1"),
    Enum(0, "zonePolicyOnError", kErrorPolicies, "current"),
    Int(0, "customErrorZone", "-1"),
};

constexpr DudoSchemaRow kZoneFilterRows[] = {
    Node(0, "filterRuleSet"),
      Str(1, "name"),
      Node(1, "filterRule"),
        Node(2, "#"),
          Int(3, "key", "-1"),
          Boolean(3, "allow", "0"),
          Enum(3, "direction", kDirections, "both"),
          Str(3, "IPaddrs"),
          Int(3, "IPproto", "65535"),
          Str(3, "localPorts"),
          Str(3, "remotePorts"),
      Boolean(1, "defaultAllow", "1"),
};

constexpr DudoSchemaRow kZoneListRows[] = {
    Node(0, "defaultZone"),
      Call(1, DudoSchema_DeclareZoneFilter),
    Node(0, "zone"),
      Node(1, "#"),
        Str(2, "key"),
        Str(2, "descriptionName"),
        Call(2, DudoSchema_DeclareZoneFilter),
};

// clang-format on

}  // namespace

DUDO_SCHEMA_DECLARER(QuarantineZones, kQuarantineZonesRows)
DUDO_SCHEMA_DECLARER(ZoneFilter, kZoneFilterRows)
DUDO_SCHEMA_DECLARER(ZoneList, kZoneListRows)
