// tarvelin-cli: the key window's generation, notations and key files for
// scripts and build pipelines, and the keys' use with the rest of the toolchain.
#include "Commands.h"

#include "SecretMemory.h"

#include <csignal>
#include <cstdio>

namespace {

int Run(int argc, char **argv)
{
    using namespace cli;
    if (argc < 2) {
        std::fputs("tarvelin-cli: no command given (see --help)\n", stderr);
        return UsageError;
    }
    CLI::App app("RSA key pairs in the CryptoAPI blob layouts: make, show, convert and use them.", "tarvelin-cli");
    app.set_version_flag("--version", "tarvelin-cli " TARVELIN_VERSION);
    app.require_subcommand(1);
    const Command commands[] = {AddGenerate(app), AddShow(app),    AddInfo(app),    AddExport(app),  AddImport(app),
                                AddPublicFromPrivate(app), AddSign(app),     AddVerify(app),  AddEncrypt(app), AddDecrypt(app)};
    try {
        // Arguments stay bytes: a file name need not be UTF-8.
        for (const Command &command : commands)
            command.app->allow_extras();
        app.parse(argc, argv);
        for (const Command &command : commands) {
            if (!command.app->parsed())
                continue;
            // Named here in the order given, where CLI11's own message reverses them.
            const std::vector<std::string> extras = command.app->remaining();
            if (!extras.empty())
                throw UsageProblem{(extras[0].starts_with('-') ? "unknown option '" : "unexpected argument '")
                                   + DisplayPath(extras[0]) + "'"};
            return command.run();
        }
        return UsageError;
    } catch (const CLI::CallForHelp &) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion &version) {
        std::printf("%s\n", version.what());
        return 0;
    } catch (const CLI::ParseError &error) {
        if (app.get_subcommands().empty() && argv[1][0] != '-')
            std::fprintf(stderr, "tarvelin-cli: unknown command '%s' (see --help)\n", argv[1]);
        else
            std::fprintf(stderr, "tarvelin-cli: %s (see --help)\n", error.what());
        return UsageError;
    } catch (const UsageProblem &problem) {
        std::fprintf(stderr, "tarvelin-cli: %s (see --help)\n", problem.message.c_str());
        return UsageError;
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Before any key is read: a crash must leave no copy of it behind.
    if (std::string error; !ProtectKeyMemory(error))
        cli::Warn(error);
    // A file-size limit fails a write with EFBIG and a sentence, not a silent kill;
    // a closed pipe ends the program quietly, as it does any filter.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_DFL);
    const int status = Run(argc, argv);
    // Whatever was printed must have arrived: a full disk is not a success.
    // A command that failed has already said why.
    std::string error;
    if (!cli::FinishOutput(error) && status == 0)
        return cli::Fail(error);
    return status;
}
