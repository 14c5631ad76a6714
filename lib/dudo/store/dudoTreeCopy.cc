// Operations built on the public context interface alone: copying and comparing the values
// of two subtrees, and the answer text of a message node.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "dudoCtx.h"
#include "str.h"

namespace {

// The three walks share one visitor; this value picks what VisitNode does with each value it has
// read.
enum class Compare { Copy, CopyForce, Differ };

// The state WalkPair hands to VisitNode through the untyped data pointer. Both roots point into
// WalkPair's stack buffers, so it must not outlive that call.
struct TreeWalk {
    DudoCtxH target;
    const char *sourceRoot;
    const char *targetRoot;
    Compare mode;
    DudoRet differs;
};

// A failed schema lookup counts as no value type, so VisitNode passes over such a node instead of
// ending the walk.
Bool HasValueType(DudoCtxH ctx, const char *path)
{
    DudoSchemaInfo info;
    if (Dudo_GetSchemaInfo(Dudo_GetDb(ctx), path, &info) != DUDO_S_OK) {
        return FALSE;
    }
    Bool typed = info.dataType != DUDO_TYPE_NONE;
    Dudo_FreeSchemaInfo(Dudo_GetDb(ctx), &info);
    return typed;
}

DudoRet VisitNode(DudoCtxH source, const char *path, void *data)
{
    TreeWalk *walk = (TreeWalk *)data;
    if (!HasValueType(source, path)) {
        return DUDO_S_OK;
    }
    // The part of the path below the source root is put after the target root: with roots /a/b and
    // /x, node /a/b/c/d maps to /x/c/d. The root itself has an empty rest and maps to /x.
    char targetPath[DUDO_PATH_BUF_SIZE];
    if (Str_Snprintf(targetPath, sizeof targetPath, "%s%s", walk->targetRoot,
                     path + strlen(walk->sourceRoot)) < 0) {
        return DUDO_E_INVALID_PATH;
    }
    char *value = NULL;
    DudoRet ret = Dudo_AllocGet(source, NULL, path, &value);
    if (ret < 0) {
        return ret;
    }
    switch (walk->mode) {
        case Compare::Copy:
            ret = Dudo_TestAndSet(walk->target, targetPath, value, NULL);
            break;
        case Compare::CopyForce:
            ret = Dudo_Set(walk->target, targetPath, value);
            break;
        case Compare::Differ:
            ret = Dudo_TestEqual(walk->target, targetPath, value);
            // A positive result marks a difference and the walk goes on; the mark is never
            // cleared, so later equal values cannot hide it.
            if (ret > 0) {
                walk->differs = 1;
            }
            break;
    }
    free(value);
    // Positive results are flattened to DUDO_S_OK here, so what a comparison found leaves the walk
    // through differs alone.
    return ret < 0 ? ret : DUDO_S_OK;
}

DudoRet WalkPair(DudoCtxH source, DudoCtxH target, const char *sourcePath, const char *targetPath,
                 Compare mode)
{
    if (source == NULL || target == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    // Both paths are made absolute first, because VisitNode cuts the source root off by its length
    // and the traversal must start from that very string.
    char from[DUDO_PATH_BUF_SIZE];
    char to[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_GetAbsPath(source, sourcePath, from);
    if (ret == DUDO_S_OK) {
        ret = Dudo_GetAbsPath(target, targetPath, to);
    }
    if (ret < 0) {
        return ret;
    }
    TreeWalk walk = {target, from, to, mode, 0};
    ret = Dudo_Traverse(source, from, VisitNode, &walk, DUDO_TRAVERSE_PREORDER);
    // In the two copy modes differs stays 0, which makes this DUDO_S_OK; in a comparison 1 means
    // that some value differed.
    return ret < 0 ? ret : walk.differs;
}

// The answers are indexed by the choice number, and NULL fills a slot that has no button.
struct Answer {
    const char *type;
    const char *answers[2];
};

const Answer kAnswers[] = {
    {"ok", {"OK", NULL}},
    {"yesNo", {"Yes", "No"}},
    {"okCancel", {"OK", "Cancel"}},
    {"retryCancel", {"Retry", "Cancel"}},
    {"retryAbort", {"Retry", "Abort"}},
};

// For "okCancel", choice 1 gives "Cancel"; for "ok" it gives the NULL slot. The result points to
// static text, so the caller copies it. A negative choice must be ruled out beforehand, as only
// the upper bound is tested here.
const char *BuiltInAnswer(const char *type, int32 choice)
{
    if (type == NULL || choice > 1) {
        return NULL;
    }
    for (const Answer &a : kAnswers) {
        if (strcasecmp(a.type, type) == 0) {
            return a.answers[choice];
        }
    }
    return NULL;
}

// The text of the custom choice whose id is the answer; 1 with "Cancel" when none is.
DudoRet CustomAnswer(DudoCtxH ctx, int32 choice, char **text)
{
    char element[DUDO_PATH_BUF_SIZE] = "choiceType/custom/choice/#";
    DudoRet ret;
    // element is both the position and the result, so each call steps on from the sibling found
    // before. The loop ends on any other result, and the test after it tells an error from the end
    // of the list.
    while ((ret = Dudo_GetNextSibling(ctx, element, element)) == DUDO_S_OK) {
        // The eight extra bytes leave room for "id" or "text" behind a path that fills element.
        char node[DUDO_PATH_BUF_SIZE + 8];
        int32 id;
        Str_Sprintf(node, sizeof node, "%sid", element);
        ret = Dudo_GetInt(ctx, node, &id);
        if (ret < 0) {
            return ret;
        }
        if (id == choice) {
            Str_Sprintf(node, sizeof node, "%stext", element);
            ret = Dudo_AllocGet(ctx, NULL, node, text);
            // A positive result of the read becomes DUDO_S_OK, since DUDO_S_FALSE is kept for the
            // "Cancel" fallback.
            return ret < 0 ? ret : DUDO_S_OK;
        }
    }
    if (ret < 0) {
        return ret;
    }
    *text = strdup("Cancel");
    return *text == NULL ? DUDO_E_NO_MEMORY : DUDO_S_FALSE;
}

}  // namespace

DudoRet Dudo_CopyTree(DudoCtxH source, DudoCtxH target, const char *sourcePath,
                      const char *targetPath)
{
    return WalkPair(source, target, sourcePath, targetPath, Compare::Copy);
}

DudoRet Dudo_CopyTreeForce(DudoCtxH source, DudoCtxH target, const char *sourcePath,
                           const char *targetPath)
{
    return WalkPair(source, target, sourcePath, targetPath, Compare::CopyForce);
}

DudoRet Dudo_TreeDiffers(DudoCtxH a, DudoCtxH b, const char *pathA, const char *pathB)
{
    return WalkPair(a, b, pathA, pathB, Compare::Differ);
}

// On success *text is NULL or a heap string that the caller frees. NULL covers a negative choice
// as well as a type or number the built-in table has no text for; neither is an error.
DudoRet Dudo_GetMsgChoiceText(DudoCtxH ctx, char **text)
{
    if (ctx == NULL || text == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    *text = NULL;
    int32 choice;
    char *type = NULL;
    DudoRet ret = Dudo_GetInt(ctx, "input/choice", &choice);
    if (ret == DUDO_S_OK) {
        ret = Dudo_AllocGet(ctx, NULL, "choiceType", &type);
    }
    if (ret < 0 || choice < 0) {
        free(type);
        return ret < 0 ? ret : DUDO_S_OK;
    }
    if (type != NULL && strcasecmp(type, "custom") == 0) {
        ret = CustomAnswer(ctx, choice, text);
    } else {
        const char *answer = BuiltInAnswer(type, choice);
        ret = DUDO_S_OK;
        if (answer != NULL && (*text = strdup(answer)) == NULL) {
            ret = DUDO_E_NO_MEMORY;
        }
    }
    free(type);
    return ret;
}
