// TimeVar: the default value is the current time.
#include "host/value_time.h"

namespace Hmi {

TimeVar::TimeVar() : TimeVar(KerritTime::now()) {}

} // namespace Hmi
