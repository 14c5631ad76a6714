// The selection language over DUDO arrays:
//   SELECT FROM $array/# WHERE condition
// A condition compares node values ($path) and literals with "=", "<", ">" and "!=", tests
// EXISTS $subarray/# WHERE condition, and combines with AND, OR, NOT and parentheses. AND, OR,
// NOT and EXISTS take the whole rest of their level: there is no precedence.
#pragma once

#include "dudolib.h"

// Nesting bound of a condition (groups, EXISTS, AND, OR and NOT each count one level) and
// length bound of a query text; beyond them the parse fails with DUDO_QUERY_E_TOO_COMPLEX.
#define DUDO_QUERY_MAX_DEPTH 64
#define DUDO_QUERY_MAX_TEXT 4096
// Work bound of one run: condition items evaluated, over every element visited (nested
// EXISTS multiply them). A run that needs more stops with DUDO_E_FAIL and
// DUDO_QUERY_E_TOO_COMPLEX, the error's path naming where it stopped. Writers waiting for the
// database lock get it between steps, so a long run may see changes made meanwhile.
#define DUDO_QUERY_MAX_STEPS 100000

// Parse error codes (offset set) and run error codes (path set).
enum {
    DUDO_QUERY_E_UNCLOSED_QUOTE = 0,  // parse
    DUDO_QUERY_E_ARRAY = 0,           // run: entering or walking an array
    DUDO_QUERY_E_OPERAND = 1,         // run: reading an operand path
    DUDO_QUERY_E_UNCLOSED_GROUP = 2,  // parse
    DUDO_QUERY_E_CURRENT_PATH = 2,    // run: reading or restoring the current path
    DUDO_QUERY_E_KEYWORD = 4,         // parse: keyword or operator missing
    DUDO_QUERY_E_ARRAY_PATH = 6,      // parse: array path without "$"
    DUDO_QUERY_E_WRONG_KEYWORD = 8,   // parse
    DUDO_QUERY_E_ITEM = 9,            // parse: not a condition item, or an empty condition
    DUDO_QUERY_E_MISPLACED = 11,      // parse: AND/OR without left side, NOT after a condition
    DUDO_QUERY_E_TOO_COMPLEX = 12,    // parse: nested too deep or text too long;
                                      // run: over its step bound
};

enum DudoQueryCondKind : int32 {
    DUDO_QUERY_LOGICAL = 0,
    DUDO_QUERY_COMPARISON = 1,
    DUDO_QUERY_EXISTS = 2,
};

enum DudoQueryLogicalOp : int32 { DUDO_QUERY_AND = 0, DUDO_QUERY_OR = 1 };

enum DudoQueryCompareOp : int32 {
    DUDO_QUERY_EQ = 0,
    DUDO_QUERY_LT = 1,
    DUDO_QUERY_GT = 2,
    DUDO_QUERY_NE = 3,
};

struct DudoQueryOperand {
    Bool isPath;  // a node path written with "$"; FALSE for a literal
    char *text;   // without the "$"
    int32 slot;   // a path's place among the reads a run remembers, numbered by the run
    int32 number;  // a literal's number, as "<" and ">" read it
};

struct DudoQueryCond {
    DudoQueryCondKind kind;
    uint8 negated;
    struct {
        DudoQueryCond *left;
        DudoQueryCond *right;
        DudoQueryLogicalOp op;
    } logical;
    struct {
        DudoQueryCompareOp op;
        DudoQueryOperand left;
        DudoQueryOperand right;
    } comparison;
    struct {
        char *path;  // without the "$"
        DudoQueryCond *cond;
    } exists;
};

struct DudoQueryError {
    int32 code;
    int32 offset;                   // parse errors: offset of the offending token
    char path[DUDO_PATH_BUF_SIZE];  // run errors: the path concerned
};

struct DudoQueryResult {
    char *path;  // absolute, directory form
    DudoQueryResult *next;
};

struct DudoQueryBlock;  // memory the results are carved from, kept for the next run

struct DudoQuery {
    DudoQueryResult *results;
    DudoQueryResult *cursor;
    DudoQueryResult *tail;  // last of results: appending stays constant-time
    char *from;             // the FROM path without its "$"
    DudoQueryCond *root;
    DudoQueryBlock *blocks;
    DudoQueryBlock *filling;  // the block new results go to
};

DudoQuery *DudoQuery_Alloc(void);
// 0, or -1 with the error record filled (left unchanged when the text ends inside an item).
DudoRet DudoQuery_Parse(DudoQuery *query, const char *text, DudoQueryError *error);
// Replaces the result list with the elements that match; 0 or the failing result code.
DudoRet DudoQuery_Execute(DudoQuery *query, DudoCtxH ctx, DudoQueryError *error);
// 0 with the next result path, or 1 with an empty buffer when none is left.
DudoRet DudoQuery_NextResult(DudoQuery *query, char *buf);
void DudoQuery_Free(DudoQuery *query);
// Logs the condition tree through Warning.
void DudoQueryPrintCondition(const DudoQueryCond *cond);
