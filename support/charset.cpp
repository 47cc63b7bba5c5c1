#include "support/charset.h"
