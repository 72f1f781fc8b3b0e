/*
 * Runs the command on the list that arguments gives, turned back into a null-terminated argv of
 * char pointers, as run expects.
 */
#include "command.h"
#include "platform.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> args = varnook::arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& arg : args)
        pointers.push_back(&arg[0]);
    pointers.push_back(nullptr);
    return varnook::run(static_cast<int>(args.size()), pointers.data(), stdout, stderr);
}
