// The authentication methods of a managed VM, as alternatives of an auth one-of, and the
// description of an external script.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"

namespace {

using namespace dudorow;

// clang-format off

constexpr DudoSchemaRow kAuthMethodRows[] = {
    Node(0, "none"),
    Node(0, "ad"),
    Node(0, "password"),
      Node(1, "passwordPolicy"),
        Int(2, "minLength", "0"),
        Boolean(2, "complexity", "0"),
        Boolean(2, "requireUpperAZ", "0"),
        Boolean(2, "requireLoweraz", "0"),
        Boolean(2, "require09", "0"),
        Boolean(2, "requireSymbols", "0"),
      Node(1, "lockout"),
        Boolean(2, "enabled", "1"),
        Int(2, "threshold", "5"),
        Int(2, "duration", "30"),
    Node(0, "script"),
      Call(1, DudoSchema_DeclareScript),
};

constexpr DudoSchemaRow kScriptRows[] = {
    Node(0, "windows"),
      Str(1, "prefix"),
      Str(1, "path"),
      Str(1, "suffix"),
      Int(1, "timeout", "10"),
    Node(0, "linux"),
      Str(1, "prefix"),
      Str(1, "path"),
      Str(1, "suffix"),
      Int(1, "timeout", "10"),
};

// clang-format on

}  // namespace

DUDO_SCHEMA_DECLARER(AuthMethod, kAuthMethodRows)
DUDO_SCHEMA_DECLARER(Script, kScriptRows)
