// The policy file: "allow = S, O, A" lines give subject group S access A to object group O;
// any other "G = P" line puts what pattern P matches into group G.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dictll.h"
#include "log.h"
#include "stdSecPolicy.h"

namespace {

// Group names of allow lines become array keys: a name the element walk cannot reach, or one
// that would change the path it is written to, would silently lose its rule.
bool UsableAsKey(const std::string &name)
{
    if (name.empty() || !(isalnum((unsigned char)name[0]) || name[0] == '_')) {
        return false;
    }
    for (char c : name) {
        if (!(isalnum((unsigned char)c) || c == '_' || c == '-' || c == '.')) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> SplitAllow(const char *value)
{
    std::vector<std::string> fields;
    std::string field;
    for (const char *c = value;; c++) {
        if (*c == '\0' || *c == ' ' || *c == ',' || *c == '\r' || *c == '\n') {
            if (!field.empty()) {
                fields.push_back(field);
                field.clear();
            }
            if (*c == '\0' || ((*c == '\r' || *c == '\n') && fields.size() >= 3)) {
                return fields;
            }
            continue;
        }
        field += *c;
    }
}

void AddAllow(DudoCtxH ctx, const std::string &root, const char *value)
{
    Log("rules: '%s'\n", value);
    std::vector<std::string> f = SplitAllow(value);
    if (f.size() < 3) {
        return;
    }
    if (!UsableAsKey(f[0]) || !UsableAsKey(f[1])) {
        Warning("DudoStdSecPolicyFile: skipping rule with an unusable group name: '%s'\n", value);
        return;
    }
    std::string subject = root + "rules/#" + f[0] + "/";
    std::string object = subject + "#" + f[1] + "/";
    Dudo_Set(ctx, (subject + "group").c_str(), f[0].c_str());
    Dudo_Set(ctx, (object + "group").c_str(), f[1].c_str());
    Dudo_Set(ctx, (object + "access").c_str(), f[2].c_str());
}

void AddGroup(DudoCtxH ctx, const std::string &root, const char *group, const char *pattern)
{
    Log("secGroup: '%s', '%s'\n", group, pattern);
    char relative[DUDO_PATH_BUF_SIZE];
    char element[DUDO_PATH_BUF_SIZE];
    if (Dudo_NewArrayIndex(ctx, (root + "secgroups/#").c_str(), relative) < 0 ||
        Dudo_GetAbsPath(ctx, relative, element) < 0) {
        return;
    }
    Dudo_Set(ctx, (std::string(element) + "rule").c_str(), pattern);
    Dudo_Set(ctx, (std::string(element) + "group").c_str(), group);
}

}  // namespace

DudoRet DudoStdSecPolicyFile_ParseSecPolicyFile(DudoCtxH ctx, FILE *file, const char *root)
{
    Warning("DudoStdSecPolicyFile_ParseSecPolicyFile() using the security policy file\n");
    std::string base = root;
    for (;;) {
        char *line = NULL, *name = NULL, *value = NULL;
        if (DictLL_ReadLine(file, &line, &name, &value) != 2) {
            break;
        }
        if (name != NULL && value != NULL) {
            if (strcmp(name, "allow") == 0) {
                AddAllow(ctx, base, value);
            } else {
                AddGroup(ctx, base, name, value);
            }
        }
        free(line);
        free(name);
        free(value);
    }
    return DUDO_S_OK;
}
