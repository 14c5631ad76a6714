/*
 * Builds invocations from object arguments and, for the VMInvoke functions, sends them at once.
 * Each variadic function starts its own va_list, lets Arguments read it up to the first nil, and
 * hands the vector to VMInvocationWithArgs, which pads it to the count the target's signature
 * reports.
 */
#include "vmInvoke.h"

#include <stdarg.h>

#include <algorithm>

#include "foundationSignature.h"

namespace {

std::vector<id> Arguments(va_list args)
{
    std::vector<id> objects;
    while (id object = va_arg(args, id)) {
        objects.push_back(object);
    }
    return objects;
}

}  // namespace

NSInvocation VMInvocationWithArgs(id target, SEL selector, const std::vector<id> &arguments)
{
    std::vector<NSArgument> kept;
    for (id object : arguments) {
        if (object == nullptr) {
            break;
        }
        kept.push_back(NSArgument::Object(object));
    }
    // The method's arguments after the first nil are nil, as an invocation's unset ones are.
    const size_t takes = NSMethodSignatureNumberOfArguments(
        target != nullptr ? target->methodSignatureForSelector(selector) : nullptr);
    // The list can grow here but not shrink: with 2 objects kept and takes at 3, one default
    // NSArgument is added; with 3 kept and takes at 2, all 3 stay.
    kept.resize(std::max(kept.size(), takes));
    NSInvocation invocation(selector, kept);
    invocation.setTarget(target);
    return invocation;
}

NSInvocation VMInvocationWithSelector(id target, SEL selector, ...)
{
    va_list args;
    va_start(args, selector);
    NSInvocation invocation = VMInvocationWithArgs(target, selector, Arguments(args));
    va_end(args);
    return invocation;
}

void VMInvokeSelector(id target, SEL selector, ...)
{
    va_list args;
    va_start(args, selector);
    NSInvocation invocation = VMInvocationWithArgs(target, selector, Arguments(args));
    va_end(args);
    invocation.invoke();
}

void VMInvokeSelectorWithReturn(id target, SEL selector, NSArgument *returnValue, ...)
{
    va_list args;
    va_start(args, returnValue);
    NSInvocation invocation = VMInvocationWithArgs(target, selector, Arguments(args));
    va_end(args);
    invocation.invoke();
    // The invocation is local to this call, so its result has to be taken out before returning.
    if (returnValue != nullptr) {
        *returnValue = invocation.returnValue();
    }
}
