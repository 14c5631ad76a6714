/*
 * Produces the strings the UI model shows: localised messages, formatted numbers, sizes and times,
 * parts of paths, and sentences cut or ended for display. Texts that the base library allocates go
 * through Adopt, which copies and frees them, so callers deal only in utf::string values. Searches
 * and positions count characters, not bytes, which lets the sentence code treat the ideographic
 * full stop like any other character. NewGObject stands apart and creates a wrapped GObject of a
 * type known only at run time.
 */
#include "cuiText.h"

#include <arpa/inet.h>
#include <glib-object.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "file.h"
#include "msg.h"
#include "str.h"
#include "timeutil.h"
#include "unicode.h"

namespace cui {

namespace {

// Takes over a text allocated by the base library; null gives the empty text.
utf::string Adopt(char *text)
{
    utf::string result(text);
    free(text);
    return result;
}

bool Holds(const utf::string &set, gunichar ch)
{
    return set.find(ch) != utf::string::npos;
}

const gunichar kIdeographicFullStop = 0x3002;

// The wrapper of an object whose type has no C++ class of its own; it takes over the
// reference of the object it is given.
class PlainObject : public Glib::Object {
public:
    explicit PlainObject(GObject *object) : Glib::Object(object) {}
};

}  // namespace

utf::string GetLocalString(const char *message)
{
    if (message == NULL || *message == '\0') {
        return utf::string();
    }
    return Adopt(Msg_GetStringSafe(message));
}

utf::string FormatV(const char *format, va_list args)
{
    return Adopt(Str_Vasprintf(NULL, format, args));
}

utf::string Format(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    utf::string text = FormatV(format, args);
    va_end(args);
    return text;
}

utf::string IntToString(int n)
{
    return Format("%d", n);
}

int StringToInt(const utf::string &text)
{
    return atoi(text.c_str());
}

utf::string FormatSize(uint64 bytes)
{
    return Adopt(Msg_FormatSizeInBytes(bytes));
}

utf::string FormatTime(int64 secondsSince1970, bool showDate, bool showTime)
{
    return Adopt(TimeUtil_GetTimeFormat(secondsSince1970, showDate, showTime));
}

utf::string FormatDuration(int64 microseconds)
{
    int seconds = static_cast<int>(microseconds / 1000000);
    // Fractions of a second are cut off, not rounded. 3723000000 microseconds are 3723 seconds:
    // 3723 / 3600 = 1, 62 % 60 = 2 and 3723 % 60 = 3 give "1:02:03".
    return Format("%d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

utf::string GetPlainButtonText(const char *message)
{
    return Adopt(Msg_GetPlainButtonText(message));
}

void SplitPath(const utf::string &path, utf::string *dirName, utf::string *baseName)
{
    Unicode dir = NULL;
    Unicode base = NULL;
    File_GetPathName(path.c_str(), &dir, &base);
    // Both halves are adopted even when the caller wants one, since each is an allocation to be
    // freed. The path is no longer read from here on, so an out parameter may be the path's own
    // string.
    utf::string dirText = Adopt(dir);
    utf::string baseText = Adopt(base);
    if (dirName != NULL) {
        dirName->swap(dirText);
    }
    if (baseName != NULL) {
        baseName->swap(baseText);
    }
}

utf::string GetDirName(const utf::string &path)
{
    utf::string dir;
    SplitPath(path, &dir, NULL);
    return dir;
}

utf::string GetBaseName(const utf::string &path, bool stripExtension)
{
    utf::string base;
    SplitPath(path, NULL, &base);
    if (stripExtension) {
        // Only the base name is searched, so dots in directories do not count. "archive.tar.gz"
        // becomes "archive.tar", and ".profile" becomes empty because its only dot comes first.
        utf::string::size_type dot = base.rfind(gunichar('.'));
        if (dot != utf::string::npos) {
            base.erase(dot);
        }
    }
    return base;
}

utf::string JoinStrings(const std::vector<utf::string> &pieces, const utf::string &separator)
{
    utf::string joined;
    for (size_t i = 0; i < pieces.size(); i++) {
        if (i != 0) {
            joined.append(separator);
        }
        joined.append(pieces[i]);
    }
    return joined;
}

utf::string CopyString(const utf::string &text)
{
    return text;
}

bool IsASCII(const utf::string &text)
{
    for (gunichar ch : text) {
        if (ch >= 128) {
            return false;
        }
    }
    return true;
}

bool ContainsOnlyCharacters(const utf::string &text, const utf::string &extra, int classMask)
{
    for (gunichar ch : text) {
        // The ranges are spelled out so that the C locale has no say and accented letters stay
        // outside. With a mask of 0 only the characters of extra are accepted.
        bool inClass = ((classMask & CHARACTERS_UPPER) && ch >= 'A' && ch <= 'Z') ||
                       ((classMask & CHARACTERS_LOWER) && ch >= 'a' && ch <= 'z') ||
                       ((classMask & CHARACTERS_DIGITS) && ch >= '0' && ch <= '9');
        if (!inClass && extra.find(ch) == utf::string::npos) {
            return false;
        }
    }
    return true;
}

utf::string ConvertCRLFToLF(const utf::string &text)
{
    // The replacement runs on a copy, as text is const, and does not look again at what it
    // produced: "\r\r\n" becomes "\r\n".
    return utf::string(text).replace("\r\n", "\n");
}

utf::string GetHostNameOfAddress(const utf::string &address)
{
    if (address.empty()) {
        return utf::string();
    }
    in_addr_t numeric = inet_addr(address.c_str());
    if (numeric == INADDR_NONE) {
        return utf::string();
    }
    struct sockaddr_in socketAddress;
    memset(&socketAddress, 0, sizeof socketAddress);
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = 0;
    socketAddress.sin_addr.s_addr = numeric;
    char name[1024];
    // With flags 0 an address without a name yields its numeric form instead of an error. The call
    // may wait for the name service.
    if (getnameinfo(reinterpret_cast<struct sockaddr *>(&socketAddress), sizeof socketAddress, name,
                    sizeof name, NULL, 0, 0) != 0) {
        return utf::string();
    }
    return utf::string(name);
}

utf::string AddTrademarkSign(const utf::string &text)
{
    utf::string company = GetLocalString("@&!*@*@(msg.companyName)Ombrix");
    // An empty name would be found at position 0 and put the sign in front of the text, so it
    // counts as not found.
    utf::string::size_type at = company.empty() ? utf::string::npos : text.find(company);
    if (at == utf::string::npos) {
        return text;
    }
    utf::string marked(text);
    marked.insert(at + company.length(),
                  GetLocalString("@&!*@*@(msg.registeredTrademarkSign)\xC2\xAE"));
    return marked;
}

utf::string EndSentence(const utf::string &text, bool addPeriod)
{
    // Both texts are localised on the first call and kept for the life of the process, whatever
    // locale is set later.
    static const utf::string blanksAndPeriods =
        GetLocalString("@&!*@*@(msg.cui.whitespacePeriod) \t\r\n.\xE3\x80\x82");
    static const utf::string period = GetLocalString("@&!*@*@(msg.cui.period).");
    if (text.empty()) {
        return text;
    }
    // For "Done.  " the last kept character is at 3, so four characters stay. A text of nothing
    // but blanks and periods becomes empty and gets no period.
    utf::string::size_type last = text.find_last_not_of(blanksAndPeriods);
    if (last == utf::string::npos) {
        return utf::string();
    }
    return Format("%s%s", text.substr(0, last + 1).c_str(), addPeriod ? period.c_str() : "");
}

// Looks at each run of terminators in turn until one ends a sentence with more text behind it, or
// until a line break is met. Without such a place the whole trimmed text is the first part and the
// rest is empty.
std::pair<utf::string, utf::string> SplitMessage(const utf::string &text)
{
    static const utf::string terminators(".?!\xE3\x80\x82");
    static const utf::string lineBreaks("\n\r");
    static const utf::string blanks(" \t");
    static const utf::string terminatorsOrBreaks = terminators + lineBreaks;
    static const utf::string whiteSpace = blanks + lineBreaks;

    utf::string::size_type split = utf::string::npos;
    utf::string::size_type pos = 0;
    for (;;) {
        utf::string::size_type at = text.find_first_of(terminatorsOrBreaks, pos);
        if (at == utf::string::npos) {
            break;
        }
        gunichar found = text[at];
        if (Holds(lineBreaks, found)) {
            split = at;
            break;
        }
        // Finds the end of the run of terminators. When nothing follows the run there is no rest
        // to split off.
        utf::string::size_type after = text.find_first_not_of(terminators, at);
        if (after == utf::string::npos) {
            break;
        }
        // Moves past the run before judging it, so that every further round starts later in the
        // text and the loop ends.
        pos = after;
        if (after - at > 1) {
            continue;  // an ellipsis or "?!" ends no sentence
        }
        // A blank must follow, which keeps "1.2" whole; the ideographic full stop is written
        // without one. The next test refuses a split that would leave only white space, as in
        // "Done.   ".
        bool endsSentence = Holds(whiteSpace, text[after]) || found == kIdeographicFullStop;
        if (endsSentence && text.find_first_not_of(whiteSpace, after) != utf::string::npos) {
            split = after;
            break;
        }
    }
    if (split == utf::string::npos) {
        return {text.trim(), utf::string()};
    }
    return {text.substr(0, split).trim(), text.substr(split).trim()};
}

Glib::RefPtr<Glib::Object> NewGObject(GType type)
{
    GObject *object = G_OBJECT(g_object_new(type, NULL));
    // With false, wrap takes over the reference from g_object_new instead of adding one. When it
    // finds no wrapper for the type it returns null, and the reference passes to PlainObject.
    Glib::RefPtr<Glib::Object> wrapped = Glib::wrap(object, false);
    if (!wrapped) {
        wrapped = Glib::RefPtr<Glib::Object>(new PlainObject(object));
    }
    return wrapped;
}

}  // namespace cui
