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
            bool valid = SignatureCheck.VerifySignature(File.ReadAllBytes(name + ".data"), File.ReadAllBytes(name + ".sig"));
            Console.WriteLine(name + (valid ? " true" : " false"));
        }
    }
}
