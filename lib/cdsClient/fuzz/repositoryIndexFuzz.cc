// Repository and vendor index files as a repository serves them, read as both kinds.
#include "cdsIndex.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    std::string path = fuzz::ScratchFolder() + "/index.xml";
    // An input that cannot be written to the scratch folder is skipped with 0, so a disk problem
    // does not count as a finding.
    if (!fuzz::WriteFile(path.c_str(), data, size)) {
        return 0;
    }
    CdsClient client = {};
    client.repositoryURL = (char *)"https://server.example/cds";
    GList *vendors = CdsIndex_ReadVendors(&client, path.c_str());
    // The URL builder runs on vendor fields parsed from the input; it returns a string that the
    // caller frees.
    for (GList *l = vendors; l != NULL; l = l->next) {
        g_free(CdsIndex_VendorUrl(&client, (CdsVendor *)l->data, "index.xml"));
    }
    CdsVendor vendor = {};
    // This vendor lives on the stack and points at a literal, so it must not go to CdsVendor_Free.
    vendor.patchUrl = (char *)"patches";
    GList *metadata = CdsIndex_ReadMetadata(&vendor, path.c_str());
    g_list_free_full(metadata, [](gpointer m) { CdsMetadata_Free((CdsMetadata *)m); });
    g_list_free_full(vendors, [](gpointer v) { CdsVendor_Free((CdsVendor *)v); });
    return 0;
}
