// Declaration tables. Every declarer of this library is a table of rows, one row per node or
// step, nested by level as the tree is, and one routine walks the table through the steps of
// a declaration state. Each row records the source position it was written at, so that a
// failing declaration is logged at its row.
//
// A row one level deeper than the row before it descends into the node that row declared;
// a shallower row ascends. Flag stores, flags blocks and path moves apply to the level they
// are written at. Tables are checked when they are compiled: a row that skips a level, a
// descent into anything but a declared node, a flags block left open or closed twice, a path
// move not undone at its level, or flags other than 0, 1 and 7 make the build fail with an
// error that names the fault and the row's line.
//
//     constexpr DudoSchemaRow kRows[] = {
//         Node(0, "req"),
//           Flags(1, 7),
//           Node(1, "#"),
//             Copy(2, "val", "../../../val"),
//             SetFlags(2, "val", 7),
//             Call(2, DudoSchema_DeclareCmdProgress),
//         Xref(0, "new", "../req/#"),
//     };
//     DUDO_SCHEMA_DECLARER(ReqVal, kRows)
//
// A fragment that several tables use is a named table of its own:
//     constexpr DudoSchemaTable kIoStats("IoStats", kIoStatsRows);  ... Use(0, kIoStats)
#pragma once

#include <stddef.h>

#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

#include "dudoSchemaDecl.h"

typedef void (*DudoSchemaDeclarer)(DudoSchemaDeclState *state);

// The source position a row or table is written at, taken where a default argument is used.
// A compiler without std::source_location builds the tables with positions in this header.
#if defined(__cpp_lib_source_location)
using DudoSchemaWhere = std::source_location;
#else
struct DudoSchemaWhere {
    const char *fileName;
    int32 lineNumber;

    static constexpr DudoSchemaWhere current(const char *file = __builtin_FILE(),
                                             int32 line = __builtin_LINE())
    {
        return {file, line};
    }
    constexpr const char *file_name() const { return fileName; }
    constexpr int32 line() const { return lineNumber; }
};
#endif

struct DudoSchemaTable;

enum DudoSchemaRowKind : uint8 {
    DUDO_ROW_NODE,       // name, type, default
    DUDO_ROW_ENUM,       // name, tags, default
    DUDO_ROW_XREF,       // name, target
    DUDO_ROW_COPY,       // name, source relative to the new node
    DUDO_ROW_SET_FLAGS,  // name, flags for the node and everything below it
    DUDO_ROW_FLAGS,      // flags for the level's later nodes
    DUDO_ROW_BLOCK,      // flags for the level until the block's end
    DUDO_ROW_END_BLOCK,  // the level's flags from before the block
    DUDO_ROW_MOVE,       // relative path the current path moves by, the level unchanged
    DUDO_ROW_CALL,       // another declarer, at the current path
    DUDO_ROW_USE,        // another table, at the current path
};

struct DudoSchemaRow {
    DudoSchemaRowKind kind;
    int32 level;
    const char *name;         // node name, or a move's relative path
    DudoDataType type;        // of a node row
    const char *text;         // default, cross-reference target or copy source
    const char *const *tags;  // of an ENUM, NULL-terminated
    int32 flags;
    DudoSchemaDeclarer declarer;
    const DudoSchemaTable *table;
    const char *file;  // where the row is written
    int32 line;
};

// What the build-time check finds wrong with a table.
enum DudoSchemaRowFault : uint8 {
    DUDO_ROW_FAULT_NONE,
    DUDO_ROW_FAULT_FIRST_ROW_NESTED,  // the first row is not at level 0
    DUDO_ROW_FAULT_SKIPS_LEVEL,       // more than one level deeper than the row before
    DUDO_ROW_FAULT_NO_PARENT,         // one level deeper, but the row before declares no node
    DUDO_ROW_FAULT_BAD_NAME,          // a node name that is empty or holds "/"
    DUDO_ROW_FAULT_BAD_FLAGS,         // flags other than 0, 1 and 7
    DUDO_ROW_FAULT_STRAY_END,         // a block end with no block open at its level
    DUDO_ROW_FAULT_OPEN_BLOCK,        // a level left with a block still open
    DUDO_ROW_FAULT_BAD_MOVE,          // an absolute or empty move
    DUDO_ROW_FAULT_MOVE_NOT_UNDONE,   // a level left with the path still moved
    DUDO_ROW_FAULT_NO_TARGET,         // a cross-reference without its target
};

struct DudoSchemaRowCheck {
    DudoSchemaRowFault fault;
    size_t row;  // index of the faulty row; the count of rows for a fault at the table's end
};

namespace dudoschema_detail {

constexpr bool Declares(const DudoSchemaRow &row)
{
    return row.kind == DUDO_ROW_NODE || row.kind == DUDO_ROW_ENUM || row.kind == DUDO_ROW_XREF ||
           row.kind == DUDO_ROW_COPY;
}

constexpr bool NamesNode(const DudoSchemaRow &row)
{
    return Declares(row) || row.kind == DUDO_ROW_SET_FLAGS;
}

constexpr bool SetsFlags(const DudoSchemaRow &row)
{
    return row.kind == DUDO_ROW_FLAGS || row.kind == DUDO_ROW_BLOCK ||
           row.kind == DUDO_ROW_SET_FLAGS;
}

constexpr bool ValidName(const char *name)
{
    if (name == nullptr || name[0] == '\0') {
        return false;
    }
    for (const char *c = name; *c != '\0'; c++) {
        if (*c == '/') {
            return false;
        }
    }
    return true;
}

// How many levels a relative move takes the path down (negative: up); absolute paths and
// empty moves are refused by the caller.
constexpr int32 MoveDepth(const char *relPath)
{
    int32 depth = 0;
    const char *segment = relPath;
    for (const char *c = relPath;; c++) {
        if (*c == '/' || *c == '\0') {
            size_t length = (size_t)(c - segment);
            if (length == 2 && segment[0] == '.' && segment[1] == '.') {
                depth--;
            } else if (length > 0 && !(length == 1 && segment[0] == '.')) {
                depth++;
            }
            if (*c == '\0') {
                return depth;
            }
            segment = c + 1;
        }
    }
}

// Open flags blocks and the net path move, per level.
struct LevelState {
    int32 openBlocks[DUDO_SCHEMA_MAX_DEPTH] = {};
    int32 moved[DUDO_SCHEMA_MAX_DEPTH] = {};
};

constexpr DudoSchemaRowFault LeaveLevel(LevelState &levels, int32 level)
{
    if (levels.openBlocks[level] != 0) {
        return DUDO_ROW_FAULT_OPEN_BLOCK;
    }
    return levels.moved[level] != 0 ? DUDO_ROW_FAULT_MOVE_NOT_UNDONE : DUDO_ROW_FAULT_NONE;
}

constexpr DudoSchemaRowFault CheckRowItself(const DudoSchemaRow &row, LevelState &levels)
{
    if (NamesNode(row) && !ValidName(row.name)) {
        return DUDO_ROW_FAULT_BAD_NAME;
    }
    if (SetsFlags(row) && row.flags != 0 && row.flags != 1 && row.flags != 7) {
        return DUDO_ROW_FAULT_BAD_FLAGS;
    }
    switch (row.kind) {
    case DUDO_ROW_XREF:
        return row.text == nullptr ? DUDO_ROW_FAULT_NO_TARGET : DUDO_ROW_FAULT_NONE;
    case DUDO_ROW_BLOCK:
        levels.openBlocks[row.level]++;
        return DUDO_ROW_FAULT_NONE;
    case DUDO_ROW_END_BLOCK:
        if (levels.openBlocks[row.level] == 0) {
            return DUDO_ROW_FAULT_STRAY_END;
        }
        levels.openBlocks[row.level]--;
        return DUDO_ROW_FAULT_NONE;
    case DUDO_ROW_MOVE:
        if (row.name == nullptr || row.name[0] == '\0' || row.name[0] == '/') {
            return DUDO_ROW_FAULT_BAD_MOVE;
        }
        levels.moved[row.level] += MoveDepth(row.name);
        return DUDO_ROW_FAULT_NONE;
    default:
        return DUDO_ROW_FAULT_NONE;
    }
}

}  // namespace dudoschema_detail

// The first fault of a table, in row order.
constexpr DudoSchemaRowCheck DudoSchemaTable_Check(const DudoSchemaRow *rows, size_t count)
{
    using namespace dudoschema_detail;
    LevelState levels;
    int32 level = 0;
    for (size_t i = 0; i < count; i++) {
        const DudoSchemaRow &row = rows[i];
        if (row.level < 0 || row.level >= DUDO_SCHEMA_MAX_DEPTH) {
            return {DUDO_ROW_FAULT_SKIPS_LEVEL, i};
        }
        if (i == 0 && row.level != 0) {
            return {DUDO_ROW_FAULT_FIRST_ROW_NESTED, i};
        }
        if (row.level > level + 1) {
            return {DUDO_ROW_FAULT_SKIPS_LEVEL, i};
        }
        if (row.level == level + 1 && !Declares(rows[i - 1])) {
            return {DUDO_ROW_FAULT_NO_PARENT, i};
        }
        for (; level > row.level; level--) {
            DudoSchemaRowFault fault = LeaveLevel(levels, level);
            if (fault != DUDO_ROW_FAULT_NONE) {
                return {fault, i};
            }
        }
        if (row.level > level) {
            level = row.level;
            levels.openBlocks[level] = 0;
            levels.moved[level] = 0;
        }
        DudoSchemaRowFault fault = CheckRowItself(row, levels);
        if (fault != DUDO_ROW_FAULT_NONE) {
            return {fault, i};
        }
    }
    for (; level >= 0; level--) {
        DudoSchemaRowFault fault = LeaveLevel(levels, level);
        if (fault != DUDO_ROW_FAULT_NONE) {
            return {fault, count};
        }
    }
    return {DUDO_ROW_FAULT_NONE, count};
}

namespace dudoschema_detail {

// Reading one of these past its end stops the build; the compiler names the array and prints
// the index, which is the line of the faulty row.
constexpr int32 kTableRowIsNestedAtLine[1] = {};
constexpr int32 kTableRowSkipsALevelAtLine[1] = {};
constexpr int32 kTableRowHasNoParentNodeAtLine[1] = {};
constexpr int32 kTableRowHasABadNameAtLine[1] = {};
constexpr int32 kTableRowFlagsAreNot0Or1Or7AtLine[1] = {};
constexpr int32 kTableRowEndsNoBlockAtLine[1] = {};
constexpr int32 kTableBlockLeftOpenBeforeLine[1] = {};
constexpr int32 kTableRowMovesAbsoluteAtLine[1] = {};
constexpr int32 kTableMoveNotUndoneBeforeLine[1] = {};
constexpr int32 kTableRowLacksItsTargetAtLine[1] = {};

consteval void StopBuild(const DudoSchemaRowFault fault, int32 line)
{
    const int32 *faults[] = {
        nullptr,
        kTableRowIsNestedAtLine,
        kTableRowSkipsALevelAtLine,
        kTableRowHasNoParentNodeAtLine,
        kTableRowHasABadNameAtLine,
        kTableRowFlagsAreNot0Or1Or7AtLine,
        kTableRowEndsNoBlockAtLine,
        kTableBlockLeftOpenBeforeLine,
        kTableRowMovesAbsoluteAtLine,
        kTableMoveNotUndoneBeforeLine,
        kTableRowLacksItsTargetAtLine,
    };
    int32 stop = faults[fault][line];
    (void)stop;
}

}  // namespace dudoschema_detail

// A named table of rows, checked when it is compiled.
struct DudoSchemaTable {
    const char *name;
    const DudoSchemaRow *rows;
    size_t count;
    const char *file;  // where the table is written; its final ascents are reported there
    int32 line;

    template <size_t N>
    consteval DudoSchemaTable(const char *tableName, const DudoSchemaRow (&tableRows)[N],
                              DudoSchemaWhere where = DudoSchemaWhere::current())
        : name(tableName), rows(tableRows), count(N), file(where.file_name()),
          line((int32)where.line())
    {
        DudoSchemaRowCheck check = DudoSchemaTable_Check(tableRows, N);
        if (check.fault != DUDO_ROW_FAULT_NONE) {
            dudoschema_detail::StopBuild(check.fault,
                                         check.row < N ? tableRows[check.row].line : line);
        }
    }
};

// Runs the table's rows on the state at its current path and level. It follows every step's
// rule: after the first failure nothing more is declared, but flag stores and calls go on.
void DudoSchemaTable_Declare(DudoSchemaDeclState *state, const DudoSchemaTable *table);

// Defines the declarer DudoSchema_Declare<name> as the walk of rows, a table named name.
#define DUDO_SCHEMA_DECLARER(name, rows)                          \
    void DudoSchema_Declare##name(DudoSchemaDeclState *state)     \
    {                                                             \
        static constexpr DudoSchemaTable table(#name, rows);      \
        DudoSchemaTable_Declare(state, &table);                   \
    }

// Row builders. The level comes first, as the nesting of the tree; the source position is
// taken where the row is written.
namespace dudorow {

using Where = DudoSchemaWhere;

constexpr DudoSchemaRow Row(DudoSchemaRowKind kind, int32 level, const char *name, Where where,
                           const char *text = nullptr, int32 flags = 0)
{
    DudoSchemaRow row = {};
    row.kind = kind;
    row.level = level;
    row.name = name;
    row.text = text;
    row.flags = flags;
    row.file = where.file_name();
    row.line = (int32)where.line();
    return row;
}

constexpr DudoSchemaRow Typed(int32 level, const char *name, DudoDataType type,
                              const char *defaultValue, Where where)
{
    DudoSchemaRow row = Row(DUDO_ROW_NODE, level, name, where, defaultValue);
    row.type = type;
    return row;
}

// A plain node: no value, children below it.
constexpr DudoSchemaRow Node(int32 level, const char *name, Where where = Where::current())
{
    return Typed(level, name, DUDO_TYPE_NONE, nullptr, where);
}

constexpr DudoSchemaRow OneOf(int32 level, const char *name, Where where = Where::current())
{
    return Typed(level, name, DUDO_TYPE_ONEOF, nullptr, where);
}

constexpr DudoSchemaRow Str(int32 level, const char *name, const char *defaultValue = nullptr,
                            Where where = Where::current())
{
    return Typed(level, name, DUDO_TYPE_STR, defaultValue, where);
}

constexpr DudoSchemaRow Binary(int32 level, const char *name, const char *defaultValue = nullptr,
                               Where where = Where::current())
{
    return Typed(level, name, DUDO_TYPE_BINARY, defaultValue, where);
}

constexpr DudoSchemaRow Int(int32 level, const char *name, const char *defaultValue,
                            Where where = Where::current())
{
    return Typed(level, name, DUDO_TYPE_INT, defaultValue, where);
}

constexpr DudoSchemaRow Boolean(int32 level, const char *name, const char *defaultValue,
                                Where where = Where::current())
{
    return Typed(level, name, DUDO_TYPE_BOOL, defaultValue, where);
}

// Called only when a tag list lacks its final nullptr, which stops a build of a table.
inline void TagListLacksItsFinalNullptr() {}

// tags is a named array that ends with nullptr, so that several nodes can share it.
template <size_t N>
constexpr DudoSchemaRow Enum(int32 level, const char *name, const char *const (&tags)[N],
                             const char *defaultValue, Where where = Where::current())
{
    if (tags[N - 1] != nullptr) {
        TagListLacksItsFinalNullptr();
    }
    DudoSchemaRow row = Row(DUDO_ROW_ENUM, level, name, where, defaultValue);
    row.tags = tags;
    return row;
}

constexpr DudoSchemaRow Xref(int32 level, const char *name, const char *target,
                             Where where = Where::current())
{
    return Row(DUDO_ROW_XREF, level, name, where, target);
}

constexpr DudoSchemaRow Copy(int32 level, const char *name, const char *source,
                             Where where = Where::current())
{
    return Row(DUDO_ROW_COPY, level, name, where, source);
}

constexpr DudoSchemaRow SetFlags(int32 level, const char *name, int32 flags,
                                 Where where = Where::current())
{
    return Row(DUDO_ROW_SET_FLAGS, level, name, where, nullptr, flags);
}

constexpr DudoSchemaRow Flags(int32 level, int32 flags, Where where = Where::current())
{
    return Row(DUDO_ROW_FLAGS, level, nullptr, where, nullptr, flags);
}

constexpr DudoSchemaRow Block(int32 level, int32 flags, Where where = Where::current())
{
    return Row(DUDO_ROW_BLOCK, level, nullptr, where, nullptr, flags);
}

constexpr DudoSchemaRow EndBlock(int32 level, Where where = Where::current())
{
    return Row(DUDO_ROW_END_BLOCK, level, nullptr, where);
}

constexpr DudoSchemaRow Move(int32 level, const char *relPath, Where where = Where::current())
{
    return Row(DUDO_ROW_MOVE, level, relPath, where);
}

constexpr DudoSchemaRow Call(int32 level, void (&declarer)(DudoSchemaDeclState *),
                             Where where = Where::current())
{
    DudoSchemaRow row = Row(DUDO_ROW_CALL, level, nullptr, where);
    row.declarer = declarer;
    return row;
}

constexpr DudoSchemaRow Use(int32 level, const DudoSchemaTable &table,
                            Where where = Where::current())
{
    DudoSchemaRow row = Row(DUDO_ROW_USE, level, nullptr, where);
    row.table = &table;
    return row;
}

}  // namespace dudorow
