// Calls the C++ file's VerifySignature for each case named in the file given
// on the command line, with NAME.data and NAME.sig, and prints "NAME true" or
// "NAME false". A file it cannot read ends the run: no case passes as false.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

bool VerifySignature(const unsigned char *data, size_t size, const unsigned char *signature, size_t signatureSize);
#ifdef LICENCE
// Built with -DLICENCE, a case whose name starts with "licence" is the licence
// file NAME.lic, handed to CheckLicence.
bool CheckLicence(const unsigned char *licence, size_t length);
#endif

static std::vector<unsigned char> Read(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (!file.good() && !file.eof()) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(2);
    }
    return bytes;
}

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    std::ifstream cases(argv[1]);
    std::string name;
    while (cases >> name) {
#ifdef LICENCE
        if (name.rfind("licence", 0) == 0) {
            const std::vector<unsigned char> licence = Read(name + ".lic");
            std::printf("%s %s\n", name.c_str(), CheckLicence(licence.data(), licence.size()) ? "true" : "false");
            continue;
        }
#endif
        const std::vector<unsigned char> data = Read(name + ".data");
        const std::vector<unsigned char> signature = Read(name + ".sig");
        const bool valid = VerifySignature(data.data(), data.size(), signature.data(), signature.size());
        std::printf("%s %s\n", name.c_str(), valid ? "true" : "false");
    }
    return 0;
}
