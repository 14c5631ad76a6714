// Every tree of the host services' database, declared in the order their start-up declares
// them: the user state, the host root with its network state, the access and VM trees, the
// hot fixes, the instance policies, and last the holding area of the managed VMs' policy sets.
// A restricted start leaves out the hot fixes, the templates and the instance policies. The holding area
// also keeps an incoming migration's command while the VM process starts.
#pragma once

#include "dudoSchema.h"
#include "dudoSchemaTable.h"

namespace hostservices {

using namespace dudorow;

// clang-format off
#define HOSTSERVICES_POLICY_STATE_ROWS                           \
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
                Node(5, "rux"),                                  \
                  Node(6, "migrateState"),                       \
                    Call(7, DudoSchema_DeclareMigrate),          \
              EndBlock(5)

constexpr DudoSchemaRow kDatabaseRows[] = {
    Call(0, DudoSchema_DeclareUserState),
    Call(0, DudoSchema_DeclareHost),
    Call(0, DudoSchema_DeclareVM),
    Call(0, DudoSchema_DeclareHotfix),
    Call(0, DudoSchema_DeclareMvmtTree),
    Call(0, DudoSchema_DeclareInstancePolicy),
    HOSTSERVICES_POLICY_STATE_ROWS,
};

constexpr DudoSchemaRow kRestrictedRows[] = {
    Call(0, DudoSchema_DeclareUserState),
    Call(0, DudoSchema_DeclareHost),
    Call(0, DudoSchema_DeclareVM),
    HOSTSERVICES_POLICY_STATE_ROWS,
};
// clang-format on
#undef HOSTSERVICES_POLICY_STATE_ROWS

constexpr DudoSchemaTable kDatabase("HostServicesDatabase", kDatabaseRows);
constexpr DudoSchemaTable kRestrictedDatabase("HostServicesRestricted", kRestrictedRows);

}  // namespace hostservices
