#include "support/cookies.h"
