// Checks a signature made by `tarvelin-cli sign` (RSA PKCS#1 v1.5 over SHA-256)
// against the public key below, through .NET's RSA classes.
using System;
using System.Security.Cryptography;

public static class SignatureCheck
{
    static readonly /*@key*/byte[] PublicKey = {
    6,2,0,0,0,164,0,0,82,83,65,49,0,2,0,0,
    1,0,1,0,241,100,72,226,159,117,48,95,203,151,64,108,
    83,37,140,84,252,78,16,91,237,111,221,222,170,185,73,139,
    184,80,92,238,90,20,11,68,136,189,19,156,227,125,237,232,
    117,223,178,198,126,188,152,184,136,7,151,122,89,241,46,244,
    132,141,167,170
}/*@end*/;

    // True only when `signature` is the key's signature of `data`.
    public static bool VerifySignature(byte[] data, byte[] signature)
    {
        // Every signature of the key is as long as its modulus.
        if (data == null || signature == null || signature.Length != /*@bytes*/64)
            return false;
        using (var rsa = new RSACryptoServiceProvider())
        {
            rsa.ImportCspBlob(/*@name*/PublicKey);
            // tarvelin-cli writes the signature least significant byte first, as
            // CryptoAPI does; VerifyData reads it most significant byte first.
            var reversed = (byte[])signature.Clone();
            Array.Reverse(reversed);
            // A signature is a number below the modulus, which not every runtime checks.
            byte[] modulus = rsa.ExportParameters(false).Modulus;
            int at = 0;
            while (at < reversed.Length && at < modulus.Length && reversed[at] == modulus[at])
                ++at;
            if (modulus.Length != reversed.Length || at == reversed.Length || reversed[at] > modulus[at])
                return false;
            try
            {
                return rsa.VerifyData(data, reversed, HashAlgorithmName.SHA256, RSASignaturePadding.Pkcs1);
            }
            catch (CryptographicException)
            {
                return false;
            }
        }
    }
}
