// Built with -mavx2 -mpclmul; called only where the processor has both.
#include "internal/token_blocks.h"

namespace zorv {

#if defined(__x86_64__)
void ReadBlocksAvx2(std::string_view text, TokenRun& run) { ReadBlocks<Avx2>(text, run); }
#endif

}  // namespace zorv
