#include "support/regex_matcher.h"
