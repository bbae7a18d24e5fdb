// The filter kernel of block_kernels.h built for AVX-512.
#define FXHOST_KERNEL_NS avx512
#include "process/kernels/filter_kernels_body.h"
