// Fragments that the VM tree declares at several places, so that a state and the command
// that changes or reports it share one declaration. None stores flags: every node carries the
// flags of the level it is declared at.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"

namespace {

using namespace dudorow;

// clang-format off

constexpr DudoSchemaRow kFTConfigRows[] = {
    Int(0, "generation", "0"),
    Node(0, "primary"),
      Str(1, "uuid"),
      Str(1, "ruxFilePath"),
    Node(0, "secondary"),
      Node(1, "#"),
        Str(2, "uuid"),
        Str(2, "ruxFilePath"),
        Boolean(2, "enabled", "0"),
        Boolean(2, "valid", "0"),
    Str(0, "uuid"),
};

constexpr DudoSchemaRow kRawConfigRows[] = {
    Node(0, "all"),
      Node(1, "#"),
        Str(2, "key"),
        Str(2, "value"),
};

constexpr DudoSchemaRow kPolicyCmdInRows[] = {
    Str(0, "mvmtid"),
    Str(0, "koruSession"),
};

constexpr DudoSchemaRow kUSBDeviceRows[] = {
    Int(0, "id", "0"),
    Int(0, "family", "0"),
    Int(0, "speed", "0"),
    Int(0, "vid", "0"),
    Int(0, "pid", "0"),
    Str(0, "description"),
    Str(0, "physPath"),
    Str(0, "name"),
    Int(0, "flags", "0"),
};

// clang-format on

}  // namespace

DUDO_SCHEMA_DECLARER(FTConfig, kFTConfigRows)
DUDO_SCHEMA_DECLARER(RawConfig, kRawConfigRows)
DUDO_SCHEMA_DECLARER(PolicyCmdIn, kPolicyCmdInRows)
DUDO_SCHEMA_DECLARER(USBDevice, kUSBDeviceRows)
