// The window beside tarvelin-cli: it shows the pair the CLI printed, and odd
// paths get the same clear answer from both.
#include "CliRun.h"
#include "Crypt_RSA.h"
#include "KeyNotations.h"
#include "WindowSupport.h"

#include <sys/stat.h>

using namespace keys;
using namespace testing_support;

namespace {

// Both sides read the same two files, so any difference in their text comes from how each one
// prints the keys.
TEST_F(KeyWindowTest, CliGeneratesAPairThatTheWindowShowsAsItPrintsIt)
{
    const CliRun generated = Cli(dir.path(), {"generate", "--bits", "512"});
    ASSERT_EQ(generated.status, 0) << generated.err;
    EXPECT_EQ(generated.out, "generated a 512-bit key pair: public.key, private.key\n");
    // For 512 bits the public blob is a 20-byte header and a 64-byte modulus. The private one adds
    // five 32-byte values and a 64-byte exponent, 308 in all.
    EXPECT_EQ(Read("public.key").size(), 84u);
    EXPECT_EQ(Read("private.key").size(), 308u);
    EXPECT_EQ(FileMode(dir / "private.key"), 0600u);

    const auto form = Open();
    EXPECT_EQ(ViewOf(*form).sizeText, "512 bits");
    // A stored pair must not be overwritten, so generating is off as soon as the window opens on
    // one.
    EXPECT_FALSE(ViewOf(*form).generateEnabled);
    // In the order of the window's tabs, since the tab number is also the index here.
    const char *notations[] = {"cpp", "delphi", "ascii"};
    for (int tab = 0; tab < 3; ++tab) {
        ClickTab(*form, tab);
        const CliRun shown = Cli(dir.path(), {"show", "--notation", notations[tab]});
        EXPECT_EQ(shown.status, 0) << shown.err;
        // The CLI prints the public key first and ends each key with a line break, which the
        // window's text does not have.
        EXPECT_EQ(shown.out, ViewOf(*form).publicText + "\n" + ViewOf(*form).privateText + "\n") << notations[tab];
        EXPECT_EQ(Cli(dir.path(), {"show", "--notation", notations[tab], "--key", "private"}).out,
                  ViewOf(*form).privateText + "\n");
    }
    // Without options, show prints both keys in the cpp notation.
    EXPECT_EQ(Cli(dir.path(), {"show"}).out, notation::BytesToCppArray(Read("public.key")) + "\n"
                                                 + notation::BytesToCppArray(Read("private.key")) + "\n");
}

// Each odd path is given as the public key file, with a private key file that does not exist, so a
// window that took the first for missing would go on to make a pair.
TEST_F(KeyWindowTest, OddPathsNeverHangTheWindowOrGetReplaced)
{
    std::filesystem::create_directory(dir / "a dir");
    // Opening a fifo for reading normally blocks until a writer comes, and none ever does here; a
    // window that simply opened it would hang.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Longer than the 255 bytes that common Linux filesystems allow in a name, so looking it up
    // fails with an error other than "not found".
    const std::string longName(300, 'k');
    for (const std::string &odd : {std::string("a dir"), std::string("fifo"), std::string("/dev/null"), longName}) {
        const auto form = Open({odd, "p.prv"});
        const WindowView view = ViewOf(*form);
        EXPECT_FALSE(view.generateEnabled) << odd;
        // rfind from position 0 tests for a prefix; the reason in the brackets differs from path
        // to path and is left open.
        EXPECT_EQ(view.instructions.rfind("Cannot read the key file " + odd + " (", 0), 0u) << view.instructions;
        // Calls the handler directly, past the disabled button, so the handler itself has to
        // refuse.
        form->btnGenKeysClick();
        EXPECT_FALSE(std::filesystem::exists(dir / "p.prv"));
    }
    // Writing a new key file over the path would have left a regular file here.
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo"));

    // Accents and a space must come through unchanged, both in the file names and in the sentence
    // shown.
    const std::string pub = "clé publique.key";
    const auto form = Open({pub, "clé privée.key"});
    form->cmbLength->setCurrentIndex(0);
    form->btnGenKeysClick();
    EXPECT_EQ(Read(pub).size(), 84u);
    EXPECT_EQ(ViewOf(*form).Said(), PairInstruction(512, pub, "clé privée.key"));
}

// A weak pair is named in the sentence tarvelin-cli warns with when it makes
// one of that size, whether the window finds the pair stored or makes it.
TEST_F(KeyWindowTest, AWeakPairIsNamedAsTheCliWarnsOfIt)
{
    const std::string warning = "tarvelin-cli: warning: ";
    const auto sizes = WindowKeySizes();
    // Each size is tried twice: first with a pair the CLI stored beforehand, then with one made in
    // the window, and both must give the same note.
    for (std::size_t index = 0; index < sizes.size(); ++index) {
        const std::string bits = std::to_string(sizes[index]);
        const std::string stored = "cli" + bits;
        std::filesystem::create_directory(dir / stored);
        const CliRun made = Cli(dir / stored, {"generate", "--bits", bits});
        ASSERT_EQ(made.status, 0) << made.err;
        std::string note;
        // No output on stderr means the CLI has no warning for this size; the note stays empty and
        // the window must show none.
        if (!made.err.empty()) {
            ASSERT_EQ(made.err.rfind(warning, 0), 0u) << made.err;
            // The first line break must be the last character, so the cut below removes just that
            // one.
            ASSERT_EQ(made.err.find('\n'), made.err.size() - 1) << "one line: " << made.err;
            // Turns "tarvelin-cli: warning: X" and its line break into "Warning: X.", the form the
            // window uses.
            note = "Warning: " + made.err.substr(warning.size(), made.err.size() - warning.size() - 1) + ".";
        }
        EXPECT_EQ(note, WeakPairNote(static_cast<int>(sizes[index]))) << bits;

        // The note apart, whole, over the instruction, which is as for any pair.
        const auto shown = Open({stored + "/public.key", stored + "/private.key"});
        const std::string expected = DeleteInstruction(stored + "/public.key", stored + "/private.key");
        for (const int tab : {0, 2}) {
            ClickTab(*shown, tab);
            EXPECT_EQ(ViewOf(*shown).instructions, expected) << bits << ", tab " << tab;
            // The text as displayed must equal the full instruction, so a shortened one fails.
            EXPECT_EQ(ViewOf(*shown).shownInstructions, expected) << bits << ": cut to fit";
            EXPECT_EQ(ViewOf(*shown).warning, note) << bits << ", tab " << tab;
            // A hidden label must also hold no text, or an old note could remain in it unseen.
            EXPECT_EQ(shown->labWarning->text().toStdString(), shown->labWarning->isVisible() ? note : "") << bits;
        }
        EXPECT_FALSE(shown->labInstructions->font().bold()) << bits << ": shown as a failure";
        EXPECT_NE(PlainToolTip(shown->labInstructions).find(expected), std::string::npos) << bits;

        const std::string fresh = "window" + bits;
        std::filesystem::create_directory(dir / fresh);
        const auto form = Open({fresh + "/public.key", fresh + "/private.key"});
        EXPECT_EQ(ViewOf(*form).instructions, GenerateInstruction) << bits;
        // The index serves both lists, so the combo box must offer the sizes in the order of
        // WindowKeySizes(). The key length read back below confirms it.
        form->cmbLength->setCurrentIndex(static_cast<int>(index));
        form->btnGenKeysClick();
        EXPECT_EQ(GetKeyLength(Read(fresh + "/private.key")), static_cast<int>(sizes[index]));
        EXPECT_EQ(ViewOf(*form).instructions, DeleteInstruction(fresh + "/public.key", fresh + "/private.key"))
            << bits << ", made in the window";
        EXPECT_EQ(ViewOf(*form).warning, note) << bits << ", made in the window";
    }
}

// "SHA-256 <hex>" as tarvelin-cli info prints it for `file`, or "" when it reads no key there.
std::string InfoFingerprint(const std::filesystem::path &cwd, const std::string &file)
{
    const CliRun info = Cli(cwd, {"info", file});
    const std::string label = "SHA-256 ";
    const auto at = info.out.find(label);
    // A failed run and output without the label both give an empty string, which callers take as
    // no key.
    if (info.status != 0 || at == std::string::npos)
        return {};
    const auto end = info.out.find_first_not_of("0123456789abcdef", at + label.size());
    // SHA-256 is 32 bytes, two hex digits each. If no other character follows the digits, end is
    // npos and this check fails too.
    EXPECT_EQ(end - at - label.size(), 64u) << info.out;
    return info.out.substr(at, end - at);
}

// Each key edit names its key's fingerprint, as `info` prints it for that
// file, while it shows a sound key, and no fingerprint otherwise.
TEST_F(KeyWindowTest, TheKeyEditsNameTheFingerprintsInfoPrints)
{
    MakePair(dir.path(), "a.pub", "a.prv");
    // A second pair, so that a row can mix halves whose fingerprints differ and each edit has to
    // name its own.
    MakePair(dir.path(), "b.pub", "b.prv");
    const KeyBlob privateKey = Read("a.prv");
    Write("damaged.prv", KeyBlob(privateKey.begin(), privateKey.begin() + 100)); // too short to import
    Write("junk.pub", Bytes("abc"));
    Write("junk.prv", Bytes("abc"));
    struct Case {
        const char *name;
        std::string publicPath;
        std::string privatePath;
        // Whether the edit is expected to name a fingerprint, which is not always whether the file
        // holds a key: in the last row a.pub is sound, but the window does not show it.
        bool publicNamed;
        bool privateNamed;
    };
    const Case cases[] = {
        {"a pair", "a.pub", "a.prv", true, true},
        {"halves of two pairs", "a.pub", "b.prv", true, true},
        {"a damaged private key", "a.pub", "damaged.prv", true, false},
        {"bytes that are no key", "junk.pub", "junk.prv", false, false},
        {"a public key alone, not shown", "a.pub", "missing.prv", false, false},
    };
    // Read back as plain text, the tooltip's paragraph break is one line break.
    const std::string copyNote = "\nA copied private key is cleared from the clipboard after 45 seconds";
    for (const Case &c : cases) {
        // info is asked only where a fingerprint is expected; in the other rows the description
        // must be the path alone.
        const std::string publicFingerprint = c.publicNamed ? InfoFingerprint(dir.path(), c.publicPath) : "";
        const std::string privateFingerprint = c.privateNamed ? InfoFingerprint(dir.path(), c.privatePath) : "";
        EXPECT_EQ(publicFingerprint.empty(), !c.publicNamed) << c.name << ": info names no key";
        EXPECT_EQ(privateFingerprint.empty(), !c.privateNamed) << c.name << ": info names no key";
        const auto described = [](const std::string &where, const std::string &fingerprint) {
            return fingerprint.empty() ? where : where + "\n" + fingerprint;
        };
        const std::string publicDescription = described("Public key file: " + (dir / c.publicPath).string(), publicFingerprint);
        const std::string privateDescription =
            described("Private key file: " + (dir / c.privatePath).string(), privateFingerprint);

        const auto form = Open({c.publicPath, c.privatePath});
        for (const int tab : {0, 2}) {
            ClickTab(*form, tab);
            const std::string row = std::string(c.name) + ", tab " + std::to_string(tab);
            EXPECT_EQ(PlainToolTip(form->txtPublicKey), publicDescription) << row;
            EXPECT_EQ(form->txtPublicKey->accessibleDescription().toStdString(), publicDescription) << row;
            // Only the private key's tooltip carries the clipboard note; its accessible
            // description ends with the fingerprint.
            EXPECT_EQ(PlainToolTip(form->txtPrivateKey), privateDescription + copyNote) << row;
            EXPECT_EQ(form->txtPrivateKey->accessibleDescription().toStdString(), privateDescription) << row;
        }
    }
    // Both halves of a pair share one fingerprint, so it can be used to match a public key file to
    // its private one.
    EXPECT_EQ(InfoFingerprint(dir.path(), "a.pub"), InfoFingerprint(dir.path(), "a.prv"));
    EXPECT_NE(InfoFingerprint(dir.path(), "a.pub"), InfoFingerprint(dir.path(), "b.prv"));

    // A pair made in the window is named as soon as it is shown.
    const auto form = Open({"new.pub", "new.prv"});
    // With neither file there yet, the tooltip must name no fingerprint; the same form has to add
    // it after generating, without being reopened.
    EXPECT_EQ(PlainToolTip(form->txtPublicKey).find("SHA-256"), std::string::npos);
    form->cmbLength->setCurrentIndex(0);
    form->btnGenKeysClick();
    const std::string made = InfoFingerprint(dir.path(), "new.pub");
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(PlainToolTip(form->txtPublicKey), "Public key file: " + (dir / "new.pub").string() + "\n" + made);
    EXPECT_EQ(PlainToolTip(form->txtPrivateKey),
              "Private key file: " + (dir / "new.prv").string() + "\n" + InfoFingerprint(dir.path(), "new.prv") + copyNote);
}

} // namespace
