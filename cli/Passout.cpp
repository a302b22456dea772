/*
 * Obtains the passphrase for a private key about to be encrypted and refuses an empty one wherever
 * it came from. AddPassout lets the option stand without a value, which leaves the source empty;
 * ReadNewPassphrase then prompts twice through Ask and compares the answers. A source that is not
 * empty goes to ReadPassphrase instead.
 */
#include "Passout.h"

#include "CliSupport.h"

namespace cli {

namespace {

// One prompt; false with `error` set when nothing was typed.
bool Ask(const std::string &prompt, Passphrase &passphrase, std::string &error)
{
    const TerminalAnswer answer = PassphraseFromTerminal(prompt, passphrase);
    switch (answer.outcome) {
    case TerminalOutcome::Typed:
        return true;
    case TerminalOutcome::NoTerminal:
        error = "there is no terminal to ask the passphrase on; --passout file:PATH, env:VAR or fd:N gives it";
        return false;
    case TerminalOutcome::Interrupted:
        Fail("interrupted; nothing was written");
        // EndBySignal does not return, so this case cannot run on into Failed.
        EndBySignal(answer.signal);
    case TerminalOutcome::Failed:
        break;
    }
    error = answer.problem;
    return false;
}

} // namespace

CLI::Option *AddPassout(CLI::App &command, std::string &source, const std::string &help)
{
    return command.add_option("--passout", source, help)->expected(0, 1)->type_name("SOURCE");
}

void RefusePassinAndPassoutOnStandardInput(const std::string &passin, const std::string &passout)
{
    // An option left out is an empty source, which has neither form that can name standard input.
    if (PassinReadsStandardInput(passin) && PassinReadsStandardInput(passout))
        throw UsageProblem{"--passin and --passout cannot both read standard input"};
}

bool ReadNewPassphrase(const std::string &source, Passphrase &passphrase, std::string &error)
{
    if (!source.empty()) {
        if (!ReadPassphrase("--passout", source, passphrase, error))
            return false;
    } else {
        Passphrase again;
        if (!Ask("Passphrase to encrypt the private key: ", passphrase, error)
            || !Ask("The same passphrase again: ", again, error))
            return false;
        if (passphrase.text != again.text) {
            error = "the two passphrases typed are not the same";
            return false;
        }
    }
    // Also catches Enter pressed at both prompts: two empty answers pass the comparison above.
    if (passphrase.text.empty()) {
        error = "an empty passphrase would leave the private key unprotected";
        return false;
    }
    return true;
}

} // namespace cli
