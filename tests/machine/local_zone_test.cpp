// The local zone named once per process: local times stay those of the zone the process
// started with, a TZ the user set is left as it is, and children get the environment the user
// gave. Each case runs in a child process, since TZ and the C library's zone are per process.
#include "pc/local_zone.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Local times of a few instants (both sides of a summer), and instants of local dates.
std::string local_times() {
    std::string out;
    for (std::time_t t : {std::time_t{0}, std::time_t{646'000'000}, std::time_t{1'000'000'000},
                          std::time_t{1'719'000'000}, std::time_t{1'735'000'000}}) {
        std::tm tm{};
        localtime_r(&t, &tm);
        char buf[64];
        std::strftime(buf, sizeof buf, "%F %T %Z|", &tm);
        out += buf;
    }
    for (int month : {0, 6}) {
        std::tm tm{};
        tm.tm_year = 95;
        tm.tm_mon = month;
        tm.tm_mday = 15;
        tm.tm_hour = 12;
        tm.tm_isdst = -1;
        out += std::to_string(std::mktime(&tm)) + "|";
    }
    return out;
}

std::vector<std::string> child_env() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    pc::drop_named_zone(env);
    return env;
}

// Runs in a fresh child with TZ as `given` (nullptr: unset); returns what went wrong, if any.
std::string check_in_child(const char* given) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string why;
        if (given)
            ::setenv("TZ", given, 1);
        else
            ::unsetenv("TZ");
        tzset();
        const std::string before = local_times();
        pc::name_local_zone();
        const char* now = std::getenv("TZ");
        if (!now) why += "TZ left unset; ";
        if (given && std::string(now ? now : "") != given) why += "the user's TZ changed; ";
        if (local_times() != before)
            why += "local times changed: " + before + " / " + local_times();
        std::vector<std::string> tz;
        for (const auto& e : child_env())
            if (e.rfind("TZ=", 0) == 0) tz.push_back(e);
        if (given ? tz != std::vector<std::string>{std::string("TZ=") + given} : !tz.empty())
            why += "a child's environment is not the user's; ";
        (void)!::write(fds[1], why.data(), why.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string why;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) why.append(buf, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) why += "the child died";
    return why;
}

TEST(LocalZone, NamedOnceWithTheSameTimesAndChildrenSeeTheUsersEnvironment) {
    for (const char* given : {static_cast<const char*>(nullptr), "", "UTC", "EST5EDT",
                              ":/etc/localtime", "Europe/Berlin"})
        EXPECT_EQ(check_in_child(given), "") << "TZ " << (given ? given : "(unset)");
}

}  // namespace
