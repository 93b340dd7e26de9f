// A probe on the machine for SETUP's screen and keyboard helpers, whose results the installer
// itself never shows. The command tail names one helper and its arguments:
//   get_str LIMIT | get_key ECHO | menu N CFLAG | center ROW TEXT | center_long ROW
// (center_long centres 150 characters from the top left corner).
// The result is written at column 1 of row 25 as "= RESULT [TEXT]" (screen coordinates).
#include <cstdlib>
#include <cstring>

#include "pc/conio.h"
#include "pc/dos.h"
#include "setup.h"

using namespace conio;

int main() {
    char tail[200];
    char buffer[200];
    char* word;
    char* rest;
    short result = -1;

    std::strncpy(tail, dos::command_tail(), sizeof tail - 1);
    tail[sizeof tail - 1] = 0;
    buffer[0] = 0;
    word = std::strtok(tail, " ");
    rest = std::strtok(nullptr, "");
    if (word == nullptr || rest == nullptr) return 2;

    window(1, 1, 80, 25);
    textcolor(WHITE);
    textbackground(BLACK);
    if (std::strcmp(word, "get_str") == 0) {
        const int limit = std::atoi(rest);
        if (limit < 0 || limit >= static_cast<int>(sizeof buffer)) return 2;  // keeps the NUL
        gotoxy(1, 5);
        result = get_str(limit, buffer);
    } else if (std::strcmp(word, "get_key") == 0) {
        gotoxy(1, 5);
        result = get_key(std::atoi(rest));
    } else if (std::strcmp(word, "menu") == 0) {
        static const char* items[] = {"one", "two",   "three", "four", "five",
                                      "six", "seven", "eight", "nine", "ten"};
        for (int i = 0; i < 10; i++) menuarr[i] = items[i];
        header = "PROBE MENU";
        window(14, 8, 50, 18);
        const char* cflag = std::strchr(rest, ' ');
        result = menu(std::atoi(rest), cflag ? std::atoi(cflag + 1) : 0);
        window(1, 1, 80, 25);
    } else if (std::strcmp(word, "center") == 0) {
        char* text = std::strchr(rest, ' ');
        result = center(std::atoi(rest), "%s", text ? text + 1 : "");
    } else if (std::strcmp(word, "center_long") == 0) {
        std::memset(buffer, 'x', 50);
        buffer[50] = 0;
        gotoxy(1, 1);
        result = center(std::atoi(rest), "%s%s%s", buffer, buffer, buffer);
        buffer[0] = 0;
    } else {
        return 2;
    }
    gotoxy(1, 25);
    cprintf("= %d [%s]", result, buffer);
    return 0;
}
