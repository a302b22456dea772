// JWK (RFC 7517, RFC 7518 section 6.3): the reader, and the guard's recogniser.
#include "readers/FormatReaders.h"

#include "DisplayPath.h"

#include <algorithm>
#include <iterator>
#include <map>

namespace keys::readers {

namespace {

// A JSON object (RFC 8259) read for its members whose values are strings;
// other values are checked and skipped. Nesting is bounded, every length is
// that of the text.
class JsonObjectReader {
public:
    explicit JsonObjectReader(std::string_view text) : text_(text) {}

    // The members whose values are strings: the private numbers' text among them.
    using Members = std::map<std::string, SecretString>;

    base::Result<Members> Read()
    {
        Members members;
        Space();
        if (!Take('{'))
            return base::Fail("not a JSON object");
        Space();
        if (Take('}'))
            return End(std::move(members));
        for (;;) {
            Space();
            // Names are taken as they are written, as the guard finds them:
            // an escape in a name would hide "d" from it.
            const bool escaped = text_.substr(at_, text_.find('"', at_ + 1) - at_).find('\\') != std::string_view::npos;
            const std::optional<SecretString> nameText = String();
            const std::optional<std::string> name =
                nameText ? std::optional<std::string>(std::string(nameText->begin(), nameText->end())) : std::nullopt;
            Space();
            if (!name || !Take(':'))
                return base::Fail("its JSON is malformed");
            if (escaped)
                return base::Fail("its JSON has a member name with an escape, which no JWK needs");
            Space();
            std::optional<SecretString> value;
            if (Peek() == '"') {
                value = String();
                if (!value)
                    return base::Fail("its JSON is malformed");
            } else if (!Skip(0)) {
                return base::Fail("its JSON is malformed");
            }
            if (members.count(*name) || skipped_.count(*name))
                return base::Fail("its member \"" + Printable(*name) + "\" appears twice");
            if (value)
                members.emplace(std::move(*name), std::move(*value));
            else
                skipped_.emplace(std::move(*name), std::string());
            Space();
            if (Take('}'))
                return End(std::move(members));
            if (!Take(','))
                return base::Fail("its JSON is malformed");
        }
    }
    bool Has(const std::string &name) const { return skipped_.count(name) != 0; }

private:
    static constexpr int MaxDepth = 32;

    base::Result<Members> End(Members members)
    {
        Space();
        if (at_ != text_.size())
            return base::Fail("something follows its JSON object");
        return members;
    }
    char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    bool Take(char c)
    {
        if (Peek() != c || at_ >= text_.size())
            return false;
        ++at_;
        return true;
    }
    void Space()
    {
        while (at_ < text_.size() && IsSpace(text_[at_]))
            ++at_;
    }
    static int Hex(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }
    std::optional<SecretString> String()
    {
        if (!Take('"'))
            return std::nullopt;
        SecretString out;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"')
                return out;
            if (static_cast<unsigned char>(c) < 0x20)
                return std::nullopt;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size())
                return std::nullopt;
            const char escaped = text_[at_++];
            static constexpr std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
            if (const auto i = from.find(escaped); i != std::string_view::npos) {
                out += to[i];
            } else if (escaped == 'u' && at_ + 4 <= text_.size()) {
                unsigned code = 0;
                for (int i = 0; i < 4; ++i) {
                    const int digit = Hex(text_[at_++]);
                    if (digit < 0)
                        return std::nullopt;
                    code = code * 16 + static_cast<unsigned>(digit);
                }
                // Only the names and base64 values matter, all ASCII: anything else stands as itself.
                out += code < 0x80 ? static_cast<char>(code) : '?';
            } else {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }
    // Any value but a string at the top (strings inside are skipped here too).
    bool Skip(int depth)
    {
        if (depth > MaxDepth)
            return false;
        Space();
        const char c = Peek();
        if (c == '"')
            return String().has_value();
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++at_;
            Space();
            if (Take(close))
                return true;
            for (;;) {
                Space();
                if (c == '{' && (!String() || (Space(), !Take(':'))))
                    return false;
                if (!Skip(depth + 1))
                    return false;
                Space();
                if (Take(close))
                    return true;
                if (!Take(','))
                    return false;
            }
        }
        for (const std::string_view word : {"true", "false", "null"})
            if (text_.substr(at_, word.size()) == word) {
                at_ += word.size();
                return true;
            }
        const std::size_t start = at_;
        while (at_ < text_.size() && std::string_view("+-.0123456789eE").find(text_[at_]) != std::string_view::npos)
            ++at_;
        return at_ > start;
    }
    static std::string Printable(const std::string &name)
    {
        std::string shown = name.substr(0, 32);
        for (char &c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
                c = '?';
        return shown;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::map<std::string, std::string> skipped_;
};

} // namespace

base::Result<KeyRead> ReadJwk(std::string_view text)
{
    JsonObjectReader reader(text);
    base::Result<JsonObjectReader::Members> members = reader.Read();
    if (!members)
        return base::Fail("not a JWK: " + members.reason());
    const auto kty = members->find("kty");
    if (kty == members->end())
        return base::Fail(reader.Has("kty") ? "its JWK member \"kty\" is not a string"
                                            : "not a JWK: it has no member \"kty\"");
    if (kty->second != "RSA") {
        const auto type = kty->second.substr(0, 16);
        return base::Fail("it is a JWK of key type " + base::DisplayPath(std::string(type.begin(), type.end()))
                          + ", not RSA");
    }
    if (reader.Has("oth") || members->count("oth"))
        return base::Fail("it is a JWK with more than two primes, which a key blob cannot hold");
    static constexpr const char *privateNames[] = {"d", "p", "q", "dp", "dq", "qi"};
    const bool isPrivate = std::any_of(std::begin(privateNames), std::end(privateNames), [&](const char *name) {
        return members->count(name) || reader.Has(name);
    });
    RsaNumbers numbers;
    const auto take = [&](const char *name, SecretBytes &into) -> base::Status {
        const auto member = members->find(name);
        if (member == members->end())
            return base::Fail(std::string("its JWK ") + (isPrivate ? "private" : "public") + " key lacks the member \""
                              + name + "\"" + (reader.Has(name) ? " as a string" : ""));
        std::optional<SecretBytes> value = FromBase64(member->second, true);
        if (!value || value->empty())
            return base::Fail(std::string("its JWK member \"") + name + "\" is not base64url");
        if (value->size() > MaxNumberBytes)
            return base::Fail(std::string("its JWK member \"") + name + "\" is longer than the largest key's numbers");
        into = std::move(*value);
        return {};
    };
    for (const auto &[name, into] : {std::pair<const char *, SecretBytes *>{"n", &numbers.n},
                                     {"e", &numbers.e}})
        if (base::Status got = take(name, *into); !got)
            return base::Fail(got.reason());
    if (isPrivate)
        for (const auto &[name, into] : {std::pair<const char *, SecretBytes *>{"d", &numbers.d},
                                         {"p", &numbers.p},
                                         {"q", &numbers.q},
                                         {"dp", &numbers.dp},
                                         {"dq", &numbers.dq},
                                         {"qi", &numbers.qi}})
            if (base::Status got = take(name, *into); !got)
                return base::Fail(got.reason());
    return FromNumbers(numbers, isPrivate, isPrivate ? "a JWK private key" : "a JWK public key");
}

// Whether the JSON text names a member `name`: `"name"` and then a colon.
bool HasJsonMember(std::string_view text, std::string_view name)
{
    const std::string quoted = "\"" + std::string(name) + "\"";
    for (auto at = text.find(quoted); at != std::string_view::npos; at = text.find(quoted, at + 1)) {
        auto next = at + quoted.size();
        while (next < text.size() && std::string_view(" \t\r\n").find(text[next]) != std::string_view::npos)
            ++next;
        if (next < text.size() && text[next] == ':')
            return true;
    }
    return false;
}

// A JSON Web Key with a private member: "d" of RSA, EC and OKP keys, "k" of a
// symmetric one. Judged by its members alone: a file that may be one is kept.
bool IsJwkPrivateKey(std::string_view text)
{
    return text.starts_with('{') && HasJsonMember(text, "kty")
           && (HasJsonMember(text, "d") || HasJsonMember(text, "k"));
}

} // namespace keys::readers
