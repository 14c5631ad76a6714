// Received file lists: the input as a URI list (up to its first NUL) and as a
// NUL-separated name list to prefix with a root.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dnd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    size_t index = 0;
    for (;;) {
        size_t length;
        char *path = DnD_UriListGetNextFile(text.c_str(), &index, &length);
        if (path == NULL) {
            break;
        }
        if (strlen(path) != length || index > strlen(text.c_str())) {
            abort();
        }
        free(path);
    }

    char *list = (char *)malloc(size + 1);
    if (size > 0) {
        memcpy(list, data, size);
    }
    size_t listSize = size;
    DnD_PrependRootToList("/tmp/OmbrixDnD/0badc0de/", &list, &listSize);
    free(list);

    free(DnD_LastPathComponent(text.c_str()));
    char name[512];
    int len = DnD_WindowsPathToCPName(text.c_str(), sizeof name, name);
    if (len >= (int)sizeof name) {
        abort();
    }
    return 0;
}
