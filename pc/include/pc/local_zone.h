// The host's local time zone, named once for the whole process. With TZ unset the C library
// looks at /etc/localtime again at every date conversion that may have to (mktime, tzset):
// two stat calls for each directory entry of an image. Named in TZ, the zone file is the same
// one, so local times are the same, and it is read once.
#pragma once

#include <string>
#include <vector>

namespace pc {

// Sets TZ to the zone file the C library reads when TZ is unset; a TZ the user set is kept.
// Every program of the machine calls it first thing, before any thread starts.
void name_local_zone();

// A child's environment as the user's was: without the TZ that name_local_zone set.
void drop_named_zone(std::vector<std::string>& env);

}  // namespace pc
