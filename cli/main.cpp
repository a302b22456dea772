// tarvelin-cli: the key window's generation, notations and key files for
// scripts and build pipelines, and the keys' use with the rest of the toolchain.
#include "Commands.h"

#include "SecretMemory.h"
#include "StandardStreams.h"

#include <csignal>
#include <cstdio>
#include <string_view>

namespace {

// CLI11 lays out names in a column of this width and does not wrap; help
// stays within a terminal of this many columns.
constexpr std::size_t NameColumn = 30;
constexpr std::size_t HelpWidth = 80;

// Help text with every line that runs past HelpWidth broken at spaces, the
// rest indented to where its description starts.
std::string Wrapped(const std::string &help)
{
    std::string out;
    std::size_t start = 0;
    while (start < help.size()) {
        const std::size_t end = std::min(help.find('\n', start), help.size());
        std::string_view line(help.data() + start, end - start);
        const bool described = line.starts_with("  ") && line.size() > NameColumn && line[NameColumn - 1] == ' ';
        const std::size_t indent = described ? NameColumn : line.find_first_not_of(' ') == 0 ? 0 : 2;
        for (std::size_t width = HelpWidth; line.size() > width; width = HelpWidth - indent) {
            const std::size_t cut = line.rfind(' ', width);
            if (cut == std::string_view::npos || cut == 0 || (width == HelpWidth && cut <= indent))
                break;
            out.append(line.substr(0, cut)).append("\n").append(indent, ' ');
            line.remove_prefix(cut + 1);
        }
        out.append(line).append("\n");
        start = end + 1;
    }
    return out;
}

std::string Times(const std::string &count)
{
    return count == "2" ? "twice" : count + " times";
}

// The parser's complaints in our words; CLI11 starts most of them with the
// option's name and a colon.
std::string OurWords(const CLI::ParseError &error, int argc, char **argv)
{
    const std::string what = error.what();
    const std::size_t colon = what.find(": ");
    const std::string name = colon == std::string::npos ? std::string() : what.substr(0, colon);
    const std::string rest = colon == std::string::npos ? what : what.substr(colon + 2);
    const std::string kind = error.get_name();
    if (kind == "ValidationError" && rest.starts_with("must "))
        return name + " " + rest;
    if (kind == "ArgumentMismatch") {
        constexpr std::string_view received = " required but received ";
        if (const std::size_t at = rest.find(received); rest.starts_with("At Most") && at != std::string::npos)
            return name + " given " + Times(rest.substr(at + received.size()));
        if (const std::size_t at = rest.rfind(" missing"); at != std::string::npos && at + 8 == rest.size()) {
            const std::size_t type = rest.find(" required ");
            return name + " needs a value" + (type == std::string::npos ? "" : " (" + rest.substr(type + 10, at - type - 10) + ")");
        }
    }
    if (kind == "RequiredError") {
        if (what == "A subcommand is required") {
            // Only options before any command: the first of them is what was not understood.
            for (int i = 1; i < argc; ++i)
                if (argv[i][0] == '-')
                    return "unknown option '" + base::DisplayPath(argv[i]) + "'";
            return "no command given";
        }
        if (what.ends_with(" is required")) {
            const std::string required = what.substr(0, what.size() - 12);
            return required.starts_with('-') ? required + " is required" : "the " + required + " argument is missing";
        }
    }
    // Every option with a value is checked by our own validators before any
    // conversion, so what fails to convert is a switch given a value.
    if (kind == "ConversionError" && what.ends_with(": too many inputs for a flag"))
        return name + " takes no value";
    if (constexpr std::string_view notConverted = "Could not convert: "; what.starts_with(notConverted)) {
        const std::string option = what.substr(notConverted.size(), what.find(" = ") - notConverted.size());
        return option + " takes no value";
    }
    // Named after the command it was thrown for, not after its kind.
    if (what.starts_with("The following argument")) {
        for (int i = 1; i < argc; ++i)
            if (argv[i][0] == '-')
                return "unknown option '" + base::DisplayPath(argv[i]) + "'";
    }
    return what;
}

int Run(int argc, char **argv)
{
    using namespace cli;
    if (argc < 2) {
        std::fputs("tarvelin-cli: no command given (see --help)\n", stderr);
        return UsageError;
    }
    CLI::App app("RSA key pairs in the CryptoAPI blob layouts: make, show, convert and use them.", "tarvelin-cli");
    app.set_version_flag("-V,--version", "tarvelin-cli " TARVELIN_VERSION);
    app.require_subcommand(1);
    const Command commands[] = {AddGenerate(app), AddShow(app),    AddInfo(app),    AddExport(app),  AddImport(app),
                                AddPublicFromPrivate(app), AddSign(app),     AddVerify(app),  AddEncrypt(app), AddDecrypt(app), AddSnippet(app)};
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
                                   + base::DisplayPath(extras[0]) + "'"};
            return command.run();
        }
        return UsageError;
    } catch (const CLI::CallForHelp &) {
        std::fputs(Wrapped(app.help()).c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion &version) {
        std::printf("%s\n", version.what());
        return 0;
    } catch (const CLI::ParseError &error) {
        if (app.get_subcommands().empty() && argv[1][0] != '-')
            std::fprintf(stderr, "tarvelin-cli: unknown command '%s' (see --help)\n", argv[1]);
        else
            std::fprintf(stderr, "tarvelin-cli: %s (see --help)\n", OurWords(error, argc, argv).c_str());
        return UsageError;
    } catch (const UsageProblem &problem) {
        std::fprintf(stderr, "tarvelin-cli: %s (see --help)\n", problem.message.c_str());
        return UsageError;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (!files::OpenClosedStandardStreams())
        return cli::Fail("standard input, output or error is closed, and /dev/null cannot take its place");
    // Before any key is read: a crash must leave no copy of it behind.
    if (std::string error; !keys::ProtectKeyMemory(error))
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
