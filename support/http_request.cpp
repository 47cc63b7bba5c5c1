#include "support/http_request.h"
