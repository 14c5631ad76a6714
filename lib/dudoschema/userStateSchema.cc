// The state of the user whom the host services serve: preferences, hints, USB history and
// the user's commands.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"

namespace {

using namespace dudorow;

// clang-format off

constexpr const char *kSortOrders[] = {"none", "ascending", "descending", nullptr};

constexpr DudoSchemaRow kUserStateRows[] = {
    Node(0, "user"),
      Node(1, "prefState"),
        Node(2, "val"),
          Call(3, DudoSchema_DeclareUserPrefs),
        Call(2, DudoSchema_DeclareReqVal),
      Node(1, "hintsState"),
        Node(2, "val"),
          Boolean(3, "hideAll", "0"),
          Node(3, "hint"),
            Node(4, "#"),
              Str(5, "id"),
              Boolean(5, "enabled", "1"),
        Call(2, DudoSchema_DeclareReqVal),
        Flags(2, 7),
        // A child of every request element that ReqVal has just declared.
        Move(2, "req/#"),
        Node(2, "param"),
          Boolean(3, "reset", "0"),
        Move(2, "../.."),
      Node(1, "usbHistoryState"),
        Enum(2, "sortOrder", kSortOrders, "none"),
        Node(2, "val"),
          Node(3, "#"),
            Int(4, "vendorID", "-1"),
            Int(4, "productID", "-1"),
            Str(4, "name"),
      Node(1, "cmd"),
        Flags(2, 7),
        Node(2, "##"),
          OneOf(3, "op"),
            Node(4, "httpDownload"),
              Node(5, "in"),
                Str(6, "url"),
                Str(6, "filePath"),
          Call(3, DudoSchema_DeclareCmdStatus),
};

// clang-format on

}  // namespace

DUDO_SCHEMA_DECLARER(UserState, kUserStateRows)
