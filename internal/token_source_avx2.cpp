// Built with -mavx2 -mpopcnt -mpclmul -mbmi; called only where the
// processor has all four.
#include "internal/token_blocks.h"

namespace zorv {

#if defined(__x86_64__)
void ReadBlocksAvx2(std::string_view text, TokenRun& run) { ReadBlocks<Avx2>(text, run); }
#endif

}  // namespace zorv
