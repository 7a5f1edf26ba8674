// No system proxy settings without Windows.
#include "foundation/system_info.hpp"

namespace ds {

system_proxy_info::system_proxy_info() = default;
std::shared_ptr<proxy_settings> read_proxy_settings_from_registry() { return nullptr; }

} // namespace ds
