// The policy file: "allow = S, O, A" lines give subject group S access A to object group O;
// any other "G = P" line puts what pattern P matches into group G.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "dictll.h"
#include "log.h"
#include "stdSecPolicy.h"

namespace {

// Group names of allow lines become array keys: a name the element walk cannot reach, or one
// that would change the path it is written to, would silently lose its rule.
bool UsableAsKey(std::string_view name)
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

bool IsAllowSeparator(char c)
{
    return c == ' ' || c == ',' || c == '\r' || c == '\n';
}

// The first three fields of an allow value, split at spaces, commas and line ends, each
// copied with its terminator into *texts; false when there are fewer.
bool SplitAllow(const char *value, std::string *texts, const char *fields[3])
{
    size_t starts[3];
    int found = 0;
    texts->clear();
    for (const char *c = value; found < 3 && *c != '\0';) {
        if (IsAllowSeparator(*c)) {
            c++;
            continue;
        }
        const char *end = c;
        while (*end != '\0' && !IsAllowSeparator(*end)) {
            end++;
        }
        starts[found++] = texts->size();
        texts->append(c, end - c).push_back('\0');
        c = end;
    }
    for (int i = 0; i < found; i++) {
        fields[i] = texts->c_str() + starts[i];
    }
    return found == 3;
}

// One load's paths below its root, built in buffers that keep their room from line to line.
class PolicyPaths {
public:
    explicit PolicyPaths(const char *root) : root_(root) {}

    // The root followed by the parts.
    const char *Below(std::initializer_list<std::string_view> parts)
    {
        path_.assign(root_);
        for (std::string_view part : parts) {
            path_.append(part);
        }
        return path_.c_str();
    }

    // The element's path (as the context's current path joins it) followed by the leaf.
    const char *InElement(const char *element, const char *leaf)
    {
        path_.assign(element).append(leaf);
        return path_.c_str();
    }

    std::string fields;  // the fields of the allow line being loaded

private:
    std::string_view root_;
    std::string path_;
};

void AddAllow(DudoCtxH ctx, PolicyPaths *paths, const char *value)
{
    Log("rules: '%s'\n", value);
    const char *f[3];
    if (!SplitAllow(value, &paths->fields, f)) {
        return;
    }
    if (!UsableAsKey(f[0]) || !UsableAsKey(f[1])) {
        Warning("DudoStdSecPolicyFile: skipping rule with an unusable group name: '%s'\n", value);
        return;
    }
    Dudo_Set(ctx, paths->Below({"rules/#", f[0], "/group"}), f[0]);
    Dudo_Set(ctx, paths->Below({"rules/#", f[0], "/#", f[1], "/group"}), f[1]);
    Dudo_Set(ctx, paths->Below({"rules/#", f[0], "/#", f[1], "/access"}), f[2]);
}

void AddGroup(DudoCtxH ctx, PolicyPaths *paths, const char *group, const char *pattern)
{
    Log("secGroup: '%s', '%s'\n", group, pattern);
    // The new element's path is relative to the current path, to which the sets join it.
    char element[DUDO_PATH_BUF_SIZE];
    if (Dudo_NewArrayIndex(ctx, paths->Below({"secgroups/#"}), element) < 0) {
        return;
    }
    Dudo_Set(ctx, paths->InElement(element, "rule"), pattern);
    Dudo_Set(ctx, paths->InElement(element, "group"), group);
}

}  // namespace

DudoRet DudoStdSecPolicyFile_ParseSecPolicyFile(DudoCtxH ctx, FILE *file, const char *root)
{
    Warning("DudoStdSecPolicyFile_ParseSecPolicyFile() using the security policy file\n");
    PolicyPaths paths(root);
    for (;;) {
        char *line = NULL, *name = NULL, *value = NULL;
        if (DictLL_ReadLine(file, &line, &name, &value) != 2) {
            break;
        }
        if (name != NULL && value != NULL) {
            if (strcmp(name, "allow") == 0) {
                AddAllow(ctx, &paths, value);
            } else {
                AddGroup(ctx, &paths, name, value);
            }
        }
        free(line);
        free(name);
        free(value);
    }
    return DUDO_S_OK;
}
