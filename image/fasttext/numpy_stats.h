// Moved to image/common; kept for image/density, which includes it.
#include "image/common/numpy_stats.h"
