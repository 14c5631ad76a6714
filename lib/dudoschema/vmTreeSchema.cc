// The whole VM tree: /access/ and then one element of /vm per VM, each run of children placed
// where its parent declares it.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"
#include "vmTreeTables.h"

namespace vmtree {

using namespace dudorow;

// clang-format off

// /vm/#/rux. The configuration pair's val comes before its requests, which copy it.
constexpr DudoSchemaRow kRuxRows[] = {
    Node(0, "rux"),
      Use(1, kRuxIdentity),
      Node(1, "cfgState"),
        Node(2, "val"),
          Call(3, DudoSchema_DeclareVMConfig),
        Use(2, kRuxCfgRequest),
      Use(1, kRuxExecution),
      Use(1, kRuxUSB),
      Use(1, kRuxTools),
      Use(1, kRuxProcessIds),
      Use(1, kRuxCommands),
      Use(1, kRuxClipboard),
      Use(1, kRuxJobs),
      Use(1, kRuxSeamwork),
      Use(1, kRuxGuestIntegration),
      Use(1, kRuxWireless),
      Use(1, kRuxHotplug),
      Use(1, kRuxStream),
};
constexpr DudoSchemaTable kRux("Rux", kRuxRows);

constexpr DudoSchemaRow kVMTreeRows[] = {
    Node(0, "vm"),
      Node(1, "#"),
        Use(2, kVMState),
        Use(2, kRux),
        Use(2, kVMDisplay),
        Use(2, kVMGuest),
        Use(2, kVMSnapshotTree),
        Use(2, kVMManaged),
        Use(2, kVMPresence),
        Use(2, kVMSnapshotCmds),
        Use(2, kVMCommands),
        Use(2, kVMUser),
};
extern constexpr DudoSchemaTable kVMTree("VMTree", kVMTreeRows);

constexpr DudoSchemaRow kAccessAndVMRows[] = {
    Call(0, DudoSchema_DeclareAccess),
    Use(0, kVMTree),
};

// clang-format on

}  // namespace vmtree

DUDO_SCHEMA_DECLARER(VM, vmtree::kAccessAndVMRows)
