#pragma once

// A licence file: the licence text followed by its signature block,
//
//   -----BEGIN TARVELIN SIGNATURE-----
//   base64 of the signature, CryptoAPI byte order, 64 characters a line
//   -----END TARVELIN SIGNATURE-----
//
// What is signed (RSA PKCS#1 v1.5 over SHA-256) is the text's canonical form:
// the text before the BEGIN line split into lines at each LF, each line with
// its trailing spaces, tabs and CRs taken off and an LF after it. So CRLF
// line ends and spaces a mailer or editor adds at a line's end do not count;
// any other byte does. A last line without its LF gets one. The snippets'
// CheckLicence functions read the file by the same rules, and so
// do not depend on this file: KeySnippetsTest holds them to it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace notation {

inline constexpr std::string_view LicenceBegin = "-----BEGIN TARVELIN SIGNATURE-----";
inline constexpr std::string_view LicenceEnd = "-----END TARVELIN SIGNATURE-----";
// Base64 characters a line of the block.
inline constexpr std::size_t LicenceBase64Line = 64;
// A licence text is a few lines; more than this is not one.
inline constexpr std::size_t MaxLicenceTextBytes = 1 << 20;
// The longest signature a block holds: that of a 16384-bit key.
inline constexpr std::size_t MaxLicenceSignatureBytes = 2048;
// The longest licence file, block and all: a licence saved again with CRLF
// line ends (Notepad, mail) at most doubles the text signed and its block.
inline constexpr std::size_t MaxLicenceFileBytes = 2 * (MaxLicenceTextBytes + 4096);

using LicenceBytes = std::vector<std::uint8_t>;

// Why `text` cannot be signed as a licence (a sentence without the file's
// name, to follow it), or nothing: it must be UTF-8 text without control
// characters beside tab, LF and the CR of a CRLF, at most MaxLicenceTextBytes
// long, and hold no signature block nor a line that could be taken for its
// BEGIN or END line.
std::optional<std::string> LicenceTextProblem(std::span<const std::uint8_t> text);

// The text with the line end it lacks at its end: LF, or CRLF when its first
// line ends so. What a licence file starts with.
LicenceBytes LicenceText(std::span<const std::uint8_t> text);

// The bytes signed for `text`, which ends with a line end (LicenceText).
LicenceBytes CanonicalLicenceText(std::span<const std::uint8_t> text);

// The licence file of LicenceText(text) and its signature (CryptoAPI byte
// order); its block's lines end as the text's last line does.
LicenceBytes LicenceFile(std::span<const std::uint8_t> text, std::span<const std::uint8_t> signature);

struct ReadLicence {
    enum class State {
        Sound,   // a text and a well-formed block
        NoBlock, // no BEGIN line at all: not a licence file
        Damaged, // a BEGIN line, and the block cut off, changed or followed by more
    };
    State state = State::NoBlock;
    std::string problem; // for Damaged, what is wrong, in a few words
    LicenceBytes canonical;
    LicenceBytes signature;
};

// The licence file's parts by the rules above: the first line that is the
// BEGIN line (trailing spaces, tabs and CRs aside) ends the text; base64
// lines up to the END line follow, then nothing but spaces, tabs, CRs and LFs.
ReadLicence ReadLicenceFile(std::span<const std::uint8_t> file);

} // namespace notation
