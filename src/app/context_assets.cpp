// build_context proper: the configuration plus the embedded interface.
#include "app/context.h"

namespace embedded {
shell::AssetTable make_asset_table();
}

namespace app {

shell::ApplicationContext build_context() {
  shell::ApplicationContext ctx = build_context_without_assets();
  ctx.assets = embedded::make_asset_table();
  return ctx;
}

}  // namespace app
