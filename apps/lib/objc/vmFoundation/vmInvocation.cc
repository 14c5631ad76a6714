/*
 * Collects a nil-terminated run of objects into an invocation and sets its target; without the
 * closing nil, va_arg would read past the arguments passed.
 */
#include "vmInvocation.h"

#include <stdarg.h>

#include <vector>

NSInvocation VMInvocationWithSelector(id target, SEL selector, ...)
{
    std::vector<NSArgument> arguments;
    va_list args;
    va_start(args, selector);
    for (id object = va_arg(args, id); object != nullptr; object = va_arg(args, id)) {
        arguments.push_back(NSArgument::Object(object));
    }
    va_end(args);
    NSInvocation invocation(selector, std::move(arguments));
    invocation.setTarget(target);
    return invocation;
}
