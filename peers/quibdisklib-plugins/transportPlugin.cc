// Test stand-in for the disk access library's optional transport plug-in. One source, built in
// variants: PLUGIN_MAJOR sets the entry record's major version, PLUGIN_NO_ENTRY leaves the
// entry record out. It also carries one disk-library plug-in record, which the disk library
// needs to register the library's transports.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "plugin.h"
#include "quibDiskLibInt.h"

namespace {

QuibError NoDisk(const char *, uint32, DiskLibPluginDiskInfo **)
{
    return QUIB_E_FILE_NOT_FOUND;
}

QuibError NoClose(DiskLibPluginDiskInfo *)
{
    return QUIB_OK;
}

QuibError NoIO(DiskLibPluginDiskInfo *, Bool, uint64, uint64, void *)
{
    return QUIB_E_FAIL;
}

DiskLibPlugin gDiskRecord = {DISKLIB_PLUGIN_VERSION, 0, "fasttransport", NULL, NULL, NoDisk,
                             NoClose, NoIO, NULL, NULL, NULL, NULL, NULL, NULL};
DiskLibPlugin *gDiskRecords[] = {&gDiskRecord, NULL};

#ifndef PLUGIN_NO_ENTRY
struct Connection {
    Bool readOnly;
    std::string modes;
};

char *Init(const char *, const char *defaultModes, int)
{
    return strdup((std::string("fast:slow:") + defaultModes).c_str());
}

void Exit(void) {}

// A connection for every VM but "none"; "nomodes" gets one without transport modes.
void *Connect(const QuibDiskLibConnectParams *params, const char *, Bool readOnly)
{
    if (params->ruxSpec != NULL && strcmp(params->ruxSpec, "none") == 0) {
        return NULL;
    }
    bool empty = params->ruxSpec != NULL && strcmp(params->ruxSpec, "nomodes") == 0;
    return new Connection{readOnly, empty ? "" : "fast:slow"};
}

void Disconnect(void *connection)
{
    delete (Connection *)connection;
}

char *AvailableModes(void *connection)
{
    return strdup(((Connection *)connection)->modes.c_str());
}

void SetModes(void *connection, const char *modes)
{
    ((Connection *)connection)->modes = modes;
}

// Two candidates: "fast" names a file that is not there, "slow" the disk itself.
QuibError OpenStart(void *, const char *path, TransportPluginIterator **it)
{
    auto *iterator = (TransportPluginIterator *)calloc(1, sizeof(TransportPluginIterator));
    iterator->present = TRUE;
    iterator->path = strdup((std::string(path) + ".absent").c_str());
    iterator->modeName = strdup("fast");
    *it = iterator;
    return QUIB_OK;
}

QuibError OpenNext(void *, TransportPluginIterator **it)
{
    TransportPluginIterator *iterator = *it;
    if (strcmp(iterator->modeName, "fast") != 0) {
        iterator->present = FALSE;
        return QUIB_OK;
    }
    std::string path = iterator->path;
    free(iterator->path);
    free(iterator->modeName);
    iterator->path = strdup(path.substr(0, path.size() - 7).c_str());
    iterator->modeName = strdup("slow");
    return QUIB_OK;
}

void OpenEnd(void *, TransportPluginIterator **it)
{
    if (*it != NULL) {
        free((*it)->path);
        free((*it)->modeName);
        free(*it);
        *it = NULL;
    }
}

QuibError Cleanup(const QuibDiskLibConnectParams *, uint32 *cleaned, uint32 *remaining)
{
    *cleaned = 3;
    *remaining = 1;
    return QUIB_OK;
}
#endif

}  // namespace

extern "C" {

__attribute__((visibility("default"))) DiskLibPlugin **QuibDiskLibPlugin_EntryPoint = gDiskRecords;

#ifndef PLUGIN_NO_ENTRY
__attribute__((visibility("default"))) TransportPluginEntry TransportPlugin_EntryPoint = {
    PLUGIN_MAJOR, 0,       Init,     Exit,    Connect, Disconnect, AvailableModes,
    SetModes,     OpenStart, OpenNext, OpenEnd, Cleanup};
#endif
}
