#pragma once

#include <string>

#include "cli/cli_context.h"

namespace corvane::cli {

// login --qr: draws the passport's QR code on the terminal (and writes it as
// a picture into the data folder), follows the phone's scan and confirmation
// on stderr and stores the account. Ctrl-C or SIGTERM end the wait.
// Returns the exit code.
int RunQrLogin(const CliContext& context, int waitSeconds);

}  // namespace corvane::cli
