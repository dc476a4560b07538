// The GTK 3 + WebKitGTK 4.1 backend.
#pragma once

#include <memory>

#include "velmo/core/backend.h"

namespace velmo::gtk {

std::unique_ptr<Backend> create_backend();

}  // namespace velmo::gtk
