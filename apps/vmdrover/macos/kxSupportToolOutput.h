// What the support tool writes on its standard output: first exactly 23 bytes, the marker
// "AUTO_PROCESSID", one separator byte and its process id as 8 hexadecimal digits; later a
// line beginning "AUTO_SUCCESS" whose last path component names the file it saved.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <string>

// The length of the process-id head.
inline constexpr size_t KXSupportToolProcessIDLength = 23;

// The process id of a head of exactly that length: the marker, any separator byte, then
// exactly 8 hexadecimal digits naming a positive id. FALSE for anything else.
bool KXSupportToolProcessID(const char *bytes, size_t length, pid_t *pid);
// The last path component of the first line of the output that begins "AUTO_SUCCESS";
// FALSE when no line does.
bool KXSupportToolSavedFileName(const std::string &output, std::string *name);
// The pipe loops of the tool's stream: up to size bytes into head, until the stream ends or
// fails (interruptions are retried), giving the count read; and the rest to its end.
size_t KXSupportToolReadHead(int fd, char *head, size_t size);
// Reads fd to its end; with a wake descriptor, stops early when it becomes readable and says so
// in *stopped.
std::string KXSupportToolReadToEnd(int fd, int wake = -1, bool *stopped = nullptr);
