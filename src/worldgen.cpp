#include "worldgen.h"
