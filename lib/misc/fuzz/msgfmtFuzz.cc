// Message formats as translated catalogues supply them: a printf or Win32 style format that is
// parsed, and then printed with arguments captured from the program's own format.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "msgfmt.h"

namespace {

int CountLiteral(void *clientData, const char *text, int length)
{
    if (length < 0 || (length > 0 && text == NULL)) {
        abort();
    }
    *(size_t *)clientData += (size_t)length;
    return 0;
}

int ParseEachSpec(void *, const char *pos, unsigned int posLength, const char *type,
                  unsigned int typeLength)
{
    int position, flags, width, precision;
    char lengthMod, conversion;
    MsgFmt_ParseSpec(pos, posLength, type, typeLength, &position, &flags, &width, &precision,
                     &lengthMod, &conversion);
    return 0;
}

// One argument of each kind a program passes.
struct CapturedArgs {
    char text[6] = "hello";
    uint16 text16[3] = {'h', 'i', 0};
    int32 text32[3] = {'h', 'i', 0};
    MsgFmt_Arg args[7];

    CapturedArgs()
    {
        memset(args, 0, sizeof args);
        args[0].type = MSGFMT_ARG_INT32;
        args[0].v.signed32 = -42;
        args[1].type = MSGFMT_ARG_STRING8;
        args[1].v.string8 = text;
        args[2].type = MSGFMT_ARG_INT64;
        args[2].v.signed64 = 1LL << 40;
        args[3].type = MSGFMT_ARG_FLOAT64;
        args[3].v.float64 = 2.5;
        args[4].type = MSGFMT_ARG_PTR64;
        args[4].v.ptr = text;
        args[5].type = MSGFMT_ARG_STRING16;
        args[5].v.string16 = text16;
        args[6].type = MSGFMT_ARG_STRING32;
        args[6].v.string32 = text32;
    }
};

// Widths and precisions of a million and more only make the output huge, as in printf.
bool HasHugeNumber(const std::string &format)
{
    size_t run = 0;
    for (char c : format) {
        run = c >= '0' && c <= '9' ? run + 1 : 0;
        if (run >= 6) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string format((const char *)data, size);
    size_t literalBytes = 0;
    MsgFmt_Parse(CountLiteral, ParseEachSpec, &literalBytes, format.c_str());
    MsgFmt_ParseWin32(CountLiteral, ParseEachSpec, &literalBytes, format.c_str());

    if (HasHugeNumber(format)) {
        return 0;
    }
    static CapturedArgs captured;
    for (int numArgs : {0, 2, 7}) {
        size_t length = 0;
        char *text = MsgFmt_Asprintf(&length, format.c_str(), captured.args, numArgs);
        char small[8];
        int full = MsgFmt_Snprintf(small, sizeof small, format.c_str(), captured.args, numArgs);
        if ((text == NULL) != (full < 0) || (text != NULL && (size_t)full != length)) {
            abort();
        }
        free(text);
    }
    return 0;
}
