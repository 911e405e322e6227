/* The bare walk of a library, as a process of its own: opendir/readdir of the data directory and of
 * each tag directory in it, counting the regular files. Nothing is kept, sorted or allocated beyond
 * what the C library's directory streams take; whatever a program that lists the library does on
 * top of this (and its own start-up) is what it costs beyond the floor.
 * Usage: bench_walk DATA_DIR; prints the number of files found. */
#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: bench_walk DATA_DIR\n");
        return 2;
    }
    DIR* top = opendir(argv[1]);
    if (top == NULL) {
        perror(argv[1]);
        return 1;
    }
    long count = 0;
    char path[PATH_MAX];
    const struct dirent* t;
    while ((t = readdir(top)) != NULL) {
        if (t->d_type != DT_DIR || t->d_name[0] == '.')
            continue;
        if (snprintf(path, sizeof path, "%s/%s", argv[1], t->d_name) >= (int)sizeof path)
            continue;
        DIR* d = opendir(path);
        if (d == NULL)
            continue;
        const struct dirent* e;
        while ((e = readdir(d)) != NULL)
            if (e->d_type == DT_REG)
                count++;
        closedir(d);
    }
    closedir(top);
    printf("%ld\n", count);
    return 0;
}
