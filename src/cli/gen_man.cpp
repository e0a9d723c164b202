// Writes the manual page of zelvi-cli to the file named by its argument, at build time.
#include "man_page.h"

#include <cstdio>
#include <fstream>

#ifndef ZELVI_VERSION
#define ZELVI_VERSION "0"
#endif

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << zelvi::cli::manPage(ZELVI_VERSION);
    out.close();
    return out ? 0 : 1;
}
