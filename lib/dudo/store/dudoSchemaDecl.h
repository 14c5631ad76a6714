// The schema declaration interface: the builder operations that declare nodes into a
// database's schema, and the declaration state with the steps that declaring functions are
// made of. A step runs only while the state's result is not negative, so the first failure,
// logged with the declaring source position, silences the rest of the run.
#pragma once

#include "dudolib.h"

// A type argument above this value is a NULL-terminated tag list and makes an ENUM.
#define DUDO_SCHEMA_MAX_TYPE 0xFFFF
#define DUDO_SCHEMA_MAX_DEPTH 256
#define DUDO_SCHEMA_MAX_TAGS 255

struct DudoSchemaDeclState {
    const char *nodeName;  // the node declared last; cleared by every ascent and path change
    const char *enumTags[DUDO_SCHEMA_MAX_TAGS + 1];  // tags of the next ENUM, NULL-terminated
    int32 flagStack[DUDO_SCHEMA_MAX_DEPTH];          // flags of the nodes declared at depth d
    char path[256];                                  // absolute, ends with "/"
    DudoDbH db;
    DudoRet ret;  // the first failure; 0 or positive while none
    int32 depth;  // below the start path
};

// Path steps on a buffer of at least DUDO_PATH_BUF_SIZE bytes holding an absolute path.
DudoRet DudoSchema_ChangePath(char *path, const char *relPath);
DudoRet DudoSchema_Down(char *path, const char *name);
DudoRet DudoSchema_Up(char *path);

// Declares path/name/: 0 added, 1 already declared alike, or a failure of the store.
DudoRet DudoSchema_AddNode(DudoDbH db, const char *path, const char *name, uint32 flags,
                           uintptr_t typeOrTags, const char *defaultValue);
DudoRet DudoSchema_AddXref(DudoDbH db, const char *path, const char *name, uint32 flags,
                           const char *target);
// Declares under path/name/ a copy of the schema subtree at source (relative to path/name/).
DudoRet DudoSchema_CopySubtree(DudoDbH db, const char *path, const char *name, const char *source);
// Replaces the flags of path/name/ and of every node below it.
DudoRet DudoSchema_SetFlags(DudoDbH db, const char *path, const char *name, uint32 flags);
// Logs a negative result with the declaring position; returns the result.
DudoRet DudoSchema_CheckError(const char *file, int line, DudoRet result);

// The steps of a declaration run. Init starts a state at "/" with flags 1; Finish requires
// the run to end at the depth it started from.
void DudoSchemaStep_Init(DudoSchemaDeclState *state, DudoDbH db);
void DudoSchemaStep_Node(DudoSchemaDeclState *state, const char *file, int line, const char *name,
                         DudoDataType type, const char *defaultValue);
// tags is NULL-terminated; it is copied into the state's tag list.
void DudoSchemaStep_Enum(DudoSchemaDeclState *state, const char *file, int line, const char *name,
                         const char *const *tags, const char *defaultValue);
void DudoSchemaStep_Xref(DudoSchemaDeclState *state, const char *file, int line, const char *name,
                         const char *target);
// Into the node declared last.
void DudoSchemaStep_Down(DudoSchemaDeclState *state, const char *file, int line);
void DudoSchemaStep_Up(DudoSchemaDeclState *state, const char *file, int line);
void DudoSchemaStep_Move(DudoSchemaDeclState *state, const char *file, int line,
                         const char *relPath);
// Stores the flags of the current depth whatever the result; returns the previous value,
// so that a flags block can put it back.
int32 DudoSchemaStep_Flags(DudoSchemaDeclState *state, int32 flags);
void DudoSchemaStep_Copy(DudoSchemaDeclState *state, const char *file, int line, const char *name,
                         const char *source);
// Its result is reported but not kept.
void DudoSchemaStep_SetFlags(DudoSchemaDeclState *state, const char *file, int line,
                             const char *name, uint32 flags);
void DudoSchemaStep_Finish(DudoSchemaDeclState *state, const char *file, int line);
