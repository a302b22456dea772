#include "KeyWindow.h"

#include "Crypt_RSA.h"
#include "DisplayPath.h"
#include "KeyFiles.h"
#include "KeyNotations.h"
#include "KeySizes.h"

#include <algorithm>
#include <filesystem>

namespace window {

namespace {

using base::DisplayPath;

std::string Sentence(const std::string &text) { return text + '.'; }

// Where a key file is, for the tooltips: the current directory is the one the
// desktop started us in, which the bare names do not tell.
std::string AbsoluteShownPath(const std::string &path)
{
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    return DisplayPath(absolute.empty() ? path : absolute.string());
}

bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Ends trimmed and inner runs of white space as one space.
std::string Simplified(const std::string &text)
{
    std::string out;
    bool gap = false;
    for (const char c : text) {
        if (Space(c)) {
            gap = !out.empty();
            continue;
        }
        if (gap)
            out += ' ';
        gap = false;
        out += c;
    }
    return out;
}

bool SameIgnoringCase(const std::string &a, const std::string &b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

std::string GenerateInstruction() { return "Please generate private and public keys"; }

std::string EncryptedPrivateNote() { return "The private key is kept encrypted."; }

std::string SizeItem(unsigned bits) { return std::to_string(bits) + " bits"; }

std::vector<std::string> SizeItems()
{
    std::vector<std::string> items;
    for (const unsigned bits : keys::WindowKeySizes())
        items.push_back(SizeItem(bits));
    return items;
}

std::string SizeRefusal()
{
    // "512-, 1024- and 2048-bit keys"
    const auto sizes = keys::WindowKeySizes();
    std::string first;
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i)
        first += (i ? "-, " : "") + std::to_string(sizes[i]);
    return "The window makes " + first + "- and " + std::to_string(sizes.back())
           + "-bit keys; for other sizes use tarvelin-cli generate --bits N.";
}

// The command line warns at each weak size as it makes them; the window says
// it where the size is chosen.
std::vector<std::string> SizeNote()
{
    const auto offered = keys::WindowKeySizes();
    std::vector<unsigned> cliOnly;
    for (const unsigned bits : keys::CliKeySizes)
        if (std::find(offered.begin(), offered.end(), bits) == offered.end())
            cliOnly.push_back(bits);
    return {keys::BelowMinimum(offered) + '.', "For " + keys::SizeList(cliOnly) + " bits use tarvelin-cli generate --bits N."};
}

SizeChoice ChosenSize(const std::string &typed, int currentIndex, bool edited)
{
    // An item's size is KeySizeFlags' word at its index, in bits.
    const auto offered = keys::WindowKeySizes();
    const auto choice = [&offered](std::size_t item) { return SizeChoice{static_cast<int>(item), offered.at(item)}; };
    const std::string text = Simplified(typed);
    if (text.empty() && currentIndex < 0 && !edited)
        return choice(DefaultSizeIndex);
    const auto items = SizeItems();
    for (std::size_t index = 0; index < items.size(); ++index) {
        const std::string &item = items[index];
        if (SameIgnoringCase(text, item) || text == item.substr(0, item.find(' ')))
            return choice(index);
    }
    return {};
}

Question QuestionFor(const pair::WriteDecision &decision, const std::string &publicFile)
{
    Question question;
    question.text = decision.reason + ". Replace it with a new pair?";
    question.informative = decision.lonePrivateKey
                               ? "To keep it, rebuild its public key instead: tarvelin-cli public-from-private --private "
                                     + DisplayPath(decision.path) + " --public " + DisplayPath(publicFile)
                               : "Its content is lost if you replace it; move it away to keep it.";
    return question;
}

KeyWindow::KeyWindow(const std::vector<std::string> &arguments)
    : publicFile(pair::DefaultPublicKeyFile), privateFile(pair::DefaultPrivateKeyFile)
{
    if (arguments.size() >= 2) {
        publicFile = arguments.at(0);
        privateFile = arguments.at(1);
    }
    TakePair(pair::LoadKeyPair(publicFile, privateFile));
    TakeSize();
}

void KeyWindow::TakeSize()
{
    initialSize = {};
    if (!CompletePair())
        return;
    // The private key decides, the public one where the private is encrypted;
    // a size outside the list is named as it is, one the provider cannot read
    // keeps the default.
    const int bits = keys::GetKeyLength(privateEncrypted ? publicKey : privateKey);
    const auto offered = keys::WindowKeySizes();
    const auto item = std::find(offered.begin(), offered.end(), static_cast<unsigned>(bits));
    if (item != offered.end())
        initialSize.index = static_cast<int>(item - offered.begin());
    else if (bits > 0)
        initialSize = {-1, SizeItem(static_cast<unsigned>(bits))};
}

bool KeyWindow::Reload()
{
    pair::KeyPairFiles pair = pair::LoadKeyPair(publicFile, privateFile);
    const std::string problem = pair.problem.empty() ? std::string() : Sentence(pair.problem);
    if (pair.state == pairState && problem == pairProblem && pair.privateEncrypted == privateEncrypted
        && pair.publicKey == publicKey && pair.privateKey == privateKey)
        return false;
    // What start-up would show now: a failure named before is of files gone.
    generationFailure.clear();
    TakePair(std::move(pair));
    TakeSize();
    return true;
}

bool KeyWindow::CompletePair() const { return pair::HasKey(publicKey) && pair::HasKey(privateKey); }

void KeyWindow::TakePair(pair::KeyPairFiles pair)
{
    publicKey = std::move(pair.publicKey);
    privateKey = std::move(pair.privateKey);
    pairState = pair.state;
    pairProblem = pair.problem.empty() ? std::string() : Sentence(pair.problem);
    privateEncrypted = pair.privateEncrypted;

    // Read once here, not at each tab change: a large key takes a while to import.
    const auto inspect = [](const keys::KeyBlob &blob) {
        return pair::HasKey(blob) ? keys::InspectKeyBlob(blob) : std::nullopt;
    };
    const auto fingerprint = [](const std::optional<keys::KeyBlobInfo> &info) {
        return info ? "SHA-256 " + info->fingerprint : std::string();
    };
    const auto publicInfo = inspect(publicKey);
    const auto privateInfo = privateEncrypted ? std::nullopt : inspect(privateKey);
    publicFingerprint = fingerprint(publicInfo);
    privateFingerprint = fingerprint(privateInfo);
    // The public key tells the size of a pair whose private key is encrypted.
    const auto &sized = privateEncrypted ? publicInfo : privateInfo;
    const auto weak = pairState == pair::KeyPairState::CompletePair && sized && sized->bits > 0
                          ? keys::WeakKeyWarning(static_cast<unsigned>(sized->bits))
                          : std::nullopt;
    weakPairNote = weak ? WarningPrefix + Sentence(*weak) : std::string();
}

KeyView KeyWindow::Describe(std::string instruction, bool failure) const
{
    KeyView view;
    view.instruction = std::move(instruction);
    view.failure = failure;
    view.shownPaths = {DisplayPath(publicFile), DisplayPath(privateFile)};
    const std::string publicWhere = "Public key file: " + AbsoluteShownPath(publicFile);
    const std::string privateWhere = "Private key file: " + AbsoluteShownPath(privateFile);
    view.where = publicWhere + '\n' + privateWhere;
    // An edit names its key's fingerprint only while it shows that key.
    const bool showsPair = CompletePair();
    const auto described = [showsPair](const std::string &where, const std::string &fingerprint) {
        return showsPair && !fingerprint.empty() ? where + '\n' + fingerprint : where;
    };
    view.publicDescription = described(publicWhere, publicFingerprint);
    view.privateDescription = showsPair && privateEncrypted ? privateWhere + '\n' + EncryptedPrivateNote()
                                                             : described(privateWhere, privateFingerprint);
    return view;
}

KeyView KeyWindow::View(int notation) const
{
    const bool completePair = CompletePair();
    if (!completePair) {
        KeyView view;
        if (pairState == pair::KeyPairState::Blocked)
            view = Describe(pairProblem, true); // a file that must be dealt with first
        else if (!generationFailure.empty())
            view = Describe(generationFailure, true);
        else
            view = Describe(GenerateInstruction(), false);
        view.canGenerate = pairState != pair::KeyPairState::Blocked;
        view.publicText = std::string();
        view.privateText = std::string();
        return view;
    }

    // A pair that is not one key, or holds a damaged key, is never replaced
    // either, but what is wrong is named first.
    const bool unusable = pairState == pair::KeyPairState::Mismatched || pairState == pair::KeyPairState::Damaged;
    std::string text = unusable ? pairProblem + ' ' : std::string();
    if (!generationFailure.empty())
        text += generationFailure + ' ';
    if (privateEncrypted)
        text += EncryptedPrivateNote() + ' ';
    KeyView view = Describe(text + "You must delete the key files before generating new keys: " + DisplayPath(publicFile)
                                + ", " + DisplayPath(privateFile),
                            unusable || !generationFailure.empty());
    // A failure already names the files and what to do: the note on a weak
    // size would leave its paths no room beside it.
    if (generationFailure.empty())
        view.warning = weakPairNote;
    view.showsPair = true;
    const auto publicText = notation::RenderKey(publicKey, notation);
    // No text of an encrypted private key: its bytes are no key a build can use.
    const auto privateText = privateEncrypted ? std::optional<std::string>(std::string()) : notation::RenderKey(privateKey, notation);
    if (publicText && privateText) {
        view.publicText = *publicText;
        view.privateText = *privateText;
    }
    return view;
}

GenerateOutcome KeyWindow::Generate(std::optional<unsigned> bits, const std::function<bool(const Question &)> &ask,
                                    const std::function<void(const std::function<void()> &)> &busy)
{
    // A complete pair, or a key file that must not be replaced, is never replaced.
    if (CompletePair() || pairState == pair::KeyPairState::Blocked)
        return GenerateOutcome::NotAvailable;
    const auto offered = keys::WindowKeySizes();
    if (!bits || std::find(offered.begin(), offered.end(), *bits) == offered.end()) {
        // Nothing is made in a size the user did not ask for.
        generationFailure = SizeRefusal();
        return GenerateOutcome::SizeRefused;
    }
    const auto confirm = [this, &ask](const pair::WriteDecision &decision) { return ask(QuestionFor(decision, publicFile)); };
    pair::StoreResult stored;
    const auto generate = [&] { stored = pair::GenerateKeyFiles(publicFile, privateFile, *bits, confirm); };
    if (busy)
        busy(generate);
    else
        generate();
    if (stored.result == pair::GenerateResult::Declined)
        return GenerateOutcome::Declined; // "No" changes nothing
    const bool generated = stored.Written();
    generationFailure = generated ? std::string() : Sentence(stored.reason);
    // What the write left, or what it found under its lock: another program
    // may have changed the files since the window read them.
    TakePair(std::move(stored.pair));
    return generated ? GenerateOutcome::Generated : GenerateOutcome::Failed;
}

} // namespace window
