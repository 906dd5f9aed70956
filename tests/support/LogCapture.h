#pragma once
// The directory's tests name the shared log recorder as they always have.

#include "support/LogLines.h"

namespace qv_videointercom::testing {

using LogCapture = testing_support::LogLines;

}  // namespace qv_videointercom::testing
