// The walk of a declaration table: each row becomes the step it stands for, and a change of
// level between rows becomes descents and ascents.
#include "dudoSchemaTable.h"

#include <vector>

namespace {

// The flags values that open blocks replaced, innermost last.
typedef std::vector<int32> SavedFlags;

void RunRow(DudoSchemaDeclState *s, const DudoSchemaRow &row, SavedFlags &saved)
{
    const char *file = row.file;
    int line = row.line;
    switch (row.kind) {
    case DUDO_ROW_NODE:
        DudoSchemaStep_Node(s, file, line, row.name, row.type, row.text);
        break;
    case DUDO_ROW_ENUM:
        DudoSchemaStep_Enum(s, file, line, row.name, row.tags, row.text);
        break;
    case DUDO_ROW_XREF:
        DudoSchemaStep_Xref(s, file, line, row.name, row.text);
        break;
    case DUDO_ROW_COPY:
        DudoSchemaStep_Copy(s, file, line, row.name, row.text);
        break;
    case DUDO_ROW_SET_FLAGS:
        DudoSchemaStep_SetFlags(s, file, line, row.name, (uint32)row.flags);
        break;
    case DUDO_ROW_FLAGS:
        DudoSchemaStep_Flags(s, row.flags);
        break;
    case DUDO_ROW_BLOCK:
        saved.push_back(DudoSchemaStep_Flags(s, row.flags));
        break;
    case DUDO_ROW_END_BLOCK:
        // The table check pairs every end with a block at its level.
        DudoSchemaStep_Flags(s, saved.back());
        saved.pop_back();
        break;
    case DUDO_ROW_MOVE:
        DudoSchemaStep_Move(s, file, line, row.name);
        break;
    case DUDO_ROW_CALL:
        row.declarer(s);
        break;
    case DUDO_ROW_USE:
        DudoSchemaTable_Declare(s, row.table);
        break;
    }
}

}  // namespace

void DudoSchemaTable_Declare(DudoSchemaDeclState *s, const DudoSchemaTable *table)
{
    SavedFlags saved;
    int32 level = 0;
    for (size_t i = 0; i < table->count; i++) {
        const DudoSchemaRow &row = table->rows[i];
        for (; level > row.level; level--) {
            DudoSchemaStep_Up(s, row.file, row.line);
        }
        if (row.level > level) {
            DudoSchemaStep_Down(s, row.file, row.line);
            level++;
        }
        RunRow(s, row, saved);
    }
    for (; level > 0; level--) {
        DudoSchemaStep_Up(s, table->file, table->line);
    }
}
