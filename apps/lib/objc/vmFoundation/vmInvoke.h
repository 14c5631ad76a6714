// Messages with several object arguments, built and sent by name.
#pragma once

#include <vector>

#include "foundationObject.h"

// An invocation of the selector on the target with the arguments up to the first nil; the
// arguments the target's method takes beyond those are nil.
NSInvocation VMInvocationWithArgs(id target, SEL selector, const std::vector<id> &arguments);
// The same from the objects given after the selector up to the first nil. Objects are not
// retained: whoever keeps the invocation keeps its arguments alive.
NSInvocation VMInvocationWithSelector(id target, SEL selector, ...);
// Builds the invocation from the objects (nil-terminated) and sends it.
void VMInvokeSelector(id target, SEL selector, ...);
// The same, storing the message's result through returnValue when that is not null.
void VMInvokeSelectorWithReturn(id target, SEL selector, NSArgument *returnValue, ...);
