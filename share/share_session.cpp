#include "share/share_session.h"
