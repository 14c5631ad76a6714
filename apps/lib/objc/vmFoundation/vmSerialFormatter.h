// Input of keys typed in groups (product keys, MAC addresses): upper-cased, filtered to an
// alphabet, separators put in as groups fill, cut at the full length, and a delegate told
// whether the input is blank, in progress or complete. Texts are counted in characters
// (code points); selections are ranges of characters.
#pragma once

#include <stdint.h>

#include <string>

#include "foundationValues.h"

// The characters of the string that belong to the set (given as the string of its
// characters), in order. Autoreleased; the empty string for nil or empty input.
NSString *VMStringByFilteringCharacters(NSString *string, NSString *characters);

struct VMTextRange {
    int64 location = 0;
    int64 length = 0;
};

class SerialFormatter : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The larger count becomes the full format's separators, the smaller the alternative's
    // (0: none). charsInGroup counts a group with its separator.
    SerialFormatter *initWithValidChars(NSString *validChars, uint32 charsInGroup, uint32 dashCount,
                                        uint32 altDashCount);
    // Five groups of five of "0-9A-Z" without I and O, joined by "-".
    SerialFormatter *initForWindows();
    // Six groups of two hexadecimal digits joined by ":".
    SerialFormatter *initForMACAddress();
    // Retained; told serialInputBlank, serialInputInProgress and serialInputComplete, each
    // only when it answers it.
    void setDelegate(id delegate) { delegate_.reset(delegate); }

    // The value's description; "" for nil.
    std::string stringForObjectValue(id value) const;
    // The string itself, always accepted.
    bool getObjectValue(id *value, NSString *string, NSString **errorDescription) const;
    // Rewrites the proposed text and selection (in-out) as the field should show them; FALSE
    // when they were changed.
    bool isPartialStringValid(std::string *partialString, VMTextRange *proposedSelRange,
                              const std::string &originalString, VMTextRange originalSelRange,
                              NSString **errorDescription);

    uint32 fullLength() const { return charsInGroup_ * (dashCount_ + 1) - 1; }
    uint32 alternativeLength() const { return charsInGroup_ * (altDashCount_ + 1) - 1; }

protected:
    ~SerialFormatter() override = default;

private:
    void tellDelegate(size_t length) const;

    NSHolder<NSObject> delegate_;
    NSHolder<NSString> validChars_;
    std::string separator_ = "-";
    uint32 charsInGroup_ = 0;
    uint32 dashCount_ = 0;
    uint32 altDashCount_ = 0;
};
