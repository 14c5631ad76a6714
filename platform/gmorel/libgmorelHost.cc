// A host's hardware figures and the guest-OS descriptors of its default configuration.
#include "libgmorelHost.h"
#include "libgmorelInternal.h"

#include <string>

// Declares the host, guest-OS and datastore record types and runs a datastore browser's search. A
// search first stores its spec on the browser, then lets the browser's server answer if there is
// one; otherwise it reports a pending fault or the results object kept for the path. Both the last
// spec and the results live as qdata on the browser, which owns a reference to each. The path is
// part of the qdata key, so one browser can hold results for many folders.
GMOREL_SERVER_TYPE(tessel_qor_host_hardware_info_get_type, "TesselQorHostHardwareInfo", nullptr,
                   "o:cpuInfo", "l:memorySize")
GMOREL_SERVER_TYPE(tessel_qor_host_cpu_info_get_type, "TesselQorHostCpuInfo", nullptr,
                   "i:numCpuPackages", "i:numCpuCores", "i:numCpuThreads")
GMOREL_SERVER_TYPE(tessel_qor_guest_os_descriptor_get_type, "TesselQorGuestOsDescriptor", nullptr,
                   "s:id", "s:family", "s:fullName", "l:recommendedDiskSizeMB",
                   "i:recommendedColorDepth", "b:supportsMemoryHotAdd", "i:supportedMinMemMB",
                   "i:supportedMaxMemMB", "i:recommendedMemMB", "i:supportedMaxCPUs")

/*
 * Datastores and their browser: a search answers the results set for its path.
 */

GMOREL_SERVER_TYPE(tessel_qor_datastore_get_type, "TesselQorDatastore",
                   tessel_morel_managed_object_get_type, "s:name", "o:info")
GMOREL_SERVER_TYPE(tessel_qor_datastore_info_get_type, "TesselQorDatastoreInfo", nullptr, "s:name",
                   "l:freeSpace", "l:maxFileSize")
GMOREL_SERVER_TYPE(tessel_qor_host_datastore_browser_get_type, "TesselQorHostDatastoreBrowser",
                   tessel_morel_managed_object_get_type)
GMOREL_SERVER_TYPE(tessel_qor_host_datastore_browser_search_spec_get_type,
                   "TesselQorHostDatastoreBrowserSearchSpec", nullptr, "o:details",
                   "v:matchPattern")
GMOREL_SERVER_TYPE(tessel_qor_file_query_flags_get_type, "TesselQorFileQueryFlags", nullptr,
                   "b:fileType")
GMOREL_SERVER_TYPE(tessel_qor_host_datastore_browser_search_results_get_type,
                   "TesselQorHostDatastoreBrowserSearchResults", nullptr, "s:folderPath", "a:file")
GMOREL_SERVER_TYPE(tessel_qor_file_info_get_type, "TesselQorFileInfo", nullptr, "s:path")
GMOREL_SERVER_TYPE(tessel_qor_folder_file_info_get_type, "TesselQorFolderFileInfo",
                   tessel_qor_file_info_get_type)
GMOREL_SERVER_TYPE(tessel_qor_vm_disk_file_info_get_type, "TesselQorVmDiskFileInfo",
                   tessel_qor_file_info_get_type)

void GmorelRegisterHostTypes()
{
    // Hardware figures, guest-OS descriptors, datastores and their browser's search.
    static const GType types[] = {
        tessel_qor_host_hardware_info_get_type(),
        tessel_qor_host_cpu_info_get_type(),
        tessel_qor_guest_os_descriptor_get_type(),
        tessel_qor_datastore_get_type(),
        tessel_qor_datastore_info_get_type(),
        tessel_qor_host_datastore_browser_get_type(),
        tessel_qor_host_datastore_browser_search_spec_get_type(),
        tessel_qor_file_query_flags_get_type(),
        tessel_qor_host_datastore_browser_search_results_get_type(),
        tessel_qor_file_info_get_type(),
        tessel_qor_folder_file_info_get_type(),
        tessel_qor_vm_disk_file_info_get_type(),
    };
    (void)types;
}

namespace {

GQuark LastSearchSpecQuark()
{
    // GLib keeps the pointer instead of copying the text here, so the argument has to be a string
    // literal or live as long.
    return g_quark_from_static_string("gmorel-test-last-search-spec");
}

GQuark FolderQuark(const char *path)
{
    // g_quark_from_string copies the key, so the temporary string may go. path must not be NULL,
    // and it is compared byte for byte: "[a] vm" and "[a] vm/" are two folders.
    return g_quark_from_string((std::string("gmorel-test-folder:") + path).c_str());
}

}  // namespace

void tessel_qor_host_datastore_browser_search(GObject *browser, const char *path, GObject *spec,
                                              GmorelListener *listener)
{
    if (browser == nullptr ||
        !G_TYPE_CHECK_INSTANCE_TYPE(browser, tessel_qor_host_datastore_browser_get_type())) {
        GmorelReportLater(listener, GmorelNewFault(false, "The object is not a datastore browser."),
                          nullptr);
        return;
    }
    // Stored before anything can answer, so a search that then fails still shows its spec. A NULL
    // spec clears the one before it.
    g_object_set_qdata_full(browser, LastSearchSpecQuark(),
                            spec != nullptr ? g_object_ref(spec) : nullptr, g_object_unref);
    // True means the server's reply will reach the listener, so nothing more may be reported here.
    // The path is sent, with "" for NULL; the spec is not.
    if (GmorelCallServer(browser, "search", listener, nullptr, path != nullptr ? path : "")) {
        return;
    }
    // Taking the fault removes it, so it fails one search and the next goes through. A browser
    // with a server never gets this far.
    if (GmorelFault *fault = GmorelTakeFault(browser, "search")) {
        GmorelReportLater(listener, fault, nullptr);
        return;
    }
    auto *results =
        (GObject *)g_object_get_qdata(browser, FolderQuark(path != nullptr ? path : ""));
    GValue *result = nullptr;
    // A path without results is a success with no result, not a fault.
    if (results != nullptr) {
        result = GmorelNewValue(G_TYPE_OBJECT);
        // The value takes its own reference, so the results stay on the browser for further
        // searches.
        g_value_set_object(result, results);
    }
    GmorelReportLater(listener, nullptr, result);
}

void gmorel_test_datastore_browser_set_folder(GObject *browser, const char *path, GObject *results)
{
    // Replacing or clearing an entry drops the reference held for the old results.
    g_object_set_qdata_full(browser, FolderQuark(path),
                            results != nullptr ? g_object_ref(results) : nullptr, g_object_unref);
}

GObject *gmorel_test_datastore_browser_get_last_spec(GObject *browser)
{
    // The pointer is borrowed: it holds until the next search on this browser or the browser's
    // end.
    return (GObject *)g_object_get_qdata(browser, LastSearchSpecQuark());
}
