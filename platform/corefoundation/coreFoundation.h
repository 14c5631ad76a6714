// The platform's base objects, run loops and locale services.
#pragma once

#include "cfBase.h"
#include "cfCollections.h"
#include "cfLocale.h"
#include "cfNumber.h"
#include "cfRunLoop.h"
#include "cfSocket.h"
