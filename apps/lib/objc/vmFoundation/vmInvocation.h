// Invocations built from a target, a selector and object arguments.
#pragma once

#include "foundationObject.h"

// An invocation of the selector on the target whose arguments (positions 2, 3, ... of the
// message) are the objects given after the selector up to the first nil. Objects are not
// retained: whoever keeps the invocation keeps its arguments alive.
NSInvocation VMInvocationWithSelector(id target, SEL selector, ...);
