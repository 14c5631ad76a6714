// The trees the host services declare at start-up, in their order; the restricted form leaves
// out the hot fixes and the instance policies.
#pragma once

#include "dudoSchema.h"
#include "dudoSchemaTable.h"

namespace vmhsschema {

using namespace dudorow;

// clang-format off
#define VMHS_POLICY_STATE_ROWS                                   \
    Node(0, "appdata"),                                          \
      Node(1, "Ombrix"),                                         \
        Node(2, "vmhs"),                                         \
          Node(3, "vm"),                                         \
            Node(4, "#"),                                        \
              Block(5, 7),                                       \
                Node(5, "mvm"),                                  \
                  Node(6, "policyState"),                        \
                    Node(7, "val"),                              \
                      Call(8, DudoSchema_DeclarePolicySet),      \
              EndBlock(5)

// The rows are kept in declaration order, with the policy state last. The macro carries no
// trailing comma, so each use supplies its own.
constexpr DudoSchemaRow kDatabaseRows[] = {
    Call(0, DudoSchema_DeclareUserState),
    Call(0, DudoSchema_DeclareHost),
    Call(0, DudoSchema_DeclareVM),
    Call(0, DudoSchema_DeclareHotfix),
    Call(0, DudoSchema_DeclareInstancePolicy),
    VMHS_POLICY_STATE_ROWS,
};

// Shares the policy state rows with the full table through the macro, so a change there reaches
// both. A further table using the macro has to stand before the #undef.
constexpr DudoSchemaRow kRestrictedRows[] = {
    Call(0, DudoSchema_DeclareUserState),
    Call(0, DudoSchema_DeclareHost),
    Call(0, DudoSchema_DeclareVM),
    VMHS_POLICY_STATE_ROWS,
};
// clang-format on
#undef VMHS_POLICY_STATE_ROWS

// Built at compile time from the array above. As a namespace-scope constexpr it has internal
// linkage, so several sources can include this header without clashing definitions.
constexpr DudoSchemaTable kDatabase("HostServicesDatabase", kDatabaseRows);
// A separate name and row array; adding a row to the full table does not add it here.
constexpr DudoSchemaTable kRestrictedDatabase("HostServicesRestricted", kRestrictedRows);

}  // namespace vmhsschema
