// Commands of the sync group (filled in as the group's operations are built).
#include "app/command.h"

namespace app {

CommandList sync_commands() { return {}; }

}  // namespace app
