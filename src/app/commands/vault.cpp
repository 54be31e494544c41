// Commands of the vault group (filled in as the group's operations are built).
#include "app/command.h"

namespace app {

CommandList vault_commands() { return {}; }

}  // namespace app
