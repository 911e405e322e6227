// SPDX-License-Identifier: GPL-2.0-or-later
/* The bare walk of a library, as a process of its own: opendir/readdir of the data directory and
 * of each tag directory in it, one after another in one thread, counting the regular files.
 * Nothing is kept, sorted or allocated beyond what the C library's directory streams take;
 * whatever a program that lists the library does on top of this (and its own start-up) is what it
 * costs beyond the floor.
 * Usage: bench_walk DATA_DIR; prints the number of files found. */
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

/* The entry's type; asks the file system only where the listing does not say, as a loader must. */
static int entry_type(DIR* dir, const struct dirent* e)
{
    struct stat st;
    if (e->d_type != DT_UNKNOWN)
        return e->d_type;
    if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return DT_UNKNOWN;
    return S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
}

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
        if (t->d_name[0] == '.' || entry_type(top, t) != DT_DIR)
            continue;
        if (snprintf(path, sizeof path, "%s/%s", argv[1], t->d_name) >= (int)sizeof path)
            continue;
        DIR* d = opendir(path);
        if (d == NULL)
            continue;
        const struct dirent* e;
        while ((e = readdir(d)) != NULL)
            if (entry_type(d, e) == DT_REG)
                count++;
        closedir(d);
    }
    closedir(top);
    printf("%ld\n", count);
    return 0;
}
