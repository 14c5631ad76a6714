// A stand-in for a remote server and the connection code, run from the client's wait
// function: it answers mount requests (copying what the server holds below each mounted path)
// and queries, from a description of the server. Shared by the tests and the fuzz target.
#pragma once

#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "vmclientInt.h"

// One query result. ServeCommands writes path and then the values in order as tupleValue/#1, #2
// and so on, so their order must match the columns the query asks for.
struct FakeMatch {
    std::string path;
    std::vector<std::string> values;
};

// A registered VM of a server host: its element in the host's list.
struct FakeRegisteredVM {
    std::string vmPath, name, cfgPath, execState;
};

// Plain data that a test fills in and inspects. FakeServerSide objects only point at it and may be
// short-lived, so whatever must last from one wait to the next belongs here.
struct FakeServer {
    bool cmdEnabled = true;
    int32 hostQueryError = 0;  // nonzero: the host query ends with this errCode
    int32 vmQueryError = 0;
    int32 mountError = 0;  // nonzero: every mount request ends with this error
    std::vector<FakeMatch> hosts;
    std::vector<FakeMatch> vms;
    // The key is compared exactly with the remote path of a mount request, so it needs the closing
    // slash, as in "/host2/#a/".
    std::map<std::string, std::string> hostNames;                     // host path -> name
    // Looked up only for hosts that also have an entry in hostNames; without one, these VMs are
    // not written.
    std::map<std::string, std::vector<FakeRegisteredVM>> registered;  // host path -> VMs
    // What reached the server: "mount <local> <remote>", "unmount <local>", "query <path>".
    std::vector<std::string> log;
    int connects = 0;
    int32 connectError = 0;
};

// The absolute paths of the array elements below path.
inline std::vector<std::string> Elements(DudoCtxH ctx, const std::string &path)
{
    // The paths are gathered in full before returning, so callers may add or remove elements while
    // going through the result.
    std::vector<std::string> out;
    char saved[DUDO_PATH_BUF_SIZE];
    char rel[DUDO_PATH_BUF_SIZE];
    char abs[DUDO_PATH_BUF_SIZE];
    // The walk moves the context to the root, so the caller's current path is saved here and put
    // back at the end.
    Dudo_GetCurrentPath(ctx, saved);
    Dudo_SetCurrentPath(ctx, "/");
    for (DudoRet ret = Dudo_GetFirstChild(ctx, path.c_str(), rel); ret == DUDO_S_OK;
         ret = Dudo_GetNextSibling(ctx, rel, rel)) {
        if (Dudo_GetAbsPath(ctx, rel, abs) == DUDO_S_OK && Dudo_IsArrayElementPath(abs)) {
            std::string p = abs;
            // An element path ending in "#/" has no key and is left out: "/rmtDb/#1/" is kept,
            // "/rmtDb/#/" is not. The size test guards the subtraction.
            if (p.size() < 2 || p.compare(p.size() - 2, 2, "#/") != 0) {
                out.push_back(p);
            }
        }
    }
    Dudo_SetCurrentPath(ctx, saved);
    return out;
}

// The server's side on the peer context, which writes what the connection code and the
// server would. A write that fails counts in failures.
class FakeServerSide {
public:
    FakeServerSide(DudoCtxH peer, FakeServer *server) : peer_(peer), server_(server) {}

    std::string Get(const std::string &path)
    {
        // Failure and absence come back as the marker texts "<error N>" and "<unset>", so callers
        // can compare the result without a separate status. ServeCommands relies on "<unset>".
        char *value = NULL;
        DudoRet ret = Dudo_AllocGet(peer_, NULL, path.c_str(), &value);
        if (ret < 0) {
            return "<error " + std::to_string(ret) + ">";
        }
        std::string text = value == NULL ? "<unset>" : value;
        free(value);
        return text;
    }
    bool Set(const std::string &path, const std::string &value)
    {
        return Check(Dudo_Set(peer_, path.c_str(), value.c_str()) >= 0);
    }
    std::vector<std::string> MountsOf(const std::string &cnxPath)
    {
        std::vector<std::string> out;
        for (const std::string &e : Elements(peer_, cnxPath + "type/sub/mountState/val/path/")) {
            out.push_back(Get(e + "local"));
        }
        return out;
    }
    void Serve()
    {
        // One pass answers whatever is pending at this moment; requests made later wait for the
        // next call.
        for (const std::string &cnx : Elements(peer_, "/db/connection/")) {
            ServeMountRequests(cnx);
        }
        for (const std::string &rmtDb : Elements(peer_, "/rmtDb/")) {
            ServeCommands(rmtDb);
        }
    }

    // Counted per object. The fixture builds a new side for each wait and so sees only that wait's
    // failures.
    int failures = 0;

private:
    bool Check(bool ok)
    {
        failures += !ok;
        return ok;
    }

    // The mounted copy the connection would bring.
    void PopulateMount(const std::string &local, const std::string &remote)
    {
        // This mount carries a single node, the flag telling whether the server takes commands.
        if (remote == "/db/info/") {
            Check(Dudo_SetBool(peer_, (local + "cmdEnabled").c_str(), server_->cmdEnabled) >= 0);
            return;
        }
        auto name = server_->hostNames.find(remote);
        if (name != server_->hostNames.end()) {
            Set(local + "info/hostname", name->second);
            int key = 1;
            // Indexing the map adds an empty list for a host without VMs, and the loop then writes
            // nothing.
            for (const FakeRegisteredVM &vm : server_->registered[remote]) {
                // For the first VM, key is 1: its fields go below vms/list/#1/, and
                // vms/registeredvms/#1 holds the full local path of that entry, not of the VM.
                std::string entry = local + "vms/list/#" + std::to_string(key) + "/";
                Set(entry + "vm", vm.vmPath);
                Set(entry + "name", vm.name);
                Set(entry + "canonicalCfgPath", vm.cfgPath);
                Set(entry + "execState", vm.execState);
                Set(local + "vms/registeredvms/#" + std::to_string(key), entry);
                key++;
            }
        }
        // Matches any remote path ending in "rux/", such as "/vm/#5/rux/", and reports the VM as
        // powered on whatever execState its FakeRegisteredVM holds.
        if (remote.size() > 4 && remote.compare(remote.size() - 4, 4, "rux/") == 0) {
            Set(local + "execState/val", "poweredOn");
        }
    }

    void ServeMountRequests(const std::string &cnx)
    {
        // This node holds the path of the pending request, not the request itself. When it is
        // unreadable or empty there is nothing to answer.
        std::string newPath = cnx + "type/sub/mountState/new";
        char request[DUDO_PATH_BUF_SIZE] = "";
        if (Dudo_Get(peer_, newPath.c_str(), request, sizeof request) != DUDO_S_OK ||
            request[0] == '\0') {
            return;
        }
        std::string req = request;
        // The request's list reads through to the current mounts: only what differs is asked.
        std::string current = cnx + "type/sub/mountState/val/path/";
        std::vector<std::string> mounted = MountsOf(cnx);
        for (const std::string &e : Elements(peer_, req + "val/path/")) {
            std::string local = Get(e + "local");
            std::string remote = Get(e + "remote");
            // Starts as TRUE, so an entry counts as a mount unless its present node says
            // otherwise.
            Bool present = TRUE;
            Dudo_GetBool(peer_, (e + "present").c_str(), &present);
            if (!present) {
                server_->log.push_back("unmount " + local);
                for (const std::string &m : Elements(peer_, current)) {
                    if (Get(m + "local") == local) {
                        Dudo_Unset(peer_, m.c_str());
                    }
                }
                continue;
            }
            // Already mounted before this request: it is neither logged nor copied again, which
            // keeps the log to real changes.
            if (std::find(mounted.begin(), mounted.end(), local) != mounted.end()) {
                continue;
            }
            server_->log.push_back("mount " + local + " " + remote);
            // The request stays in the log, but no mount entry or content is written; the error
            // itself is reported once, after the loop.
            if (server_->mountError != 0) {
                continue;
            }
            char rel[DUDO_PATH_BUF_SIZE], abs[DUDO_PATH_BUF_SIZE];
            Dudo_SetCurrentPath(peer_, "/");
            if (!Check(Dudo_NewArrayIndex(peer_, (current + "#").c_str(), rel) == DUDO_S_OK &&
                       Dudo_GetAbsPath(peer_, rel, abs) == DUDO_S_OK)) {
                return;
            }
            // The mount entry and the copied content are written before the status below, so a
            // client that sees "done" finds both in place.
            Set(std::string(abs) + "local", local);
            Set(std::string(abs) + "remote", remote);
            PopulateMount(local, remote);
        }
        // The transaction makes the status and its error code appear together; otherwise a reader
        // could meet "error" with no code yet.
        if (!Check(Dudo_BeginTransaction(peer_) == DUDO_S_OK)) {
            return;
        }
        if (server_->mountError != 0) {
            Set(req + "status", "error");
            Check(Dudo_SetInt(peer_, (req + "status/error").c_str(), server_->mountError) >= 0);
        } else {
            Set(req + "status", "done");
        }
        Check(Dudo_EndTransaction(peer_, TRUE) == DUDO_S_OK);
        // Removed last, once the answer is complete. If it stayed, the next pass would answer the
        // same request again.
        Check(Dudo_Unset(peer_, newPath.c_str()) >= 0);
    }

    void ServeCommands(const std::string &rmtDb)
    {
        for (const std::string &cmd : Elements(peer_, rmtDb + "info/cmd/")) {
            // A command that already has a status has been answered. Since each answer ends up
            // setting one, a command is served once however often Serve runs.
            if (Get(cmd + "status") != "<unset>" || Get(cmd + "op") != "query") {
                continue;
            }
            std::string search = Get(cmd + "op/query/in/searchPath");
            server_->log.push_back("query " + search);
            // Only this exact search path selects the host list and hostQueryError; any other
            // query gets the VM list and vmQueryError.
            bool hostQuery = search == "/host2/#";
            int32 error = hostQuery ? server_->hostQueryError : server_->vmQueryError;
            const std::vector<FakeMatch> &matches = hostQuery ? server_->hosts : server_->vms;
            if (!Check(Dudo_BeginTransaction(peer_) == DUDO_S_OK)) {
                return;
            }
            if (error != 0) {
                Set(cmd + "status", "error");
                Check(Dudo_SetInt(peer_, (cmd + "status/error/errCode").c_str(), error) >= 0);
            } else {
                // Elements count from 1. With AddStandardServer, the host query yields
                // match/#1/path "/host2/#a/" and match/#1/tupleValue/#1 "server.example". An empty
                // list still ends as "done", with no match.
                for (size_t m = 0; m < matches.size(); m++) {
                    std::string match = cmd + "op/query/out/match/#" + std::to_string(m + 1) + "/";
                    Set(match + "path", matches[m].path);
                    for (size_t v = 0; v < matches[m].values.size(); v++) {
                        Set(match + "tupleValue/#" + std::to_string(v + 1), matches[m].values[v]);
                    }
                }
                Set(cmd + "status", "done");
            }
            Check(Dudo_EndTransaction(peer_, TRUE) == DUDO_S_OK);
        }
    }

    // Neither pointer is owned: the context and the server description must outlive this object.
    DudoCtxH peer_;
    FakeServer *server_;
};
