// Two layouts besides the built-in US one, for tests: a German layout of an ISO keyboard and
// a Japanese layout of a JIS keyboard. Each starts from the US characters and changes the keys
// its keyboard prints differently.
#pragma once

#include "keyboardLayouts.h"

namespace carbonTest {

inline const char kGermanLayoutID[] = "com.apple.keylayout.German";
inline const char kJapaneseLayoutID[] = "com.apple.keylayout.ANSI-JIS";

inline UCKeyboardLayout CopyOfUS()
{
    CarbonKeyboardLayout_Select(kCarbonUSLayoutID);
    TISInputSourceRef us = TISCopyCurrentKeyboardLayoutInputSource();
    UCKeyboardLayout layout = *TISGetUnicodeKeyLayoutData(us);
    TISInputSourceRelease(us);
    return layout;
}

inline const UCKeyboardLayout &GermanLayout()
{
    static const UCKeyboardLayout layout = [] {
        UCKeyboardLayout l = CopyOfUS();
        l.inputSourceID = kGermanLayoutID;
        l.keyboardType = kKeyboardTypeISO;
        const struct {
            int key;
            UniChar plain, shifted;
        } keys[] = {
            {6, 'y', 'Y'},    {16, 'z', 'Z'},   {10, '^', 0xb0}, {50, '<', '>'},   {19, '2', '"'},
            {20, '3', 0xa7},  {22, '6', '&'},   {26, '7', '/'},  {28, '8', '('},   {25, '9', ')'},
            {29, '0', '='},   {27, 0xdf, '?'},  {24, 0xb4, '`'}, {33, 0xfc, 0xdc}, {30, '+', '*'},
            {41, 0xf6, 0xd6}, {39, 0xe4, 0xc4}, {42, '#', '\''}, {43, ',', ';'},   {47, '.', ':'},
            {44, '-', '_'},
        };
        for (const auto &k : keys) {
            l.unshifted[k.key] = k.plain;
            l.shifted[k.key] = k.shifted;
        }
        return l;
    }();
    return layout;
}

inline const UCKeyboardLayout &JapaneseLayout()
{
    static const UCKeyboardLayout layout = [] {
        UCKeyboardLayout l = CopyOfUS();
        l.inputSourceID = kJapaneseLayoutID;
        l.keyboardType = kKeyboardTypeJIS;
        l.unshifted[93] = 0xa5;  // yen sign
        l.shifted[93] = '|';
        l.unshifted[94] = l.shifted[94] = '_';
        l.unshifted[95] = l.shifted[95] = ',';
        return l;
    }();
    return layout;
}

// Registers both and selects the one of that id (US for any other).
inline void SelectLayout(const char *inputSourceID)
{
    CarbonKeyboardLayout_Register(&GermanLayout());
    CarbonKeyboardLayout_Register(&JapaneseLayout());
    if (!CarbonKeyboardLayout_Select(inputSourceID)) {
        CarbonKeyboardLayout_Select(kCarbonUSLayoutID);
    }
}

}  // namespace carbonTest
