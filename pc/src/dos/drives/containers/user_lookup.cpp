// libdsk looks for its geometry file in the home folder of the user, by the user database when
// HOME is unset. The decoders run with no use for it, and dosrun is linked static, where the C
// library's user database would need its shared libraries at run time: the walk finds nobody.
#include <pwd.h>

extern "C" {
struct passwd* getpwent() {
    return nullptr;
}
void setpwent() {}
void endpwent() {}
}
