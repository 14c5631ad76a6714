// Device data of the power policies.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"

namespace {

using namespace dudorow;

// clang-format off
constexpr DudoSchemaRow kPowerPoliciesRows[] = {
    Node(0, "PowerPolicies"),
      Str(1, "_devName"),
      Int(1, "length", "-1"),
      Binary(1, "data"),
};
// clang-format on

}  // namespace

DUDO_SCHEMA_DECLARER(PowerPolicies, kPowerPoliciesRows)
