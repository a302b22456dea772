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
                // Every signature of a key is as long as its modulus.
                if (reversed.Length != (rsa.KeySize + 7) / 8)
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
}
