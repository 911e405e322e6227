// SPDX-License-Identifier: GPL-2.0-or-later
#include "main.h"

// Passes the arguments on untouched; what main_run returns becomes the exit status.
int main(int argc, const char** argv)
{
    return vorl::main_run(argc, argv);
}
