/* Calls check_old and check_new, the functions of two C files built into one
   program, for each case named in the file given on the command line, with
   NAME.data and NAME.sig, and prints "NAME OLD NEW", each true or false. A
   file it cannot read ends the run. Valid C and C++. */
#include <stdio.h>
#include <stdlib.h>

int check_old(const unsigned char *data, size_t size, const unsigned char *signature, size_t signature_size);
int check_new(const unsigned char *data, size_t size, const unsigned char *signature, size_t signature_size);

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

static const char *said(int valid)
{
    return valid == 1 ? "true" : valid == 0 ? "false" : "neither";
}

int main(int argc, char **argv)
{
    char name[256];
    FILE *cases = argc == 2 ? fopen(argv[1], "r") : NULL;
    if (cases == NULL)
        return 2;
    while (fscanf(cases, "%255s", name) == 1) {
        size_t data_size = 0;
        size_t signature_size = 0;
        unsigned char *data = read_file(name, ".data", &data_size);
        unsigned char *signature = read_file(name, ".sig", &signature_size);
        const unsigned char *d = data_size ? data : NULL;
        const unsigned char *s = signature_size ? signature : NULL;
        printf("%s %s %s\n", name, said(check_old(d, data_size, s, signature_size)),
               said(check_new(d, data_size, s, signature_size)));
        free(data);
        free(signature);
    }
    fclose(cases);
    return 0;
}
