// A free tree at "/test/rs/" shaped like a stored filter ruleset, with every value a text, so
// that tests and fuzz targets can store what the VM trees' schema refuses.
#pragma once

#include "dudoSchemaTable.h"

namespace ombrix::test {

inline void DeclareTestRulesetTree(DudoDbH db)
{
    using namespace dudorow;
    // clang-format off
    static constexpr DudoSchemaRow kRows[] = {
        Node(0, "test"),
          Node(1, "rs"),
            Str(2, "name"),
            Str(2, "defaultAllow"),
            Node(2, "filterRule"),
              Node(3, "#"),
                Str(4, "key"),
                Str(4, "allow"),
                Str(4, "direction"),
                Str(4, "IPaddrs"),
                Str(4, "IPproto"),
                Str(4, "localPorts"),
                Str(4, "remotePorts"),
    };
    // clang-format on
    static constexpr DudoSchemaTable kTable("TestRuleset", kRows);
    DudoSchemaDeclState decl;
    DudoSchemaStep_Init(&decl, db);
    DudoSchemaTable_Declare(&decl, &kTable);
}

}  // namespace ombrix::test
