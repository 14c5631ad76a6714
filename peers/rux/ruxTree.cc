// What the stand-in's services share: settings, the log and the request answers.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>

#include "dictll.h"
#include "rux.h"

namespace rux {

const char kRoot[] = "/vm/#_RUX/";
Options opts;
State rux;

std::string Setting(const std::string &key, const std::string &fallback)
{
    auto it = opts.settings.find(key);
    return it == opts.settings.end() ? fallback : it->second;
}

void AddConfigurationSettings()
{
    static const char kPrefix[] = "ombrix.test.";
    static const char kHelperPrefix[] = "helperTest.";
    FILE *file = fopen(opts.cfgPath.c_str(), "r");
    if (file == NULL) {
        return;
    }
    char *line = NULL, *name = NULL, *value = NULL;
    while (DictLL_ReadLine(file, &line, &name, &value) == 2) {
        if (name != NULL && (strncmp(name, kPrefix, sizeof kPrefix - 1) == 0 ||
                             strncmp(name, kHelperPrefix, sizeof kHelperPrefix - 1) == 0)) {
            opts.settings.emplace(name, value != NULL ? value : "");
        }
        free(line);
        free(name);
        free(value);
        line = name = value = NULL;
    }
    fclose(file);
}

std::string HexOf(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

void LogLine(const char *format, ...)
{
    FILE *f = fopen(rux.logPath.c_str(), "a");
    if (f == NULL) {
        return;
    }
    va_list args;
    va_start(args, format);
    vfprintf(f, format, args);
    va_end(args);
    fclose(f);
}

std::string CfgSibling(const char *ext)
{
    const std::string &path = opts.cfgPath;
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExt ? path.substr(0, dot) : path) + ext;
}

DudoRet At(const char *rel, char *path)
{
    return Dudo_JoinPath(kRoot, rel, path);
}

DudoRet SetAt(const char *rel, const char *value)
{
    char path[DUDO_PATH_BUF_SIZE];
    DudoRet ret = At(rel, path);
    return ret < 0 ? ret : Dudo_Set(rux.peer.ctx, path, value);
}

std::string Text(const std::string &path)
{
    char value[1024] = "";
    Dudo_Get(rux.peer.ctx, path.c_str(), value, sizeof value);
    return value;
}

DudoRet Watch(const char *rel, Handler fn)
{
    char path[DUDO_PATH_BUF_SIZE];
    DudoRet ret = At(rel, path);
    return ret < 0 ? ret : Dudo_RegisterCallback(rux.peer.ctx, path, DUDO_CB_LIST, (void *)fn);
}

bool ElementOf(const DudoUpdateInfo *u, const char *newRel, char *element)
{
    // The database keeps the reference relative to the "new" node.
    char newPath[DUDO_PATH_BUF_SIZE];
    if (u->action != DUDO_ACTION_SET || u->value == NULL || u->value[0] == '\0' ||
        At(newRel, newPath) < 0) {
        return false;
    }
    return Dudo_JoinPath(newPath, u->value, element) >= 0;
}

DudoRet SetRequestError(const char *element, const char *id, const char *text)
{
    char path[DUDO_PATH_BUF_SIZE];
    Dudo_JoinPath(element, "status", path);
    DudoRet ret = Dudo_Set(rux.peer.ctx, path, "error");
    if (ret >= 0) {
        Dudo_JoinPath(element, "status/error/id", path);
        ret = Dudo_Set(rux.peer.ctx, path, id);
    }
    if (ret >= 0) {
        Dudo_JoinPath(element, "status/error/text", path);
        ret = Dudo_Set(rux.peer.ctx, path, text);
    }
    return ret;
}

namespace {

// The status set by status, and the "new" node cleared, in one transaction.
template <class Status>
DudoRet AnswerRequest(const char *newRel, Status status)
{
    DudoCtxH ctx = rux.peer.ctx;
    char path[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_BeginTransaction(ctx);
    if (ret < 0) {
        return ret;
    }
    ret = status();
    if (ret >= 0 && At(newRel, path) >= 0) {
        ret = Dudo_Unset(ctx, path);
    }
    DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
    return ret < 0 ? ret : end;
}

}  // namespace

DudoRet FinishRequest(const char *element, const char *newRel, const char *stateRel,
                      const char *stateValue)
{
    if (rux.fault == "answerError") {
        DudoRet ret = AnswerRequest(newRel, [&] {
            return SetRequestError(element, "-43", "The stand-in refuses this request");
        });
        return ret >= 0 ? DUDO_E_FAIL : ret;
    }
    return AnswerRequest(newRel, [&] {
        DudoRet ret = stateRel != NULL ? SetAt(stateRel, stateValue) : DUDO_S_OK;
        char path[DUDO_PATH_BUF_SIZE];
        Dudo_JoinPath(element, "status", path);
        return ret < 0 ? ret : Dudo_Set(rux.peer.ctx, path, "done");
    });
}

DudoRet RefuseRequest(const char *element, const char *newRel, const char *id, const char *text)
{
    return AnswerRequest(newRel, [&] { return SetRequestError(element, id, text); });
}

DudoRet AnswerValueRequest(DudoUpdateInfo *updates, const char *reqRel, std::string *value)
{
    std::string newRel = std::string(reqRel) + "/new";
    std::string valRel = std::string(reqRel) + "/val";
    char element[DUDO_PATH_BUF_SIZE];
    if (!ElementOf(updates, newRel.c_str(), element) || rux.fault == "noAnswer") {
        return DUDO_E_FAIL;
    }
    char path[DUDO_PATH_BUF_SIZE];
    char val[64] = "";
    Dudo_JoinPath(element, "val", path);
    Dudo_Get(rux.peer.ctx, path, val, sizeof val);
    if (value != NULL) {
        *value = val;
    }
    return FinishRequest(element, newRel.c_str(), valRel.c_str(), val);
}

std::vector<std::string> Split(const std::string &text, char sep)
{
    std::vector<std::string> fields;
    std::istringstream in(text);
    for (std::string f; std::getline(in, f, sep);) {
        fields.push_back(f);
    }
    return fields;
}

// TEXT split at its first count ':'; the last field keeps the rest.
std::vector<std::string> Fields(const std::string &text, size_t count)
{
    std::vector<std::string> fields;
    size_t start = 0;
    while (fields.size() + 1 < count) {
        size_t colon = text.find(':', start);
        if (colon == std::string::npos) {
            break;
        }
        fields.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    fields.push_back(text.substr(start));
    fields.resize(count);
    return fields;
}

// Settings "<prefix>1", "<prefix>2", … up to the first one missing.
std::vector<std::string> Numbered(const char *prefix)
{
    std::vector<std::string> values;
    for (int n = 1;; n++) {
        std::string value = Setting(prefix + std::to_string(n), "\n");
        if (value == "\n") {
            return values;
        }
        values.push_back(value);
    }
}

}  // namespace rux
