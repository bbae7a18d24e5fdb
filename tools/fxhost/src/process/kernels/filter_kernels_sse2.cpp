// The filter kernel of block_kernels.h built for the SSE2 baseline.
#define FXHOST_KERNEL_NS sse2
#include "process/kernels/filter_kernels_body.h"
