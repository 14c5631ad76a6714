// Component downloads: the preference branch of a host's user interface, the host's help
// addresses, and recording VMs and teams among the opened objects.
#pragma once

#include "utfString.h"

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

}  // namespace cui
