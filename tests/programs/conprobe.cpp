// A probe program for console and keyboard tests: runs the operations listed in the host file
// named by its command tail, one a line, and reports what it reads on host standard error.
//   window L T R B | clrscr | clreol | gotoxy X Y | color N | bg N | attr N
//   puts TEXT (cputs; C escapes \n \r \t \b \a \\ \xNN) | putch N | cprintf TEXT N
//   tty TEXT (the DOS console device) | where | getch | kbhit | sleep MS | exit N
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "pc/conio.h"
#include "pc/dos.h"

namespace {

std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        char e = s[++i];
        switch (e) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 'b':
                out += '\b';
                break;
            case 't':
                out += '\t';
                break;
            case 'a':
                out += '\a';
                break;
            case 's':
                out += ' ';
                break;
            case 'x':
                out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
                i += 2;
                break;
            default:
                out += e;
        }
    }
    return out;
}

}  // namespace

int main() {
    std::string file = dos::command_tail();
    while (!file.empty() && file.front() == ' ') file.erase(0, 1);
    std::ifstream in(file);
    if (!in) {
        std::fprintf(stderr, "conprobe: cannot read %s\n", file.c_str());
        return 2;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ops(line);
        std::string op;
        ops >> op;
        std::string rest;
        std::getline(ops, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        std::istringstream nums(rest);
        int a = 0, b = 0, c = 0, d = 0;
        if (op == "window") {
            nums >> a >> b >> c >> d;
            conio::window(a, b, c, d);
        } else if (op == "clrscr") {
            conio::clrscr();
        } else if (op == "clreol") {
            conio::clreol();
        } else if (op == "gotoxy") {
            nums >> a >> b;
            conio::gotoxy(a, b);
        } else if (op == "color") {
            nums >> a;
            conio::textcolor(a);
        } else if (op == "bg") {
            nums >> a;
            conio::textbackground(a);
        } else if (op == "attr") {
            nums >> a;
            conio::textattr(a);
        } else if (op == "puts") {
            conio::cputs(unescape(rest).c_str());
        } else if (op == "putch") {
            nums >> a;
            conio::putch(a);
        } else if (op == "cprintf") {
            auto sp = rest.rfind(' ');
            conio::cprintf(unescape(rest.substr(0, sp)).c_str(), std::atoi(rest.c_str() + sp + 1));
        } else if (op == "tty") {
            std::string t = unescape(rest);
            pc::teletype_write(t.data(), t.size());
        } else if (op == "where") {
            std::fprintf(stderr, "where %d %d\n", conio::wherex(), conio::wherey());
        } else if (op == "getch") {
            std::fprintf(stderr, "getch %d\n", conio::getch());
        } else if (op == "kbhit") {
            std::fprintf(stderr, "kbhit %d\n", conio::kbhit());
        } else if (op == "sleep") {
            nums >> a;
            usleep(static_cast<useconds_t>(a) * 1000);
        } else if (op == "exit") {
            nums >> a;
            return a;
        } else if (!op.empty() && op[0] != '#') {
            std::fprintf(stderr, "conprobe: unknown operation %s\n", op.c_str());
            return 2;
        }
    }
    return 0;
}
