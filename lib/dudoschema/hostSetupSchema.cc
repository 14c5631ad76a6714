// A host's setup: executables, paths, product, help topics and SSL switches.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"

namespace {

using namespace dudorow;

// clang-format off

constexpr const char *kComponents[] = {"authd", "mui", nullptr};

constexpr DudoSchemaRow kHostSetupRows[] = {
    Node(0, "ruxFilePath"),
      Str(1, "debug"),
      Str(1, "release"),
      Str(1, "stats"),
    Str(0, "libdirPath"),
    Str(0, "ruxLoaderPath"),
    Boolean(0, "useSELinux", "0"),
    Str(0, "secpolicyPath"),
    Node(0, "migration"),
      Boolean(1, "roamliftive", "0"),
    Node(0, "product"),
      Str(1, "type"),
      Str(1, "name"),
      Str(1, "versionString"),
      Str(1, "versionDotted"),
      Int(1, "buildNum", "0"),
      Int(1, "uiVersion", "0"),
    Node(0, "help"),
      Node(1, "url"),
        Node(2, "#"),
          Str(3, "name"),
          Int(3, "id", "0"),
          Str(3, "address"),
          Str(3, "addressSerialNb"),
    Node(0, "sslSettings"),
      Node(1, "cmd"),
        Flags(2, 7),
        Node(2, "##"),
          OneOf(3, "op"),
            Node(4, "setSSLEnabled"),
              Node(5, "in"),
                Enum(6, "component", kComponents, "authd"),
                Boolean(6, "enabled", "1"),
          Call(3, DudoSchema_DeclareCmdStatus),
      Node(1, "authd"),
        Boolean(2, "enabled", "1"),
      Node(1, "mui"),
        Boolean(2, "enabled", "1"),
};

// clang-format on

}  // namespace

DUDO_SCHEMA_DECLARER(HostSetup, kHostSetupRows)
