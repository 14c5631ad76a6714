// Datastores, their browser and the search it answers.
#pragma once

#include "libgmorel.h"

G_BEGIN_DECLS

// "name", "info"
GType tessel_qor_datastore_get_type(void);
GType tessel_qor_datastore_info_get_type(void);  // "name", "freeSpace", "maxFileSize" (64-bit)
GType tessel_qor_host_datastore_browser_get_type(void);
// "details", "matchPattern" (texts)
GType tessel_qor_host_datastore_browser_search_spec_get_type(void);
GType tessel_qor_file_query_flags_get_type(void);  // "fileType"
// "folderPath", "file"
GType tessel_qor_host_datastore_browser_search_results_get_type(void);
GType tessel_qor_file_info_get_type(void);  // "path"
GType tessel_qor_folder_file_info_get_type(void);
GType tessel_qor_vm_disk_file_info_get_type(void);

// A browser the server gave asks it ("search" with the path); another answers the search
// results object the test set for the path (none: no result), or a fault set with call
// "search".
void tessel_qor_host_datastore_browser_search(GObject *browser, const char *path, GObject *spec,
                                              GmorelListener *listener);
// The results a search of path answers (a reference is kept; NULL: no result).
void gmorel_test_datastore_browser_set_folder(GObject *browser, const char *path, GObject *results);
// The search request of the browser's last search; NULL before one.
GObject *gmorel_test_datastore_browser_get_last_spec(GObject *browser);

G_END_DECLS
