// Saves ever newer versions of one value into a JsonFileStorage, as fast as it can, and says
// "saved N" once version N is on disk. The storage crash test kills it at some moment.
#include "shell/linux/json_file_storage.h"

#include "storage_value.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    zelvi::shell::JsonFileStorage storage(argv[1]);
    for (int n = 1; n <= 100000; ++n) {
        storage.write("prefs_v2", zelvi::testing::storageValue(n));
        storage.flush();
        std::printf("saved %d\n", n);
        std::fflush(stdout);
    }
    return 0;
}
