#include "main.h"

int main(int, const char**)
{
    return vorl::main_run();
}
