#include "Crypt_RSA.h"
#include "KeyNotations.h"
#include "CliSupport.h"
#include "WindowSupport.h"

#include <sys/stat.h>
#include <sys/wait.h>

using namespace testing_support;

namespace {

TEST_F(KeyWindowTest, CliGeneratesAPairThatTheWindowShowsAsItPrintsIt)
{
    const CliRun generated = Cli(dir.path(), {"generate", "--bits", "512"});
    ASSERT_EQ(generated.status, 0) << generated.err;
    EXPECT_EQ(generated.out, "generated a 512-bit key pair: public.key, private.key\n");
    EXPECT_EQ(Read("public.key").size(), 84u);
    EXPECT_EQ(Read("private.key").size(), 308u);
    EXPECT_EQ(FileMode(dir / "private.key"), 0600u);

    const auto form = Open();
    EXPECT_EQ(ViewOf(*form).sizeText, "512 bits");
    EXPECT_FALSE(ViewOf(*form).generateEnabled);
    const char *notations[] = {"cpp", "delphi", "ascii"};
    for (int tab = 0; tab < 3; ++tab) {
        ClickTab(*form, tab);
        const CliRun shown = Cli(dir.path(), {"show", "--notation", notations[tab]});
        EXPECT_EQ(shown.status, 0) << shown.err;
        EXPECT_EQ(shown.out, ViewOf(*form).publicText + "\n" + ViewOf(*form).privateText + "\n") << notations[tab];
        EXPECT_EQ(Cli(dir.path(), {"show", "--notation", notations[tab], "--key", "private"}).out,
                  ViewOf(*form).privateText + "\n");
    }
    EXPECT_EQ(Cli(dir.path(), {"show"}).out, BytesToCppArray(Read("public.key")) + "\n"
                                                 + BytesToCppArray(Read("private.key")) + "\n");
}

TEST(Cli, HelpVersionAndDefaults)
{
    TempDir dir;
    const CliRun help = Cli(dir.path(), {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: tarvelin-cli COMMAND", 0), 0u) << help.out;
    EXPECT_EQ(Cli(dir.path(), {"--version"}).out, "tarvelin-cli 1.0.0\n");

    const CliRun generated = Cli(dir.path(), {"generate"});
    ASSERT_EQ(generated.status, 0) << generated.err;
    EXPECT_EQ(GetKeyLength(ReadBytes(dir / "private.key")), 1024);
    EXPECT_EQ(ReadBytes(dir / "public.key").size(), 148u);
}

TEST(Cli, RefusalsWriteNothingAndSayWhyInOneLine)
{
    struct Case {
        const char *name;
        std::function<void(const TempDir &)> setUp;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const auto bothKeys = [](const TempDir &d) {
        WriteBytes(d / "public.key", Bytes("old public"));
        WriteBytes(d / "private.key", Bytes("old private"));
    };
    const auto onlyPublic = [](const TempDir &d) { WriteBytes(d / "public.key", Bytes("abc")); };
    const auto privateIsADirectory = [](const TempDir &d) { std::filesystem::create_directory(d / "private.key"); };
    const Case cases[] = {
        {"complete pair", bothKeys, {"generate"}, 1,
         "tarvelin-cli: public.key and private.key already hold a key pair; delete them before generating new keys\n"},
        {"complete pair, other names", bothKeys, {"generate", "--public", "public.key", "--private", "private.key"}, 1,
         "tarvelin-cli: public.key and private.key already hold a key pair; delete them before generating new keys\n"},
        {"directory", privateIsADirectory, {"generate"}, 1,
         "tarvelin-cli: Cannot read the key file private.key (not a regular file); make it readable or remove it, then start again\n"},
        {"device", onlyPublic, {"generate", "--private", "/dev/null"}, 1,
         "tarvelin-cli: Cannot read the key file /dev/null (not a regular file); make it readable or remove it, then start again\n"},
        {"bits", nullptr, {"generate", "--bits", "4096"}, 2,
         "tarvelin-cli: --bits must be one of the listed values, not '4096' (see --help)\n"},
        {"missing value", nullptr, {"generate", "--public"}, 2,
         "tarvelin-cli: option '--public' needs a value (see --help)\n"},
        {"unknown option", nullptr, {"show", "--colour", "red"}, 2, "tarvelin-cli: unknown option '--colour' (see --help)\n"},
        {"unknown command", nullptr, {"export"}, 2, "tarvelin-cli: unknown command 'export' (see --help)\n"},
        {"no command", nullptr, {}, 2, "tarvelin-cli: no command given (see --help)\n"},
        {"show, key missing", onlyPublic, {"show"}, 1, "tarvelin-cli: no key in private.key (missing or empty)\n"},
        {"show, nothing there", nullptr, {"show", "--key", "public"}, 1,
         "tarvelin-cli: no key in public.key (missing or empty)\n"},
        {"show, unreadable", privateIsADirectory, {"show", "--key", "private"}, 1,
         "tarvelin-cli: cannot read the key file private.key: not a regular file\n"},
        {"info, no file", nullptr, {"info"}, 2, "tarvelin-cli: info needs at least one file (see --help)\n"},
    };
    for (const Case &c : cases) {
        const TempDir dir;
        if (c.setUp)
            c.setUp(dir);
        std::map<std::string, KeyBlob> before;
        for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.is_regular_file())
                before[entry.path().filename().string()] = ReadBytes(entry.path());
        const std::vector<std::string> entriesBefore = EntriesOf(dir.path());

        const CliRun run = Cli(dir.path(), c.args);
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_EQ(EntriesOf(dir.path()), entriesBefore) << c.name;
        for (const auto &[name, bytes] : before)
            EXPECT_EQ(ReadBytes(dir / name), bytes) << c.name << ": " << name;
    }
}

TEST(Cli, ShowOnlyThePublicKeyWithoutThePrivateFile)
{
    TempDir dir;
    WriteBytes(dir / "public.key", Bytes("abc"));
    const CliRun run = Cli(dir.path(), {"show", "--key", "public", "--notation", "ascii"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "GBGCGD\n");
}

TEST(Cli, InfoTellsTypeLengthFingerprintAndPair)
{
    TempDir dir;
    ASSERT_EQ(Cli(dir.path(), {"generate", "--bits", "1024"}).status, 0);
    ASSERT_EQ(Cli(dir.path(), {"generate", "--bits", "512", "--public", "b.pub", "--private", "b.prv"}).status, 0);
    const auto fingerprint = InspectKeyBlob(ReadBytes(dir / "public.key"))->fingerprint;
    EXPECT_EQ(fingerprint.size(), 64u);

    const CliRun pair = Cli(dir.path(), {"info", "public.key", "private.key"});
    EXPECT_EQ(pair.status, 0) << pair.err;
    EXPECT_EQ(pair.out, "public.key: public key, 1024 bits, SHA-256 " + fingerprint + "\n"
                        "private.key: private key, 1024 bits, SHA-256 " + fingerprint + "\n"
                        "public.key and private.key form one pair\n");

    const CliRun mixed = Cli(dir.path(), {"info", "b.prv", "public.key"});
    EXPECT_NE(mixed.out.find("b.prv: private key, 512 bits"), std::string::npos) << mixed.out;
    EXPECT_NE(mixed.out.find("public.key and b.prv do not form a pair\n"), std::string::npos) << mixed.out;

    WriteBytes(dir / "junk", Bytes("abc"));
    const CliRun bad = Cli(dir.path(), {"info", "junk", "missing", "public.key"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "junk: unreadable (not an RSA key blob)\n"
                       "missing: unreadable (missing or empty)\n"
                       "public.key: public key, 1024 bits, SHA-256 " + fingerprint + "\n");

    if (std::system("openssl version >/dev/null 2>&1") == 0) {
        const TempDir capture;
        const std::string command = "openssl rsa -pubin -inform MSBLOB -in " + Quoted((dir / "public.key").string())
                                    + " -outform DER 2>/dev/null | openssl dgst -sha256 -r >"
                                    + Quoted((capture / "digest").string());
        ASSERT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(Text(capture / "digest").substr(0, 64), fingerprint);
    }
}

TEST(Cli, OddPathsGetAClearAnswerAndNothingIsDamaged)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "a dir");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::string longName(300, 'k');

    struct Case {
        std::string publicPath;
        std::string err;
    };
    const Case refused[] = {
        {"a dir", "tarvelin-cli: Cannot read the key file a dir (not a regular file); make it readable or remove it, then start again\n"},
        {"fifo", "tarvelin-cli: Cannot read the key file fifo (not a regular file); make it readable or remove it, then start again\n"},
        {"/dev/null", "tarvelin-cli: Cannot read the key file /dev/null (not a regular file); make it readable or remove it, then start again\n"},
        {longName, "tarvelin-cli: Cannot read the key file " + longName
                       + " (File name too long); make it readable or remove it, then start again\n"},
    };
    for (const Case &c : refused) {
        const CliRun run = Cli(dir.path(), {"generate", "--public", c.publicPath, "--private", "p.prv"});
        EXPECT_EQ(run.status, 1) << c.publicPath;
        EXPECT_EQ(run.err, c.err);
        EXPECT_FALSE(std::filesystem::exists(dir / "p.prv"));
        const CliRun shown = Cli(dir.path(), {"show", "--key", "public", "--public", c.publicPath});
        EXPECT_EQ(shown.status, 1) << c.publicPath;
        const CliRun info = Cli(dir.path(), {"info", c.publicPath});
        EXPECT_EQ(info.status, 1) << c.publicPath;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir / "a dir"));
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo"));

    // Spaces and non-ASCII letters are just names.
    std::filesystem::create_directory(dir / "my keys");
    const std::string pub = "my keys/clé publique.key";
    const std::string prv = "my keys/clé privée.key";
    ASSERT_EQ(Cli(dir.path(), {"generate", "--bits", "512", "--public", pub, "--private", prv}).status, 0);
    EXPECT_EQ(ReadBytes(dir / pub).size(), 84u);
    EXPECT_EQ(FileMode(dir / prv), 0600u);
    EXPECT_EQ(Cli(dir.path(), {"show", "--public", pub, "--private", prv}).status, 0);

    // A link to a lone key file is followed: the file is replaced, the link stays.
    std::filesystem::create_directory(dir / "real");
    WriteBytes(dir / "real" / "target.pub", Bytes("old"));
    std::filesystem::create_symlink("real/target.pub", dir / "link.pub");
    ASSERT_EQ(Cli(dir.path(), {"generate", "--bits", "512", "--public", "link.pub", "--private", "l.prv"}).status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.pub"));
    EXPECT_EQ(ReadBytes(dir / "real" / "target.pub").size(), 84u);
    EXPECT_EQ(Cli(dir.path(), {"generate", "--public", "link.pub", "--private", "l.prv"}).status, 1)
        << "a complete pair behind a link is refused too";
}

TEST_F(KeyWindowTest, OddPathsNeverHangTheWindowOrGetReplaced)
{
    std::filesystem::create_directory(dir / "a dir");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::string longName(300, 'k');
    for (const std::string &odd : {std::string("a dir"), std::string("fifo"), std::string("/dev/null"), longName}) {
        const auto form = Open({odd, "p.prv"});
        const WindowView view = ViewOf(*form);
        EXPECT_FALSE(view.generateEnabled) << odd;
        EXPECT_EQ(view.instructions.rfind("Cannot read the key file " + odd + " (", 0), 0u) << view.instructions;
        form->btnGenKeysClick();
        EXPECT_FALSE(std::filesystem::exists(dir / "p.prv"));
    }
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo"));

    const std::string pub = "clé publique.key";
    const auto form = Open({pub, "clé privée.key"});
    form->cmbLength->setCurrentIndex(0);
    form->btnGenKeysClick();
    EXPECT_EQ(Read(pub).size(), 84u);
    EXPECT_EQ(ViewOf(*form).instructions, DeleteInstruction(pub, "clé privée.key"));
}

} // namespace
