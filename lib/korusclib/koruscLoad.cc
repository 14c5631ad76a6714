// Binding libcurl and the XML-RPC libraries at run time.
#include <dlfcn.h>
#include <stdio.h>

#include <atomic>
#include <string>
#include <vector>

#include "koruscLib.h"
#include "log.h"

KoruScEntryPoints koruscXmlrpc;

const char *const koruscLibraryFiles[6] = {
    "libcurl.so.4",          "libxmlrpc_xmltok.so.3", "libxmlrpc_xmlparse.so.3",
    "libxmlrpc_client.so.3", "libxmlrpc_util.so.3",   "libxmlrpc.so.3",
};

static const char *const loadFailures[6] = {
    "Could not load curl lib ",
    "Could not load xmlrpc-c xml tok lib",
    "Could not load xmlrpc-c xml parse lib",
    "Could not load xmlrpc-c client lib",
    "Could not load xmlrpc-c util lib",
    "Could not load xmlrpc-c lib",
};

enum { CLIENT_LIB = 3, UTIL_LIB = 4, CORE_LIB = 5 };

static std::atomic<bool> loaded;

// Each slot of the table with its symbol and the library that holds it, in resolving order.
struct EntryRow {
    const char *symbol;
    int library;
    void **slot;
};

#define ENTRY(name, lib) {"xmlrpc_" #name, lib, (void **)&koruscXmlrpc.name}

static const EntryRow entryRows[] = {
    ENTRY(env_init, UTIL_LIB),
    ENTRY(decompose_value, CORE_LIB),
    ENTRY(DECREF, CORE_LIB),
    ENTRY(env_clean, UTIL_LIB),
    ENTRY(client_create, CLIENT_LIB),
    ENTRY(client_destroy, CLIENT_LIB),
    ENTRY(client_setup_global_const, CLIENT_LIB),
    ENTRY(client_teardown_global_const, CLIENT_LIB),
    ENTRY(server_info_new, CLIENT_LIB),
    ENTRY(server_info_free, CLIENT_LIB),
    ENTRY(client_call2, CLIENT_LIB),
    ENTRY(array_size, CORE_LIB),
    ENTRY(array_read_item, CORE_LIB),
    ENTRY(read_int, CORE_LIB),
    ENTRY(read_string, CORE_LIB),
    ENTRY(struct_read_value, CORE_LIB),
    ENTRY(struct_set_value, CORE_LIB),
    ENTRY(array_new, CORE_LIB),
    ENTRY(string_new, CORE_LIB),
    ENTRY(array_append_item, CORE_LIB),
    ENTRY(int_new, CORE_LIB),
    ENTRY(struct_new, CORE_LIB),
    ENTRY(base64_new, CORE_LIB),
    ENTRY(read_base64, CORE_LIB),
    ENTRY(read_base64_size, CORE_LIB),
};
static_assert(sizeof entryRows / sizeof entryRows[0] == 25);

static void *OpenOne(const char *libRoot, const char *file)
{
    std::vector<std::string> tries = {file};
    if (libRoot != NULL) {
        std::string root = libRoot;
        std::string name = file;
        tries.push_back(root + "/lib/" + name + "-i386/" + name);
        tries.push_back(root + "/lib/" + name + "/" + name);
        tries.push_back(root + "/lib/" + name);
    }
    for (const std::string &path : tries) {
        void *handle = dlopen(path.c_str(), RTLD_GLOBAL | RTLD_LAZY);
        if (handle != NULL) {
            return handle;
        }
        const char *why = dlerror();
        Log("Error loading %s: %s\n", path.c_str(), why != NULL ? why : "");
    }
    return NULL;
}

static void CloseAll(void *const handles[6])
{
    for (int i = 5; i >= 0; i--) {
        if (handles[i] != NULL) {
            dlclose(handles[i]);
        }
    }
}

static Bool Resolve(void *const handles[6])
{
    KoruScEntryPoints table = {};
    for (const EntryRow &row : entryRows) {
        void *address = dlsym(handles[row.library], row.symbol);
        if (address == NULL) {
            const char *why = dlerror();
            printf("DLSYM: Failed to resolve %s: %s\n", row.symbol, why != NULL ? why : "");
            return FALSE;
        }
        // The slot's offset in the table under construction.
        *(void **)((char *)&table + ((char *)row.slot - (char *)&koruscXmlrpc)) = address;
    }
    koruscXmlrpc = table;
    return TRUE;
}

Bool KoruScBindLibraries(const char *libRoot, const char *const files[6])
{
    void *handles[6] = {};
    for (int i = 0; i < 6; i++) {
        handles[i] = OpenOne(libRoot, files[i]);
        if (handles[i] == NULL) {
            printf("%s\n", loadFailures[i]);
            CloseAll(handles);
            return FALSE;
        }
    }
    if (!Resolve(handles)) {
        CloseAll(handles);
        return FALSE;
    }
    loaded = true;
    return TRUE;
}

Bool KoruSc_LoadLibraries(const char *libRoot)
{
    if (loaded) {
        return TRUE;
    }
    return KoruScBindLibraries(libRoot, koruscLibraryFiles);
}
