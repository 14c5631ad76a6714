// Listings, variables and network settings against the VM process stand-in, launched by the
// engine's own host services, with its model guest logged in.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "castrelGuestListings.h"
#include "castrelGuestLogin.h"
#include "castrelGuestNetwork.h"
#include "castrelGuestOps.h"
#include "castrelGuestVariables.h"
#include "castrelTestEngine.h"
#include "castrelVMPowerOps.h"
#include "castrelVMRequests.h"
#include "vmhs.h"

using namespace castrel_test;

namespace {

QuibError Finish(QuibHandle job)
{
    CHILD_CHECK(job != 0);
    PumpUntilDone(job);
    QuibError err = QuibJob_GetError(job);
    Quib_ReleaseHandle(job);
    return err;
}

// A powered-on VM whose guest tools run, with a guest folder "/d" of five files, listed two
// to a page, and the guest user logged in.
struct GuestOnStandIn : HostedVM {
    // listingFault: the stand-in's listing fault switch, or empty.
    // toolsState: the stand-in's tools state switch; only running tools get the login.
    explicit GuestOnStandIn(const std::string &listingFault = "",
                            const std::string &toolsState = "running")
    {
        for (const char *name : {"c", "a", "e", "b", "d"}) {
            home.dir().write(std::string("vm/guest/d/") + name, std::string(name) + "-content");
        }
        std::string fault = "ombrix.test.listingFault=" + listingFault;
        std::string tools = "ombrix.test.toolsState=" + toolsState;
        const char *switches[] = {"-s", tools.c_str(), "-s", "ombrix.test.listingPageSize=2",
                                  "-s", fault.c_str(), NULL};
        CHILD_CHECK(VMHS_SetVMArgs(Quib_GetGlobalHostServices(), cfg.c_str(), NULL, switches) >= 0);
        CHILD_CHECK(Finish(QuibVM_PowerOn(handle, 0, 0, NULL, NULL)) == QUIB_OK);
        QuibError tooled = Finish(QuibVM_WaitForToolsInGuest(handle, 30, NULL, NULL));
        if (toolsState == "running") {
            CHILD_CHECK(tooled == QUIB_OK);
            CHILD_CHECK(Finish(QuibVM_LoginInGuest(handle, "user", "secret", 0, NULL, NULL)) ==
                        QUIB_OK);
        }
    }
    std::string Read(int32 kind, const char *name, QuibError *error = NULL)
    {
        QuibHandle job = QuibVM_ReadVariable(handle, kind, name, 0, NULL, NULL);
        PumpUntilDone(job);
        QuibError err = QuibJob_GetError(job);
        char *text = NULL;
        if (err == QUIB_OK) {
            CHILD_CHECK(Quib_GetProperties(job, 3056, &text, 0) == QUIB_OK);
        }
        std::string value = text != NULL ? text : "";
        free(text);
        Quib_ReleaseHandle(job);
        if (error != NULL) {
            *error = err;
        } else if (err != QUIB_OK) {
            fprintf(stderr, "read of kind %d \"%s\": %d\n", kind, name, (int)err);
            CHILD_CHECK(err == QUIB_OK);
        }
        return value;
    }
    QuibError Write(int32 kind, const char *name, const char *value)
    {
        return Finish(QuibVM_WriteVariable(handle, kind, name, value, 0, NULL, NULL));
    }
};

std::vector<std::string> Names(QuibHandle job)
{
    std::vector<std::string> names;
    int count = QuibJob_GetNumProperties(job, 3035);
    for (int i = 0; i < count; i++) {
        char *name = NULL;
        CHILD_CHECK(QuibJob_GetNthProperties(job, i, 3035, &name, 0) == QUIB_OK);
        names.push_back(name);
        free(name);
    }
    return names;
}

TEST(GuestDataStandInTest, FileInformationAndAListingOverSeveralPages)
{
    InChild([] {
        GuestOnStandIn guest;
        QuibHandle job = QuibVM_GetFileInfoInGuest(guest.handle, "/d/b", NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
        CHILD_CHECK(Names(job) == std::vector<std::string>{"b"});
        int64 size = 0;
        int32 flags = -1;
        CHILD_CHECK(Quib_GetProperties(job, 3061, &size, 3054, &flags, 0) == QUIB_OK);
        CHILD_CHECK(size == 9 && flags == 0);
        Quib_ReleaseHandle(job);

        job = QuibVM_GetFileInfoInGuest(guest.handle, "/d", NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(Quib_GetProperties(job, 3054, &flags, 0) == QUIB_OK && flags == 1);
        Quib_ReleaseHandle(job);

        job = QuibVM_ListDirectoryInGuest(guest.handle, "/d", 0, NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
        CHILD_CHECK((Names(job) == std::vector<std::string>{"a", "b", "c", "d", "e"}));
        Quib_ReleaseHandle(job);
        // Three pages of two.
        int pages = 0;
        for (const std::string &line : guest.ProcessLog()) {
            pages += line.find("guest: op 79 ") != std::string::npos;
        }
        CHILD_CHECK(pages == 3);

        job = QuibVM_GetFileInfoInGuest(guest.handle, "/../outside", NULL, NULL);
        CHILD_CHECK(Finish(job) != QUIB_OK);
    });
}

// A guest that announces more pages for ever: the listing ends with 10001.
TEST(GuestDataStandInTest, EndlessListingEnds)
{
    InChild([] {
        GuestOnStandIn guest("endlessMore");
        QuibHandle job = QuibVM_ListDirectoryInGuest(guest.handle, "/d", 0, NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_E_INVALID_MESSAGE_BODY);
        CHILD_CHECK(Names(job).empty());
        Quib_ReleaseHandle(job);
    });
}

TEST(GuestDataStandInTest, VariablesOfEveryKind)
{
    InChild([] {
        GuestOnStandIn guest;
        for (int32 kind : {1, 2, 3, 4}) {
            std::string value = "value-" + std::to_string(kind);
            CHILD_CHECK(guest.Write(kind, "k", value.c_str()) == QUIB_OK);
        }
        // Kinds 1 and 2 share the VM process's table; 3 and 4 are the guest's own.
        CHILD_CHECK(guest.Read(1, "k") == "value-2");
        CHILD_CHECK(guest.Read(3, "k") == "value-3");
        CHILD_CHECK(guest.Read(4, "k") == "value-4");
        CHILD_CHECK(guest.Read(4, "unset").empty());

        // Kind 3 is the environment the guest's programs see.
        CHILD_CHECK(Finish(QuibVM_RunProgramInGuest(guest.handle, "/bin/env", "/env.txt", 0, 0,
                                                    NULL, NULL)) == QUIB_OK);
        std::ifstream env(guest.home.dir().file("vm/guest/env.txt"));
        std::stringstream lines;
        lines << env.rdbuf();
        CHILD_CHECK(lines.str().find("k=value-3\n") != std::string::npos);

        // Kind 5: DUDO nodes of this host, relative to the VM's DUDO path and absolute.
        CHILD_CHECK(guest.Read(5, "rux/execState/val") == "poweredOn");
        char *path = NULL;
        CHILD_CHECK(Quib_GetDUDOInfo(guest.handle, FALSE, NULL, &path, NULL) == QUIB_OK);
        std::string absolute = path;
        if (absolute.back() != '/') {
            absolute += '/';
        }
        absolute += "rux/execState/val";
        free(path);
        CHILD_CHECK(guest.Read(5, absolute.c_str()) == "poweredOn");
        QuibError err = QUIB_OK;
        guest.Read(5, "no/such/node", &err);
        CHILD_CHECK(err == QUIB_E_DUDO);
    });
}

// Without the tools the VM process's own variables (kinds 1 and 2) still read and write; the
// guest's are refused.
TEST(GuestDataStandInTest, VMProcessVariablesWithoutTheTools)
{
    InChild([] {
        GuestOnStandIn guest("", "notInstalled");
        CHILD_CHECK(guest.Write(1, "k", "v") == QUIB_OK);
        CHILD_CHECK(guest.Read(2, "k") == "v");
        QuibError err = QUIB_OK;
        guest.Read(3, "k", &err);
        CHILD_CHECK(err == QUIB_E_TOOLS_NOT_RUNNING);
        CHILD_CHECK(guest.Write(4, "k", "v") == QUIB_E_TOOLS_NOT_RUNNING);
    });
}

QuibHandle Settings(std::initializer_list<std::pair<int32, const char *>> strings, int dhcp)
{
    QuibHandle list = 0;
    CHILD_CHECK(QuibPropertyList_Create(&list) == QUIB_OK);
    QuibPropertyList *l = (QuibPropertyList *)CastrelSDKGetHandleState(list, 9, NULL)->typeState;
    if (dhcp >= 0) {
        QuibPropertyList_SetBool(l, 4513, dhcp);
    }
    for (const auto &s : strings) {
        QuibPropertyList_SetString(l, s.first, s.second);
    }
    return list;
}

TEST(GuestDataStandInTest, NetworkSettings)
{
    InChild([] {
        GuestOnStandIn guest;
        auto set = [&](QuibHandle list) {
            QuibError err =
                Finish(QuibVM_SetGuestNetworkingConfig(guest.handle, 0, 0, list, NULL, NULL));
            Quib_ReleaseHandle(list);
            return err;
        };
        CHILD_CHECK(set(Settings({}, -1)) == QUIB_E_MISSING_REQUIRED_PROPERTY);
        CHILD_CHECK(set(Settings({{4514, "192.0.2.9"}}, TRUE)) == QUIB_E_INVALID_ARG);
        CHILD_CHECK(set(Settings({{4514, "192.0.2.9"}, {4515, "255.255.255.0"}, {4519, "x"}},
                                 FALSE)) == QUIB_OK);
        QuibHandle job = QuibVM_GetGuestNetworkingConfig(guest.handle, 0, 0, 0, NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
        Bool dhcp = TRUE;
        char *address = NULL, *mask = NULL;
        CHILD_CHECK(Quib_GetProperties(job, 4513, &dhcp, 4514, &address, 4515, &mask, 0) ==
                    QUIB_OK);
        CHILD_CHECK(!dhcp && strcmp(address, "192.0.2.9") == 0 &&
                    strcmp(mask, "255.255.255.0") == 0);
        // The guest kept 4519, which is no network setting: the job does not have it.
        CHILD_CHECK(QuibJob_GetNumProperties(job, 4519) == 0);
        free(address);
        free(mask);
        Quib_ReleaseHandle(job);
    });
}

}  // namespace
