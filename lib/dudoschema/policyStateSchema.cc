// The policy set put into the trees that use it: a policy state, a managed-VM template and the
// instance policies.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"

namespace {

using namespace dudorow;

// clang-format off

constexpr const char *kAuthTypes[] = {"none", "ad", "password", "script", nullptr};
constexpr const char *kIdentityTypes[] = {"user", "group", "token", nullptr};

constexpr DudoSchemaRow kPolicyStateRows[] = {
    Node(0, "policyState"),
      Node(1, "val"),
        Call(2, DudoSchema_DeclarePolicySet),
    Node(0, "serverPolicyState"),
      Enum(1, "authType", kAuthTypes, "none"),
      // The host services also keep the server's session lifetime and access list here.
      Int(1, "sessionLifetime", "-1"),
      Node(1, "accessList"),
        Node(2, "#"),
          Enum(3, "type", kIdentityTypes, "user"),
          Str(3, "name"),
          Str(3, "data"),
    Node(0, "hostPolicyState"),
      Call(1, DudoSchema_DeclareHostPolicySet),
};

constexpr DudoSchemaRow kMvmtRows[] = {
    Xref(0, "vm", "/vm/#"),
    Node(0, "mvmtConfig"),
      Node(1, "mvmtConfigState"),
        Node(2, "val"),
          Call(3, DudoSchema_DeclareMvmtConfig),
        Call(2, DudoSchema_DeclareReqVal),
    Node(0, "policy"),
      Call(1, DudoSchema_DeclarePolicyState),
      Node(1, "packagingWorkArea"),
        Call(2, DudoSchema_DeclarePolicySet),
};

constexpr DudoSchemaRow kInstancePolicyRows[] = {
    Node(0, "instance"),
      Node(1, "#"),
        Node(2, "policy"),
          Call(3, DudoSchema_DeclarePolicyState),
};

// clang-format on

}  // namespace

DUDO_SCHEMA_DECLARER(PolicyState, kPolicyStateRows)
DUDO_SCHEMA_DECLARER(Mvmt, kMvmtRows)
DUDO_SCHEMA_DECLARER(InstancePolicy, kInstancePolicyRows)
