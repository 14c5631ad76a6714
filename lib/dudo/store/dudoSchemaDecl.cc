// Schema declaration: the builder operations and the steps of a declaration run.
#include "dudoSchemaDecl.h"

#include <string.h>

#include "dudoDb.h"
#include "log.h"

namespace {

// path/name/, or DUDO_E_INVALID_PATH; a node needs a name.
DudoRet NodePath(const char *path, const char *name, char *out)
{
    // A NULL is refused here with its own code, before the join sees it.
    if (path == NULL || name == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    return Dudo_JoinPath(path, name, out);
}

DudoRet AddInfo(DudoDbH db, const char *path, const char *name, const DudoSchemaInfo *info)
{
    char nodePath[DUDO_PATH_BUF_SIZE];
    DudoRet ret = NodePath(path, name, nodePath);
    // DudoAddSchemaNode gives 1 for a node already declared alike, so only a negative result
    // counts as failure.
    return ret < 0 ? ret : DudoAddSchemaNode(db, nodePath, info);
}

Bool Failed(const DudoSchemaDeclState *state)
{
    return state->ret < 0;
}

void Keep(DudoSchemaDeclState *state, const char *file, int line, DudoRet ret)
{
    // Overwrites the kept result, so a step calls it only after Failed was false; otherwise a
    // later result could hide the first failure.
    state->ret = DudoSchema_CheckError(file, line, ret);
}

}  // namespace

DudoRet DudoSchema_ChangePath(char *path, const char *relPath)
{
    // The buffer is both the base and the output of the join.
    return Dudo_JoinPath(path, relPath, path);
}

DudoRet DudoSchema_Down(char *path, const char *name)
{
    // A Down right after an Up or a Move arrives here with a NULL name, as both clear nodeName.
    return name == NULL ? DUDO_E_INVALID_ARG : DudoSchema_ChangePath(path, name);
}

DudoRet DudoSchema_Up(char *path)
{
    return DudoSchema_ChangePath(path, "../");
}

DudoRet DudoSchema_AddNode(DudoDbH db, const char *path, const char *name, uint32 flags,
                           uintptr_t typeOrTags, const char *defaultValue)
{
    DudoSchemaInfo info = {};
    // The store does not compare flags on a redeclaration: a node already declared alike gives 1
    // and keeps its old flags.
    info.flags = flags;
    info.defaultValue = defaultValue;
    // One argument carries either a type number or a pointer: 0xFFFF is still a type, 0x10000 is
    // already read as the address of a tag list.
    if (typeOrTags > DUDO_SCHEMA_MAX_TYPE) {
        info.dataType = DUDO_TYPE_ENUM;
        info.enumTags = (const char **)typeOrTags;
        while (info.enumTags[info.enumTagsSize] != NULL) {
            info.enumTagsSize++;
        }
    } else {
        info.dataType = (DudoDataType)typeOrTags;
    }
    // The store checks the default against the type, so an INT, BOOL or ENUM node declared with a
    // NULL or empty default fails with DUDO_E_TYPE_MISMATCH.
    return AddInfo(db, path, name, &info);
}

DudoRet DudoSchema_AddXref(DudoDbH db, const char *path, const char *name, uint32 flags,
                           const char *target)
{
    DudoSchemaInfo info = {};
    info.flags = flags;
    info.dataType = DUDO_TYPE_XREF;
    info.xrefPath = target;
    return AddInfo(db, path, name, &info);
}

DudoRet DudoSchema_CopySubtree(DudoDbH db, const char *path, const char *name, const char *source)
{
    char target[DUDO_PATH_BUF_SIZE];
    DudoRet ret = NodePath(path, name, target);
    // A source with no declared nodes copies nothing and still gives 0; a failure midway leaves
    // the nodes copied before it declared.
    return ret < 0 ? ret : DudoDbCopySchemaSubtree(db, target, source);
}

DudoRet DudoSchema_SetFlags(DudoDbH db, const char *path, const char *name, uint32 flags)
{
    char target[DUDO_PATH_BUF_SIZE];
    DudoRet ret = NodePath(path, name, target);
    return ret < 0 ? ret : DudoDbSetSchemaFlags(db, target, flags);
}

DudoRet DudoSchema_CheckError(const char *file, int line, DudoRet result)
{
    if (result < 0) {
        Warning("%s:%d: Schema declaration error: %d, %s\n", file, line, result,
                Dudo_GetErrorText(result));
    }
    return result;
}

void DudoSchemaStep_Init(DudoSchemaDeclState *state, DudoDbH db)
{
    // Zeroing sets ret to no failure, depth to 0 and nodeName to NULL, so a Down before the first
    // declaration fails.
    memset(state, 0, sizeof *state);
    strcpy(state->path, "/");
    state->db = db;
    state->flagStack[0] = DUDO_FLAG_PEER_READ;
}

void DudoSchemaStep_Node(DudoSchemaDeclState *state, const char *file, int line, const char *name,
                         DudoDataType type, const char *defaultValue)
{
    if (Failed(state)) {
        return;
    }
    // Only the pointer is kept, so the name must outlive a Down that follows.
    state->nodeName = name;
    Keep(state, file, line,
         DudoSchema_AddNode(state->db, state->path, name, (uint32)state->flagStack[state->depth],
                            (uintptr_t)type, defaultValue));
}

void DudoSchemaStep_Enum(DudoSchemaDeclState *state, const char *file, int line, const char *name,
                         const char *const *tags, const char *defaultValue)
{
    if (Failed(state)) {
        return;
    }
    state->nodeName = name;
    size_t count = 0;
    for (; tags != NULL && tags[count] != NULL; count++) {
        // Tags fill indexes 0 to 254 and the NULL takes 255; a 256th tag fails the step before
        // anything is declared.
        if (count == DUDO_SCHEMA_MAX_TAGS) {
            Keep(state, file, line, DUDO_E_INVALID_ARG);
            return;
        }
        // Copies the pointers, not the texts; the store duplicates the texts when it builds the
        // record.
        state->enumTags[count] = tags[count];
    }
    state->enumTags[count] = NULL;
    Keep(state, file, line,
         DudoSchema_AddNode(state->db, state->path, name, (uint32)state->flagStack[state->depth],
                            (uintptr_t)state->enumTags, defaultValue));
}

void DudoSchemaStep_Xref(DudoSchemaDeclState *state, const char *file, int line, const char *name,
                         const char *target)
{
    if (Failed(state)) {
        return;
    }
    state->nodeName = name;
    Keep(state, file, line,
         DudoSchema_AddXref(state->db, state->path, name, (uint32)state->flagStack[state->depth],
                            target));
}

void DudoSchemaStep_Down(DudoSchemaDeclState *state, const char *file, int line)
{
    if (Failed(state)) {
        return;
    }
    // The deepest level is 255, the last index of flagStack.
    if (state->depth + 1 >= DUDO_SCHEMA_MAX_DEPTH) {
        Keep(state, file, line, DUDO_E_FAIL);
        return;
    }
    Keep(state, file, line, DudoSchema_Down(state->path, state->nodeName));
    // The level is entered whether or not the path step succeeded.
    state->depth++;
    // The new level starts with its parent's flags. A change made there stays on that level, so
    // the parent's flags apply again after the Up.
    state->flagStack[state->depth] = state->flagStack[state->depth - 1];
}

void DudoSchemaStep_Up(DudoSchemaDeclState *state, const char *file, int line)
{
    if (Failed(state)) {
        return;
    }
    Keep(state, file, line, DudoSchema_Up(state->path));
    state->nodeName = NULL;
    state->depth--;
    // An Up at depth 0 leaves depth at -1, and DUDO_E_FAIL replaces whatever the path step gave.
    // All later steps but Flags then return at once, so the depth stays there.
    if (state->depth < 0) {
        Keep(state, file, line, DUDO_E_FAIL);
    }
}

void DudoSchemaStep_Move(DudoSchemaDeclState *state, const char *file, int line,
                         const char *relPath)
{
    if (Failed(state)) {
        return;
    }
    // Neither depth nor flags follow the path: after a Move, nodes still take the flags of the
    // current level, and Finish still counts only Downs and Ups.
    Keep(state, file, line, DudoSchema_ChangePath(state->path, relPath));
    state->nodeName = NULL;
}

int32 DudoSchemaStep_Flags(DudoSchemaDeclState *state, int32 flags)
{
    // A failed ascent may have left the depth below the start level.
    if (state->depth < 0 || state->depth >= DUDO_SCHEMA_MAX_DEPTH) {
        // Nothing is stored here, and a closing call that puts this 0 back is ignored too, since
        // the depth no longer changes after a failure.
        return 0;
    }
    int32 previous = state->flagStack[state->depth];
    state->flagStack[state->depth] = flags;
    return previous;
}

void DudoSchemaStep_Copy(DudoSchemaDeclState *state, const char *file, int line, const char *name,
                         const char *source)
{
    if (Failed(state)) {
        return;
    }
    state->nodeName = name;
    Keep(state, file, line, DudoSchema_CopySubtree(state->db, state->path, name, source));
}

void DudoSchemaStep_SetFlags(DudoSchemaDeclState *state, const char *file, int line,
                             const char *name, uint32 flags)
{
    if (Failed(state)) {
        return;
    }
    // nodeName is left alone, so a Down after this still enters the node declared last, not the
    // one named here.
    DudoSchema_CheckError(file, line, DudoSchema_SetFlags(state->db, state->path, name, flags));
}

void DudoSchemaStep_Finish(DudoSchemaDeclState *state, const char *file, int line)
{
    // One Down without its Up ends at depth 1 and fails here; a run that failed earlier keeps its
    // first result and logs nothing more.
    if (!Failed(state) && state->depth != 0) {
        Keep(state, file, line, DUDO_E_FAIL);
    }
}
