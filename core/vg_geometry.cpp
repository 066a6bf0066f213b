#include "vg_geometry.h"

const TvgMatrix IdentityMatrix{};
