// The default-construction entry of the developer-tools scoped timer, which
// this library provides: empty name, standard output, milliseconds.
#include <DevTools/VLTimer.h>

#include <iostream>

namespace Orvane::Vistrel::Utility::Time {

VLTimerScoped::VLTimerScoped() : VLTimerScoped(Common::VLString(), std::cout, static_cast<Units>(1)) {}

}  // namespace Orvane::Vistrel::Utility::Time
