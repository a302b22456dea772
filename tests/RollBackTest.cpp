// The replacement's roll-back, over this system's own port of the file layer
// with one of its steps failing on command: the real files are staged, put in
// place and put back; only the chosen call answers "failed" without doing
// anything, as a failed system call would. Built for Linux and for Windows.
#include "AtomicReplace.h"
#include "TestSupport.h"
#include "detail/FilePort.h"

#include <gtest/gtest.h>

#include "DisplayPath.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <vector>

using namespace keys;
using namespace testing_support;
using files::FileAccess;
using files::FileKey;
using files::detail::Exposure;
using files::detail::FilePort;
using files::detail::StagedFile;
using files::detail::Staging;

namespace {

// The steps a port can be told to fail; `nth` counts that step's calls from 0.
enum class Step { WriteNew, WriteOld, PutNew, PutOld, Withdraw, SyncDirectory };

struct Fault {
    Step step;
    int nth = 0;
};

constexpr std::string_view Injected = "injected failure";

class FailingPort;

class FailingFile final : public StagedFile {
public:
    FailingFile(std::unique_ptr<StagedFile> real, const FailingPort &port) : real_(std::move(real)), port_(port) {}
    base::Status Write(std::span<const std::uint8_t> bytes, FileAccess access, Staging staging, bool secret) override;
    std::optional<Exposure> Exposed() const override { return real_->Exposed(); }
    bool WritableByOthers() const override { return real_->WritableByOthers(); }
    base::Status PutInPlace(const FileKey *expected) override;
    FileKey Identity() const override { return real_->Identity(); }
    void Flush() override { real_->Flush(); }
    void LetGo() override { real_->LetGo(); }
    bool IsInPlace() const override { return real_->IsInPlace(); }
    bool Withdraw() override;

private:
    std::unique_ptr<StagedFile> real_;
    const FailingPort &port_;
    bool old_ = false;
};

class FailingPort final : public FilePort {
public:
    explicit FailingPort(std::vector<Fault> faults) : faults_(std::move(faults)) {}
    std::unique_ptr<StagedFile> StageBeside(const files::Location &target) const override
    {
        return std::make_unique<FailingFile>(system_.StageBeside(target), *this);
    }
    base::Status SyncDirectory(const files::Location &location) const override
    {
        if (Fails(Step::SyncDirectory))
            return base::Fail(std::string(Injected));
        return system_.SyncDirectory(location);
    }
    std::string Place(const files::Target &target) const override { return system_.Place(target); }
    std::string_view Protection() const override { return system_.Protection(); }
    files::Location Locate(const std::string &path) const override { return system_.Locate(path); }
    files::ReadOutcome Read(const files::Location &location, KeyBlob &blob, std::string &unreadable) const override
    {
        return system_.Read(location, blob, unreadable);
    }

    // True for a call that a fault names; counts every call of its step.
    bool Fails(Step step) const
    {
        const int seen = calls_[static_cast<std::size_t>(step)]++;
        return std::any_of(faults_.begin(), faults_.end(),
                           [&](const Fault &f) { return f.step == step && f.nth == seen; });
    }

private:
    files::detail::SystemPort system_;
    std::vector<Fault> faults_;
    mutable std::array<int, 6> calls_{};
};

base::Status FailingFile::Write(std::span<const std::uint8_t> bytes, FileAccess access, Staging staging, bool secret)
{
    old_ = staging == Staging::OldContent;
    if (port_.Fails(old_ ? Step::WriteOld : Step::WriteNew))
        return base::Fail(std::string(Injected));
    return real_->Write(bytes, access, staging, secret);
}

base::Status FailingFile::PutInPlace(const FileKey *expected)
{
    if (port_.Fails(old_ ? Step::PutOld : Step::PutNew))
        return base::Fail(std::string(Injected));
    return real_->PutInPlace(expected);
}

bool FailingFile::Withdraw() { return !port_.Fails(Step::Withdraw) && real_->Withdraw(); }

struct Case {
    const char *name;
    bool firstExists;  // "a.key" is there before
    bool secondExists; // "b.key" is there before
    std::vector<Fault> faults;
    // What the error says after "Could not write the key file ", {a} and {b}
    // standing for the two paths; empty for success.
    std::string error;
    // What each file holds afterwards: its old content, the new one, or none at all.
    const char *first;
    const char *second;
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

const Fault SecondNotPut{Step::PutNew, 1};

const Case Cases[] = {
    {"NothingFails", true, false, {}, "", "new a", "new b"},
    {"TheSecondNewFileCannotBeWritten", true, true, {{Step::WriteNew, 1}}, "{b}: injected failure", "old a", "old b"},
    {"TheFirstOldCopyCannotBeWritten", true, true, {{Step::WriteOld, 0}}, "{a}: injected failure", "old a", "old b"},
    {"TheSecondCannotBePutInPlace", true, true, {SecondNotPut}, "{b}: injected failure", "old a", "old b"},
    {"TheSecondNewOneCannotBePutInPlace", true, false, {SecondNotPut}, "{b}: injected failure", "old a", nullptr},
    {"ANewFirstIsWithdrawn", false, true, {SecondNotPut}, "{b}: injected failure", nullptr, "old b"},
    {"TheFirstCannotBePutInPlace", false, true, {{Step::PutNew, 0}}, "{a}: injected failure", nullptr, "old b"},
    {"TheDirectoryCannotBeFlushed", true, false, {{Step::SyncDirectory, 0}}, "{a}: injected failure", "old a",
     nullptr},
    {"TheOldFirstCannotBePutBack", true, true, {SecondNotPut, {Step::PutOld, 0}},
     "{b}: injected failure; {a} could not be put back: injected failure", "new a", "old b"},
    {"ANewFirstCannotBeWithdrawn", false, true, {SecondNotPut, {Step::Withdraw, 0}},
     "{b}: injected failure; {a} could not be put back", "new a", "old b"},
};

std::string Replaced(std::string text, std::string_view mark, const std::string &by)
{
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size()))
        text.replace(at, mark.size(), by);
    return text;
}

class RollBack : public testing::TestWithParam<Case> {};

TEST_P(RollBack, LeavesEachFileWholeAndSaysWhatWasNotPutBack)
{
    const Case &c = GetParam();
    TempDir dir;
    const auto a = dir.path() / "a.key";
    const auto b = dir.path() / "b.key";
    if (c.firstExists)
        WriteBytes(a, Bytes("old a"));
    if (c.secondExists)
        WriteBytes(b, Bytes("old b"));
    const KeyBlob newA = Bytes("new a");
    const KeyBlob newB = Bytes("new b");

    const FailingPort port(c.faults);
    std::vector<files::Target> targets;
    targets.push_back({a.string(), port.Locate(a.string()), newA, FileAccess::OwnerOnly});
    targets.push_back({b.string(), port.Locate(b.string()), newB, FileAccess::Usual});
    base::Status result;
    {
        files::Replacement replacement(std::move(targets), "the key file ", port);
        result = replacement.Check();
        if (result)
            result = replacement.Stage();
        if (result)
            result = replacement.Commit();
    }

    if (c.error.empty()) {
        EXPECT_TRUE(result.ok()) << result.reason();
    } else {
        ASSERT_FALSE(result.ok());
        const std::string expected = Replaced(Replaced(c.error, "{a}", base::DisplayPath(a.string())), "{b}",
                                              base::DisplayPath(b.string()));
        EXPECT_EQ(result.reason(), "Could not write the key file " + expected);
    }
    const auto holds = [](const std::filesystem::path &file, const char *expected) {
        if (!expected)
            return !std::filesystem::exists(file);
        return std::filesystem::exists(file) && ReadBytes(file) == Bytes(expected);
    };
    EXPECT_TRUE(holds(a, c.first)) << "a.key";
    EXPECT_TRUE(holds(b, c.second)) << "b.key";
    // No temporary file stays behind, whatever failed.
    std::vector<std::string> expected;
    if (c.first)
        expected.push_back("a.key");
    if (c.second)
        expected.push_back("b.key");
    EXPECT_EQ(EntriesOf(dir.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(FilePort, RollBack, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
