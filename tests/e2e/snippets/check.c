/* Calls the C file's verify_signature for each case named in the file given
   on the command line, with NAME.data and NAME.sig, and prints "NAME true" or
   "NAME false". A file it cannot read ends the run: no case passes as false.
   Valid C and C++, so that the C file is tried as both. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int verify_signature(const unsigned char *data, size_t size, const unsigned char *signature, size_t signature_size);
#ifdef LICENCE
/* Built with -DLICENCE, a case whose name starts with "licence" is the licence
   file NAME.lic, handed to CheckLicence. */
int CheckLicence(const unsigned char *licence, size_t length);
#endif

static unsigned char *read_file(const char *name, const char *suffix, size_t *size)
{
    char path[300];
    snprintf(path, sizeof path, "%s%s", name, suffix);
    FILE *file = fopen(path, "rb");
    unsigned char *bytes = (unsigned char *)malloc(1 << 20);
    if (file == NULL || bytes == NULL) {
        fprintf(stderr, "cannot read %s\n", path);
        exit(2);
    }
    *size = fread(bytes, 1, 1 << 20, file);
    if (ferror(file) || !feof(file)) {
        fprintf(stderr, "cannot read all of %s\n", path);
        exit(2);
    }
    fclose(file);
    return bytes;
}

int main(int argc, char **argv)
{
    char name[256];
    FILE *cases = argc == 2 ? fopen(argv[1], "r") : NULL;
    if (cases == NULL)
        return 2;
    while (fscanf(cases, "%255s", name) == 1) {
#ifdef LICENCE
        if (strncmp(name, "licence", 7) == 0) {
            size_t size = 0;
            unsigned char *read = read_file(name, ".lic", &size);
            /* In a buffer of its very length, for the sanitizers to see a read past its end. */
            unsigned char *licence = (unsigned char *)malloc(size ? size : 1);
            if (licence == NULL)
                return 2;
            memcpy(licence, read, size);
            const int valid = CheckLicence(size ? licence : NULL, size);
            printf("%s %s\n", name, valid == 1 ? "true" : valid == 0 ? "false" : "neither 1 nor 0");
            free(licence);
            free(read);
            continue;
        }
#endif
        size_t data_size = 0;
        size_t signature_size = 0;
        unsigned char *data = read_file(name, ".data", &data_size);
        unsigned char *signature = read_file(name, ".sig", &signature_size);
        /* An empty file is handed over as a null pointer and size 0. */
        const int valid = verify_signature(data_size ? data : NULL, data_size, signature_size ? signature : NULL,
                                           signature_size);
        printf("%s %s\n", name, valid == 1 ? "true" : valid == 0 ? "false" : "neither 1 nor 0");
        free(data);
        free(signature);
    }
    fclose(cases);
    return 0;
}
