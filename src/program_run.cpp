#include "VantrimCmd4.h"

namespace vantrim::VantrimCmd4 {

int Run(int, char**) { return 0; }

}  // namespace vantrim::VantrimCmd4
