/*
 * Turns a licence text and its signature into one text file and takes such a file apart again. For
 * signing, LicenceTextProblem screens the text, CanonicalLicenceText gives the bytes to sign, and
 * LicenceFile appends the signature as a base64 block. ReadLicenceFile goes the other way and runs
 * the text before the block through the same CanonicalLicenceText, so both sides get the same
 * bytes. It judges form only: whether the signature fits a key is not checked here. The functions
 * share no state, and all line splitting goes through StrippedLine.
 */
#include "Licence.h"

#include <algorithm>
#include <array>

namespace notation {

namespace {

using Text = std::span<const std::uint8_t>;

constexpr std::string_view Base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool Trailing(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r'; }

// The line from `at` to its LF or the end, without its trailing spaces, tabs and CRs.
std::string_view StrippedLine(Text text, std::size_t at, std::size_t &lineEnd)
{
    // Without an LF, lineEnd is text.size(), so a caller's next start, lineEnd + 1, lies past the
    // end and its `at < size` loop stops.
    lineEnd = at;
    while (lineEnd < text.size() && text[lineEnd] != '\n')
        ++lineEnd;
    std::size_t end = lineEnd;
    while (end > at && Trailing(text[end - 1]))
        --end;
    // The view points into the caller's bytes and lives no longer than they do.
    return {reinterpret_cast<const char *>(text.data()) + at, end - at};
}

std::string_view WithoutLeadingBlanks(std::string_view line)
{
    // Only LicenceTextProblem uses this: it refuses indented marker lines too, while
    // ReadLicenceFile takes a marker only at the line's start.
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    return line;
}

// The length of the UTF-8 sequence at `at`, or 0 when none starts there
// (overlong forms, surrogates and code points above U+10FFFF included).
std::size_t Utf8Length(Text text, std::size_t at)
{
    // Needs at < text.size().
    const std::uint8_t lead = text[at];
    std::size_t length = 0;
    std::uint32_t point = 0;
    if (lead < 0x80)
        return 1;
    // 0xc0 and 0xc1 could only start overlong forms, and leads above 0xf4 only code points past
    // U+10FFFF.
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2, point = lead & 0x1fu;
    else if (lead >= 0xe0 && lead <= 0xef)
        length = 3, point = lead & 0x0fu;
    else if (lead >= 0xf0 && lead <= 0xf4)
        length = 4, point = lead & 0x07u;
    else
        return 0;
    if (text.size() - at < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((text[at + i] & 0xc0) != 0x80)
            return 0;
        point = point << 6 | (text[at + i] & 0x3fu);
    }
    // Indexed by length: the smallest code point that needs that many bytes. E2 82 AC gives 0x2,
    // 0x82, then 0x20AC, which passes; E0 80 80 gives 0, below 0x800, and is refused.
    constexpr std::array<std::uint32_t, 5> lowest = {0, 0, 0x80, 0x800, 0x10000};
    if (point < lowest[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
        return 0;
    return length;
}

std::string LineNumber(Text text, std::size_t at)
{
    return "line " + std::to_string(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1);
}

bool EndsLikeCrlf(Text text)
{
    // Only the first line counts; a text with no LF at all gives false.
    std::size_t lineEnd = 0;
    StrippedLine(text, 0, lineEnd);
    return lineEnd > 0 && lineEnd < text.size() && text[lineEnd - 1] == '\r';
}

std::optional<LicenceBytes> DecodeBase64(std::string_view text)
{
    if (text.empty() || text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    // Stops at two: a third '=', or one further forward, reaches the loop below, where the
    // alphabet lookup refuses it.
    while (padding < 2 && text[text.size() - 1 - padding] == '=')
        ++padding;
    LicenceBytes bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const std::size_t value = Base64Alphabet.find(text[i]);
        if (value == std::string_view::npos)
            return std::nullopt;
        bits = bits << 6 | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            bytes.push_back(static_cast<std::uint8_t>(bits >> 16));
            bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
            bytes.push_back(static_cast<std::uint8_t>(bits));
            bits = 0, count = 0;
        }
    }
    // The bits the padding leaves over must be zero: one text a signature.
    if (count == 3) {
        // Three characters carry 18 bits, two more than two bytes need. "TWE=" gives 77 and 97;
        // "TWF=" would give the same bytes but has a leftover bit set, so it is refused.
        if (bits & 0x3)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(bits >> 10));
        bytes.push_back(static_cast<std::uint8_t>(bits >> 2));
    } else if (count == 2) {
        // Two characters carry 12 bits, four too many: "TQ==" gives 77, "TR==" is refused. A count
        // of 1 cannot occur, as the length is a multiple of 4 and at most two characters are
        // padding.
        if (bits & 0xf)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(bits >> 4));
    }
    return bytes;
}

std::string Base64Of(std::span<const std::uint8_t> bytes)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        // Missing bytes count as zero, which leaves the spare bits zero as DecodeBase64 demands.
        const std::uint32_t bits = static_cast<std::uint32_t>(bytes[i]) << 16
                                   | (left > 1 ? static_cast<std::uint32_t>(bytes[i + 1]) << 8 : 0)
                                   | (left > 2 ? bytes[i + 2] : 0);
        text += Base64Alphabet[bits >> 18 & 0x3f];
        text += Base64Alphabet[bits >> 12 & 0x3f];
        text += left > 1 ? Base64Alphabet[bits >> 6 & 0x3f] : '=';
        text += left > 2 ? Base64Alphabet[bits & 0x3f] : '=';
    }
    return text;
}

} // namespace

std::optional<std::string> LicenceTextProblem(Text text)
{
    if (text.size() > MaxLicenceTextBytes)
        return "is " + std::to_string(text.size()) + " bytes long, and a licence text is at most "
               + std::to_string(MaxLicenceTextBytes) + " bytes";
    for (std::size_t at = 0; at < text.size();) {
        const std::uint8_t c = text[at];
        // A CR passes only directly before an LF; a lone one is refused as a control character.
        const bool crlf = c == '\r' && at + 1 < text.size() && text[at + 1] == '\n';
        if ((c < 0x20 && c != '\t' && c != '\n' && !crlf) || c == 0x7f)
            return "holds the control character 0x" + std::string{"0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 15]}
                   + " on " + LineNumber(text, at) + ": a licence is text (UTF-8, lines ending in LF or CRLF)";
        const std::size_t length = Utf8Length(text, at);
        if (length == 0)
            return "is not UTF-8 text (" + LineNumber(text, at)
                   + "): a licence must read the same on every system, so save it as UTF-8";
        at += length;
    }
    for (std::size_t at = 0, lineEnd = 0; at < text.size(); at = lineEnd + 1) {
        const std::string_view line = WithoutLeadingBlanks(StrippedLine(text, at, lineEnd));
        // The marker is compared without its last five dashes and as a prefix, so a line with
        // other dashes or more text after it is caught as well.
        const bool begin = line.starts_with(LicenceBegin.substr(0, LicenceBegin.size() - 5));
        if (begin || line.starts_with(LicenceEnd.substr(0, LicenceEnd.size() - 5))) {
            // Anything but NoBlock means an exact BEGIN line exists somewhere, even if its block
            // is damaged.
            const bool whole = ReadLicenceFile(text).state != ReadLicence::State::NoBlock;
            return whole && begin ? "already holds a signature block (" + LineNumber(text, at)
                                        + "): sign the licence text without it"
                                  : "has a line that could be taken for a signature block's "
                                        + std::string(begin ? "BEGIN" : "END") + " line (" + LineNumber(text, at)
                                        + "), which a licence text cannot hold";
        }
    }
    return std::nullopt;
}

LicenceBytes LicenceText(Text text)
{
    LicenceBytes out(text.begin(), text.end());
    // An empty text stays empty. Any other must end its last line, or the BEGIN marker would be
    // glued to it.
    if (!out.empty() && out.back() != '\n') {
        if (EndsLikeCrlf(text))
            out.push_back('\r');
        out.push_back('\n');
    }
    return out;
}

LicenceBytes CanonicalLicenceText(Text text)
{
    LicenceBytes canonical;
    canonical.reserve(text.size());
    // "a \r\nb" becomes "a\nb\n". A final LF starts no further empty line, and an empty text gives
    // no bytes.
    for (std::size_t at = 0, lineEnd = 0; at < text.size(); at = lineEnd + 1) {
        const std::string_view line = StrippedLine(text, at, lineEnd);
        canonical.insert(canonical.end(), line.begin(), line.end());
        canonical.push_back('\n');
    }
    return canonical;
}

LicenceBytes LicenceFile(Text text, std::span<const std::uint8_t> signature)
{
    LicenceBytes file = LicenceText(text);
    const std::string end = EndsLikeCrlf(file) ? "\r\n" : "\n";
    const std::string base64 = Base64Of(signature);
    std::string block = std::string(LicenceBegin) + end;
    // A 256-byte signature makes 344 characters: five lines of 64 and one of 24.
    for (std::size_t at = 0; at < base64.size(); at += LicenceBase64Line)
        block += base64.substr(at, LicenceBase64Line) + end;
    block += std::string(LicenceEnd) + end;
    file.insert(file.end(), block.begin(), block.end());
    return file;
}

ReadLicence ReadLicenceFile(Text file)
{
    ReadLicence read;
    std::size_t at = 0;
    std::size_t lineEnd = 0;
    std::optional<std::size_t> textEnd;
    for (; at < file.size(); at = lineEnd + 1)
        if (StrippedLine(file, at, lineEnd) == LicenceBegin) {
            // The offset of the BEGIN line itself, so the text keeps the LF before it. Zero is a
            // valid value, for an empty text, hence the optional.
            textEnd = at;
            at = lineEnd + 1;
            break;
        }
    if (!textEnd)
        return read;
    // Set ahead of the checks, so each early return below only has to add its problem; canonical
    // and signature stay empty.
    read.state = ReadLicence::State::Damaged;
    std::string base64;
    bool ended = false;
    for (; at < file.size(); at = lineEnd + 1) {
        const std::string_view line = StrippedLine(file, at, lineEnd);
        if (line == LicenceEnd) {
            ended = true;
            at = lineEnd + 1;
            break;
        }
        // '=' is let through anywhere here, since DecodeBase64 judges its place. Blank lines and
        // lines of other lengths than 64 pass too.
        if (line.find_first_not_of(std::string(Base64Alphabet) + "=") != std::string_view::npos) {
            read.problem = "the signature block holds a line that is not base64";
            return read;
        }
        base64 += line;
        // 2048 bytes take 683 groups of four, 2732 characters. Checking at each line keeps an
        // overlong block from piling up in memory.
        if (base64.size() > (MaxLicenceSignatureBytes + 2) / 3 * 4) {
            read.problem = "the signature block is longer than any signature";
            return read;
        }
    }
    if (!ended) {
        read.problem = "the signature block has no END line: it is cut off";
        return read;
    }
    for (; at < file.size(); ++at)
        if (!Trailing(file[at]) && file[at] != '\n') {
            read.problem = "there is more after the signature block's END line";
            return read;
        }
    // Decoded only once joined, as a group of four may run across lines. An empty block fails
    // here, because DecodeBase64 refuses empty text.
    std::optional<LicenceBytes> signature = DecodeBase64(base64);
    if (!signature) {
        read.problem = "the signature block is not sound base64";
        return read;
    }
    read.state = ReadLicence::State::Sound;
    read.canonical = CanonicalLicenceText(file.first(*textEnd));
    read.signature = std::move(*signature);
    return read;
}

} // namespace notation
