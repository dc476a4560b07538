// The six plugins the shell registers, by the names the framework knows them.
#pragma once

#include "velmo/plugins/deep_link.h"
#include "velmo/plugins/notifications.h"
#include "velmo/plugins/opener.h"
#include "velmo/plugins/single_instance.h"
#include "velmo/plugins/updater.h"
#include "velmo/plugins/window_state.h"
