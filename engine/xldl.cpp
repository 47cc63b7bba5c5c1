#include "xldl.h"
