// File utility commands: clients browse and change the host file system through
// "util/file/cmd/##/op" of the host root.
#include <dirent.h>
#include <errno.h>
#include <regex.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "err.h"
#include "file.h"
#include "log.h"
#include "vmhsInt.h"

namespace {

// A text input of the command, or NULL when it has no value (caller frees).
DudoRet GetText(DudoCtxH ctx, const char *path, char **value)
{
    *value = NULL;
    if (Dudo_IsUnset(ctx, path) != 0) {
        return DUDO_S_OK;
    }
    return Dudo_AllocGet(ctx, NULL, path, value);
}

void Fail(DudoCtxH ctx, const char *opPath, DudoRet code, const char *text)
{
    const char *message = text != NULL ? text : Dudo_GetErrorText(code);
    Log("Cmd %s failed: %s\n", opPath, message);
    VMHSCmd_SetError(ctx, opPath, code, "%s", message);
}

void Finish(DudoCtxH ctx, const char *opPath, DudoRet ret)
{
    if (ret < 0) {
        Fail(ctx, opPath, ret, NULL);
    } else {
        VMHSCmd_SetDone(ctx, opPath);
    }
}

// The path with its trailing components that do not exist cut off; the cut-off part in
// remaining ("" when nothing was cut).
void SplitExisting(const std::string &full, std::string *existing, std::string *remaining)
{
    Unicode volume = NULL;
    File_SplitName(full.c_str(), &volume, NULL, NULL);
    std::string path = full;
    remaining->clear();
    while (path != volume && !File_Exists(path.c_str())) {
        Unicode dir = NULL;
        Unicode base = NULL;
        File_GetPathName(path.c_str(), &dir, &base);
        *remaining = remaining->empty() ? std::string(base) : std::string(base) + "/" + *remaining;
        std::string parent = dir;
        free(dir);
        free(base);
        if (parent == path) {
            break;
        }
        path = parent;
    }
    free(volume);
    *existing = path.empty() ? "/" : path;
}

void GetWritablePath(DudoCtxH ctx, const char *opPath)
{
    char *input = NULL;
    DudoRet ret = GetText(ctx, "in/path", &input);
    char *full = ret >= 0 && input != NULL ? File_FullPath(input) : NULL;
    free(input);
    if (ret >= 0 && full == NULL) {
        ret = DUDO_E_INVALID_ARG;
    }
    if (ret >= 0) {
        std::string existing, remaining;
        SplitExisting(full, &existing, &remaining);
        ret = Dudo_SetBool(ctx, "out/writable", File_IsDirectory(existing.c_str()));
        if (ret >= 0 && !remaining.empty()) {
            ret = Dudo_Set(ctx, "out/remainingPath", remaining.c_str());
        }
        if (ret >= 0) {
            ret = Dudo_Set(ctx, "out/existingPath", existing.c_str());
        }
    }
    free(full);
    Finish(ctx, opPath, ret);
}

}  // namespace

std::string VMHSUtilFileFilterToRegex(const char *filter)
{
    std::string expr;
    for (const char *c = filter; *c != '\0'; c++) {
        if (*c == '*') {
            expr += ".*";
            continue;
        }
        // "|" is escaped with the others so that a filter never turns into an alternation.
        if (strchr("$()+.?[\\]^{}|", *c) != NULL) {
            expr += '\\';
        }
        expr += *c;
    }
    return expr;
}

DudoRet VMHSUtilFileErrnoToDudo(int err, DudoRet defaultCode)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return DUDO_E_INVALID_PATH;
    case EACCES:
    case EROFS:
        return DUDO_E_ACCESS_DENIED;
    case ENAMETOOLONG:
        return DUDO_E_PATH_TOO_LONG;
    default:
        Log("Error code %d returned as fail.\n", err);
        return defaultCode;
    }
}

DudoRet VMHSUtilFileMkdir(const char *dir)
{
    if (File_CreateDirectoryHierarchy(dir)) {
        return DUDO_S_OK;
    }
    return VMHSUtilFileErrnoToDudo(errno, DUDO_E_INVALID_PATH);
}

DudoRet VMHSUtilFileMkParentDir(const char *path)
{
    Unicode dir = NULL;
    File_GetPathName(path, &dir, NULL);
    DudoRet ret = dir == NULL || *dir == '\0' ? DUDO_E_INVALID_PATH : VMHSUtilFileMkdir(dir);
    free(dir);
    return ret;
}

namespace {

struct LsInput {
    std::string dir;
    std::string filter = "*";
    Bool listDirs = FALSE;
    Bool listFiles = FALSE;
};

DudoRet ReadLsInput(DudoCtxH ctx, LsInput *in)
{
    char *text = NULL;
    DudoRet ret = GetText(ctx, "in/dir", &text);
    if (ret >= 0 && text != NULL) {
        in->dir = text;
    }
    free(text);
    text = NULL;
    if (ret >= 0) {
        ret = GetText(ctx, "in/filter", &text);
    }
    if (ret >= 0 && text != NULL) {
        in->filter = text;
    }
    free(text);
    if (ret >= 0) {
        ret = Dudo_GetBool(ctx, "in/listDirs", &in->listDirs);
    }
    if (ret >= 0) {
        ret = Dudo_GetBool(ctx, "in/listFiles", &in->listFiles);
    }
    return ret;
}

DudoRet ListEntry(DudoCtxH ctx, const LsInput &in, const char *name, uint32 *dirs, uint32 *files)
{
    std::string full = in.dir;
    if (full.empty() || full.back() != '/') {
        full += '/';
    }
    full += name;
    Bool isDir = File_IsDirectory(full.c_str());
    if (isDir ? !in.listDirs : !in.listFiles) {
        return DUDO_S_OK;
    }
    uint32 key = isDir ? (*dirs)++ : 0x80000000u + (*files)++;
    char item[64];
    snprintf(item, sizeof item, "out/item/#%.8x/", key);
    DudoRet ret = Dudo_Set(ctx, (std::string(item) + "type").c_str(), isDir ? "dir" : "file");
    if (ret >= 0) {
        ret = Dudo_Set(ctx, (std::string(item) + "path").c_str(), name);
    }
    return ret;
}

// Lists the matching entries; on failure *text may receive the step's message.
DudoRet ListDir(DudoCtxH ctx, const LsInput &in, std::string *text)
{
    // The regular-expression compiler recurses over its pattern: a client's megabyte-long
    // filter would overflow the stack. No file name needs more than this.
    const size_t kMaxFilter = 4096;
    if (in.filter.size() > kMaxFilter) {
        *text = "Filter longer than " + std::to_string(kMaxFilter) + " characters\n";
        return DUDO_E_INVALID_ARG;
    }
    regex_t re;
    std::string expr = VMHSUtilFileFilterToRegex(in.filter.c_str());
    int rc = regcomp(&re, expr.c_str(), REG_EXTENDED | REG_NOSUB);
    if (rc != 0) {
        char err[256];
        regerror(rc, &re, err, sizeof err);
        *text = "Error compiling regex with pattern " + in.filter + ": " + err + "\n";
        return DUDO_E_FAIL;
    }
    DudoRet ret = DUDO_S_OK;
    DIR *dir = opendir(in.dir.c_str());
    if (dir == NULL) {
        char *msg = Err_Errno2LocalString(errno);
        *text = msg != NULL ? msg : "";
        free(msg);
        ret = DUDO_E_FILE_NOT_FOUND;
    }
    uint32 dirs = 0, files = 0;
    for (struct dirent *entry; ret >= 0 && (entry = readdir(dir)) != NULL;) {
        if (regexec(&re, entry->d_name, 0, NULL, 0) == 0) {
            ret = ListEntry(ctx, in, entry->d_name, &dirs, &files);
        }
    }
    if (dir != NULL) {
        closedir(dir);
    }
    regfree(&re);
    return ret;
}

void Ls(DudoCtxH ctx, const char *opPath)
{
    LsInput in;
    std::string text;
    DudoRet ret = ReadLsInput(ctx, &in);
    if (ret >= 0) {
        ret = Dudo_Unset(ctx, "out/item");
    }
    if (ret >= 0 && (in.listDirs || in.listFiles)) {
        ret = ListDir(ctx, in, &text);
    }
    if (ret >= 0) {
        ret = Dudo_SetInt64(ctx, "out/bytesFree",
                            (int64)File_GetFreeSpace(in.dir.c_str(), FALSE));
    }
    if (ret >= 0) {
        ret = Dudo_SetBool(ctx, "out/supportsLargeFiles",
                           File_SupportsLargeFiles(in.dir.c_str()));
    }
    if (ret < 0) {
        Log("%s failed: %s (%s)\n", "VMHSCbUtilFileLs", Dudo_GetErrorText(ret), in.dir.c_str());
        Fail(ctx, opPath, ret, text.empty() ? NULL : text.c_str());
        return;
    }
    VMHSCmd_SetDone(ctx, opPath);
}

void Mv(DudoCtxH ctx, const char *opPath)
{
    char *src = NULL;
    char *dst = NULL;
    DudoRet ret = GetText(ctx, "in/src", &src);
    if (ret >= 0) {
        ret = GetText(ctx, "in/dst", &dst);
    }
    // dst moves into the place of src and takes over src's permissions.
    if (ret >= 0 && src != NULL && dst != NULL && !File_Replace(src, dst)) {
        ret = VMHSUtilFileErrnoToDudo(errno, DUDO_E_INVALID_PATH);
    }
    free(src);
    free(dst);
    Finish(ctx, opPath, ret);
}

DudoRet WriteStat(DudoCtxH ctx, const char *path)
{
    static const char *const kAlwaysFalse[] = {"out/isFifo", "out/isChr", "out/isBlk",
                                               "out/isLnk", "out/isSock"};
    int64 size = path != NULL ? File_GetSize(path) : 0;
    int64 mtime = path != NULL ? File_GetModTime(path) : 0;
    DudoRet ret = Dudo_SetInt64(ctx, "out/size", size);
    for (const char *name : {"out/atime", "out/mtime", "out/ctime"}) {
        ret = ret >= 0 ? Dudo_SetInt64(ctx, name, mtime) : ret;
    }
    if (ret >= 0) {
        ret = Dudo_SetBool(ctx, "out/isDir", path != NULL && File_IsDirectory(path));
    }
    if (ret >= 0) {
        ret = Dudo_SetBool(ctx, "out/isReg", path != NULL && File_IsFile(path));
    }
    for (const char *name : kAlwaysFalse) {
        ret = ret >= 0 ? Dudo_SetBool(ctx, name, FALSE) : ret;
    }
    return ret;
}

void Stat(DudoCtxH ctx, const char *opPath)
{
    char *path = NULL;
    DudoRet ret = GetText(ctx, "in/path", &path);
    if (ret >= 0 && path != NULL && !File_Exists(path)) {
        ret = DUDO_E_INVALID_PATH;
    }
    if (ret >= 0) {
        ret = WriteStat(ctx, path);
    }
    free(path);
    Finish(ctx, opPath, ret);
}

void Mkdir(DudoCtxH ctx, const char *opPath)
{
    char *dir = NULL;
    DudoRet ret = GetText(ctx, "in/dir", &dir);
    if (ret >= 0 && dir != NULL) {
        ret = VMHSUtilFileMkdir(dir);
    }
    free(dir);
    Finish(ctx, opPath, ret);
}

void Parse(DudoCtxH ctx, const char *opPath)
{
    char *filename = NULL;
    DudoRet ret = GetText(ctx, "in/filename", &filename);
    // Without a name there is nothing to split: no outputs are written.
    if (ret >= 0 && filename == NULL) {
        ret = DUDO_E_INVALID_ARG;
    }
    if (ret >= 0) {
        Unicode dir = NULL;
        Unicode base = NULL;
        File_GetPathName(filename, &dir, &base);
        std::string name = base;
        size_t dot = name.rfind('.');
        std::string suffix = dot == std::string::npos ? "" : name.substr(dot);
        std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
        ret = Dudo_Set(ctx, "out/dirname", dir);
        if (ret >= 0) {
            ret = Dudo_Set(ctx, "out/suffix", suffix.c_str());
        }
        if (ret >= 0) {
            ret = Dudo_Set(ctx, "out/basename", stem.c_str());
        }
        free(dir);
        free(base);
    }
    free(filename);
    Finish(ctx, opPath, ret);
}

}  // namespace

void VMHSCbUtilFileGetWritablePath(DudoCtxH ctx, const char *opPath)
{
    GetWritablePath(ctx, opPath);
}
void VMHSCbUtilFileLs(DudoCtxH ctx, const char *opPath) { Ls(ctx, opPath); }
void VMHSCbUtilFileMv(DudoCtxH ctx, const char *opPath) { Mv(ctx, opPath); }
void VMHSCbUtilFileStat(DudoCtxH ctx, const char *opPath) { Stat(ctx, opPath); }
void VMHSCbUtilFileMkdir(DudoCtxH ctx, const char *opPath) { Mkdir(ctx, opPath); }
void VMHSCbUtilFileParse(DudoCtxH ctx, const char *opPath) { Parse(ctx, opPath); }

DudoRet VMHSUtilFileRegisterCallbacks(VMHSState *state)
{
    static const struct {
        const char *op;
        VMHSCmdHandler handler;
    } kOps[] = {{"getWritablePath", VMHSCbUtilFileGetWritablePath},
                {"ls", VMHSCbUtilFileLs},
                {"mv", VMHSCbUtilFileMv},
                {"stat", VMHSCbUtilFileStat},
                {"mkdir", VMHSCbUtilFileMkdir},
                {"parse", VMHSCbUtilFileParse}};
    Bool impersonate = (state->flags & VMHS_FLAG_SINGLE_USER) == 0;
    DudoRet ret = VMHSCmd_SetPath(state->hostCmds, state->hostRoot);
    if (ret >= 0) {
        ret = VMHSCmd_SetPath(state->hostCmds, "util/file/cmd/##/op");
    }
    for (const auto &op : kOps) {
        if (ret >= 0) {
            ret = VMHSCmd_RegisterHandler(state->hostCmds, op.op, op.handler, impersonate, FALSE);
        }
    }
    if (ret < 0) {
        Warning("%s failed: ret = %s\n", "VMHSUtilFileRegisterCallbacks", Dudo_GetErrorText(ret));
    }
    return ret;
}
