#include "quorvane/runtime/object.h"

namespace Quorvane::Runtime {

// Out of line so that the vtables and type information live in the library, once.
Object::~Object() = default;
IDisposable::~IDisposable() = default;

}  // namespace Quorvane::Runtime
