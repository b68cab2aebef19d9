// The few pieces of a managed runtime's object model that Quorvane's classes are written against:
// a root class with a (do-nothing) finalizer, the disposal interface, and the GC hook that
// Dispose() calls. (The magnitude pass takes its square root from std::sqrt directly: it is
// compiled once per instruction set, where an inline wrapper would be an ODR hazard.)
//
// There is no garbage collector here: objects live and die by C++ rules, nothing is ever finalized
// behind the program's back, and GC::SuppressFinalize has nothing to suppress.
#ifndef QUORVANE_RUNTIME_OBJECT_H
#define QUORVANE_RUNTIME_OBJECT_H

#include "quorvane/export.h"

namespace Quorvane::Runtime {

class QUORVANE_API Object {
public:
    Object() noexcept = default;
    virtual ~Object();

protected:
    Object(const Object&) noexcept = default;
    Object& operator=(const Object&) noexcept = default;

    // The root class's finalizer does nothing.
    virtual void Finalize() noexcept {}
};

class QUORVANE_API IDisposable {
public:
    // Gives back the object's resources; calling it again does nothing.
    virtual void Dispose() = 0;

protected:
    IDisposable() noexcept = default;
    IDisposable(const IDisposable&) noexcept = default;
    IDisposable& operator=(const IDisposable&) noexcept = default;
    virtual ~IDisposable();
};

struct GC {
    // Nothing is ever queued for finalization here, so there is nothing to remove.
    static void SuppressFinalize(const Object&) noexcept {}
};

}  // namespace Quorvane::Runtime

#endif
