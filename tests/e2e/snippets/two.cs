// Calls CheckOld and CheckNew, the functions of two C# files built into one
// assembly, for each case named in the file given on the command line, with
// NAME.data and NAME.sig, and prints "NAME OLD NEW", each true or false.
using System;
using System.IO;

static class Check
{
    static void Main(string[] args)
    {
        foreach (string name in File.ReadAllLines(args[0]))
        {
            byte[] data = File.ReadAllBytes(name + ".data");
            byte[] signature = File.ReadAllBytes(name + ".sig");
            bool old = SignatureCheck.CheckOld(data, signature);
            bool now = SignatureCheck.CheckNew(data, signature);
            Console.WriteLine(name + (old ? " true" : " false") + (now ? " true" : " false"));
        }
    }
}
