#include "shell/entry.h"

int main(int argc, char** argv) { shell_main(argc, argv); }
