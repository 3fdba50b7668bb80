/*
 * Hands the arguments after the program name to node_main and exits with its status.
 */
#include "devnode/node.h"

int main(int argc, char** argv) { return talvorn::devnode::node_main({argv + 1, argv + argc}); }
