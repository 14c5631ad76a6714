// The state of a managed VM (/vm/#/mvm): the policy set in force and its effects; and the
// managed-VM template data of the VM (/vm/#/mvmt).
#include "dudoSchema.h"
#include "dudoSchemaTable.h"
#include "vmTreeTables.h"

namespace vmtree {

using namespace dudorow;

// clang-format off

constexpr const char *kForcedNICTypes[] = {"NAT", "Bridged", nullptr};
constexpr const char *kQuarantineLogLevels[] = {"mute", "terse", "normal", "verbose", nullptr};

// Clients answer the password conditions and set the quarantine's log level (flags 7); the
// other effects are the VM process's own.
constexpr DudoSchemaRow kPolicyEffectRows[] = {
    Node(0, "policyEffect"),
      Boolean(1, "policyBlocked", "0"),
      Block(1, 7),
        Boolean(1, "failedPasswordAuth", "0"),
        Boolean(1, "needsPWChange", "0"),
        Boolean(1, "passwordReset", "0"),
        Boolean(1, "needsFirstTimePW", "0"),
        Str(1, "legacyPassword"),
      EndBlock(1),
      Node(1, "guestQuarantine"),
        Str(2, "currentZone"),
        Boolean(2, "blockingTraffic", "0"),
        Boolean(2, "outOfCompliance", "0"),
        Node(2, "forcedNICs"),
          Node(3, "#"),
            Enum(4, "currentType", kForcedNICTypes, "Bridged"),
        Flags(2, 7),
        Enum(2, "logLevel", kQuarantineLogLevels, "normal"),
};
constexpr DudoSchemaTable kPolicyEffect("PolicyEffect", kPolicyEffectRows);

constexpr DudoSchemaRow kVMManagedRows[] = {
    Node(0, "mvm"),
      Block(1, 7),
        Node(1, "policyState"),
          Node(2, "val"),
            Call(3, DudoSchema_DeclarePolicySet),
      EndBlock(1),
      Use(1, kPolicyEffect),
    Node(0, "mvmt"),
      Node(1, "mvmtConfig"),
        Node(2, "mvmtConfigState"),
          Node(3, "val"),
            Call(4, DudoSchema_DeclareMvmtConfig),
          Call(3, DudoSchema_DeclareReqVal),
      Node(1, "policy"),
        Call(2, DudoSchema_DeclarePolicyState),
        Node(2, "packagingWorkArea"),
          Call(3, DudoSchema_DeclarePolicySet),
};
extern constexpr DudoSchemaTable kVMManaged("VMManaged", kVMManagedRows);

// clang-format on

}  // namespace vmtree
