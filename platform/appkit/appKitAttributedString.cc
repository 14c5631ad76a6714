#include "appKitAttributedString.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <optional>

#include "appKitView.h"
#include "codeset.h"
#include "convertUtf.h"

namespace {

const char kMagic[] = "rtfd";
const char kTextEntry[] = "TXT.rtf";

bool ReadLength(const std::string &bytes, size_t &at, uint32 &value)
{
    if (bytes.size() - at < 4) {
        return false;
    }
    const auto *p = (const unsigned char *)bytes.data() + at;
    value = (uint32)p[0] << 24 | (uint32)p[1] << 16 | (uint32)p[2] << 8 | p[3];
    at += 4;
    return true;
}

bool ReadChunk(const std::string &bytes, size_t &at, std::string &chunk)
{
    uint32 length = 0;
    if (!ReadLength(bytes, at, length) || bytes.size() - at < length) {
        return false;
    }
    chunk = bytes.substr(at, length);
    at += length;
    return true;
}

void AppendChunk(std::string &out, const std::string &chunk)
{
    uint32 n = (uint32)chunk.size();
    const char length[4] = {(char)(n >> 24), (char)(n >> 16), (char)(n >> 8), (char)n};
    out.append(length, 4);
    out += chunk;
}

void AppendUTF8(std::string &out, uint32 c)
{
    const UTF32 in[1] = {c};
    const UTF32 *from = in;
    UTF8 buffer[4];
    UTF8 *to = buffer;
    if (ConvertUTF32toUTF8(&from, in + 1, &to, buffer + 4, strictConversion) != conversionOK) {
        const UTF32 replacement[1] = {UNI_REPLACEMENT_CHAR};
        from = replacement, to = buffer;
        ConvertUTF32toUTF8(&from, replacement + 1, &to, buffer + 4, strictConversion);
    }
    out.append((const char *)buffer, (size_t)(to - buffer));
}

// Bytes of the text's ANSI code page, gathered while they come one after another (a
// character of a double-byte code page spans two), to UTF-8.
class CodePage {
public:
    // Windows-1252 where the number names no code page known.
    void select(long number)
    {
        const std::string name = "cp" + std::to_string(number);
        name_ = CodeSet_IsEncodingSupported(name.c_str()) ? name : "windows-1252";
    }
    void add(unsigned char byte) { pending_ += (char)byte; }
    // The gathered bytes' characters (U+FFFD for each byte where they have none).
    std::string take()
    {
        std::string text;
        if (pending_.empty()) {
            return text;
        }
        char *out = nullptr;
        size_t size = 0;
        if (CodeSet_GenericToGeneric(name_.c_str(), pending_.data(), pending_.size(), "UTF-8",
                                     CODESET_MODE_SUBSTITUTE, &out, &size)) {
            text.assign(out, size);
        } else {
            for (size_t i = 0; i < pending_.size(); i++) {
                AppendUTF8(text, UNI_REPLACEMENT_CHAR);
            }
        }
        free(out);
        pending_.clear();
        return text;
    }

private:
    std::string name_ = "windows-1252";
    std::string pending_;
};

// The destinations whose text is not shown; the colour table is read for its colours.
enum Destination { kShown, kSkipped, kColorTable };

struct GroupState {
    Destination destination = kShown;
    int unicodeSkip = 1;  // \ucN: characters that stand in for each \uN
    long color = 0;       // \cfN
    bool underline = false;
    bool ignorable = false;  // after \*: the group is skipped unless its word is read
};

// Control words that stand for text.
const struct {
    const char *word;
    const char *text;
} kTextWords[] = {
    {"par", "\n"},           {"line", "\n"},          {"tab", "\t"},         {"emdash", "\u2014"},
    {"endash", "\u2013"},    {"bullet", "\u2022"},    {"lquote", "\u2018"},  {"rquote", "\u2019"},
    {"ldblquote", "\u201C"}, {"rdblquote", "\u201D"}, {"emspace", "\u2003"}, {"enspace", "\u2002"},
};

const char *const kSkippedDestinations[] = {"fonttbl", "stylesheet", "info", "pict"};

const long kMaxParameter = 1L << 30;

struct RTFText {
    std::string text;
    struct Run {
        size_t start, end;
        std::optional<uint32> color;  // 0xRRGGBB
        bool underline;
    };
    std::vector<Run> runs;
};

// Reads the text of RTF and the colour and underline of its characters. What cannot be read
// (an unbalanced brace, an escape cut short) ends or skips that much and keeps what was read.
RTFText ReadRTF(const std::string &rtf)
{
    RTFText out;
    std::vector<std::optional<uint32>> colors;  // nullopt: the automatic colour
    uint32 red = 0, green = 0, blue = 0;
    bool colorSet = false;
    CodePage codePage;
    std::vector<GroupState> groups(1);
    int pendingSkip = 0;       // characters still to drop after \uN
    uint32 highSurrogate = 0;  // the first half of a pair, from the \uN before
    const size_t n = rtf.size();

    // Appends shown text in the group's look.
    auto put = [&](const std::string &text) {
        const GroupState &g = groups.back();
        if (g.destination != kShown || text.empty()) {
            return;
        }
        std::optional<uint32> color;
        if (g.color > 0 && (size_t)g.color < colors.size()) {
            color = colors[(size_t)g.color];
        }
        const size_t start = out.text.size();
        out.text += text;
        if (!out.runs.empty() && out.runs.back().end == start && out.runs.back().color == color &&
            out.runs.back().underline == g.underline) {
            out.runs.back().end = out.text.size();
        } else {
            out.runs.push_back(RTFText::Run{start, out.text.size(), color, g.underline});
        }
    };
    // The code page bytes gathered are shown before anything else happens.
    auto flush = [&] { put(codePage.take()); };
    auto emit = [&](const std::string &text) {
        flush();
        put(text);
    };
    // A first half of a surrogate pair with no second is shown as U+FFFD.
    auto endPair = [&] {
        if (highSurrogate != 0) {
            emit("\xEF\xBF\xBD");
            highSurrogate = 0;
        }
    };
    // Whether a character of the text (a byte, a \'hh or a control symbol) is taken: not while
    // \uN's stand-ins are being skipped.
    auto takesCharacter = [&] {
        if (pendingSkip > 0) {
            pendingSkip--;
            return false;
        }
        endPair();
        return true;
    };
    auto character = [&](const std::string &text) {
        if (takesCharacter()) {
            emit(text);
        }
    };
    auto codePageByte = [&](unsigned char byte) {
        if (takesCharacter() && groups.back().destination == kShown) {
            codePage.add(byte);
        }
    };
    auto unicode = [&](long value) {
        const long code = value < 0 ? value + 65536 : value;
        uint32 c = code >= 0 && code <= 0x10FFFF ? (uint32)code : 0xFFFD;
        if (highSurrogate != 0 && c >= 0xDC00 && c <= 0xDFFF) {
            c = 0x10000 + ((highSurrogate - 0xD800) << 10) + (c - 0xDC00);
            highSurrogate = 0;
        }
        endPair();
        if (c >= 0xD800 && c <= 0xDBFF) {
            highSurrogate = c;
        } else {
            std::string text;
            AppendUTF8(text, c);
            emit(text);
        }
        pendingSkip = std::max(0, groups.back().unicodeSkip);
    };
    auto controlWord = [&](const std::string &word, bool hasParameter, long parameter) {
        flush();
        GroupState &g = groups.back();
        const bool wasIgnorable = g.ignorable;
        g.ignorable = false;
        if (word == "u" && hasParameter) {
            unicode(parameter);
            return;
        }
        if (pendingSkip > 0) {
            pendingSkip--;
            return;
        }
        for (const auto &entry : kTextWords) {
            if (word == entry.word) {
                character(entry.text);
                return;
            }
        }
        for (const char *skipped : kSkippedDestinations) {
            if (word == skipped) {
                g.destination = kSkipped;
                return;
            }
        }
        if (word == "colortbl") {
            g.destination = g.destination == kShown ? kColorTable : g.destination;
        } else if (wasIgnorable) {
            g.destination = kSkipped;  // an optional destination this reader does not know
        } else if (word == "uc") {
            g.unicodeSkip = hasParameter ? (int)std::min(parameter, 16L) : 1;
        } else if (word == "cf") {
            g.color = hasParameter ? parameter : 0;
        } else if (word == "ul") {
            g.underline = !hasParameter || parameter != 0;
        } else if (word == "ulnone") {
            g.underline = false;
        } else if (word == "plain") {
            g.color = 0;
            g.underline = false;
        } else if (word == "ansicpg" && hasParameter) {
            codePage.select(parameter);
        } else if (g.destination == kColorTable && hasParameter) {
            const uint32 v = (uint32)std::clamp(parameter, 0L, 255L);
            if (word == "red") {
                red = v, colorSet = true;
            } else if (word == "green") {
                green = v, colorSet = true;
            } else if (word == "blue") {
                blue = v, colorSet = true;
            }
        }
    };

    size_t i = 0;
    while (i < n) {
        const char c = rtf[i++];
        if (c == '{') {
            flush();
            GroupState inner = groups.back();
            inner.ignorable = false;
            groups.push_back(inner);
            pendingSkip = 0;
        } else if (c == '}') {
            flush();
            if (groups.size() > 1) {
                groups.pop_back();
            }
            pendingSkip = 0;
        } else if (c == '\r' || c == '\n') {
            // line breaks in the file are not text
        } else if (c != '\\') {
            if (groups.back().destination == kColorTable) {
                if (c == ';') {
                    colors.push_back(colorSet ? std::optional<uint32>(red << 16 | green << 8 | blue)
                                              : std::nullopt);
                    red = green = blue = 0;
                    colorSet = false;
                }
                continue;
            }
            if ((unsigned char)c >= 0x80) {
                codePageByte((unsigned char)c);
            } else {
                character(std::string(1, c));
            }
        } else if (i >= n) {
            break;
        } else if (isalpha((unsigned char)rtf[i])) {
            const size_t start = i;
            while (i < n && i - start < 32 && isalpha((unsigned char)rtf[i])) {
                i++;
            }
            const std::string word = rtf.substr(start, i - start);
            bool negative = false, hasParameter = false;
            long parameter = 0;
            if (i < n && rtf[i] == '-' && i + 1 < n && isdigit((unsigned char)rtf[i + 1])) {
                negative = true;
                i++;
            }
            while (i < n && isdigit((unsigned char)rtf[i])) {
                hasParameter = true;
                parameter = std::min(kMaxParameter, parameter * 10 + (rtf[i++] - '0'));
            }
            if (negative) {
                parameter = -parameter;
            }
            if (i < n && rtf[i] == ' ') {
                i++;
            }
            if (word == "bin") {
                // binary data: skipped whole, whatever its bytes
                const size_t length = hasParameter && parameter > 0 ? (size_t)parameter : 0;
                i += std::min(length, n - i);
                continue;
            }
            controlWord(word, hasParameter, parameter);
        } else {
            const char symbol = rtf[i++];
            if (symbol == '\'') {
                if (n - i < 2 || !isxdigit((unsigned char)rtf[i]) ||
                    !isxdigit((unsigned char)rtf[i + 1])) {
                    while (i < n && isxdigit((unsigned char)rtf[i])) {
                        i++;  // cut short: nothing to show
                    }
                    continue;
                }
                const unsigned char byte = (unsigned char)std::stoi(rtf.substr(i, 2), nullptr, 16);
                i += 2;
                if (groups.back().destination != kColorTable) {
                    codePageByte(byte);
                }
            } else if (symbol == '*') {
                groups.back().ignorable = true;
            } else if (symbol == '\\' || symbol == '{' || symbol == '}') {
                character(std::string(1, symbol));
            } else if (symbol == '~') {
                character("\u00A0");
            } else if (symbol == '_') {
                character("\u2011");
            } else if (symbol == '\n' || symbol == '\r') {
                character("\n");
            } else if (symbol == '-') {
                character("");  // an optional hyphen: shown only where a line breaks
            }
        }
    }
    endPair();
    flush();
    return out;
}

}  // namespace

const NSClassInfo &NSTextAttachment::Class()
{
    static const NSClassInfo info("NSTextAttachment", &NSObject::Class());
    return info;
}

NSTextAttachment::NSTextAttachment(std::string name, std::string data)
    : name_(std::move(name)), data_(std::move(data))
{
    image_ = NSAdopt((new NSImage)->initWithData(data_.data(), data_.size()));
}

NSTextAttachment::~NSTextAttachment() {}

const NSClassInfo &NSAttributedString::Class()
{
    static const NSClassInfo info("NSAttributedString", &NSObject::Class());
    return info;
}

NSAttributedString *NSAttributedString::initWithRTFD(NSData *data)
{
    std::string bytes = NSDataBytes(data);
    size_t at = 4;
    uint32 count = 0;
    bool ok = bytes.compare(0, 4, kMagic) == 0 && ReadLength(bytes, at, count);
    for (uint32 i = 0; ok && i < count; i++) {
        std::string name, contents;
        ok = ReadChunk(bytes, at, name) && ReadChunk(bytes, at, contents);
        if (ok && name == kTextEntry) {
            rtf_ = contents;
        } else if (ok) {
            attachments_.push_back(NSAdopt(new NSTextAttachment(name, contents)));
        }
    }
    if (!ok || at != bytes.size()) {
        release();
        return nullptr;
    }
    const RTFText text = ReadRTF(rtf_);
    string_ = text.text;
    runs_.clear();
    for (const RTFText::Run &run : text.runs) {
        if (run.color) {
            const uint32 rgb = *run.color;
            addAttribute(
                NSForegroundColorAttributeName,
                NSColor::colorWithCalibratedRed((rgb >> 16) / 255.0, (rgb >> 8 & 0xFF) / 255.0,
                                                (rgb & 0xFF) / 255.0, 1),
                run.start, run.end - run.start);
        }
        if (run.underline) {
            addAttribute(NSUnderlineStyleAttributeName, NSNumber::numberWithInt(1), run.start,
                         run.end - run.start);
        }
    }
    return this;
}

std::string NSAttributedString::flattenedRTFD(
    const std::string &rtf, const std::vector<std::pair<std::string, std::string>> &files)
{
    std::string out(kMagic, 4);
    uint32 n = (uint32)files.size() + 1;
    const char count[4] = {(char)(n >> 24), (char)(n >> 16), (char)(n >> 8), (char)n};
    out.append(count, 4);
    AppendChunk(out, kTextEntry);
    AppendChunk(out, rtf);
    for (const auto &file : files) {
        AppendChunk(out, file.first);
        AppendChunk(out, file.second);
    }
    return out;
}

NSAttributedString::~NSAttributedString() {}

const char NSLinkAttributeName[] = "NSLink";
const char NSForegroundColorAttributeName[] = "NSColor";
const char NSUnderlineStyleAttributeName[] = "NSUnderline";
const char NSBaselineOffsetAttributeName[] = "NSBaselineOffset";
const char NSParagraphStyleAttributeName[] = "NSParagraphStyle";

const NSClassInfo &NSParagraphStyle::Class()
{
    static const NSClassInfo info("NSParagraphStyle", &NSObject::Class());
    return info;
}

NSParagraphStyle *NSParagraphStyle::paragraphStyleWithLineBreakMode(int mode)
{
    auto *style = new NSParagraphStyle;
    style->setLineBreakMode(mode);
    return static_cast<NSParagraphStyle *>(style->autorelease());
}

void NSParagraphStyle::setLineBreakMode(int mode)
{
    lineBreakMode_ = mode >= NSLineBreakByWordWrapping && mode <= NSLineBreakByTruncatingMiddle
                         ? mode
                         : NSLineBreakByWordWrapping;
}

NSAttributedString *NSAttributedString::initWithString(const std::string &text)
{
    string_ = text;
    return this;
}

NSAttributedString *NSAttributedString::initWithAttributedString(const NSAttributedString *other)
{
    string_ = other->string_;
    runs_ = other->runs_;
    rtf_ = other->rtf_;
    attachments_ = other->attachments_;
    return this;
}

void NSAttributedString::addAttachment(NSTextAttachment *attachment)
{
    if (attachment != nullptr) {
        attachments_.emplace_back(attachment);
    }
}

id NSAttributedString::attribute(const char *name, size_t index) const
{
    for (auto run = runs_.rbegin(); run != runs_.rend(); ++run) {
        if (run->name == name && run->start <= index && index < run->end) {
            return run->value.get();
        }
    }
    return nullptr;
}

void NSAttributedString::addAttribute(const char *name, id value, size_t location, size_t length)
{
    const size_t start = std::min(location, string_.size());
    const size_t end = start + std::min(length, string_.size() - start);
    if (value != nullptr && start < end) {
        runs_.push_back(Run{start, end, name, NSHolder<NSObject>(value)});
    }
}

void NSAttributedString::replaceCharactersInRange(size_t location, size_t length,
                                                  const std::string &text)
{
    const size_t start = std::min(location, string_.size());
    const size_t end = start + std::min(length, string_.size() - start);
    // A place inside the replaced characters moves to the end of the new ones.
    auto moved = [&](size_t p) {
        return p <= start ? p : p >= end ? p - (end - start) + text.size() : start + text.size();
    };
    for (Run &run : runs_) {
        run.start = moved(run.start);
        run.end = moved(run.end);
    }
    for (auto run = runs_.begin(); run != runs_.end();) {
        if (run->start >= run->end) {
            run = runs_.erase(run);
        } else {
            ++run;
        }
    }
    string_.replace(start, end - start, text);
}

NSData *NSDataWithBytes(const void *bytes, size_t length)
{
    CFDataRef data = CFDataCreate(NULL, (const uint8 *)bytes, (CFIndex)length);
    auto *result = static_cast<NSData *>(NSObjectFromPropertyList(data));
    CFRelease(data);
    return result;
}

std::string NSDataBytes(NSData *data)
{
    CFDataRef value = data != nullptr ? (CFDataRef)data->propertyList() : nullptr;
    if (value == nullptr) {
        return "";
    }
    return std::string((const char *)CFDataGetBytePtr(value), (size_t)CFDataGetLength(value));
}
