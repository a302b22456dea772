// PKCS#12 (.pfx, .p12) key stores: the reader, and the guard's recogniser.
#include "readers/FormatReaders.h"

#include "DerivationCost.h"
#include "LegacyProvider.h"

#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>

#include <climits>
#include <vector>

namespace keys::readers {

namespace {

using P8InfoHolder = std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpenSslDeleter<PKCS8_PRIV_KEY_INFO_free>>;

// sk_PKCS7_pop_free takes two arguments and OpenSslDeleter is given a function of one, so these
// wrappers fix the element's free function. They free the elements along with the stack.
void FreeAuthSafes(STACK_OF(PKCS7) *safes) { sk_PKCS7_pop_free(safes, PKCS7_free); }
void FreeBags(STACK_OF(PKCS12_SAFEBAG) *bags) { sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free); }
using AuthSafesHolder = std::unique_ptr<STACK_OF(PKCS7), OpenSslDeleter<FreeAuthSafes>>;
using BagsHolder = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), OpenSslDeleter<FreeBags>>;

// An absent count is 1, the default in the PKCS#12 format. One that is negative or does not fit 64
// bits becomes UINT64_MAX, so it reads as the highest cost instead of as 0.
std::uint64_t Iterations(const ASN1_INTEGER *integer)
{
    std::uint64_t value = 0;
    return integer == nullptr ? 1 : ASN1_INTEGER_get_uint64(&value, integer) == 1 ? value : UINT64_MAX;
}

// Each encrypted part costs a key derivation of up to MaxPbkdf2Iterations, and
// a file can hold thousands of copies of one; the stores of key tools have two
// (the certificates, the key).
constexpr int MaxPkcs12EncryptedParts = 4;

// Settles the passphrase by the MAC if there is one, counts the encrypted parts, then decrypts
// them and gathers the private keys. It succeeds only with exactly one key.
base::Result<KeyRead> ReadPkcs12(PKCS12 &store, Asker &asker, bool passphraseGiven)
{
    const ErrorQueueGuard errors;
    // Borrowed, not owned. Past the MAC block it is null only for a store without a MAC, and
    // pass() then asks for it at the first encrypted part.
    const SecretString *passphrase = nullptr;
    static const SecretString empty;
    // The candidates go from the passphrase given to the empty one, and only then to asking. The
    // empty one is tried in two forms, because PKCS#12 derives different keys from "" (a two-byte
    // terminator) and from null (no bytes at all).
    if (PKCS12_mac_present(&store)) {
        const ASN1_INTEGER *iterations = nullptr;
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, &store);
        // The count comes from the file and every PKCS12_verify_mac below runs that many
        // iterations, so it is checked before the first of them.
        if (Iterations(iterations) > MaxPbkdf2Iterations)
            return base::Fail("checking its MAC would take " + std::to_string(Iterations(iterations))
                              + " iterations, over the " + std::to_string(MaxPbkdf2Iterations) + " accepted");
        const auto verifies = [&store](const SecretString *given) {
            return given && given->size() <= INT_MAX
                   && PKCS12_verify_mac(&store, given->data(), static_cast<int>(given->size())) == 1;
        };
        // A passphrase at hand is tried first: one derivation for the store it opens.
        if (passphraseGiven && verifies(asker.Get())) {
            passphrase = asker.Get();
        } else if (PKCS12_verify_mac(&store, "", 0) == 1 || PKCS12_verify_mac(&store, nullptr, 0) == 1) {
            // A store without a passphrase is opened without asking for one.
            passphrase = &empty;
        } else if (passphraseGiven) {
            // Having no passphrase at all is told apart from having one that fails the MAC.
            if (!asker.Get())
                return base::Fail(NoOneToAsk);
            return base::Fail("the passphrase is wrong (the PKCS#12 store's MAC does not match it)");
        } else {
            passphrase = asker.Get();
            if (!passphrase)
                return base::Fail(NoOneToAsk);
            // OpenSSL takes the length as an int, so the size is compared before the cast.
            if (passphrase->size() > INT_MAX
                || PKCS12_verify_mac(&store, passphrase->data(), static_cast<int>(passphrase->size())) != 1)
                return base::Fail("the passphrase is wrong (the PKCS#12 store's MAC does not match it)");
        }
    }
    // Whether this loaded is checked only in readyToDecrypt, so a store with nothing encrypted is
    // read without the legacy provider.
    const LegacyContext legacy;
    const AuthSafesHolder safes(PKCS12_unpack_authsafes(&store));
    if (!safes)
        return base::Fail("the PKCS#12 store is damaged");
    // The passphrase of a store without a MAC is asked when something is encrypted.
    // Counted before any is derived: the parts in the clear and their shrouded keys.
    int encryptedParts = 0;
    // A store with one encrypted part of certificates and one clear part with a shrouded key
    // counts 1 + 1 = 2.
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7 *safe = sk_PKCS7_value(safes.get(), i);
        if (OBJ_obj2nid(safe->type) == NID_pkcs7_encrypted) {
            ++encryptedParts;
        } else if (OBJ_obj2nid(safe->type) == NID_pkcs7_data) {
            const BagsHolder bags(PKCS12_unpack_p7data(safe));
            // A part that does not unpack adds nothing here; the second loop unpacks it again and
            // fails on it.
            for (int j = 0; bags && j < sk_PKCS12_SAFEBAG_num(bags.get()); ++j)
                encryptedParts += PKCS12_SAFEBAG_get_nid(sk_PKCS12_SAFEBAG_value(bags.get(), j)) == NID_pkcs8ShroudedKeyBag;
        }
        if (encryptedParts > MaxPkcs12EncryptedParts)
            break;
    }
    const auto pass = [&]() -> const SecretString * {
        if (!passphrase)
            passphrase = asker.Get();
        return passphrase;
    };
    // The shrouded keys inside encrypted parts are known only once those are decrypted.
    const auto overCount = [&] { return ++encryptedParts > MaxPkcs12EncryptedParts; };
    static const std::string tooMany = "the PKCS#12 store has more than " + std::to_string(MaxPkcs12EncryptedParts)
                                       + " encrypted parts, more than any key store needs";
    if (encryptedParts > MaxPkcs12EncryptedParts)
        return base::Fail(tooMany);
    // readyToDecrypt counts the same parts again. Without the reset, a store of 3 would be refused
    // at its second part, at 3 + 2 = 5.
    encryptedParts = 0;
    // What each encrypted part or key asks before it is decrypted: its cost,
    // the count, the old ciphers' provider, then the passphrase.
    const auto readyToDecrypt = [&](const X509_ALGOR &algorithm) -> base::Result<const SecretString *> {
        // The cost goes first because the algorithm's parameters are the file's own, and the
        // derivation they ask for runs inside the decrypting call.
        if (base::Status cost = CheckAlgorithmCost(algorithm); !cost)
            return base::Fail(cost.reason());
        if (overCount())
            return base::Fail(tooMany);
        // OpenSSL takes a null context to mean its default one, so a failed load has to stop here.
        if (!legacy.get())
            return base::Fail(NoLegacyProvider);
        // Comes last so that a store without a MAC that is refused for its cost, its count or the
        // provider is refused before anyone is asked.
        const SecretString *given = pass();
        if (!given)
            return base::Fail(NoOneToAsk);
        return given;
    };
    // All keys are gathered rather than stopping at the first, so that a store with several is
    // refused instead of one being picked by its position.
    std::vector<PkeyHolder> keys;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7 *safe = sk_PKCS7_value(safes.get(), i);
        BagsHolder bags;
        switch (OBJ_obj2nid(safe->type)) {
        case NID_pkcs7_data:
            bags.reset(PKCS12_unpack_p7data(safe));
            break;
        case NID_pkcs7_encrypted: {
            // The encrypted content is optional in PKCS#7, so a part can parse and still lack it.
            if (!safe->d.encrypted || !safe->d.encrypted->enc_data || !safe->d.encrypted->enc_data->algorithm
                || !safe->d.encrypted->enc_data->enc_data)
                return base::Fail("the PKCS#12 store is damaged");
            const X509_ALGOR &algorithm = *safe->d.encrypted->enc_data->algorithm;
            const base::Result<const SecretString *> given = readyToDecrypt(algorithm);
            if (!given)
                return base::Fail(given.reason());
            // Decrypts and parses the bags in one call. The 1 has OpenSSL wipe the decrypted bytes
            // once they are parsed.
            bags.reset(static_cast<STACK_OF(PKCS12_SAFEBAG) *>(PKCS12_item_decrypt_d2i_ex(
                &algorithm, ASN1_ITEM_rptr(PKCS12_SAFEBAGS), (*given)->data(), static_cast<int>((*given)->size()),
                safe->d.encrypted->enc_data->enc_data, 1, legacy.get(), nullptr)));
            break;
        }
        default:
            return base::Fail("the PKCS#12 store holds a part import does not read");
        }
        // A MAC that matched has already proved the passphrase, so only then is it left out of the
        // message.
        if (!bags)
            return base::Fail(PKCS12_mac_present(&store) ? "the PKCS#12 store is damaged or uses a cipher OpenSSL lacks"
                                                         : "the passphrase is wrong or the PKCS#12 store is damaged");
        for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags.get()); ++j) {
            const PKCS12_SAFEBAG *bag = sk_PKCS12_SAFEBAG_value(bags.get(), j);
            // Owns the info of a shrouded key, while that of a plain key bag belongs to the bag.
            // As info may point to either, both have to live until the key is made.
            P8InfoHolder decrypted;
            const PKCS8_PRIV_KEY_INFO *info = nullptr;
            switch (PKCS12_SAFEBAG_get_nid(bag)) {
            case NID_keyBag:
                info = PKCS12_SAFEBAG_get0_p8inf(bag);
                break;
            case NID_pkcs8ShroudedKeyBag: {
                const X509_ALGOR *algorithm = nullptr;
                const X509_SIG *sig = PKCS12_SAFEBAG_get0_pkcs8(bag);
                if (sig)
                    X509_SIG_get0(sig, &algorithm, nullptr);
                // Also catches a bag without a signature structure, since algorithm then stays
                // null.
                if (!algorithm)
                    return base::Fail("the PKCS#12 store is damaged");
                // Shrouded keys share the count with encrypted parts: 4 encrypted parts pass the
                // first count, but a shrouded key inside the first makes the fourth part number 5,
                // which is refused.
                const base::Result<const SecretString *> given = readyToDecrypt(*algorithm);
                if (!given)
                    return base::Fail(given.reason());
                decrypted.reset(PKCS12_decrypt_skey_ex(bag, (*given)->data(), static_cast<int>((*given)->size()),
                                                       legacy.get(), nullptr));
                if (!decrypted)
                    return base::Fail("the passphrase is wrong or the PKCS#12 store's key is damaged");
                info = decrypted.get();
                break;
            }
            default:
                continue; // certificates, CRLs, secrets: not a private key
            }
            if (!info)
                return base::Fail("the PKCS#12 store is damaged");
            // The null context is OpenSSL's default one; the legacy context serves the decryption
            // alone.
            PkeyHolder key(EVP_PKCS82PKEY_ex(info, nullptr, nullptr));
            if (!key)
                return base::Fail("the PKCS#12 store holds a private key OpenSSL cannot read");
            keys.push_back(std::move(key));
        }
    }
    if (keys.empty())
        return base::Fail("the PKCS#12 store holds no private key");
    // Keys are not compared, so the same key stored twice counts as two.
    if (keys.size() > 1)
        return base::Fail("the PKCS#12 store holds " + std::to_string(keys.size())
                          + " private keys; 'openssl pkcs12' can write the one wanted as PEM");
    // FromKey turns the key into blobs and reads its result back from them, so nothing returned
    // depends on keys.
    return FromKey(*keys.front(), true, "a PKCS#12 key store");
}

} // namespace

// Gives nullopt when the bytes are not one whole PKCS#12 store, and a failure inside the optional
// when they are but cannot be read. The bytes must not be empty, as the first is read at once.
std::optional<base::Result<KeyRead>> ReadPkcs12File(std::span<const std::uint8_t> bytes, Asker &asker,
                                                    bool passphraseGiven)
{
    // 0x30 is the DER tag of a SEQUENCE, which a PKCS#12 store starts with.
    if (bytes.front() == 0x30) {
        const unsigned char *at = bytes.data();
        const Pkcs12Holder store(d2i_PKCS12(nullptr, &at, static_cast<long>(bytes.size())));
        // d2i_PKCS12 moves at past what it parsed, so bytes left over after the store make this
        // nullopt.
        if (store && at == bytes.data() + bytes.size())
            return ReadPkcs12(*store, asker, passphraseGiven);
    }
    return std::nullopt;
}

// A PKCS#12 key store holds its private key inside, encrypted or not.
bool IsPkcs12(std::span<const std::uint8_t> bytes)
{
    // d2i_PKCS12 takes the length as a long, which is 32 bits on Windows, so a larger size is
    // refused before the cast.
    if (bytes.empty() || bytes[0] != 0x30 || bytes.size() > static_cast<std::size_t>(LONG_MAX))
        return false;
    const unsigned char *in = bytes.data();
    const Pkcs12Holder store(d2i_PKCS12(nullptr, &in, static_cast<long>(bytes.size())));
    // Wider than the reader: in is not compared with the end, so a store with bytes after it is
    // still recognised.
    return store != nullptr;
}

} // namespace keys::readers
