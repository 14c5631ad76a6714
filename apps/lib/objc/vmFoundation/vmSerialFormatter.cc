/*
 * Reformats the text of a key field after each edit. The proposed text is decoded to code points,
 * upper-cased, filtered to the alphabet (which also takes out the separators), given its
 * separators again at fixed positions and cut to the full length. The selection is moved along
 * with each of these steps, so their order matters. The delegate is told the state last, from the
 * length of the finished text.
 */
#include "vmSerialFormatter.h"

#include <wctype.h>

#include <algorithm>
#include <vector>

namespace {

// UTF-8 to code points; a byte that starts no valid sequence stands for U+FFFD.
std::u32string Decode(const std::string &text)
{
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = (unsigned char)text[i];
        size_t n = c < 0x80           ? 1
                   : (c >> 5) == 0x6  ? 2
                   : (c >> 4) == 0xE  ? 3
                   : (c >> 3) == 0x1E ? 4
                                      : 0;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        // The bound is tested before the following bytes are read, so a sequence cut off by the
        // end of the text counts as invalid.
        bool ok = n != 0 && i + n <= text.size();
        for (size_t j = 1; ok && j < n; j++) {
            unsigned char d = (unsigned char)text[i + j];
            ok = (d & 0xC0) == 0x80;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Only one byte is skipped, so a good character right after a broken start is still read.
        if (!ok) {
            out += U'\uFFFD';
            i++;
            continue;
        }
        out += cp;
        i += n;
    }
    return out;
}

std::string Encode(const std::u32string &text)
{
    std::string out;
    for (char32_t cp : text) {
        // Decode checks only the byte pattern, so surrogates and numbers past U+10FFFF can reach
        // this point; UTF-8 has no form for them.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            cp = U'\uFFFD';
        }
        if (cp < 0x80) {
            out += (char)cp;
        } else if (cp < 0x800) {
            out += (char)(0xC0 | (cp >> 6));
            out += (char)(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += (char)(0xE0 | (cp >> 12));
            out += (char)(0x80 | ((cp >> 6) & 0x3F));
            out += (char)(0x80 | (cp & 0x3F));
        } else {
            out += (char)(0xF0 | (cp >> 18));
            out += (char)(0x80 | ((cp >> 12) & 0x3F));
            out += (char)(0x80 | ((cp >> 6) & 0x3F));
            out += (char)(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Order and duplicates are kept; an empty alphabet drops everything.
std::u32string Filter(const std::u32string &text, const std::u32string &alphabet)
{
    std::u32string kept;
    for (char32_t c : text) {
        if (alphabet.find(c) != std::u32string::npos) {
            kept += c;
        }
    }
    return kept;
}

SEL Notice(const char *name)
{
    return sel_registerName(name);
}

}  // namespace

NSString *VMStringByFilteringCharacters(NSString *string, NSString *characters)
{
    if (string == nullptr || characters == nullptr) {
        return NSString::stringWithUTF8String("");
    }
    std::u32string kept = Filter(Decode(string->UTF8String()), Decode(characters->UTF8String()));
    return NSString::stringWithUTF8String(Encode(kept).c_str());
}

const NSClassInfo &SerialFormatter::Class()
{
    static const NSClassInfo info("SerialFormatter", &NSObject::Class());
    return info;
}

SerialFormatter *SerialFormatter::initWithValidChars(NSString *validChars, uint32 charsInGroup,
                                                     uint32 dashCount, uint32 altDashCount)
{
    validChars_.reset(validChars);
    charsInGroup_ = charsInGroup;
    // Sorted here, so the alternative format is never longer than the full one, whichever way
    // round the counts come.
    dashCount_ = std::max(dashCount, altDashCount);
    altDashCount_ = std::min(dashCount, altDashCount);
    return this;
}

SerialFormatter *SerialFormatter::initForWindows()
{
    // Five characters and a separator make 6; with 4 separators the full length is 6 × 5 - 1 = 29.
    return initWithValidChars(NSString::stringWithUTF8String("0123456789ABCDEFGHJKLMNPQRSTUVWXYZ"),
                              6, 4, 0);
}

SerialFormatter *SerialFormatter::initForMACAddress()
{
    // Two digits and a separator make 3; the full length is 3 × 6 - 1 = 17. The separator is
    // replaced before any text is formatted.
    initWithValidChars(NSString::stringWithUTF8String("0123456789ABCDEF"), 3, 5, 0);
    separator_ = ":";
    return this;
}

std::string SerialFormatter::stringForObjectValue(id value) const
{
    return value != nullptr ? value->description() : "";
}

bool SerialFormatter::getObjectValue(id *value, NSString *string, NSString **) const
{
    if (value != nullptr) {
        *value = string;
    }
    return true;
}

// Works on the whole text each time rather than on the edit alone, so typing, pasting and deleting
// take the same path. The original text and selection serve only to recognize a deleted trailing
// separator.
bool SerialFormatter::isPartialStringValid(std::string *partialString,
                                           VMTextRange *proposedSelRange,
                                           const std::string &originalString,
                                           VMTextRange originalSelRange, NSString **)
{
    // Signed 64-bit, so a group size of 0 gives a full length of -1, which the tests below can
    // catch, instead of wrapping round.
    const int64 group = charsInGroup_;
    const int64 full = group * (int64(dashCount_) + 1) - 1;
    const std::u32string proposed = Decode(*partialString);
    const int64 originalLength = (int64)Decode(originalString).size();
    VMTextRange sel = *proposedSelRange;

    int64 separators = dashCount_;
    // Up to the alternative length only that format's separators go in. With groups of 6 and an
    // alternative of 2 separators, a text of 17 characters stays complete; the full format would
    // append a third separator at 17.
    if (altDashCount_ != 0 && (int64)proposed.size() <= int64(alternativeLength())) {
        separators = altDashCount_;
    }
    // Which trailing separators the edit just deleted.
    std::vector<bool> deleted(separators + 2, false);
    for (int64 k = 1; k <= separators + 1; k++) {
        int64 at = group * k - 1;
        // True when the original ended in this separator, the selection covered it and the text
        // became one character shorter: "ABCDE-" (6) turned into "ABCDE" (5), with the separator
        // at index 5.
        deleted[k] = originalLength == group * k && originalSelRange.location <= at &&
                     at < originalSelRange.location + originalSelRange.length &&
                     (int64)proposed.size() == originalLength - 1;
    }

    std::u32string upper;
    for (char32_t c : proposed) {
        upper += c < 0x80 ? (char32_t)towupper((wint_t)c) : c;
    }
    // Separators outside the alphabet go too and are put back below. Without an alphabet nothing
    // is kept.
    std::u32string text =
        Filter(upper, validChars_ ? Decode(validChars_->UTF8String()) : std::u32string());
    bool valid = text == proposed;
    if (!valid) {
        int64 dropped = (int64)proposed.size() - (int64)text.size();
        // Dropped characters are taken from the selected length first, and only the rest moves the
        // start back.
        if (dropped > 0) {
            int64 fromLength = std::min(sel.length, dropped);
            sel.length -= fromLength;
            sel.location = std::max<int64>(0, sel.location - (dropped - fromLength));
        } else {
            sel.location -= dropped;
        }
    }

    const std::u32string separator = Decode(separator_);
    for (int64 k = 1; k <= separators; k++) {
        int64 at = group * k - 1;
        if (deleted[k]) {
            // A paste of dropped characters over the separator can leave the text shorter
            // than the group: then there is no character before it to take away.
            int64 before = group * k - 2;
            // Without this the separator would come straight back and backspace would seem stuck.
            // "ABCDE" becomes "ABCD", and the caret goes from 5 to 4.
            if (before >= 0 && before < (int64)text.size()) {
                text.erase(before, 1);
                sel.location = std::max<int64>(0, sel.location - 1);
                valid = false;
            }
        } else if (at >= 0 && (int64)text.size() >= at) {
            // A separator goes in as soon as its group is full: "ABCDE" becomes "ABCDE-" and the
            // caret moves from 5 to 6. Earlier separators are already in place, so each position
            // counts them.
            text.insert(at, separator);
            sel.location++;
            valid = false;
        }
    }

    // Runs after the separators are in, since the full length includes them.
    if (full >= 0 && (int64)text.size() > full) {
        int64 excess = (int64)text.size() - full;
        text.resize(full);
        int64 fromLength = std::min(sel.length, excess);
        sel.length -= fromLength;
        sel.location = std::max<int64>(0, sel.location - (excess - fromLength));
        valid = false;
    }
    // The selection stays inside the text the field shows.
    sel.location = std::clamp<int64>(sel.location, 0, (int64)text.size());
    sel.length = std::clamp<int64>(sel.length, 0, (int64)text.size() - sel.location);

    *partialString = Encode(text);
    *proposedSelRange = sel;
    // Told on every edit, also when the text was not changed.
    tellDelegate(text.size());
    return valid;
}

void SerialFormatter::tellDelegate(size_t length) const
{
    const int64 full = int64(charsInGroup_) * (int64(dashCount_) + 1) - 1;
    const char *notice = nullptr;
    if (length > 0 && (int64)length < full) {
        notice = (int64)length == int64(alternativeLength()) ? "serialInputComplete"
                                                             : "serialInputInProgress";
    } else if (!delegate_) {
        return;
    } else if (length == 0) {
        // A delegate that does not answer serialInputBlank gets serialInputComplete for an empty
        // field.
        notice = delegate_->respondsToSelector(Notice("serialInputBlank")) ? "serialInputBlank"
                                                                           : "serialInputComplete";
    } else {
        notice = "serialInputComplete";
    }
    if (delegate_ && delegate_->respondsToSelector(Notice(notice))) {
        delegate_->performSelector(Notice(notice));
    }
}
