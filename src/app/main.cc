/*
 * Passes the arguments after the program name to talvorn::main and returns its result.
 */
#include "app/talvorn_wallet.h"

int main(int argc, char** argv) { return talvorn::main(std::vector<std::string>(argv + 1, argv + argc)); }
