#include "iniutil.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "file.h"

namespace {

const size_t kLineMax = 1023;             // longer lines are read in pieces of this size
const size_t kOutputSize = 512 * 1024;    // the whole rewritten file
const size_t kOutputLimit = 0x7F800;      // output accepted before each further line

// Reads lines of at most kLineMax bytes, each with its line feed when it had one; NUL bytes
// stay part of the line.
class LineReader {
public:
    explicit LineReader(FILE *file) : file_(file) {}
    bool Next(std::string *line)
    {
        line->clear();
        int c;
        while (line->size() < kLineMax && (c = getc(file_)) != EOF) {
            line->push_back((char)c);
            if (c == '\n') {
                break;
            }
        }
        return !line->empty();
    }
    bool Failed() const { return ferror(file_) != 0; }

private:
    FILE *file_;
};

bool EqualsNoCase(std::string_view a, const char *b)
{
    return a.size() == strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

std::string_view TrimEnd(std::string_view s, const char *chars)
{
    size_t end = s.find_last_not_of(chars);
    return end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
}

// The name of a header line, or false when it has no "]".
bool HeaderName(std::string_view line, std::string_view *name)
{
    size_t close = line.find(']');
    if (close == std::string_view::npos) {
        return false;
    }
    *name = line.substr(1, close - 1);
    return true;
}

// A line inside the wanted section, without what follows a ";". A line without "=" is a
// bare key: the whole trimmed line is its key and it has no value.
struct KeyLine {
    std::string_view key;
    bool hasEquals = false;
    size_t valueStart = 0;  // offset just after the "=" in the line
};

KeyLine ParseKeyLine(std::string_view line)
{
    KeyLine parsed;
    std::string_view text = line.substr(0, line.find(';'));
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        return parsed;
    }
    size_t equals = text.find('=');
    parsed.hasEquals = equals != std::string_view::npos;
    if (parsed.hasEquals) {
        parsed.key = TrimEnd(text.substr(start, equals - start), " \t");
        parsed.valueStart = equals + 1;
    } else {
        parsed.key = TrimEnd(text.substr(start), " \t\r\n");
    }
    return parsed;
}

bool MatchesKey(const KeyLine &parsed, const char *key)
{
    return !parsed.key.empty() && EqualsNoCase(parsed.key, key);
}

std::string_view ValueOf(std::string_view line, const KeyLine &parsed)
{
    if (!parsed.hasEquals) {
        return std::string_view();
    }
    std::string_view value = line.substr(0, line.find(';')).substr(parsed.valueStart);
    size_t start = value.find_first_not_of(" \t");
    value = start == std::string_view::npos ? std::string_view() : value.substr(start);
    return TrimEnd(value, " \t\r\n");
}

void StoreValue(std::string_view value, char *buffer, int bufferSize)
{
    value = value.substr(0, (size_t)bufferSize - 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    value.copy(buffer, value.size());
    buffer[value.size()] = '\0';
}

// The rewritten file, bounded by its fixed size.
class Output {
public:
    bool Append(std::string_view text)
    {
        if (text.size() > kOutputSize - data_.size()) {
            return false;
        }
        data_.append(text);
        return true;
    }
    bool Reserve()
    {
        try {
            data_.reserve(kOutputSize);
            return true;
        } catch (const std::bad_alloc &) {
            return false;
        }
    }
    bool OverLimit() const { return data_.size() > kOutputLimit; }
    bool EndsLine() const { return data_.empty() || data_.back() == '\n'; }
    const std::string &data() const { return data_; }

private:
    std::string data_;
};

std::string NewKeyLine(const char *key, const char *value, bool quote)
{
    if (quote) {
        return std::string(key) + "=\"" + value + "\"\n";
    }
    if (*value == '\0') {
        return std::string(key) + "\n";
    }
    return std::string(key) + "=" + value + "\n";
}

// The line with its value replaced, cut so that it stays one line of a reader's size.
std::string ReplacedLine(std::string_view line, const KeyLine &parsed, const char *value,
                         bool quote)
{
    std::string head;
    if (parsed.hasEquals) {
        head = line.substr(0, parsed.valueStart);
    } else {
        size_t keyEnd = (size_t)(parsed.key.data() - line.data()) + parsed.key.size();
        head = std::string(line.substr(0, keyEnd)) + (*value != '\0' || quote ? "=" : "");
    }
    size_t fixed = head.size() + (quote ? 2 : 0) + 1;
    size_t room = fixed < kLineMax ? kLineMax - fixed : 0;
    std::string_view cut = std::string_view(value).substr(0, room);
    return quote ? head + "\"" + std::string(cut) + "\"\n" : head + std::string(cut) + "\n";
}

struct Edit {
    const char *section;
    const char *key;
    const char *value;
    bool quote;
    bool inside = false;
    bool sectionSeen = false;
    bool done = false;
};

bool EditLine(Edit *edit, std::string_view line, Output *out)
{
    if (line[0] == ';') {
        return out->Append(line);
    }
    if (line[0] == '[') {
        if (edit->inside && !edit->done) {
            if (!out->Append(NewKeyLine(edit->key, edit->value, edit->quote))) {
                return false;
            }
            edit->done = true;
        }
        std::string_view name;
        if (!HeaderName(line.substr(0, line.find(';')), &name)) {
            return false;
        }
        if (EqualsNoCase(name, edit->section)) {
            edit->inside = edit->sectionSeen = true;
        }
        return out->Append(line);
    }
    if (edit->inside) {
        KeyLine parsed = ParseKeyLine(line);
        if (MatchesKey(parsed, edit->key)) {
            edit->done = true;
            return out->Append(ReplacedLine(line, parsed, edit->value, edit->quote));
        }
    }
    return out->Append(line);
}

bool FinishEdit(const Edit &edit, Output *out)
{
    if (out->OverLimit()) {
        return false;
    }
    // A last line without its line feed gets one, so that nothing is glued to it.
    if ((!edit.sectionSeen || !edit.done) && !out->EndsLine() && !out->Append("\n")) {
        return false;
    }
    if (!edit.sectionSeen) {
        std::string header = "[";
        header += edit.section;
        header += "]\n";
        if (!out->Append(header)) {
            return false;
        }
    }
    return edit.done || out->Append(NewKeyLine(edit.key, edit.value, edit.quote));
}

// Writes the new contents beside the file and moves them over it, so that a failure at any
// point leaves the file as it was; the file keeps its permissions.
bool ReplaceFile(const char *path, const std::string &data)
{
    char *real = realpath(path, NULL);
    if (real == NULL) {
        return false;
    }
    struct stat st;
    std::string target = real;
    free(real);
    if (stat(target.c_str(), &st) != 0) {
        return false;
    }
    return File_ReplaceContents(target.c_str(), data.data(), data.size());
}

bool HasLineBreak(const char *text)
{
    return strpbrk(text, "\r\n") != NULL;
}

}  // namespace

Bool IniUtil_ReadIniFileString(const char *path, const char *section, const char *key,
                               char *buffer, int bufferSize)
{
    if (buffer == NULL || bufferSize <= 0) {
        return FALSE;
    }
    FILE *file = fopen(path, "rb");
    if (file == NULL) {
        return FALSE;
    }
    LineReader reader(file);
    std::string line;
    bool inside = false;
    bool result = true;
    while (reader.Next(&line)) {
        if (line[0] == ';') {
            continue;
        }
        std::string_view text(line);
        if (text[0] == '[') {
            std::string_view name;
            if (!HeaderName(text.substr(0, text.find(';')), &name)) {
                result = false;
                break;
            }
            inside = inside || EqualsNoCase(name, section);
            continue;
        }
        KeyLine parsed;
        if (inside && MatchesKey(parsed = ParseKeyLine(text), key)) {
            StoreValue(ValueOf(text, parsed), buffer, bufferSize);
            break;
        }
    }
    fclose(file);
    return result;
}

Bool IniUtil_WriteIniFileString(const char *path, const char *section, const char *key,
                                const char *value, Bool quote)
{
    // A line break would start lines of its own in the file.
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) {
        return FALSE;
    }
    Output out;
    if (!out.Reserve()) {
        return FALSE;
    }
    FILE *file = fopen(path, "rb");
    if (file == NULL) {
        return FALSE;
    }
    Edit edit = {section, key, value, quote != FALSE};
    LineReader reader(file);
    std::string line;
    bool ok = true;
    while (ok && reader.Next(&line)) {
        ok = !out.OverLimit() && EditLine(&edit, line, &out);
    }
    ok = ok && !reader.Failed();
    fclose(file);
    return ok && FinishEdit(edit, &out) && ReplaceFile(path, out.data());
}

Bool IniUtil_WriteIniFileInt(const char *path, const char *section, const char *key,
                             int number)
{
    char text[64];
    int length = snprintf(text, sizeof text, "%d", number);
    if (length < 0 || (size_t)length >= sizeof text) {
        return FALSE;
    }
    return IniUtil_WriteIniFileString(path, section, key, text, FALSE);
}
