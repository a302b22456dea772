/*
 * Reads, writes and alters key bytes for the tests, and switches the current directory for a
 * scope. A fixture name is turned into a path under TARVELIN_TEST_FIXTURES and read whole into a
 * KeyBlob. WithWord and Flipped then make damaged or altered variants from a copy, so the blob
 * passed in stays as it was. File errors are thrown as exceptions, except in the destructor.
 */
#include "TestSupport.h"

// What the tests need on every system: key bytes, fixtures and folders read
// and written through the standard library alone.

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testing_support {

// The old directory is saved before the change. If the change throws, the destructor does not run
// and the current directory is still the old one.
InDirectory::InDirectory(const std::filesystem::path &dir) : previous_(std::filesystem::current_path())
{
    std::filesystem::current_path(dir);
}

InDirectory::~InDirectory()
{
    // The error code keeps a vanished directory from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

void WriteBytes(const std::filesystem::path &file, const keys::KeyBlob &bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

void MakeOwnerOnly(const std::filesystem::path &file)
{
    // Replaces the whole mode rather than adding to it, so group and other bits are dropped.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

keys::KeyBlob ReadBytes(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    return keys::KeyBlob(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

keys::KeyBlob Bytes(const std::string &text) { return keys::KeyBlob(text.begin(), text.end()); }

std::vector<std::string> EntriesOf(const std::filesystem::path &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare the result with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::filesystem::path FixturePath(const std::string &name) { return std::filesystem::path(TARVELIN_TEST_FIXTURES) / name; }

keys::KeyBlob Fixture(const std::string &name) { return ReadBytes(FixturePath(name)); }

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

keys::KeyBlob WithWord(keys::KeyBlob blob, std::size_t at, std::uint32_t value)
{
    // Lowest byte first: 512 at offset 12 stores 00 02 00 00 in bytes 12 to 15. A word that runs
    // past the end throws from at().
    for (int i = 0; i < 4; ++i)
        blob.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
    return blob;
}

keys::KeyBlob Flipped(keys::KeyBlob blob, std::initializer_list<std::size_t> bytes)
{
    // An offset listed twice is flipped back to its old value, and one past the end throws.
    for (const std::size_t at : bytes)
        blob.at(at) ^= 0x04;
    return blob;
}

} // namespace testing_support
