#include "castrelLog.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "str.h"

int32 quibLogLevel = 0;
int32 quibApiTraceLevel = 0;
Bool quibDebugPanicOnQuibAssert = FALSE;

const char *QuibLog_BaseName(const char *path)
{
    if (path == NULL) {
        return "";
    }
    const char *slash = strrchr(path, '/');
    return slash != NULL ? slash + 1 : path;
}

static char *FormatV(const char *format, va_list args)
{
    char *text = Str_Vasprintf(NULL, format, args);
    return text != NULL ? text : strdup("");
}

char *QuibLog_FormatMessage(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *text = FormatV(format, args);
    va_end(args);
    return text;
}

QuibError Quib_LogError(QuibError error, const char *functionName, int line,
                        const char *fileBaseName, unsigned long threadId, const char *format, ...)
{
    char *formatted = NULL;
    if (format != NULL && format[0] != '\0') {
        va_list args;
        va_start(args, format);
        formatted = FormatV(format, args);
        va_end(args);
    }
    const char *name = "";
    const char *message = formatted != NULL ? formatted : "";
    if (error != QUIB_OK) {
        name = Quib_GetErrorName(error);
        if (formatted == NULL) {
            message = Quib_GetErrorText(error, NULL);
        }
    }
    // A message that ends its own line gets no second, empty one.
    size_t length = strlen(message);
    const char *end = length > 0 && message[length - 1] == '\n' ? "" : "\n";
    Log("Quib: [%lu %s:%d]: Error %s in %s(): %s%s", threadId, fileBaseName, line, name,
        functionName != NULL ? functionName : "", message, end);
    free(formatted);
    return error;
}

void QuibLog_WriteDiagnostic(const char *file, int line, const char *message)
{
    Log("Quib: [%lu %s:%d]: %s", (unsigned long)Util_GetCurrentThreadId(), QuibLog_BaseName(file),
        line, message != NULL ? message : "");
}

void QuibLog_WriteApiTrace(const char *functionName, const char *argumentText)
{
    Log("QuibApiLog: %lu %s %s\n", (unsigned long)Util_GetCurrentThreadId(), functionName,
        argumentText != NULL ? argumentText : "");
}

const char *QuibHostTypeName(int hostType)
{
    switch (hostType) {
        case 1:
            return "DEFAULT";
        case 2:
            return "SERVER";
        case 3:
            return "TRESTLE";
        case 10:
            return "QANT_SERVER";
        default:
            return "UNKNOWN";
    }
}

namespace {

// One name of an option table: written when every bit of mask is set.
struct OptionName {
    uint32 mask;
    const char *name;
};

const OptionName kHostOptions[] = {
    {0x1, "DONT_CREATE_POLL_THREAD"},
    {0x2, "NEVER_MOUNT_VMS"},
    {0x4, "START_AS_DAEMON"},
    {0x8, "USE_EVENT_PUMP"},
    {0x10, "NO_VMNETMGR"},
    {0x40, "DONT_INIT_LOGGING"},
    {0x80, "DONT_INIT_COM"},
    {0x100, "SUPPORT_USB_DEVICES"},
    {0x400, "VMS_ALWAYS_OPEN_ONCE"},
    {0x800, "NEVER_USE_SYMLINKS"},
    {0x1000, "HOT_DEVICE_OPS_DONT_UPDATE_STATE"},
};

const OptionName kVMOpenOptions[] = {
    {0x1, "DONT_MOUNT_IN_DUDO"},
    {0x2, "HEADLESS"},
    {0x8, "ENABLE_MSG_AUTOANSWER"},
    {0x10, "CONNECT_EXISTING_DUDO"},
    {0x40, "ADD_XML_FILE_TO_EXISTING_VM"},
    {0x80, "FAIL_ON_EXISTING_VM"},
    {0x200, "DISABLE_MSG_AUTOANSWER"},
    {0x400, "MOUNT_VM_IN_DUDO"},
    {0x800, "TEMP_DUDO_MOUNT"},
    {0x1000, "DONT_CHECK_LOCKS"},
    {0x2000, "REQUIRES_DUDO"},
};

const OptionName kPowerOptions[] = {
    {0x1, "RUN_SCRIPTS"},
    {0x2, "DONT_RUN_SCRIPTS"},
    {0x4, "REQUIRE_SCRIPTS"},
    {0x8, "DONT_WAIT_FOR_SCRIPTS"},
    {0x20, "USE_POWERTYPE_CONFIG"},
    {0x40, "DELETE_SUSPEND_STATE"},
    {0x80, "SUPPRESS_SNAPSHOT_POWERON"},
    {0x100, "CONNECT_TO_RUNNING_VM"},
    {0x600, "LAUNCH_SEPARATE_GUI"},
    {0x200, "LAUNCH_GUI"},
    {0x800, "VERBOSE"},
    {0x1000, "START_VM_PAUSED"},
};

template <size_t N>
char *OptionsToString(const OptionName (&table)[N], char *buffer, size_t bufferSize, uint32 options)
{
    if (bufferSize == 0) {
        return buffer;
    }
    buffer[0] = '\0';
    size_t used = 0;
    for (const OptionName &entry : table) {
        if ((options & entry.mask) != entry.mask || used >= bufferSize) {
            continue;
        }
        int n = Str_Snprintf(buffer + used, bufferSize - used, "%s%s", used > 0 ? " | " : "",
                             entry.name);
        used += n > 0 ? (size_t)n : 0;
    }
    return buffer;
}

}  // namespace

char *QuibHostOptionsToString(char *buffer, size_t bufferSize, uint32 options)
{
    return OptionsToString(kHostOptions, buffer, bufferSize, options);
}

char *QuibVMOpenOptionsToString(char *buffer, size_t bufferSize, uint32 options)
{
    return OptionsToString(kVMOpenOptions, buffer, bufferSize, options);
}

char *QuibPowerOptionsToString(char *buffer, size_t bufferSize, uint32 options)
{
    return OptionsToString(kPowerOptions, buffer, bufferSize, options);
}
