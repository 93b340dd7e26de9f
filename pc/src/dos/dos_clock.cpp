// DOS's date and time services over the machine's clock, in the host's local time zone. Setting
// them moves the machine's clock only: the host's is never touched.
#include <ctime>

#include "pc/dos.h"
#include "pc/machine.h"

namespace dos {

namespace {

std::tm local_now(long* nanoseconds) {
    struct timespec now = pc::machine_clock();
    std::tm tm{};
    localtime_r(&now.tv_sec, &tm);
    if (nanoseconds) *nanoseconds = now.tv_nsec;
    return tm;
}

// The moment `tm` names in local time, as DOS keeps it; -1 when mktime cannot say.
int set_local(std::tm tm) {
    tm.tm_isdst = -1;
    std::time_t when = std::mktime(&tm);
    if (when == static_cast<std::time_t>(-1)) return -1;
    pc::set_machine_clock(when);
    return 0;
}

bool leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace

void getdate(date* d) {
    std::tm tm = local_now(nullptr);
    d->da_year = tm.tm_year + 1900;
    d->da_mon = static_cast<char>(tm.tm_mon + 1);
    d->da_day = static_cast<char>(tm.tm_mday);
}

void gettime(time* t) {
    long ns = 0;
    std::tm tm = local_now(&ns);
    t->ti_hour = static_cast<unsigned char>(tm.tm_hour);
    t->ti_min = static_cast<unsigned char>(tm.tm_min);
    t->ti_sec = static_cast<unsigned char>(tm.tm_sec);
    t->ti_hund = static_cast<unsigned char>(ns / 10'000'000);
}

int setdate(const date* d) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d->da_year < 1980 || d->da_year > 2099 || d->da_mon < 1 || d->da_mon > 12) return -1;
    int days = kDays[d->da_mon - 1] + (d->da_mon == 2 && leap(d->da_year) ? 1 : 0);
    if (d->da_day < 1 || d->da_day > days) return -1;
    std::tm tm = local_now(nullptr);
    tm.tm_year = d->da_year - 1900;
    tm.tm_mon = d->da_mon - 1;
    tm.tm_mday = d->da_day;
    return set_local(tm);
}

int settime(const time* t) {
    if (t->ti_hour > 23 || t->ti_min > 59 || t->ti_sec > 59 || t->ti_hund > 99) return -1;
    std::tm tm = local_now(nullptr);
    tm.tm_hour = t->ti_hour;
    tm.tm_min = t->ti_min;
    tm.tm_sec = t->ti_sec;
    return set_local(tm);
}

}  // namespace dos
