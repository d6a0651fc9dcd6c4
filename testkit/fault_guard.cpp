/*
 * Both ends of the guard's lifetime make the same reset.
 */
#include "testkit/fault_guard.h"

#include "dos/fault.h"

namespace testkit {

FaultsCleared::FaultsCleared() {
    dos::fault::reset();
}

FaultsCleared::~FaultsCleared() {
    dos::fault::reset();
}

}  // namespace testkit
