// Prints an arbitrary format (as a message catalogue supplies) with a fixed set of captured
// arguments, allocating and into a small and an absent buffer.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "msgfmt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string format((const char *)data, size);
    static char text[] = "text \xC3\xA4";
    static int32 wide[] = {'w', 0xE4, 0};
    MsgFmt_Arg args[5];
    memset(args, 0, sizeof args);
    args[0].type = MSGFMT_ARG_INT32;
    args[0].v.signed32 = -42;
    args[1].type = MSGFMT_ARG_STRING8;
    args[1].v.string8 = text;
    args[2].type = MSGFMT_ARG_FLOAT64;
    args[2].v.float64 = 3.25;
    args[3].type = MSGFMT_ARG_INT64;
    args[3].v.signed64 = INT64_MIN;
    args[4].type = MSGFMT_ARG_STRING32;
    args[4].v.string32 = wide;

    free(MsgFmt_Asprintf(NULL, format.c_str(), args, 5));
    char small[16];
    MsgFmt_Snprintf(small, sizeof small, format.c_str(), args, 5);
    MsgFmt_Snprintf(NULL, 0, format.c_str(), args, 5);
    return 0;
}
