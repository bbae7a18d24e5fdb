// The kernels of block_kernels.h built for the SSE2 baseline of both targets (tools/fxhost/CMakeLists.txt sets the flags).
#define FXHOST_KERNEL_NS sse2
#define FXHOST_KERNEL_NAME "sse2"
#include "process/kernels/block_kernels_body.h"
