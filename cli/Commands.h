#pragma once

#include "CliSupport.h"

namespace cli {

// Each adds its subcommand to `app` and hands back what runs it.
Command AddGenerate(CLI::App &app);
Command AddShow(CLI::App &app);
Command AddInfo(CLI::App &app);
Command AddExport(CLI::App &app);
Command AddImport(CLI::App &app);
Command AddPublicFromPrivate(CLI::App &app);
Command AddSign(CLI::App &app);
Command AddVerify(CLI::App &app);
Command AddEncrypt(CLI::App &app);
Command AddDecrypt(CLI::App &app);
Command AddSnippet(CLI::App &app);

} // namespace cli
