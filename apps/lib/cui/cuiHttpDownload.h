// Component downloads: the preference branch of a host's user interface, the host's help
// addresses, recording VMs and teams among the opened objects, and the DUDO command that
// downloads one URL into a file on a worker thread.
#pragma once

#include "cfThreads.h"
#include "cuiError.h"
#include "utfString.h"
#include "vm_basic_types.h"

namespace cui {

class Host;
class Team;
class VM;

// "console" for a host of a server product, else "trq".
utf::string GetVMUIPrefsBranch(const Host &host);
// The address of the first topic of that name in the host's help table, its serial-number
// variant when serial holds; "" when the table has no such topic.
utf::string FindHelpURL(const Host &host, const utf::string &name, bool serial);

// Through the library-wide preferences, in host's branch; failures are not reported.
void AddOpenedVM(Host *host, VM *vm);
void AddOpenedTeam(Host *host, Team *team);
void UpdateOpenedVM(Host *host, VM *vm);
void UpdateOpenedTeam(Host *host, Team *team);

// Fetches url into filePath; done or abort follows on the main run loop, abort at once when
// the worker thread cannot start. The body is bounded by the setting
// "httpDownload.maxSizeMB" (64).
void HttpDownload(const utf::string &url, const utf::string &filePath, AbortSlot abort,
                  DoneSlot done);

// The thread start of HttpDownload (CFThreads_StartUnjoined); tests replace it to see a failed
// start, which returns 0 with errno set.
using HttpDownloadThreadCreate = CFThreadsID (*)(std::function<void()> body,
                                                 std::function<void()> stop);
void HttpDownloadSetThreadCreate(HttpDownloadThreadCreate create);
// Replaces the size bound in bytes; 0 restores the setting.
void HttpDownloadSetMaxBytes(uint64 bytes);

}  // namespace cui
