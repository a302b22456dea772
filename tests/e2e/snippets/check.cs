// Calls the C# file's VerifySignature for each case named in the file given on
// the command line, with NAME.data and NAME.sig, and prints "NAME true" or
// "NAME false". A file it cannot read ends the run: no case passes as false.
using System;
using System.IO;

static class Check
{
    static void Main(string[] args)
    {
        foreach (string name in File.ReadAllLines(args[0]))
        {
#if LICENCE
            // Built with -define:LICENCE, a case whose name starts with
            // "licence" is the licence file NAME.lic, handed to CheckLicence.
            if (name.StartsWith("licence"))
            {
                Console.WriteLine(name + (SignatureCheck.CheckLicence(File.ReadAllBytes(name + ".lic")) ? " true" : " false"));
                continue;
            }
#endif
            bool valid = SignatureCheck.VerifySignature(File.ReadAllBytes(name + ".data"), File.ReadAllBytes(name + ".sig"));
            Console.WriteLine(name + (valid ? " true" : " false"));
        }
    }
}
