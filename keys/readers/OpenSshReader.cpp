// OpenSSH's public key line (RFC 4253 section 6.6, RFC 4716's base64).
#include "readers/FormatReaders.h"

#include "DisplayPath.h"

namespace keys::readers {

namespace {

class SshReader {
public:
    explicit SshReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::optional<std::span<const std::uint8_t>> Field()
    {
        if (bytes_.size() - at_ < 4)
            return std::nullopt;
        const std::uint32_t length = (std::uint32_t{bytes_[at_]} << 24) | (std::uint32_t{bytes_[at_ + 1]} << 16)
                                     | (std::uint32_t{bytes_[at_ + 2]} << 8) | bytes_[at_ + 3];
        at_ += 4;
        if (length > bytes_.size() - at_)
            return std::nullopt;
        const auto field = bytes_.subspan(at_, length);
        at_ += length;
        return field;
    }
    bool AtEnd() const { return at_ == bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

} // namespace

base::Result<KeyRead> ReadOpenSshLine(std::string_view text)
{
    text = Trimmed(text);
    if (text.find('\n') != std::string_view::npos)
        return base::Fail("it has more than one OpenSSH public key line; import reads one key");
    const auto typeEnd = text.find_first_of(" \t");
    const std::string_view type = text.substr(0, typeEnd);
    if (type != "ssh-rsa")
        return base::Fail("it is an OpenSSH " + base::DisplayPath(type.substr(0, 64)) + " public key, not an RSA key");
    if (typeEnd == std::string_view::npos)
        return base::Fail("its OpenSSH public key line has no key");
    std::string_view rest = text.substr(typeEnd);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
        rest.remove_prefix(1);
    const std::optional<SecretBytes> wire = FromBase64(rest.substr(0, rest.find_first_of(" \t")), false);
    if (!wire)
        return base::Fail("its OpenSSH public key is not base64");
    SshReader reader(*wire);
    const auto name = reader.Field();
    const auto e = reader.Field();
    const auto n = reader.Field();
    if (!name || !e || !n || !reader.AtEnd())
        return base::Fail("its OpenSSH public key is damaged");
    if (Text(*name) != "ssh-rsa")
        return base::Fail("its OpenSSH public key says it is " + base::DisplayPath(Text(*name).substr(0, 64))
                          + ", not ssh-rsa");
    // mpints: big-endian, positive ones with no high bit set in the first byte.
    for (const auto &number : {*e, *n})
        if (number.empty() || (number[0] & 0x80) != 0 || number.size() > MaxNumberBytes + 1)
            return base::Fail("its OpenSSH public key has a number that is not a key's");
    RsaNumbers numbers;
    numbers.e.assign(e->begin(), e->end());
    numbers.n.assign(n->begin(), n->end());
    return FromNumbers(numbers, false, "an OpenSSH public key");
}

} // namespace keys::readers
