// tarvelin-cli: the key window's generation, notations and key files for
// scripts and build pipelines, and the keys' use with the rest of the toolchain.
#include "Commands.h"

#include "SecretMemory.h"
#include "StandardStreams.h"
#include "System.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

namespace {

// CLI11 lays out names in a column of this width and does not wrap; help
// stays within a terminal of this many columns.
constexpr std::size_t NameColumn = 30;
constexpr std::size_t HelpWidth = 80;
constexpr const char *Version = "tarvelin-cli " TARVELIN_VERSION;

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

std::string Times(std::size_t count)
{
    return count == 2 ? "twice" : std::to_string(count) + " times";
}

// A word the command line should not have held.
std::string Unexpected(const std::string &word)
{
    return (word.starts_with('-') ? "unknown option '" : "unexpected argument '") + base::DisplayPath(word) + "'";
}

// The same, in the words of the command line: CLI11 reads "-f=x" (or "-qf=x")
// as the switches and an unknown "-=x".
std::string Unexpected(CLI::App &command, const std::string &word, int argc, char **argv)
{
    if (word.starts_with("-="))
        for (int index = 2; index < argc; ++index) {
            const std::string_view given = argv[index];
            const std::size_t equals = given.find('=');
            if (given.starts_with("--") || !given.starts_with('-') || equals < 2 || equals == given.npos)
                continue;
            const std::string name{'-', given[equals - 1]};
            if (const CLI::Option *option = command.get_option_no_throw(name); option && option->get_items_expected_max() == 0)
                return name + " takes no value";
        }
    return Unexpected(word);
}

// The option a word names: --name, --name=value, -n, or the last of -qn,
// where the switches before it take no value.
CLI::Option *Named(CLI::App &command, std::string word)
{
    if (word.starts_with("--"))
        word.resize(std::min(word.find('='), word.size()));
    else if (word.starts_with('-') && word.size() > 2)
        word = {'-', word.back()};
    return command.get_option_no_throw(word);
}

// The reason one of its own checks gives for a value the option was given.
std::optional<std::string> Refusal(CLI::Option &option)
{
    for (const std::string &value : option.results())
        try {
            for (int index = 0;; ++index)
                if (std::string reason = (*option.get_validator(index))(value); !reason.empty())
                    return reason;
        } catch (const CLI::OptionNotFound &) {
            // No more checks.
        }
    return std::nullopt;
}

template <class Kind> bool Is(const CLI::ParseError &error)
{
    return dynamic_cast<const Kind *>(&error) != nullptr;
}

bool ReadsAsTruthValue(const CLI::Option &option)
{
    try {
        option.as<bool>();
        return true;
    } catch (const CLI::ConversionError &) {
        return false;
    }
}

// The parser's complaint in our words, from the kind of error and the state
// of the command it was parsing; CLI11's own text only for what we cannot name.
std::string OurWords(const CLI::ParseError &error, CLI::App &app, int argc, char **argv)
{
    CLI::App &command = app.get_subcommands().empty() ? app : *app.get_subcommands().front();
    if (Is<CLI::RequiredError>(error)) {
        // Before any command only --help and --version are known.
        if (&command == &app)
            return Unexpected(argv[1]);
        for (const CLI::Option *option : command.get_options())
            if (option->get_required() && option->count() == 0)
                return option->nonpositional() ? option->get_name() + " is required"
                                               : "the " + option->get_name() + " argument is missing";
    }
    if (Is<CLI::ExtrasError>(error) && !app.remaining().empty())
        return Unexpected(command, app.remaining().front(), argc, argv);
    if (Is<CLI::ValidationError>(error))
        for (CLI::Option *option : command.get_options())
            if (const auto reason = Refusal(*option))
                return option->get_name() + " " + *reason;
    if (Is<CLI::ArgumentMismatch>(error)) {
        for (const CLI::Option *option : command.get_options())
            if (option->get_multi_option_policy() == CLI::MultiOptionPolicy::Throw
                && option->count() > static_cast<std::size_t>(std::max(option->get_items_expected_max(), 1)))
                return option->get_name() + " given " + Times(option->count());
        // Otherwise the words ran out before the last option had its value.
        if (const CLI::Option *option = Named(command, argv[argc - 1]))
            return option->get_name() + " needs a value"
                   + (option->get_type_name().empty() ? "" : " (" + option->get_type_name() + ")");
    }
    // Every option with a value passes our own checks before any conversion,
    // so what fails to convert is a switch given a value.
    if (Is<CLI::ConversionError>(error))
        for (const CLI::Option *option : command.get_options())
            if (option->get_items_expected_max() == 0 && option->count() > 0 && !ReadsAsTruthValue(*option))
                return option->get_name() + " takes no value";
    return error.what();
}

int Run(int argc, char **argv)
{
    using namespace cli;
    if (argc < 2) {
        std::fputs("tarvelin-cli: no command given (see --help)\n", stderr);
        return UsageError;
    }
    CLI::App app("RSA key pairs in the CryptoAPI blob layouts: make, show, convert and use them.", "tarvelin-cli");
    // A path such as /tmp/x is a path on every system, never an option.
    app.allow_windows_style_options(false);
    app.set_version_flag("-V,--version", Version);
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
            if (const std::vector<std::string> extras = command.app->remaining(); !extras.empty())
                throw UsageProblem{Unexpected(*command.app, extras.front(), argc, argv)};
            return command.run();
        }
        return UsageError;
    } catch (const CLI::CallForHelp &) {
        std::fputs(Wrapped(app.help()).c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion &) {
        std::puts(Version);
        return 0;
    } catch (const CLI::ParseError &error) {
        const auto names = [word = argv[1]](const Command &command) { return command.app->check_name(word); };
        if (argv[1][0] != '-' && std::none_of(std::begin(commands), std::end(commands), names))
            std::fprintf(stderr, "tarvelin-cli: unknown command '%s' (see --help)\n", base::DisplayPath(argv[1]).c_str());
        else
            std::fprintf(stderr, "tarvelin-cli: %s (see --help)\n", OurWords(error, app, argc, argv).c_str());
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
    const cli::ProcessSetup setup;
    // Before any key is read: a crash must leave no copy of it behind.
    const base::Status memory = keys::ProtectKeyMemory();
    std::vector<std::string> words;
    std::string unusable;
    const bool usable = cli::CommandWords(argc, argv, words, unusable);
    // What standard output or error hold is read as a key is: after that.
    if (!cli::KeepStandardStreamsOffKeys(words))
        return cli::Failure;
    if (!memory)
        cli::Warn(memory.reason());
    if (!usable) {
        std::fprintf(stderr, "tarvelin-cli: %s\n", unusable.c_str());
        return cli::UsageError;
    }
    std::vector<char *> pointers;
    for (std::string &word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    int status = 0;
    try {
        status = Run(static_cast<int>(words.size()), pointers.data());
    } catch (const cli::EndedByInterrupt &interrupted) {
        return interrupted.status; // the prompt's line said why
    }
    // Whatever was printed must have arrived: a full disk is not a success.
    // A command that failed has already said why.
    std::string error;
    if (!cli::FinishOutput(error) && status == 0)
        return cli::Fail(error);
    return status;
}
