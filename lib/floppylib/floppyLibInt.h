// What the floppy library's entry points share with its image back-end.
#pragma once

#include "floppyLib.h"

enum {
    FLOPPY_STATUS_CONNECTED = 0,
    FLOPPY_STATUS_DONE = 2,
    FLOPPY_STATUS_READ_OTHER = 10,
    FLOPPY_STATUS_DATA = 14,
    FLOPPY_STATUS_FORMAT_FAILED = 18,
    FLOPPY_STATUS_IMAGE_FAILED = 26,
    FLOPPY_STATUS_NOT_IMAGE = 32,
    FLOPPY_STATUS_NO_HOST_DEVICE = 48,
    FLOPPY_STATUS_NOT_OPENED = 64,
};

const char *FloppyLibImageAioMgr(void);
