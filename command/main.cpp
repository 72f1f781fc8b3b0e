#include "command.h"

#include <cstdio>

int main(int argc, char** argv)
{
    return varnook::run(argc, argv, stdout, stderr);
}
