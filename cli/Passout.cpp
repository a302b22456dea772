#include "Passout.h"

#include "CliSupport.h"

namespace cli {

namespace {

// ReadPassphrase words its answers for --passin; here they are --passout's.
std::string ForPassout(std::string text)
{
    const std::string passin = "--passin";
    for (std::size_t at = 0; (at = text.find(passin, at)) != std::string::npos; at += passin.size() + 1)
        text.replace(at, passin.size(), "--passout");
    return text;
}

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
        EndBySignal(answer.signal);
    case TerminalOutcome::Failed:
        break;
    }
    error = answer.problem;
    return false;
}

} // namespace

bool ReadNewPassphrase(const std::string &source, Passphrase &passphrase, std::string &error)
{
    if (!source.empty()) {
        try {
            if (!ReadPassphrase(source, passphrase, error)) {
                error = ForPassout(error);
                return false;
            }
        } catch (const UsageProblem &problem) {
            throw UsageProblem{ForPassout(problem.message)};
        }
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
    if (passphrase.text.empty()) {
        error = "an empty passphrase would leave the private key unprotected";
        return false;
    }
    return true;
}

} // namespace cli
