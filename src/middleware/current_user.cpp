#include "middleware/current_user.hpp"

namespace middleware {

namespace {
// The system keeps no users; a lookup finds none.
bool FindUser(const std::string&, std::string&) {
  return false;
}
}  // namespace

server::Middleware CurrentUser() {
  return [](server::HttpRequest& req, server::HttpResponse&, const server::Next& next) {
    auto it = req.session.find("user_id");
    std::string user;
    if (it != req.session.end() && FindUser(it->second, user)) req.context["user"] = user;
    next();
  };
}

}  // namespace middleware
