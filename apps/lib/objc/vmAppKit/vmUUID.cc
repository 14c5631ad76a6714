/*
 * Reduces a random UUID's text to its hexadecimal digits in lower case, dropping any separators.
 */
#include "vmUUID.h"

#include <ctype.h>
#include <stdlib.h>

#include <string>

#include "uuid.h"

NSString *VMNewUUIDString()
{
    char *text = UUID_CreateRandom();
    std::string digits;
    // A null text skips the loop and gives an empty string.
    for (const char *c = text; c != nullptr && *c != '\0'; c++) {
        if (isxdigit((unsigned char)*c)) {
            digits += (char)tolower((unsigned char)*c);
        }
    }
    free(text);
    return NSString::stringWithUTF8String(digits.c_str());
}
