// The small trees the DUDO peer publishes in each of its roles.
#pragma once

#include <string>

#include "dudolib.h"

struct PeerTreeParams {
    std::string hostName = "peer-host";
    std::string vmId = "1";  // the VM element key of the rux and console roles
    std::string cfgPath;     // the rux role's configuration file
    int vmCount = 3;         // VMs of the server role
    bool withHost = true;    // the server role's "/host2/#1"
    int displayProtocols = 3;
};

// Declares and fills the server's "/host2/#1" and "/vm/#1".."/vm/#N".
DudoRet PeerTrees_Server(DudoCtxH ctx, const PeerTreeParams &params);
// Declares and fills one VM process's "/vm/#<vmId>/" with its rux subtree.
DudoRet PeerTrees_Rux(DudoCtxH ctx, const PeerTreeParams &params);
// Declares and fills one console's "/vm/#<vmId>/mks/".
DudoRet PeerTrees_Mks(DudoCtxH ctx, const PeerTreeParams &params);
// Records one more console socket received.
DudoRet PeerTrees_MksSocket(DudoCtxH ctx, const PeerTreeParams &params, int sockets);
// The first line the current console socket's service sent.
DudoRet PeerTrees_MksGreeting(DudoCtxH ctx, const PeerTreeParams &params,
                              const std::string &greeting);
// The current console socket reached its end: the server link is down.
DudoRet PeerTrees_MksSocketEnd(DudoCtxH ctx, const PeerTreeParams &params);
