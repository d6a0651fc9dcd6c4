// Linked only into the builds of the programs that the tests run: lets them arm file faults
// from DOSLAYER_FAULTS. The installed programs are linked without it.
#include "dos/fault.h"

namespace {

const bool environmentAllowed = (dos::fault::allowEnvironment(), true);

}  // namespace
