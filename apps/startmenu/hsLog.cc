#include "hsLog.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>

#include "file.h"
#include "log.h"
#include "panic.h"
#include "vmExceptionHandler.h"
#include "vmipcLogPaths.h"

namespace {

const char kLogName[] = "ombrix-halvarStartMenu";
// Log 0 and its three older copies.
const int kLogCount = 4;

std::string LogFolder()
{
    char *folder = VMLogsDirectoryPath();
    std::string result = folder != nullptr ? folder : "";
    free(folder);
    return result;
}

bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// "%b %e %H:%M:%S.%F": the month's abbreviation, the day padded with a blank, the time with
// milliseconds, in the local time zone.
std::string Now()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm local;
    localtime_r(&tv.tv_sec, &local);
    char text[64];
    size_t n = strftime(text, sizeof text, "%b %e %H:%M:%S", &local);
    snprintf(text + n, sizeof text - n, ".%03d", (int)(tv.tv_usec / 1000));
    return text;
}

}  // namespace

std::string StartMenuLogPath(int n)
{
    std::string name = n == 0 ? std::string(kLogName) : kLogName + ("-" + std::to_string(n - 1));
    return LogFolder() + "/" + name + ".log";
}

void StartMenuLogRotate(void)
{
    const std::string oldest = StartMenuLogPath(kLogCount - 1);
    if (Exists(oldest)) {
        unlink(oldest.c_str());
    }
    for (int n = kLogCount - 2; n >= 0; n--) {
        const std::string from = StartMenuLogPath(n);
        if (Exists(from)) {
            rename(from.c_str(), StartMenuLogPath(n + 1).c_str());
        }
    }
}

void StartMenuLogWrite(const char *format, va_list args)
{
    File_CreateDirectoryHierarchy(LogFolder().c_str());
    FILE *file = fopen(StartMenuLogPath(0).c_str(), "a");
    if (file == nullptr) {
        return;
    }
    fprintf(file, "%s: ", Now().c_str());
    vfprintf(file, format, args);
    fclose(file);
}

void StartMenuPanic(const char *format, va_list args)
{
    StartMenuLogWrite(format, args);
    VMExceptionHandlerInstall(false);  // every handling and logging bit
    try {
        throw NSException("Panic", "Backtrace");
    } catch (const NSException &) {
    }
    abort();
}

void StartMenuLogInstall(void)
{
    Log_RegisterBasicFunctions(StartMenuLogWrite, StartMenuLogWrite);
    Panic_SetBody(StartMenuPanic);
}
