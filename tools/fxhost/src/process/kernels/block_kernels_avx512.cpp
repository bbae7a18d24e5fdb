// The kernels of block_kernels.h built for AVX-512 (F, BW, VL, DQ) (tools/fxhost/CMakeLists.txt sets the flags).
#define FXHOST_KERNEL_NS avx512
#define FXHOST_KERNEL_NAME "avx512"
#include "process/kernels/block_kernels_body.h"
