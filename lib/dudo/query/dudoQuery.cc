// Tokenizer, recursive-descent parser and evaluator of the query language.
#include "dudoQuery.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "dudoCtx.h"
#include "dudoPath.h"
#include "log.h"
#include "utilMem.h"

namespace {

enum TokenType { TOKEN_NONE, TOKEN_OPEN, TOKEN_CLOSE, TOKEN_OPERATOR, TOKEN_QUOTED, TOKEN_WORD };

enum Keyword { KW_NONE, KW_SELECT, KW_FROM, KW_WHERE, KW_EXISTS, KW_AND, KW_OR, KW_NOT };

struct Token {
    TokenType type = TOKEN_NONE;
    std::string text;
    int32 offset = 0;
};

// Parse state; failed with code < 0 means "stop, error record left as the caller set it".
struct Parser {
    const char *text;
    size_t pos;
    Token pushed;
    bool hasPushed;
    DudoQueryError *error;
};

void Fail(Parser *p, int32 code, int32 offset)
{
    if (p->error != NULL) {
        p->error->code = code;
        p->error->offset = offset;
        p->error->path[0] = '\0';
    }
}

Bool StartsOperator(const char *s)
{
    return *s == '=' || *s == '<' || *s == '>' || (s[0] == '!' && s[1] == '=');
}

char Unescape(char c)
{
    switch (c) {
        case '"':
            return '"';
        case '\\':
            return '\\';
        case 'a':
            return '\a';
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        case 'v':
            return '\v';
        default:
            return '\0';
    }
}

// Reads a quoted string whose opening quote is at p->pos; FALSE without closing quote.
bool ReadQuoted(Parser *p, Token *tok)
{
    const char *s = p->text;
    size_t i = p->pos + 1;
    while (s[i] != '\0' && s[i] != '"') {
        if (s[i] == '\\') {
            if (s[i + 1] == '\0') {
                break;
            }
            tok->text.push_back(Unescape(s[i + 1]));
            i += 2;
        } else {
            tok->text.push_back(s[i++]);
        }
    }
    if (s[i] != '"') {
        return false;
    }
    tok->text.resize(strlen(tok->text.c_str()));  // an unknown escape ends the text
    p->pos = i + 1;
    return true;
}

// FALSE after a parse error (an unclosed quote).
bool DudoQueryNextToken(Parser *p, Token *tok)
{
    if (p->hasPushed) {
        *tok = p->pushed;
        p->hasPushed = false;
        return true;
    }
    *tok = Token();
    const char *s = p->text;
    while (isspace((unsigned char)s[p->pos])) {
        p->pos++;
    }
    tok->offset = (int32)p->pos;
    char c = s[p->pos];
    if (c == '\0') {
        return true;
    }
    if (c == '(' || c == ')') {
        tok->type = c == '(' ? TOKEN_OPEN : TOKEN_CLOSE;
        tok->text.assign(1, c);
        p->pos++;
    } else if (StartsOperator(s + p->pos)) {
        size_t len = c == '!' ? 2 : 1;
        tok->type = TOKEN_OPERATOR;
        tok->text.assign(s + p->pos, len);
        p->pos += len;
    } else if (c == '"') {
        tok->type = TOKEN_QUOTED;
        if (!ReadQuoted(p, tok)) {
            Fail(p, DUDO_QUERY_E_UNCLOSED_QUOTE, (int32)strlen(s) + 1);
            return false;
        }
    } else {
        tok->type = TOKEN_WORD;
        size_t start = p->pos;
        while (s[p->pos] != '\0' && !isspace((unsigned char)s[p->pos]) && s[p->pos] != '(' &&
               s[p->pos] != ')' && !StartsOperator(s + p->pos)) {
            p->pos++;
        }
        tok->text.assign(s + start, p->pos - start);
    }
    return true;
}

void PushBack(Parser *p, const Token &tok)
{
    p->pushed = tok;
    p->hasPushed = true;
}

Keyword KeywordOf(const Token &tok)
{
    static const struct {
        const char *word;
        Keyword keyword;
    } keywords[] = {{"SELECT", KW_SELECT}, {"FROM", KW_FROM}, {"WHERE", KW_WHERE},
                    {"EXISTS", KW_EXISTS}, {"AND", KW_AND},   {"OR", KW_OR},
                    {"NOT", KW_NOT}};
    if (tok.type != TOKEN_WORD) {
        return KW_NONE;
    }
    for (const auto &k : keywords) {
        if (strcasecmp(tok.text.c_str(), k.word) == 0) {
            return k.keyword;
        }
    }
    return KW_NONE;
}

// Reads the required keyword; missing gives code 4, another keyword code 8.
bool RequireKeyword(Parser *p, Keyword wanted, bool endIsSilent)
{
    Token tok;
    if (!DudoQueryNextToken(p, &tok)) {
        return false;
    }
    if (tok.type == TOKEN_NONE && endIsSilent) {
        return false;
    }
    Keyword k = KeywordOf(tok);
    if (k != wanted) {
        Fail(p, k == KW_NONE ? DUDO_QUERY_E_KEYWORD : DUDO_QUERY_E_WRONG_KEYWORD, tok.offset);
        return false;
    }
    return true;
}

// Reads an array path after FROM or EXISTS into *path (without the "$").
bool ReadArrayPath(Parser *p, char **path, bool endIsSilent)
{
    Token tok;
    if (!DudoQueryNextToken(p, &tok)) {
        return false;
    }
    if (tok.type == TOKEN_NONE && endIsSilent) {
        return false;
    }
    if (tok.type != TOKEN_WORD || tok.text[0] != '$') {
        Fail(p, DUDO_QUERY_E_ARRAY_PATH, tok.offset);
        return false;
    }
    *path = Util_SafeStrdup(tok.text.c_str() + 1);
    return true;
}

// strtoll's reading in base 10, kept within 32 bits.
int32 NumberOf(const char *text)
{
    const int64 kBeyond = (int64)INT32_MAX + 1;
    const char *s = text;
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) {
        s++;
    }
    bool negative = *s == '-';
    s += *s == '-' || *s == '+';
    int64 n = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        n = std::min(n * 10 + (*s - '0'), kBeyond);
    }
    n = negative ? -n : n;
    return n > INT32_MAX ? INT32_MAX : (int32)n;
}

DudoQueryCond *NewCond(DudoQueryCondKind kind)
{
    DudoQueryCond *cond = (DudoQueryCond *)Util_SafeCalloc(1, sizeof *cond);
    cond->kind = kind;
    return cond;
}

void FreeCond(DudoQueryCond *cond)
{
    if (cond == NULL) {
        return;
    }
    switch (cond->kind) {
        case DUDO_QUERY_LOGICAL:
            FreeCond(cond->logical.left);
            FreeCond(cond->logical.right);
            break;
        case DUDO_QUERY_COMPARISON:
            free(cond->comparison.left.text);
            free(cond->comparison.right.text);
            break;
        case DUDO_QUERY_EXISTS:
            free(cond->exists.path);
            FreeCond(cond->exists.cond);
            break;
    }
    free(cond);
}

DudoQueryCompareOp OperatorOf(const std::string &text)
{
    return text == "="   ? DUDO_QUERY_EQ
           : text == "<" ? DUDO_QUERY_LT
           : text == ">" ? DUDO_QUERY_GT
                         : DUDO_QUERY_NE;
}

bool DudoQueryParseCondition(Parser *p, int depth, DudoQueryCond **out);

// After the left operand: the operator and the right operand.
bool ParseComparison(Parser *p, const Token &left, DudoQueryCond **out)
{
    Token op, right;
    if (!DudoQueryNextToken(p, &op) || op.type == TOKEN_NONE) {
        return false;
    }
    if (op.type != TOKEN_OPERATOR) {
        Fail(p, DUDO_QUERY_E_KEYWORD, op.offset);
        return false;
    }
    if (!DudoQueryNextToken(p, &right) || right.type == TOKEN_NONE) {
        return false;
    }
    if (right.type != TOKEN_WORD && right.type != TOKEN_QUOTED) {
        Fail(p, DUDO_QUERY_E_ITEM, right.offset);
        return false;
    }
    DudoQueryCond *cond = NewCond(DUDO_QUERY_COMPARISON);
    cond->comparison.op = OperatorOf(op.text);
    cond->comparison.left.isPath = TRUE;
    cond->comparison.left.text = Util_SafeStrdup(left.text.c_str() + 1);
    Bool isPath = right.type == TOKEN_WORD && right.text[0] == '$';
    cond->comparison.right.isPath = isPath;
    cond->comparison.right.text = Util_SafeStrdup(right.text.c_str() + (isPath ? 1 : 0));
    cond->comparison.right.number = NumberOf(cond->comparison.right.text);
    *out = cond;
    return true;
}

bool ParseGroup(Parser *p, int depth, const Token &open, DudoQueryCond **out)
{
    if (!DudoQueryParseCondition(p, depth + 1, out)) {
        return false;
    }
    Token close;
    if (!DudoQueryNextToken(p, &close)) {
        FreeCond(*out);
        return false;
    }
    if (close.type != TOKEN_CLOSE) {
        FreeCond(*out);
        Fail(p, DUDO_QUERY_E_UNCLOSED_GROUP, open.offset);
        return false;
    }
    return true;
}

bool ParseExists(Parser *p, int depth, DudoQueryCond **out)
{
    char *path = NULL;
    DudoQueryCond *cond = NULL;
    if (!ReadArrayPath(p, &path, true) || !RequireKeyword(p, KW_WHERE, true) ||
        !DudoQueryParseCondition(p, depth + 1, &cond)) {
        free(path);
        return false;
    }
    *out = NewCond(DUDO_QUERY_EXISTS);
    (*out)->exists.path = path;
    (*out)->exists.cond = cond;
    return true;
}

// One item of a condition level: H is the condition held so far, replaced on success.
bool ParseItem(Parser *p, int depth, const Token &tok, DudoQueryCond **held)
{
    DudoQueryCond *next = NULL;
    Keyword k = KeywordOf(tok);
    if (k == KW_AND || k == KW_OR) {
        if (*held == NULL) {
            Fail(p, DUDO_QUERY_E_MISPLACED, tok.offset);
            return false;
        }
        if (!DudoQueryParseCondition(p, depth + 1, &next)) {
            return false;
        }
        DudoQueryCond *logical = NewCond(DUDO_QUERY_LOGICAL);
        logical->logical.op = k == KW_AND ? DUDO_QUERY_AND : DUDO_QUERY_OR;
        logical->logical.left = *held;
        logical->logical.right = next;
        *held = logical;
        return true;
    }
    if (k == KW_NOT) {
        if (!DudoQueryParseCondition(p, depth + 1, &next)) {
            return false;
        }
        if (*held != NULL) {
            FreeCond(next);
            Fail(p, DUDO_QUERY_E_MISPLACED, tok.offset);
            return false;
        }
        next->negated = !next->negated;
        *held = next;
        return true;
    }
    bool ok;
    if (tok.type == TOKEN_OPEN) {
        ok = ParseGroup(p, depth, tok, &next);
    } else if (k == KW_EXISTS) {
        ok = ParseExists(p, depth, &next);
    } else if (k != KW_NONE) {
        Fail(p, DUDO_QUERY_E_WRONG_KEYWORD, tok.offset);
        ok = false;
    } else if (tok.type == TOKEN_WORD && tok.text[0] == '$') {
        ok = ParseComparison(p, tok, &next);
    } else {
        Fail(p, DUDO_QUERY_E_ITEM, tok.offset);
        ok = false;
    }
    if (ok) {  // an item after a complete condition replaces it
        FreeCond(*held);
        *held = next;
    }
    return ok;
}

// Items up to the end of the text or a ")", which is left for the enclosing group.
bool DudoQueryParseCondition(Parser *p, int depth, DudoQueryCond **out)
{
    DudoQueryCond *held = NULL;
    Token tok;
    for (;;) {
        if (!DudoQueryNextToken(p, &tok)) {
            FreeCond(held);
            return false;
        }
        if (depth > DUDO_QUERY_MAX_DEPTH) {
            FreeCond(held);
            Fail(p, DUDO_QUERY_E_TOO_COMPLEX, tok.offset);
            return false;
        }
        if (tok.type == TOKEN_NONE) {
            break;
        }
        if (tok.type == TOKEN_CLOSE) {
            PushBack(p, tok);
            break;
        }
        if (!ParseItem(p, depth, tok, &held)) {
            FreeCond(held);
            return false;
        }
    }
    if (held == NULL) {
        Fail(p, DUDO_QUERY_E_ITEM, tok.offset);
        return false;
    }
    *out = held;
    return true;
}

}  // namespace

struct DudoQueryBlock {
    DudoQueryBlock *next;
    size_t size;  // of the space after the header
    size_t used;
};

namespace {

const size_t kFirstBlockSize = 4096;

// Empties the result list; its blocks stay for the next run.
void FreeResults(DudoQuery *query)
{
    for (DudoQueryBlock *b = query->blocks; b != NULL; b = b->next) {
        b->used = 0;
    }
    query->filling = query->blocks;
    query->results = NULL;
    query->cursor = NULL;
    query->tail = NULL;
}

void FreeBlocks(DudoQuery *query)
{
    FreeResults(query);
    while (query->blocks != NULL) {
        DudoQueryBlock *next = query->blocks->next;
        free(query->blocks);
        query->blocks = next;
    }
    query->filling = NULL;
}

// size bytes for one result, from the blocks; each new block is twice the last one's size.
void *CarveResult(DudoQuery *query, size_t size)
{
    size = (size + alignof(DudoQueryResult) - 1) & ~(alignof(DudoQueryResult) - 1);
    DudoQueryBlock *b = query->filling;
    while (b != NULL && b->size - b->used < size) {
        b = b->next;  // blocks after the filling one are empty
    }
    if (b == NULL) {
        DudoQueryBlock *last = query->blocks;
        while (last != NULL && last->next != NULL) {
            last = last->next;
        }
        size_t blockSize = std::max(last == NULL ? kFirstBlockSize : 2 * last->size, size);
        b = (DudoQueryBlock *)malloc(sizeof *b + blockSize);
        if (b == NULL) {
            return NULL;
        }
        *b = DudoQueryBlock{NULL, blockSize, 0};
        *(last == NULL ? &query->blocks : &last->next) = b;
    }
    query->filling = b;
    void *at = (char *)(b + 1) + b->used;
    b->used += size;
    return at;
}

// --- Running ---

DudoRet RunError(DudoQueryError *error, int32 code, const char *path, DudoRet ret)
{
    if (error != NULL) {
        error->code = code;
        error->offset = 0;
        snprintf(error->path, sizeof error->path, "%s", path == NULL ? "" : path);
    }
    return ret;
}

// One run of a query: the context, the error record, the work done so far and, for each
// path operand, what its reads at one element leave for the next.
struct Run {
    DudoCtxH ctx;
    DudoQueryError *error;
    uint64 steps;
    std::vector<DudoCtxPeekMemo> memos;
    uint64 lockHolds;  // how often the run has taken the database lock again
};

void NumberOperand(DudoQueryOperand *operand, int32 *count)
{
    if (operand->isPath) {
        operand->slot = (*count)++;
    }
}

// Gives every path operand of the condition its slot; *count is the number given.
void NumberOperands(DudoQueryCond *cond, int32 *count)
{
    for (; cond != NULL;
         cond = cond->kind == DUDO_QUERY_LOGICAL ? cond->logical.right : cond->exists.cond) {
        if (cond->kind == DUDO_QUERY_COMPARISON) {
            NumberOperand(&cond->comparison.left, count);
            NumberOperand(&cond->comparison.right, count);
            return;
        }
        if (cond->kind == DUDO_QUERY_LOGICAL) {
            NumberOperands(cond->logical.left, count);
        }
    }
}

// Called with the database lock held: a node's value lasts as long as the lock.
DudoRet OperandValue(Run *run, const DudoQueryOperand *operand, const char **value, char *scratch)
{
    if (!operand->isPath) {
        *value = operand->text;
        return DUDO_S_OK;
    }
    DudoRet ret =
        DudoCtxPeekWithMemo(run->ctx, operand->text, &run->memos[operand->slot], value, scratch);
    if (ret < 0) {
        return RunError(run->error, DUDO_QUERY_E_OPERAND, operand->text, ret);
    }
    if (*value == NULL) {
        *value = "";
    }
    return DUDO_S_OK;
}

int32 OperandNumber(const DudoQueryOperand &operand, const char *value)
{
    return operand.isPath ? NumberOf(value) : operand.number;
}

// Under the run's hold of the database lock, which keeps both values.
DudoRet Compare(Run *run, const DudoQueryCond *cond, Bool *match)
{
    const char *left = NULL;
    const char *right = NULL;
    char leftScratch[DUDO_PATH_BUF_SIZE];
    char rightScratch[DUDO_PATH_BUF_SIZE];
    DudoRet ret = OperandValue(run, &cond->comparison.left, &left, leftScratch);
    if (ret == DUDO_S_OK) {
        ret = OperandValue(run, &cond->comparison.right, &right, rightScratch);
    }
    if (ret == DUDO_S_OK) {
        switch (cond->comparison.op) {
            case DUDO_QUERY_EQ:
                *match = strcmp(left, right) == 0;
                break;
            case DUDO_QUERY_NE:
                *match = strcmp(left, right) != 0;
                break;
            case DUDO_QUERY_LT:
                *match = OperandNumber(cond->comparison.left, left) <
                         OperandNumber(cond->comparison.right, right);
                break;
            case DUDO_QUERY_GT:
                *match = OperandNumber(cond->comparison.left, left) >
                         OperandNumber(cond->comparison.right, right);
                break;
        }
    }
    return ret;
}

DudoRet RunArray(Run *run, const char *array, const DudoQueryCond *cond, DudoQuery *query,
                 Bool *found);

// Counts one evaluation against the run's bound: nested EXISTS multiply the work by the
// size of each array, so depth alone does not bound it.
// Lets waiting writers through between steps; what the run remembered under the last
// hold is then forgotten.
void LetWritersThrough(Run *run)
{
    if (DudoDbPassLock(run->ctx->db)) {
        run->lockHolds++;
        std::fill(run->memos.begin(), run->memos.end(), DudoCtxPeekMemo{});
    }
}

DudoRet TakeStep(Run *run)
{
    if (++run->steps <= DUDO_QUERY_MAX_STEPS) {
        LetWritersThrough(run);
        return DUDO_S_OK;
    }
    char where[DUDO_PATH_BUF_SIZE] = "";
    Dudo_GetCurrentPath(run->ctx, where);
    return RunError(run->error, DUDO_QUERY_E_TOO_COMPLEX, where, DUDO_E_FAIL);
}

DudoRet Evaluate(Run *run, const DudoQueryCond *cond, Bool *match)
{
    DudoRet ret = DUDO_S_OK;
    *match = TRUE;
    if (cond == NULL) {
        return DUDO_S_OK;
    }
    ret = TakeStep(run);
    if (ret < 0) {
        return ret;
    }
    switch (cond->kind) {
        case DUDO_QUERY_COMPARISON:
            ret = Compare(run, cond, match);
            break;
        case DUDO_QUERY_LOGICAL:
            ret = Evaluate(run, cond->logical.left, match);
            if (ret == DUDO_S_OK && *match == (cond->logical.op == DUDO_QUERY_AND)) {
                ret = Evaluate(run, cond->logical.right, match);
            }
            break;
        case DUDO_QUERY_EXISTS:
            ret = RunArray(run, cond->exists.path, cond->exists.cond, NULL, match);
            break;
    }
    if (cond->negated) {
        *match = !*match;
    }
    return ret;
}

void AppendResult(DudoQuery *query, const char *path)
{
    size_t size = strlen(path) + 1;
    DudoQueryResult *result = (DudoQueryResult *)CarveResult(query, sizeof *result + size);
    if (result == NULL) {  // left out of the list
        return;
    }
    result->path = (char *)(result + 1);
    memcpy(result->path, path, size);
    result->next = NULL;
    *(query->tail != NULL ? &query->tail->next : &query->results) = result;
    query->tail = result;
    if (query->cursor == NULL) {
        query->cursor = result;
    }
}

// path names a child of the directory-form parent, which is parentLen long.
bool IsChildOf(const char *path, const char *parent, size_t parentLen)
{
    if (!DudoPathStartsWith(path, parent, parentLen) || path[parentLen] == '\0') {
        return false;
    }
    const char *slash = strchr(path + parentLen, '/');
    return slash != NULL && slash[1] == '\0';
}

// Steps through the elements of array with the condition. With query NULL (EXISTS) it stops
// at the first match and sets *found; otherwise it appends every match to the results.
// Between elements the current path goes back to the array's parent, which is where a
// relative step from an element leads; when the element's own parent is that directory,
// the next element is found from the element itself instead, with the same outcome.
DudoRet RunArray(Run *run, const char *array, const DudoQueryCond *cond, DudoQuery *query,
                 Bool *found)
{
    DudoCtxH ctx = run->ctx;
    DudoQueryError *error = run->error;
    char saved[DUDO_PATH_BUF_SIZE];
    char parent[DUDO_PATH_BUF_SIZE] = "";
    char elementBuf[DUDO_PATH_BUF_SIZE];
    char nextBuf[DUDO_PATH_BUF_SIZE];
    char *element = elementBuf;  // absolute: where the next element is looked for
    char *next = nextBuf;
    char relative[DUDO_PATH_BUF_SIZE];
    DudoCtxElementWalk walk = {};
    uint64 walkHold = run->lockHolds;  // the hold the walk was made under
    *found = FALSE;
    DudoRet ret = Dudo_GetCurrentPath(ctx, saved);
    if (ret < 0) {
        return RunError(error, DUDO_QUERY_E_CURRENT_PATH, NULL, ret);
    }
    ret = Dudo_GetRelParentPath(ctx, array, parent);
    if (ret >= 0) {
        ret = Dudo_SetCurrentPath(ctx, parent);
    }
    if (ret >= 0) {
        Dudo_GetCurrentPath(ctx, parent);
        ret = DudoCtxJoin(ctx, "#", element);
    }
    size_t parentLen = strlen(parent);
    bool atParent = true;
    while (ret >= 0) {
        if (walkHold != run->lockHolds) {
            walk = {};
            walkHold = run->lockHolds;
        }
        ret = DudoCtxFindNextElement(ctx, element, &walk, next);
        if (ret != DUDO_S_OK) {
            break;
        }
        // An element the walk found plainly is one component below element's parent.
        bool plain = walk.foundPlain && walk.element.len == parentLen;
        bool child = plain || IsChildOf(next, parent, parentLen);
        if (!child && (ret = Dudo_MakeRelativePath(next, parent, relative)) < 0) {
            break;
        }
        if (!plain && !Dudo_IsArrayElementPath(next)) {
            break;
        }
        Bool match = FALSE;
        ret = DudoCtxEnterElement(ctx, next, &walk);
        if (ret < 0) {
            break;
        }
        atParent = false;
        ret = Evaluate(run, cond, &match);
        if (ret < 0) {
            return ret;
        }
        if (match && query == NULL) {
            *found = TRUE;
            break;
        }
        const char *current = DudoCtxString(ctx, ctx->_ctx->curPath);
        if (match) {
            AppendResult(query, current);
        }
        if (walk.enteredAsGiven ? child : IsChildOf(current, parent, parentLen)) {
            std::swap(element, next);
            continue;
        }
        // The element led elsewhere: back to its parent, and on from there.
        if (child) {
            strcpy(relative, next + parentLen);
        }
        atParent = true;  // or, when this fails, left at the element
        ret = Dudo_SetCurrentPath(ctx, "..");
        if (ret < 0) {
            break;
        }
        Dudo_GetCurrentPath(ctx, parent);
        parentLen = strlen(parent);
        ret = DudoCtxJoin(ctx, relative, element);
    }
    if (ret < 0) {
        if (!atParent) {
            Dudo_SetCurrentPath(ctx, parent);
        }
        return RunError(error, DUDO_QUERY_E_ARRAY, array, ret);
    }
    ret = Dudo_SetCurrentPath(ctx, saved);
    return ret < 0 ? RunError(error, DUDO_QUERY_E_CURRENT_PATH, saved, ret) : DUDO_S_OK;
}

}  // namespace

DudoQuery *DudoQuery_Alloc(void)
{
    return (DudoQuery *)calloc(1, sizeof(DudoQuery));
}

DudoRet DudoQuery_Parse(DudoQuery *query, const char *text, DudoQueryError *error)
{
    if (query == NULL || text == NULL) {
        return DUDO_E_FAIL;
    }
    Parser p = {text, 0, Token(), false, error};
    if (strlen(text) > DUDO_QUERY_MAX_TEXT) {
        Fail(&p, DUDO_QUERY_E_TOO_COMPLEX, DUDO_QUERY_MAX_TEXT);
        return DUDO_E_FAIL;
    }
    char *from = NULL;
    DudoQueryCond *root = NULL;
    if (!RequireKeyword(&p, KW_SELECT, false) || !RequireKeyword(&p, KW_FROM, false) ||
        !ReadArrayPath(&p, &from, false) || !RequireKeyword(&p, KW_WHERE, false) ||
        !DudoQueryParseCondition(&p, 0, &root)) {
        free(from);
        return DUDO_E_FAIL;
    }
    Token tok;
    if (DudoQueryNextToken(&p, &tok) && tok.type == TOKEN_CLOSE) {  // a stray ")" at the end
        DudoQueryNextToken(&p, &tok);
    }
    if (tok.type != TOKEN_NONE) {
        Fail(&p, DUDO_QUERY_E_ITEM, tok.offset);
        free(from);
        FreeCond(root);
        return DUDO_E_FAIL;
    }
    free(query->from);
    FreeCond(query->root);
    query->from = from;
    query->root = root;
    return DUDO_S_OK;
}

DudoRet DudoQuery_Execute(DudoQuery *query, DudoCtxH ctx, DudoQueryError *error)
{
    if (query == NULL || ctx == NULL || query->from == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    FreeResults(query);
    Bool unused;
    int32 operands = 0;
    NumberOperands(query->root, &operands);
    Run run = {ctx, error, 0, std::vector<DudoCtxPeekMemo>(operands), 0};
    // Held between steps that no writer waits for: every step inside takes it again cheaply,
    // and what the run remembers of the schema holds until the run lets a writer through.
    DudoDbLock(ctx->db);
    DudoRet ret = RunArray(&run, query->from, query->root, query, &unused);
    DudoDbUnlock(ctx->db);
    return ret;
}

DudoRet DudoQuery_NextResult(DudoQuery *query, char *buf)
{
    buf[0] = '\0';
    if (query == NULL || query->cursor == NULL) {
        return DUDO_S_FALSE;
    }
    size_t len = strnlen(query->cursor->path, DUDO_PATH_BUF_SIZE - 1);
    memcpy(buf, query->cursor->path, len);
    buf[len] = '\0';
    query->cursor = query->cursor->next;
    return DUDO_S_OK;
}

void DudoQuery_Free(DudoQuery *query)
{
    if (query == NULL) {
        return;
    }
    FreeBlocks(query);
    free(query->from);
    FreeCond(query->root);
    free(query);
}

void DudoQueryPrintCondition(const DudoQueryCond *cond)
{
    static const char *const operators[] = {" = ", " < ", " > ", " != "};
    if (cond == NULL) {
        return;
    }
    if (cond->negated) {
        Warning("NOT ");
    }
    Warning("( ");
    switch (cond->kind) {
        case DUDO_QUERY_COMPARISON:
            Warning("%s ", cond->comparison.left.text);
            Warning("%s", operators[cond->comparison.op]);
            Warning("%s ", cond->comparison.right.text);
            break;
        case DUDO_QUERY_LOGICAL:
            DudoQueryPrintCondition(cond->logical.left);
            Warning("%s", cond->logical.op == DUDO_QUERY_AND ? "AND " : "OR ");
            DudoQueryPrintCondition(cond->logical.right);
            break;
        case DUDO_QUERY_EXISTS:
            Warning("EXISTS ");
            Warning("%s ", cond->exists.path);
            Warning(" WHERE ");
            DudoQueryPrintCondition(cond->exists.cond);
            break;
    }
    Warning(") ");
}
