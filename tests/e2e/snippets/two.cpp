// Calls CheckOld and CheckNew, the functions of two C++ files built into one
// program, for each case named in the file given on the command line, with
// NAME.data and NAME.sig, and prints "NAME OLD NEW", each true or false. A
// file it cannot read ends the run.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

bool CheckOld(const unsigned char *data, size_t size, const unsigned char *signature, size_t signatureSize);
bool CheckNew(const unsigned char *data, size_t size, const unsigned char *signature, size_t signatureSize);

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
        const std::vector<unsigned char> data = Read(name + ".data");
        const std::vector<unsigned char> signature = Read(name + ".sig");
        const bool old = CheckOld(data.data(), data.size(), signature.data(), signature.size());
        const bool now = CheckNew(data.data(), data.size(), signature.data(), signature.size());
        std::printf("%s %s %s\n", name.c_str(), old ? "true" : "false", now ? "true" : "false");
    }
    return 0;
}
