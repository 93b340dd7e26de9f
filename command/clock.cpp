// DATE and TIME: show the machine's clock and take a new date or time, as DOS 5 asks for them
// (Enter keeps what there is). The clock set is the machine's own, never the host's.
#include <cstdio>
#include <string>

#include "handlers.h"
#include "pc/dos.h"

namespace cmd {

namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Day of the week, 0 = Sunday (Zeller's congruence for the Gregorian calendar).
int weekday(int year, int month, int day) {
    if (month < 3) {
        month += 12;
        year -= 1;
    }
    int k = year % 100, j = year / 100;
    int h = (day + 13 * (month + 1) / 5 + k + k / 4 + j / 4 + 5 * j) % 7;  // 0 = Saturday
    return (h + 6) % 7;
}

bool blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Asks with `question` until `take` accepts the answer or it is empty; `take` returns false
// for an answer that is no date or time, which is said with `invalid`.
template <typename Take>
int ask(Output& out, const char* question, const char* invalid, Take take) {
    for (;;) {
        out.text(question);
        char answer[64] = {};
        if (!dos::gets_line(answer, sizeof answer)) {
            out.text("\n");
            return 0;
        }
        if (blank(answer)) return 0;
        if (take(std::string_view(answer))) return 0;
        out.line(invalid);
    }
}

bool set_date(std::string_view text) {
    auto entry = parse_date_entry(text);
    if (!entry) return false;
    dos::date d{entry->year, static_cast<char>(entry->day), static_cast<char>(entry->month)};
    return dos::setdate(&d) == 0;
}

bool set_time(std::string_view text) {
    auto entry = parse_time_entry(text);
    if (!entry) return false;
    dos::time t{static_cast<unsigned char>(entry->minute), static_cast<unsigned char>(entry->hour),
                static_cast<unsigned char>(entry->hundredths),
                static_cast<unsigned char>(entry->second)};
    return dos::settime(&t) == 0;
}

}  // namespace

std::string dos_date_text() {
    dos::date d{};
    dos::getdate(&d);
    char text[32];
    std::snprintf(text, sizeof text, "%s %02d-%02d-%04d",
                  kDays[weekday(d.da_year, d.da_mon, d.da_day)], d.da_mon, d.da_day, d.da_year);
    return text;
}

std::string dos_time_text() {
    dos::time t{};
    dos::gettime(&t);
    char text[32];
    std::snprintf(text, sizeof text, "%2d:%02d:%02d.%02d", t.ti_hour, t.ti_min, t.ti_sec,
                  t.ti_hund);
    return text;
}

int cmd_date(const BuiltinWord& word, Output& out, Session&) {
    const std::string_view args = word.args;
    if (!blank(args)) {
        if (set_date(args)) return 0;
        out.line("Invalid date");
    } else {
        out.line("Current date is " + dos_date_text());
    }
    return ask(out, "Enter new date (mm-dd-yy): ", "Invalid date", set_date);
}

int cmd_time(const BuiltinWord& word, Output& out, Session&) {
    const std::string_view args = word.args;
    if (!blank(args)) {
        if (set_time(args)) return 0;
        out.line("Invalid time");
    } else {
        dos::time t{};
        dos::gettime(&t);
        int hour12 = t.ti_hour % 12 == 0 ? 12 : t.ti_hour % 12;
        out.print("Current time is %2d:%02d:%02d.%02d%c\n", hour12, t.ti_min, t.ti_sec, t.ti_hund,
                  t.ti_hour < 12 ? 'a' : 'p');
    }
    return ask(out, "Enter new time: ", "Invalid time", set_time);
}

}  // namespace cmd
