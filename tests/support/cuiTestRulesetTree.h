// Free trees shaped like a stored filter ruleset ("/test/rs/"), a guest quarantine without a
// host side ("/test/nq/"), a USB rule array ("/test/usb/") and device connection settings
// ("/test/dev/"), every value a text, so that tests and fuzz targets can store what the VM
// trees' schema refuses.
#pragma once

#include "dudoSchemaTable.h"

namespace ombrix::test {

namespace detail {

using namespace dudorow;

// clang-format off
constexpr DudoSchemaRow kTestRulesetRows[] = {
    Str(0, "name"),
    Str(0, "defaultAllow"),
    Node(0, "filterRule"),
      Node(1, "#"),
        Str(2, "key"),
        Str(2, "allow"),
        Str(2, "direction"),
        Str(2, "IPaddrs"),
        Str(2, "IPproto"),
        Str(2, "localPorts"),
        Str(2, "remotePorts"),
};
constexpr DudoSchemaTable kTestRuleset("TestRulesetFields", kTestRulesetRows);

constexpr DudoSchemaRow kTestZoneListRows[] = {
    Node(0, "defaultZone"),
      Node(1, "filterRuleSet"),
        Use(2, kTestRuleset),
    Node(0, "zone"),
      Node(1, "#"),
        Str(2, "key"),
        Str(2, "descriptionName"),
        Node(2, "filterRuleSet"),
          Use(3, kTestRuleset),
};
constexpr DudoSchemaTable kTestZoneList("TestZoneList", kTestZoneListRows);

constexpr DudoSchemaRow kTestTreeRows[] = {
    Node(0, "test"),
      Node(1, "rs"),
        Use(2, kTestRuleset),
      Node(1, "usb"),
        Node(2, "#"),
          Str(3, "vendorID"),
          Str(3, "productID"),
          Str(3, "family"),
          Str(3, "name"),
          Str(3, "allow"),
      Node(1, "dev"),
        Node(2, "#"),
          Str(3, "allow"),
          Str(3, "name"),
          Str(3, "key"),
          Str(3, "devIndex"),
          Str(3, "present"),
          Str(3, "type"),
      Node(1, "nq"),
        Str(2, "enabled"),
        Str(2, "condition"),
        Node(2, "script"),
        Node(2, "zoneDescription"),
          Node(3, "#"),
            Str(4, "key"),
            Str(4, "name"),
            Str(4, "subnets"),
            Str(4, "domainName"),
            Str(4, "domainNameExactMatch"),
            Str(4, "dhcpServers"),
            Str(4, "gateways"),
            Str(4, "dnsServers"),
            Str(4, "minDnsServersToMatch"),
            Str(4, "winsServers"),
            Str(4, "minWinsServersToMatch"),
        Node(2, "normal"),
          Use(3, kTestZoneList),
        Node(2, "restricted"),
          Use(3, kTestZoneList),
};
// clang-format on

}  // namespace detail

inline void DeclareTestRulesetTree(DudoDbH db)
{
    static constexpr DudoSchemaTable kTable("TestTrees", detail::kTestTreeRows);
    DudoSchemaDeclState decl;
    DudoSchemaStep_Init(&decl, db);
    DudoSchemaTable_Declare(&decl, &kTable);
}

}  // namespace ombrix::test
