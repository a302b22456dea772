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
    EXPECT_EQ(Cli(dir.path(), {"show"}).out, notation::BytesToCppArray(Read("public.key")) + "\n"
                                                 + notation::BytesToCppArray(Read("private.key")) + "\n");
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
