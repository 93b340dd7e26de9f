// COMMAND.COM: the machine's command interpreter (command/interpreter.cpp).
#include "interpreter.h"

int main() {
    return cmd::interpreter_main();
}
