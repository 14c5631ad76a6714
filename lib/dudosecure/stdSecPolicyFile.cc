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

// The first three fields of an allow value, split at spaces, commas and line ends; false when
// there are fewer.
bool SplitAllow(const char *value, std::string_view fields[3])
{
    int found = 0;
    for (const char *c = value; found < 3 && *c != '\0';) {
        if (IsAllowSeparator(*c)) {
            c++;
            continue;
        }
        const char *end = c;
        while (*end != '\0' && !IsAllowSeparator(*end)) {
            end++;
        }
        fields[found++] = std::string_view(c, end - c);
        c = end;
    }
    return found == 3;
}

// One load's paths below its root, built in a buffer that keeps its room from line to line.
class PolicyPaths {
public:
    explicit PolicyPaths(const char *root) : root_(root) {}

    // The root followed by the parts.
    const char *Below(std::initializer_list<std::string_view> parts)
    {
        path_.assign(root_);
        return Then(parts);
    }

    // The last path cut back to its first length bytes, followed by the parts.
    const char *From(size_t length, std::initializer_list<std::string_view> parts)
    {
        path_.resize(length);
        return Then(parts);
    }

    size_t Length() const { return path_.size(); }

private:
    const char *Then(std::initializer_list<std::string_view> parts)
    {
        for (std::string_view part : parts) {
            path_.append(part);
        }
        return path_.c_str();
    }

    std::string_view root_;
    std::string path_;
};

// The value is the line's own: its fields are cut in place once it is known to make a rule.
void AddAllow(DudoCtxH ctx, PolicyPaths *paths, char *value)
{
    Log("rules: '%s'\n", value);
    std::string_view f[3];
    if (!SplitAllow(value, f)) {
        return;
    }
    if (!UsableAsKey(f[0]) || !UsableAsKey(f[1])) {
        Warning("DudoStdSecPolicyFile: skipping rule with an unusable group name: '%s'\n", value);
        return;
    }
    // Each field ends at a separator or at the value's end.
    for (std::string_view &field : f) {
        value[field.data() + field.size() - value] = '\0';
    }
    // rules/#S/ and rules/#S/#O/, each kept for the paths below it.
    paths->Below({"rules/#", f[0], "/"});
    size_t subject = paths->Length();
    Dudo_Set(ctx, paths->From(subject, {"group"}), f[0].data());
    paths->From(subject, {"#", f[1], "/"});
    size_t object = paths->Length();
    Dudo_Set(ctx, paths->From(object, {"group"}), f[1].data());
    Dudo_Set(ctx, paths->From(object, {"access"}), f[2].data());
}

void AddGroup(DudoCtxH ctx, PolicyPaths *paths, const char *group, const char *pattern)
{
    Log("secGroup: '%s', '%s'\n", group, pattern);
    // The new element's path is relative to the current path, to which the sets join it; each
    // leaf is put after it in place, with room for the longest.
    char element[DUDO_PATH_BUF_SIZE + sizeof "group"];
    if (Dudo_NewArrayIndex(ctx, paths->Below({"secgroups/#"}), element) < 0) {
        return;
    }
    size_t length = strnlen(element, DUDO_PATH_BUF_SIZE - 1);
    memcpy(element + length, "rule", sizeof "rule");
    Dudo_Set(ctx, element, pattern);
    memcpy(element + length, "group", sizeof "group");
    Dudo_Set(ctx, element, group);
}

}  // namespace

DudoRet DudoStdSecPolicyFile_ParseSecPolicyFile(DudoCtxH ctx, FILE *file, const char *root)
{
    Warning("DudoStdSecPolicyFile_ParseSecPolicyFile() using the security policy file\n");
    PolicyPaths paths(root);
    DictLLLine line;
    DictLL_InitLine(&line);
    while (DictLL_ReadLineInPlace(file, &line) == 2) {
        if (line.name == NULL) {
            continue;
        }
        if (strcmp(line.name, "allow") == 0) {
            AddAllow(ctx, &paths, line.value);
        } else {
            AddGroup(ctx, &paths, line.name, line.value);
        }
    }
    DictLL_FreeLine(&line);
    return DUDO_S_OK;
}
