// Localised text and formatting shared by the UI model: message strings, printf-style
// formatting into utf::string, sizes, times, paths, sentences and message splitting.
// A message string is "@&!*@*@(" + id + ")" + English default text.
#pragma once

#include "utfString.h"
#include "vm_basic_types.h"

#include <glibmm/object.h>
#include <glibmm/refptr.h>
#include <stdarg.h>

#include <utility>
#include <vector>

namespace cui {

// The text of a message string in the current locale; empty for an empty text, and any
// text without the message prefix comes back unchanged.
utf::string GetLocalString(const char *message);
// printf into a utf::string; empty when formatting fails.
utf::string FormatV(const char *format, va_list args);
utf::string Format(const char *format, ...) PRINTF_DECL(1, 2);
utf::string IntToString(int n);
// atoi of the text: 0 when it holds no number.
int StringToInt(const utf::string &text);
utf::string FormatSize(uint64 bytes);
utf::string FormatTime(int64 secondsSince1970, bool showDate, bool showTime);
// "h:mm:ss"; the hours do not wrap at a day.
utf::string FormatDuration(int64 microseconds);
// The localised button label without its mnemonic marks.
utf::string GetPlainButtonText(const char *message);
// Either out parameter may be null.
void SplitPath(const utf::string &path, utf::string *dirName, utf::string *baseName);
utf::string GetDirName(const utf::string &path);
// With stripExtension the name is cut at its last ".".
utf::string GetBaseName(const utf::string &path, bool stripExtension);
utf::string JoinStrings(const std::vector<utf::string> &pieces, const utf::string &separator);
utf::string CopyString(const utf::string &text);
bool IsASCII(const utf::string &text);
// Classes of ContainsOnlyCharacters, combined into a mask: English letters and digits only.
enum CharacterClass {
    CHARACTERS_UPPER = 1 << 0,   // A-Z
    CHARACTERS_LOWER = 1 << 1,   // a-z
    CHARACTERS_DIGITS = 1 << 2,  // 0-9
};
// Whether every character of text is in one of the classes of classMask or among the
// characters of extra; true for an empty text.
bool ContainsOnlyCharacters(const utf::string &text, const utf::string &extra, int classMask);
// Every CR directly before an LF removed; lone CRs stay.
utf::string ConvertCRLFToLF(const utf::string &text);
// The host name of a dotted IPv4 address (its numeric form when no name is known); empty for
// an address that is not one or a failing lookup.
utf::string GetHostNameOfAddress(const utf::string &address);
// The localised company name, at its first occurrence, followed by the registered sign.
utf::string AddTrademarkSign(const utf::string &text);
// The text without trailing blanks and periods, with one period when addPeriod.
utf::string EndSentence(const utf::string &text, bool addPeriod);
// The first sentence or line of a message and the rest, both trimmed.
std::pair<utf::string, utf::string> SplitMessage(const utf::string &text);
Glib::RefPtr<Glib::Object> NewGObject(GType type);

}  // namespace cui
