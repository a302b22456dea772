// .NET's RSA.ToXmlString: the reader, and the guard's recogniser.
#include "readers/FormatReaders.h"

#include "DisplayPath.h"

#include <map>

namespace keys::readers {

// The text is read by hand rather than by an XML parser: <RSAKeyValue> is a
// flat list of elements of base64 text, and a general parser brings document
// types, entities and external references, each a way for a hostile file to
// expand or to reach elsewhere, none of which a key value has.
base::Result<KeyRead> ReadRsaKeyValue(std::string_view text)
{
    // The XML declaration that XmlDocument.Save writes and FromXmlString takes, once, first.
    text = Trimmed(text);
    if (text.starts_with("<?xml") && text.size() > 5 && IsSpace(text[5]) && text.find("?>") != std::string_view::npos)
        text.remove_prefix(text.find("?>") + 2);
    if (text.find("<!") != std::string_view::npos || text.find("<?") != std::string_view::npos)
        return base::Fail("its XML has a document type, an entity, a comment or a processing instruction, which "
                          "an <RSAKeyValue> never has");
    if (text.find('&') != std::string_view::npos)
        return base::Fail("its XML has entity references, which an <RSAKeyValue> never has");
    constexpr std::string_view open = "<RSAKeyValue>", close = "</RSAKeyValue>";
    text = Trimmed(text);
    if (!text.starts_with(open) || !text.ends_with(close))
        return base::Fail("not an <RSAKeyValue> element alone");
    text = text.substr(open.size(), text.size() - open.size() - close.size());
    static const std::map<std::string_view, SecretBytes RsaNumbers::*> fields = {
        {"Modulus", &RsaNumbers::n}, {"Exponent", &RsaNumbers::e}, {"D", &RsaNumbers::d},
        {"P", &RsaNumbers::p},       {"Q", &RsaNumbers::q},        {"DP", &RsaNumbers::dp},
        {"DQ", &RsaNumbers::dq},     {"InverseQ", &RsaNumbers::qi}};
    RsaNumbers numbers;
    std::map<std::string_view, bool> seen;
    for (text = Trimmed(text); !text.empty(); text = Trimmed(text)) {
        if (text.front() != '<')
            return base::Fail("its <RSAKeyValue> holds text outside its elements");
        const auto nameEnd = text.find('>');
        if (nameEnd == std::string_view::npos)
            return base::Fail("its XML is malformed");
        const std::string_view name = text.substr(1, nameEnd - 1);
        const auto field = fields.find(name);
        if (field == fields.end())
            return base::Fail("its <RSAKeyValue> has an element <" + base::DisplayPath(name.substr(0, 32))
                              + "> that is not one of an RSA key");
        if (seen[name])
            return base::Fail("its element <" + std::string(name) + "> appears twice");
        seen[name] = true;
        const std::string end = "</" + std::string(name) + ">";
        const auto valueEnd = text.find(end, nameEnd);
        if (valueEnd == std::string_view::npos)
            return base::Fail("its element <" + std::string(name) + "> does not end");
        // Convert.FromBase64String, which FromXmlString uses, skips white space.
        SecretString base64;
        for (const char c : text.substr(nameEnd + 1, valueEnd - nameEnd - 1))
            if (!IsSpace(c))
                base64 += c;
        std::optional<SecretBytes> value = FromBase64(base64, false);
        if (!value || value->empty())
            return base::Fail("its element <" + std::string(name) + "> is not base64");
        if (value->size() > MaxNumberBytes)
            return base::Fail("its element <" + std::string(name) + "> is longer than the largest key's numbers");
        numbers.*(field->second) = std::move(*value);
        text.remove_prefix(valueEnd + end.size());
    }
    if (!seen["Modulus"] || !seen["Exponent"])
        return base::Fail(std::string("its <RSAKeyValue> lacks the element <") + (seen["Modulus"] ? "Exponent" : "Modulus")
                          + ">");
    const bool isPrivate = seen.size() > 2;
    if (isPrivate)
        for (const std::string_view name : {"P", "Q", "DP", "DQ", "InverseQ", "D"})
            if (!seen[name])
                return base::Fail("its private <RSAKeyValue> lacks the element <" + std::string(name) + ">");
    return FromNumbers(numbers, isPrivate, isPrivate ? "an XML <RSAKeyValue> private key" : "an XML <RSAKeyValue> public key");
}

// ToXmlString(true) of .NET's RSA and DSA: <RSAKeyValue> with <D>, <DSAKeyValue> with <X>.
bool IsXmlPrivateKey(std::string_view text)
{
    return (text.find("<RSAKeyValue") != std::string_view::npos && text.find("<D>") != std::string_view::npos)
           || (text.find("<DSAKeyValue") != std::string_view::npos && text.find("<X>") != std::string_view::npos);
}

} // namespace keys::readers
