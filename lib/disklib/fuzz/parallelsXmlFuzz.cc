// Bundle descriptions come with the bundle: parsing, the storage walk and the parent lookup
// must refuse any bytes without harm and without reaching other files or the network.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "fuzzSupport.h"
#include "parallelsXml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    if (!fuzz::WriteFile("DiskDescriptor.xml", data, size)) {
        return 0;
    }
    ParallelsDiskDescriptor *d = NULL;
    if (!ParallelsParserParse("DiskDescriptor.xml", &d)) {
        return 0;
    }
    for (ParallelsStorage *s = d->storages; s != NULL; s = s->next) {
        for (ParallelsImage *i = s->images; i != NULL; i = i->next) {
            ParallelsLinkInfo *list = NULL;
            uint32 count = 0;
            if (ParallelsParserGetLinkInfo(d, i->file, &list, &count)) {
                char *parent = NULL;
                if (ParallelsParserGetParent(d, list->guid, &parent)) {
                    free(parent);
                }
                ParallelsLinkInfoFree(list);
            }
        }
    }
    ParallelsParserFree(d);
    return 0;
}
