// The access-control tree: the groups and rules of the standard policy, the legacy
// file-ownership records and the state and session commands of the per-user policy.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"

namespace {

using namespace dudorow;

// clang-format off

constexpr const char *kAccessTags[] = {"R", "W", "N", nullptr};

// The first argument of each row is its depth, and a row belongs to the nearest row above it with
// a smaller depth; the indentation is only for the reader. Thus "hostRights" at 4 lies under "#",
// "user", "vmuser" and "access". In "rules", "group" appears at depth 4 and again at 3, once for
// the inner entries and once for the outer one. Moving a row or changing its depth therefore moves
// it to another parent. Each Block needs its EndBlock at the same depth, as with the pair at 3
// around the commands.
constexpr DudoSchemaRow kAccessRows[] = {
    Block(0, 1),
    Node(0, "access"),
      Node(1, "secgroups"),
        Node(2, "#"),
          Str(3, "rule"),
          Str(3, "group"),
      Node(1, "rules"),
        Node(2, "#"),
          Node(3, "#"),
            Str(4, "group"),
            Enum(4, "access", kAccessTags, "N"),
          Str(3, "group"),
      Node(1, "legacyPosix"),
        Node(2, "#"),
          Str(3, "cfgPath"),
          Str(3, "fsmask"),
          Str(3, "owner"),
          Str(3, "group"),
          Str(3, "regIndex"),
          Str(3, "cfgHash"),
          Int(3, "uid", "-1"),
          Int(3, "gid", "-1"),
          Node(3, "pathPerm"),
            Node(4, "#"),
              Str(5, "fsmask"),
              Int(5, "uid", "-1"),
              Int(5, "gid", "-1"),
      Node(1, "vmuser"),
        Str(2, "zorvuser"),
        Str(2, "hostId"),
        Node(2, "vm"),
          Node(3, "#"),
            Str(4, "cfg"),
            Str(4, "vmPath"),
            Str(4, "privateUser"),
            Str(4, "regIndex"),
            Str(4, "listIndex"),
            Int(4, "pos", "-1"),
        Node(2, "user"),
          Node(3, "#"),
            Str(4, "username"),
            Int(4, "hostRights", "-1"),
            Int(4, "userId", "-1"),
            Boolean(4, "isLocalUser", "1"),
            Node(4, "vmList"),
              Node(5, "#"),
                Int(6, "pos", "-1"),
                Int(6, "vmRights", "-1"),
                Boolean(6, "getsAdmin", "0"),
        Node(2, "cmd"),
          Block(3, 7),
          Node(3, "##"),
            OneOf(4, "op"),
              Node(5, "createSession"),
                Node(6, "in"),
                  Str(7, "username"),
                  Str(7, "passwd"),
                Node(6, "out"),
                  Int(7, "id", "-1"),
              Node(5, "destroySession"),
                Node(6, "in"),
                  Int(7, "id", "-1"),
            Call(4, DudoSchema_DeclareCmdStatus),
          EndBlock(3),
    EndBlock(0),
};

// clang-format on

}  // namespace

// Placed after the unnamed namespace closes; the rows remain visible here because they are in the
// same source file.
DUDO_SCHEMA_DECLARER(Access, kAccessRows)
