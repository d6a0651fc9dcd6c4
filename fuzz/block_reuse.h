// Large blocks reused from one input to the next (see block_shelf.h), in the targets
// built with fuzz/block_reuse.cpp; elsewhere startInput() does nothing.
#pragma once

namespace fuzzsupport {

#ifdef GEOS_FUZZ_BLOCK_REUSE
// Called first by each input: what the inputs before gave back may be handed out again.
void startInput();
#else
inline void startInput() {}
#endif

}  // namespace fuzzsupport
