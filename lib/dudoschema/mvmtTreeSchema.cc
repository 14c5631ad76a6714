// The managed-VM templates (/mvmt): the tree of one template mirrors its policy and master
// data files and carries its command queue.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"
#include "vmTreeTables.h"

namespace {

using namespace dudorow;

// clang-format off

constexpr DudoSchemaRow kMvmtTreeRows[] = {
    Node(0, "mvmt"),
      Node(1, "#"),
        Str(2, "host"),
        Str(2, "lastModified"),
        Int(2, "present", "0"),
        Node(2, "mvmtState"),
          Node(3, "val"),
            Call(4, DudoSchema_DeclareMvmt),
        Node(2, "cmd"),
          Flags(3, 7),
          Node(3, "##"),
            OneOf(4, "op"),
              Use(5, vmtree::kTemplateOps),
              Node(5, "checkKORUExists"),
                Node(6, "in"),
                  Call(7, DudoSchema_DeclarePolicyCmdIn),
                Node(6, "out"),
                  Int(7, "exists", "0"),
              Node(5, "publishPolicySet"),
                Node(6, "in"),
                  Call(7, DudoSchema_DeclarePolicyCmdIn),
              Node(5, "createKORUOnServer"),
                Node(6, "in"),
                  Call(7, DudoSchema_DeclarePolicyCmdIn),
                  Str(7, "certificate"),
            Call(4, DudoSchema_DeclareCmdStatus),
};

// clang-format on

}  // namespace

DUDO_SCHEMA_DECLARER(MvmtTree, kMvmtTreeRows)
