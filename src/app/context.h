// The application context of this program: configuration, policy, grants,
// window icon and the embedded interface, built once at start-up.
#pragma once

#include "shell/context.h"

namespace app {

// Builds the context from the literals carried in the program. Throws only
// when those literals are malformed, which the build's own tests rule out;
// start-up treats a throw as fatal.
shell::ApplicationContext build_context();

// The parts of build_context that need no interface build (for tests).
shell::ApplicationContext build_context_without_assets();

}  // namespace app
