// The policy file: "allow = S, O, A" lines give subject group S access A to object group O;
// any other "G = P" line puts what pattern P matches into group G.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "dictll.h"
#include "log.h"
#include "stdSecPolicy.h"

namespace {

enum AllowByte {
    ALLOW_SEPARATOR = 1,
    ALLOW_END = 2,        // ends a field: a separator or the value's end
    ALLOW_KEY = 4,        // may stand in a group name used as an array key
    ALLOW_KEY_FIRST = 8,  // may begin one
};

constexpr std::array<unsigned char, 256> MakeAllowBytes()
{
    std::array<unsigned char, 256> kinds{};
    kinds[0] = ALLOW_END;
    for (int b : {' ', ',', '\r', '\n'}) {
        kinds[b] = ALLOW_SEPARATOR | ALLOW_END;
    }
    for (int b = 0; b < 256; b++) {
        bool alnum = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
        if (alnum || b == '_') {
            kinds[b] = ALLOW_KEY | ALLOW_KEY_FIRST;
        } else if (b == '-' || b == '.') {
            kinds[b] = ALLOW_KEY;
        }
    }
    return kinds;
}

constexpr std::array<unsigned char, 256> kAllowBytes = MakeAllowBytes();

// An allow value's field, and whether it may serve as an array key: a group name the element
// walk cannot reach, or one that would change the path it is written to, would silently lose
// its rule.
struct AllowField {
    std::string_view text;
    bool key;
};

// The first three fields of an allow value, split at spaces, commas and line ends; false when
// there are fewer.
bool SplitAllow(const char *value, AllowField fields[3])
{
    const unsigned char *c = (const unsigned char *)value;
    for (int found = 0; found < 3; found++) {
        while ((kAllowBytes[*c] & ALLOW_SEPARATOR) != 0) {
            c++;
        }
        if (*c == '\0') {
            return false;
        }
        const unsigned char *start = c;
        unsigned char all = ALLOW_KEY;
        for (; (kAllowBytes[*c] & ALLOW_END) == 0; c++) {
            all &= kAllowBytes[*c];
        }
        fields[found] = {std::string_view((const char *)start, c - start),
                         all != 0 && (kAllowBytes[*start] & ALLOW_KEY_FIRST) != 0};
    }
    return true;
}

// One load's paths below its root, built in a block that keeps its room from line to line
// and its first bytes, the root's. A part is a string_view or a literal, which is copied by
// its length known when compiled.
class PolicyPaths {
public:
    explicit PolicyPaths(const char *root)
    {
        From(0, std::string_view(root));
        rootLength_ = length_;
    }

    // The root followed by the parts.
    template <typename... Parts>
    const char *Below(const Parts &...parts)
    {
        return From(rootLength_, parts...);
    }

    // The last path cut back to its first length bytes, followed by the parts.
    template <typename... Parts>
    const char *From(size_t length, const Parts &...parts)
    {
        size_t total = (length + ... + Size(parts));
        if (total >= path_.size()) {
            path_.resize(std::max(total + 1, 2 * path_.size()));
        }
        char *out = path_.data() + length;
        ((out = Put(out, parts)), ...);
        *out = '\0';
        length_ = total;
        return path_.data();
    }

    size_t Length() const { return length_; }

private:
    template <size_t N>
    static constexpr size_t Size(const char (&)[N])
    {
        return N - 1;
    }
    static size_t Size(std::string_view part) { return part.size(); }
    template <size_t N>
    static char *Put(char *out, const char (&part)[N])
    {
        memcpy(out, part, N - 1);
        return out + N - 1;
    }
    static char *Put(char *out, std::string_view part)
    {
        memcpy(out, part.data(), part.size());
        return out + part.size();
    }

    std::vector<char> path_ = std::vector<char>(2 * DUDO_PATH_BUF_SIZE);
    size_t length_ = 0;
    size_t rootLength_ = 0;
};

// The value is the line's own: its fields are cut in place once it is known to make a rule.
void AddAllow(DudoCtxH ctx, PolicyPaths *paths, char *value)
{
    Log("rules: '%s'\n", value);
    AllowField f[3];
    if (!SplitAllow(value, f)) {
        return;
    }
    if (!f[0].key || !f[1].key) {
        Warning("DudoStdSecPolicyFile: skipping rule with an unusable group name: '%s'\n", value);
        return;
    }
    // Each field ends at a separator or at the value's end.
    for (const AllowField &field : f) {
        value[field.text.data() + field.text.size() - value] = '\0';
    }
    // rules/#S/ and rules/#S/#O/, each kept for the paths below it.
    paths->Below("rules/#", f[0].text, "/");
    size_t subject = paths->Length();
    Dudo_Set(ctx, paths->From(subject, "group"), f[0].text.data());
    paths->From(subject, "#", f[1].text, "/");
    size_t object = paths->Length();
    Dudo_Set(ctx, paths->From(object, "group"), f[1].text.data());
    Dudo_Set(ctx, paths->From(object, "access"), f[2].text.data());
}

// array is the root's "secgroups/#".
void AddGroup(DudoCtxH ctx, const char *array, const char *group, const char *pattern)
{
    Log("secGroup: '%s', '%s'\n", group, pattern);
    // The new element's path is relative to the current path, to which the sets join it; each
    // leaf is put after it in place, with room for the longest.
    char element[DUDO_PATH_BUF_SIZE + sizeof "group"];
    if (Dudo_NewArrayIndex(ctx, array, element) < 0) {
        return;
    }
    size_t length = strnlen(element, DUDO_PATH_BUF_SIZE - 1);
    memcpy(element + length, "rule", sizeof "rule");
    Dudo_Set(ctx, element, pattern);
    memcpy(element + length, "group", sizeof "group");
    Dudo_Set(ctx, element, group);
}

// Whether a line's name is "allow", compared byte by byte up to the first that differs.
bool IsAllow(const char *name)
{
    for (const char *allow = "allow";; name++, allow++) {
        if (*name != *allow) {
            return false;
        }
        if (*allow == '\0') {
            return true;
        }
    }
}

}  // namespace

DudoRet DudoStdSecPolicyFile_ParseSecPolicyFile(DudoCtxH ctx, FILE *file, const char *root)
{
    Warning("DudoStdSecPolicyFile_ParseSecPolicyFile() using the security policy file\n");
    PolicyPaths paths(root);
    const std::string array = std::string(root) + "secgroups/#";
    DictLLLine line;
    DictLL_InitLine(&line);
    while (DictLL_ReadLineInPlace(file, &line) == 2) {
        if (line.name == NULL) {
            continue;
        }
        if (IsAllow(line.name)) {
            AddAllow(ctx, &paths, line.value);
        } else {
            AddGroup(ctx, array.c_str(), line.name, line.value);
        }
    }
    DictLL_FreeLine(&line);
    return DUDO_S_OK;
}
