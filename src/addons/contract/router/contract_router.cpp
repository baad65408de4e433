#include "addons/contract/router/contract_router.hpp"

#include "util/symbol.hpp"

namespace addons::contract::router {

void InitRouter(const server::RouteGroup& group) {
  server::RouteGroup manage = group.Group("manage/" + util::GetSymbol());
  (void)manage;
}

}  // namespace addons::contract::router
