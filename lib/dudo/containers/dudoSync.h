// Locks and wait queues of the database layer.
#pragma once

#include "syncMutex.h"
#include "syncRecMutex.h"
#include "syncWaitQ.h"
