// What a method's type string declares.
#pragma once

#include <stddef.h>

#include "foundationObject.h"

// The arguments the method takes after its receiver and selector ("v@:@i" takes two); 0 for
// NULL.
size_t NSMethodSignatureNumberOfArguments(const NSMethodSignature *signature);
