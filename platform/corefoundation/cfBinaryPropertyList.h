// The binary property-list form ("bplist00"), for cfPropertyList.cc.
#pragma once

#include <string>

#include "cfBase.h"

// TRUE when the bytes start with the binary form's signature.
bool CFBinaryPList_IsBinary(const uint8 *bytes, size_t length);

// The top-level object, or NULL for anything malformed: offsets outside the object area,
// counts larger than the bytes that remain, nesting deeper than the XML reader allows, or
// an object that contains itself. An object referenced twice is decoded once and shared.
CFTypeRef CFBinaryPList_Read(const uint8 *bytes, size_t length);

// Appends the binary form of plist to out; FALSE (out unchanged) for a value that is not a
// property list (an unknown type, a key that is not a string, nesting too deep).
bool CFBinaryPList_Write(CFTypeRef plist, std::string *out);
