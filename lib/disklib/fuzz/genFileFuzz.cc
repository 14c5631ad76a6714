// Generation files lie beside disks: their header and directory must never aim a read or
// a write outside the file's block area.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzzSupport.h"
#include "genFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // In the run's private folder, which goes at exit.
    static const std::string path = fuzz::ScratchFolder() + "/disk-gen.vmdk";
    if (size > 8192) {
        return 0;
    }
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(data, 1, size, f);
    fclose(f);
    // Short inputs stand for the start of a file of the full size.
    if (size > 0 && (data[0] & 1) && truncate(path.c_str(), GENFILE_SIZE) != 0) {
        abort();
    }
    GenFile *gen = NULL;
    if (GenFile_Open(path.c_str(), &gen) == 0) {
        std::vector<GenFileEntry> entries = {{0, 0}, {1000, 0}, {GENFILE_MAX_CHUNKS - 1, 0}};
        GenFile_UpdateEntries(gen, TRUE, &entries);
        GenFileHeader header;
        GenFile_LoadEntries(gen, &header);
        Bool changed = TRUE;
        uint64 chunkSize;
        GenFile_Compare(gen, gen, &changed, &chunkSize, &entries);
        GenFile_Check(gen);
        entries = {{7, 3}};
        GenFile_UpdateEntries(gen, FALSE, &entries);
        GenFile_Close(gen);
    }
    unlink(path.c_str());
    return 0;
}
