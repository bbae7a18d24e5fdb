// The kernels of block_kernels.h built for AVX2 (tools/fxhost/CMakeLists.txt sets the flags).
#define FXHOST_KERNEL_NS avx2
#define FXHOST_KERNEL_NAME "avx2"
#include "process/kernels/block_kernels_body.h"
