// The program's entry: the command-line modes and the environment defaults,
// then the window part from the window library.
#pragma once

[[noreturn]] void shell_main(int argc, char** argv);
