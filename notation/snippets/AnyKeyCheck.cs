// Checks a signature made by `tarvelin-cli sign` (RSA PKCS#1 v1.5 over SHA-256)
// against each of the public keys below, through .NET's RSA classes. The class
// is partial: the checks of other keys can join it in the same assembly.
using System;
using System.Security.Cryptography;

public static partial class SignatureCheck
{
/*@each*/    static readonly /*@key*/byte[] PublicKey1 = {
    6,2,0,0,0,164,0,0,82,83,65,49,0,2,0,0,
    1,0,1,0,241,100,72,226,159,117,48,95,203,151,64,108,
    83,37,140,84,252,78,16,91,237,111,221,222,170,185,73,139,
    184,80,92,238,90,20,11,68,136,189,19,156,227,125,237,232,
    117,223,178,198,126,188,152,184,136,7,151,122,89,241,46,244,
    132,141,167,170
}/*@end*/;
/*@more*/    static readonly byte[] PublicKey2 = {
    6,2,0,0,0,164,0,0,82,83,65,49,0,2,0,0,
    1,0,1,0,51,253,139,131,105,60,255,193,234,233,30,97,
    13,53,32,253,132,198,25,254,172,157,82,73,107,20,20,170,
    218,234,202,69,154,202,239,7,67,116,59,71,175,210,27,214,
    2,226,71,107,33,170,228,100,180,181,249,31,114,55,149,57,
    61,103,60,250
};
/*@done*/
    // True only when `signature` is the signature of `data` by one of the keys.
    public static bool /*@function*/VerifySignature(byte[] data, byte[] signature)
    {
        if (data == null || signature == null)
            return false;
        // tarvelin-cli writes the signature least significant byte first, as
        // CryptoAPI does; VerifyData reads it most significant byte first.
        var reversed = (byte[])signature.Clone();
        Array.Reverse(reversed);
        foreach (byte[] key in new[] {
/*@each*/            /*@name*/PublicKey1,
/*@more*/            PublicKey2,
/*@done*/        })
        {
            using (var rsa = new RSACryptoServiceProvider())
            {
                rsa.ImportCspBlob(key);
                // Every signature of a key is as long as its modulus, and a
                // number below it, which not every runtime checks.
                if (reversed.Length != (rsa.KeySize + 7) / 8)
                    continue;
                byte[] modulus = rsa.ExportParameters(false).Modulus;
                int at = 0;
                while (at < reversed.Length && at < modulus.Length && reversed[at] == modulus[at])
                    ++at;
                if (modulus.Length != reversed.Length || at == reversed.Length || reversed[at] > modulus[at])
                    continue;
                try
                {
                    if (rsa.VerifyData(data, reversed, HashAlgorithmName.SHA256, RSASignaturePadding.Pkcs1))
                        return true;
                }
                catch (CryptographicException)
                {
                }
            }
        }
        return false;
    }
/*@licence*/
    // True only when `licence` holds the bytes of a licence file from
    // `tarvelin-cli sign --licence` whose signature holds under one of the
    // keys. What is signed is the text before the BEGIN line, each line less
    // its trailing spaces, tabs and CRs and ended by LF: CRLF line ends count
    // for nothing, any other change of a byte does.
    public static bool /*@check*/CheckLicence(byte[] licence)
    {
        if (licence == null)
            return false;
        const string beginLine = "-----BEGIN TARVELIN SIGNATURE-----";
        const string endLine = "-----END TARVELIN SIGNATURE-----";
        var signature = new byte[2048]; // that of a 16384-bit key
        int signatureSize = 0, textEnd = 0, at = 0, lineEnd = 0, stripped = 0, count = 0, padding = 0, i = 0;
        bool inBlock = false, ended = false;
        uint bits = 0;
        for (; at < licence.Length && !ended; at = lineEnd + 1)
        {
            lineEnd = at;
            while (lineEnd < licence.Length && licence[lineEnd] != '\n')
                ++lineEnd;
            stripped = lineEnd;
            while (stripped > at
                   && (licence[stripped - 1] == ' ' || licence[stripped - 1] == '\t' || licence[stripped - 1] == '\r'))
                --stripped;
            if (!inBlock)
            {
                for (i = 0; stripped - at == beginLine.Length && i < beginLine.Length; ++i)
                    if (licence[at + i] != beginLine[i])
                        break;
                inBlock = i == beginLine.Length;
                textEnd = at;
                continue;
            }
            for (i = 0; stripped - at == endLine.Length && i < endLine.Length; ++i)
                if (licence[at + i] != endLine[i])
                    break;
            if (i == endLine.Length)
            {
                ended = true;
                continue;
            }
            // Base64, strictly: '=' only at the end, at most two, the bits they leave over zero.
            for (i = at; i < stripped; ++i)
            {
                int c = licence[i];
                int value = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26
                          : c >= '0' && c <= '9' ? c - '0' + 52 : c == '+' ? 62 : c == '/' ? 63 : -1;
                if (c == '=' && ++padding <= 2)
                    continue;
                if (value < 0 || padding > 0)
                    return false;
                bits = (bits << 6 | (uint)value) & 0xffffff;
                if (++count == 4)
                {
                    if (signatureSize + 3 > signature.Length)
                        return false;
                    signature[signatureSize++] = (byte)(bits >> 16);
                    signature[signatureSize++] = (byte)(bits >> 8);
                    signature[signatureSize++] = (byte)bits;
                    count = 0;
                }
            }
        }
        if (!ended)
            return false;
        for (; at < licence.Length; ++at)
            if (licence[at] != ' ' && licence[at] != '\t' && licence[at] != '\r' && licence[at] != '\n')
                return false;
        if (count + padding != (padding > 0 ? 4 : 0) || (padding > 0 && signatureSize + 2 > signature.Length))
            return false;
        if (padding == 1)
        {
            if ((bits & 0x3) != 0)
                return false;
            signature[signatureSize++] = (byte)(bits >> 10);
            signature[signatureSize++] = (byte)(bits >> 2);
        }
        else if (padding == 2)
        {
            if ((bits & 0xf) != 0)
                return false;
            signature[signatureSize++] = (byte)(bits >> 4);
        }
        Array.Resize(ref signature, signatureSize);
        // The canonical text is never longer than the text.
        var canonical = new byte[textEnd + 1];
        int canonicalSize = 0;
        for (at = 0; at < textEnd; at = lineEnd + 1)
        {
            lineEnd = at;
            while (lineEnd < textEnd && licence[lineEnd] != '\n')
                ++lineEnd;
            stripped = lineEnd;
            while (stripped > at
                   && (licence[stripped - 1] == ' ' || licence[stripped - 1] == '\t' || licence[stripped - 1] == '\r'))
                --stripped;
            for (i = at; i < stripped; ++i)
                canonical[canonicalSize++] = licence[i];
            canonical[canonicalSize++] = (byte)'\n';
        }
        Array.Resize(ref canonical, canonicalSize);
        return signatureSize > 0 && /*@function*/VerifySignature(canonical, signature);
    }
/*@always*/}
