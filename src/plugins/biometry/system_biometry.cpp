// Biometry on Linux: there is no system verification service to ask, so the
// plug-in reports "not available" and refuses to authenticate.
#include "plugins/biometry/biometry.h"

namespace plugins {
namespace {

class NoBiometry final : public Biometry {
 public:
  BiometryStatus status(const shell::AppHandle&) override { return {}; }
  void verify(const shell::AppHandle&, const std::string&, std::function<void(bool)> done) override { done(false); }
};

}  // namespace

std::unique_ptr<Biometry> make_system_biometry() { return std::make_unique<NoBiometry>(); }

}  // namespace plugins
