#include "textfiles.h"
