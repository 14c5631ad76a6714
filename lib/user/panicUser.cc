// The user-facing message of a panic.
#include <stdlib.h>

#include "locations.h"
#include "log.h"
#include "msg.h"
#include "panic.h"
#include "productState.h"
#include "str.h"
#include "vthread.h"

#define PANIC_SUPPORT_TOOL_FMT "%s/brannock.tool"

// Builds one report out of pieces: Msg_Append adds them to the pending messages in reading order,
// and the Msg_Post at the end adds the closing sentence and does the posting. A return between the
// two would leave the earlier pieces pending.
void Panic_PostPanicMsg(const char *format, ...)
{
    // Checked before the arguments are formatted, so with posting turned off nothing is appended
    // or posted.
    if (!Panic_GetPanicMsgPost()) {
        return;
    }
    char text[PANIC_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    Str_Vsnprintf(text, sizeof text, format, args);
    va_end(args);

    const char *logFile = Log_GetFileName();
    const char *threadName = VThread_CurName();
    const char *productName = ProductState_GetName();

    // The panic text goes in as an argument, already formatted, so a percent sign in it is not
    // read as a conversion. The leading newline sets the report apart from messages still pending.
    Msg_Append(MSG_MAGIC "(msg.log.error.unrecoverable)%s%s unrecoverable error: (%s)\n%s",
               Msg_Present() ? "\n" : "", productName, threadName, text);
    if (logFile != NULL) {
        Msg_Append(MSG_MAGIC "(msg.panic.haveLog)A log file is available in \"%s\".  ", logFile);
    }
    const char *coreFile = Panic_GetCoreDumpFileName();
    // NULL and an empty name both count as no core file; the request for support then mentions the
    // log alone, or no file when there is no log either.
    if (coreFile != NULL && *coreFile != '\0') {
        Msg_Append(MSG_MAGIC "(msg.panic.haveCore)A core file is available in \"%s\".  ", coreFile);
        if (logFile != NULL) {
            Msg_Append(MSG_MAGIC
                       "(msg.panic.requestSupport.withLogAndCore)Please request support "
                       "and include the contents of the log file and core file.  ");
        } else {
            Msg_Append(MSG_MAGIC
                       "(msg.panic.requestSupport.withCore)Please request support and "
                       "include the contents of the core file.  ");
        }
    } else if (logFile != NULL) {
        Msg_Append(MSG_MAGIC
                   "(msg.panic.requestSupport.withLog)Please request support and "
                   "include the contents of the log file.  ");
    } else {
        Msg_Append(MSG_MAGIC "(msg.panic.requestSupport.withoutLog)Please request support.  ");
    }

    char *supportFolder = Location_HostPath(LOCATION_HOST_APP_SUPPORT);
    char *supportTool = Str_SafeAsprintf(NULL, PANIC_SUPPORT_TOOL_FMT, supportFolder);
    Msg_Append(MSG_MAGIC
               "(msg.panic.requestSupport.vmSupport.apple.menu)\nTo collect data to "
               "submit to Ombrix support, choose \"Collect Support Information\" from "
               "the Help menu.\nYou can also run \"%s\" directly.\n",
               supportTool);
    free(supportTool);
    free(supportFolder);

    Msg_Post(MSG_ERROR, MSG_MAGIC
             "(msg.panic.response)We will respond on the basis of your "
             "support entitlement.\n");
}
