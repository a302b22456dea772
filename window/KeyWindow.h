#pragma once

// The key window without its toolkit: the pair it holds, what each control
// shows and whether it is enabled, the texts and the question, decided here
// and drawn by a front end. Every text is UTF-8; paths are shown through
// base::DisplayPath.

#include "Clipboard.h"
#include "KeyBlob.h"
#include "KeyPairRules.h"
#include "KeyPairWriter.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace window {

// The tab strip's captions, in notation order.
inline constexpr const char *NotationTabs[] = {"C++", "Delphi", "ASCII"};
inline constexpr const char *Caption = "Tarvelin";
inline constexpr const char *PublicKeyLabel = "Public Key";
inline constexpr const char *PrivateKeyLabel = "Private Key";
inline constexpr const char *GenerateButton = "Gen Keys";
inline constexpr const char *SizeBoxName = "Key size";
// The item the size box starts at ("1024 bits").
inline constexpr int DefaultSizeIndex = 1;

std::string GenerateInstruction();
// Said of a pair whose private key file holds it encrypted: its text is not shown.
std::string EncryptedPrivateNote();
// What a warning starts with, on the screen and to screen readers.
inline constexpr const char *WarningPrefix = "Warning: ";
// "2048 bits"
std::string SizeItem(unsigned bits);
// The size box's items, in order.
std::vector<std::string> SizeItems();
// Why a typed size that names no item makes nothing.
std::string SizeRefusal();
// What the size box's tooltip says, as two lines.
std::vector<std::string> SizeNote();

// What the size box names: its item, and the size in bits that the window
// hands on to the pair's writer.
struct SizeChoice {
    int item = -1;                 // -1: none of the items
    std::optional<unsigned> bits;  // nothing: no size the window makes
    bool operator==(const SizeChoice &) const = default;
};

// The size box's item that `typed` names, in any case and spacing, with or
// without " bits", and its size; none when it names no item. Only a box with
// no item chosen and nothing typed (`edited` false) keeps the default.
SizeChoice ChosenSize(const std::string &typed, int currentIndex, bool edited);

// How the size box shows a stored pair's size at start.
struct SizeShown {
    int index = DefaultSizeIndex; // -1: none of the items, `text` instead
    std::string text;
};

// What the window shows for one notation.
struct KeyView {
    bool canGenerate = false; // the button and the size box
    bool showsPair = false;   // both edits hold key texts
    // The edits' texts; nothing means they keep what they show (a notation
    // outside the three).
    std::optional<std::string> publicText;
    std::optional<std::string> privateText;
    std::string instruction;
    bool failure = false; // drawn as one, and raised to screen readers
    // The note on a weak pair's size, "Warning: ..." as drawn and read, apart
    // from the instruction; empty when there is none.
    std::string warning;
    // The paths within `instruction` that may be shortened to fit.
    std::vector<std::string> shownPaths;
    // Where the key files are, and the edits' descriptions ("Public key file:
    // /abs/path" and the fingerprint while the pair shows).
    std::string where;
    std::string publicDescription;
    std::string privateDescription;
};

// The question before a file is replaced, default No.
struct Question {
    std::string text;
    std::string informative;
};

// What a press of "Gen Keys" came to.
enum class GenerateOutcome {
    NotAvailable, // the button is disabled: nothing asked, nothing written
    SizeRefused,  // the typed size names no item: nothing written
    Declined,     // the question was answered No: nothing changed
    Failed,       // nothing written; the instruction says why
    Generated,
};

class KeyWindow {
public:
    // `arguments` are the command line's after the program name; with two or
    // more, the first two are the public and private key paths, as bytes.
    explicit KeyWindow(const std::vector<std::string> &arguments);

    const std::string &PublicFile() const { return publicFile; }
    const std::string &PrivateFile() const { return privateFile; }

    // The size box at start: the stored pair's size, or the default.
    SizeShown InitialSize() const { return initialSize; }

    KeyView View(int notation) const;
    // Both edits hold key texts (View's showsPair), without drawing them.
    bool ShowsPair() const { return CompletePair(); }

    // Reads the pair again, after another program may have changed the key
    // files; true when what the window shows changed, which is then drawn
    // by the same rule as at start (InitialSize included) and no longer
    // names the last generation's failure. The window's own writes read back
    // as it holds them already: false.
    bool Reload();

    // The description texts alone, for an instruction set from elsewhere.
    KeyView Describe(std::string instruction, bool failure) const;

    // The press of "Gen Keys" with `bits` from ChosenSize. `ask` is
    // asked before a file that holds something is replaced; `busy` spans the
    // generation (a front end shows a busy cursor in it, and calls what it is
    // given).
    GenerateOutcome Generate(std::optional<unsigned> bits, const std::function<bool(const Question &)> &ask,
                             const std::function<void(const std::function<void()> &)> &busy = {});

private:
    void TakePair(pair::KeyPairFiles pair);
    void TakeSize();
    bool CompletePair() const;

    std::string publicFile;
    std::string privateFile;
    keys::KeyBlob privateKey;
    keys::KeyBlob publicKey;
    pair::KeyPairState pairState = pair::KeyPairState::NoPair;
    std::string pairProblem;
    // The private key file holds an encrypted key: `privateKey` is its bytes,
    // never shown as key text.
    bool privateEncrypted = false;
    // Why the last "Gen Keys" did not generate, shown until a generation succeeds.
    std::string generationFailure;
    std::string publicFingerprint;
    std::string privateFingerprint;
    // What tarvelin-cli says of a sound pair of a weak size, empty for a strong one.
    std::string weakPairNote;
    SizeShown initialSize;
};

// The question's texts for a file that needs consent.
Question QuestionFor(const pair::WriteDecision &decision, const std::string &publicFile);

} // namespace window
