// Device data of the hot button: the sleep state.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"

namespace {

using namespace dudorow;

// clang-format off
constexpr DudoSchemaRow kHotButtonRows[] = {
    Node(0, "HotButton"),
      Str(1, "_devName"),
      Int(1, "sleepState", "-1"),
};
// clang-format on

}  // namespace

DUDO_SCHEMA_DECLARER(HotButton, kHotButtonRows)
