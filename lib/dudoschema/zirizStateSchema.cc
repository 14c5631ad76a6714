// A host's virtual-network state and its network interfaces.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"

namespace {

using namespace dudorow;

// clang-format off

constexpr const char *kDNSPolicies[] = {"order", "rotate", "burst", nullptr};
constexpr const char *kProtocols[] = {"tcp", "udp", nullptr};
constexpr const char *kServiceActions[] = {"none", "start", "stop", "restart", nullptr};
constexpr const char *kNicTypes[] = {"physical", "virtual", nullptr};
constexpr const char *kConnectStates[] = {"disconnected", "connected", nullptr};

constexpr DudoSchemaRow kZirizStateRows[] = {
    Node(0, "zirizState"),
      Boolean(1, "supported", "0"),
      Node(1, "val"),
        Node(2, "ziriz"),
          Node(3, "#"),
            Boolean(4, "present", "0"),
            Int(4, "vnet", "-1"),
            Str(4, "name"),
            Str(4, "ipSubnetAddress"),
            Str(4, "ipSubnetMask"),
            Boolean(4, "bridged", "0"),
            Node(4, "adapter"),
              Boolean(5, "present", "0"),
              Str(5, "ipAddress"),
            Node(4, "nat"),
              Boolean(5, "present", "0"),
              Str(5, "ipGatewayAddress"),
              Int(5, "configPort", "0"),
              Boolean(5, "activeFTP", "1"),
              Boolean(5, "allowAnyOUI", "0"),
              Int(5, "UDPTimeOut", "30"),
              Enum(5, "DNSPolicy", kDNSPolicies, "order"),
              Int(5, "DNSTimeout", "2"),
              Int(5, "DNSRetries", "3"),
              Boolean(5, "DNSAutodetect", "1"),
              Int(5, "NBNSTimeout", "2"),
              Int(5, "NBNSRetries", "3"),
              Int(5, "NBDSTimeout", "3"),
              Node(5, "portForward"),
                Node(6, "#"),
                  Boolean(7, "present", "0"),
                  Enum(7, "type", kProtocols, "tcp"),
                  Str(7, "description"),
                  Int(7, "hostPort", "0"),
                  Int(7, "guestPort", "0"),
                  Str(7, "ipAddress"),
              Node(5, "dnsNameServer"),
                Node(6, "#"),
                  Boolean(7, "present", "0"),
                  Str(7, "description"),
                  Str(7, "name"),
                  Str(7, "ipAddress"),
            Node(4, "dhcp"),
              Boolean(5, "present", "0"),
              Str(5, "leaseBeginIP"),
              Str(5, "leaseEndIP"),
              Boolean(5, "unlimitedLease", "1"),
              Int(5, "defaultLeaseDuration", "1800"),
              Int(5, "maxLeaseDuration", "7200"),
        Int(2, "defaultVNet", "0"),
        Node(2, "services"),
          Enum(3, "dhcp", kServiceActions, "none"),
          Enum(3, "nat", kServiceActions, "none"),
          Enum(3, "userif", kServiceActions, "none"),
        Call(2, DudoSchema_DeclareNetState),
      Call(1, DudoSchema_DeclareReqVal),
};

constexpr DudoSchemaRow kNetStateRows[] = {
    Node(0, "nic"),
      Node(1, "#"),
        Boolean(2, "present", "0"),
        Int(2, "id", "-1"),
        Str(2, "name"),
        Str(2, "printName"),
        Int(2, "vnet", "-1"),
        Str(2, "macAddress"),
        Enum(2, "type", kNicTypes, "physical"),
        Boolean(2, "active", "0"),
        Node(2, "connectState"),
          Enum(3, "val", kConnectStates, "disconnected"),
          Call(3, DudoSchema_DeclareReqVal),
};

// clang-format on

}  // namespace

DUDO_SCHEMA_DECLARER(ZirizState, kZirizStateRows)
DUDO_SCHEMA_DECLARER(NetState, kNetStateRows)
