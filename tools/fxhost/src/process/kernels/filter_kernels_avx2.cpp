// The filter kernel of block_kernels.h built for AVX2 with FMA.
#define FXHOST_KERNEL_NS avx2
#include "process/kernels/filter_kernels_body.h"
