// Subtrees of the VM tree's schema: the status of a long operation with its message list.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"

namespace {

using namespace dudorow;

// clang-format off

constexpr const char *kArgTypes[] = {
    "int32", "int64", "ptr32", "ptr64", "float64", "string8", "string16", "string32", "errno",
    nullptr};

constexpr DudoSchemaRow kStatusMsgListRows[] = {
    OneOf(0, "status"),
      Node(1, "done"),
      Node(1, "inProgress"),
        Int(2, "percentDone", "-1"),
        Int(2, "current", "-1"),
        Int(2, "maximum", "-1"),
        Str(2, "statusMessage"),
      Node(1, "error"),
        Int(2, "errCode", "-1"),
        Str(2, "errMsg"),
    Node(0, "msgList"),
      Node(1, "errList"),
        Node(2, "#"),
          Str(3, "msgid"),
          Str(3, "format"),
          Node(3, "argList"),
            Node(4, "#"),
              Int(5, "index", "-1"),
              Enum(5, "argType", kArgTypes, "int32"),
              Int(5, "integer", "-1"),
              Str(5, "string"),
};

// clang-format on

}  // namespace

DUDO_SCHEMA_DECLARER(StatusMsgList, kStatusMsgListRows)
