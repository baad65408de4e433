/*
 * Builds the activity, pads and round that tests need by calling the server's management routes
 * over HTTP. Each step goes through Manage or ManageEncrypted and reads an id from the JSON reply
 * for the next step to use: the activity id goes into the pads, and both kinds go into the round.
 * There is no error result; parsing and at() throw when a reply lacks the expected shape.
 */
#include "support/ceremony.hpp"

#include "support/clients.hpp"

namespace testing_support {

namespace json = boost::json;
const std::string kManage = "/api/v1/manage/contract/";

json::value Manage(unsigned short port, const std::string& path,
                   const std::map<std::string, std::string>& form) {
  auto r = Http(port, "POST", kManage + path, Form(form));
  return json::parse(r.body);
}

json::value ManageEncrypted(unsigned short port, const std::string& path,
                            const json::object& params, bool in_query) {
  // Form must escape this base64 text, since a bare '+' in a form value is read as a space.
  std::string cipher = Encrypt(json::serialize(params));
  auto r = in_query ? Http(port, "GET", kManage + path + "?" + Form({{"params", cipher}}))
                    : Http(port, "POST", kManage + path, Form({{"params", cipher}}));
  // The reply is encrypted too. If it does not decrypt, Decrypt returns marked text that is not
  // JSON, so parse throws.
  return json::parse(Decrypt(r.body));
}

std::map<std::string, std::string> PadFields(std::int64_t acid, const std::string& name) {
  std::map<std::string, std::string> f = {{"acid", std::to_string(acid)},
                                          {"sort", "1"},
                                          {"client_name", name},
                                          {"mode", "1"},
                                          {"font_size", "12"},
                                          {"pen_color", "#333"},
                                          {"pc_pen_width", "300"},
                                          {"pc_pen_height", "200"},
                                          {"pc_pen_top", "10"},
                                          {"pc_pen_left", "20"},
                                          {"drop_position_top", "1"},
                                          {"drop_position_left", "2"},
                                          {"drop_position_width", "3"},
                                          {"drop_position_time", "4"},
                                          {"spare_mode", "0"}};
  return f;
}

std::int64_t CreateActivity(unsigned short port, const std::string& name) {
  Manage(port, "active/create",
         {{"active_name", name}, {"begin_time", "1"}, {"end_time", "9999999999"}});
  // The id comes from the first list entry, not from the create reply, so the new activity must be
  // listed first, even when the server already holds others.
  auto list = Manage(port, "active/getList?limit=1&page=1", {});
  return list.at("data").at(0).at("id").to_number<std::int64_t>();
}

std::int64_t CreatePad(unsigned short port, std::int64_t acid, const std::string& name) {
  auto r = Manage(port, "contractClient/edit", PadFields(acid, name));
  return r.at("data").at("id").to_number<std::int64_t>();
}

std::int64_t CreateRound(unsigned short port, std::int64_t acid, const std::string& name, int sort,
                         const std::vector<std::int64_t>& pads) {
  json::array ids;
  for (auto p : pads) ids.push_back(p);
  auto r =
      ManageEncrypted(port, "contractRound/edit",
                      {{"acid", acid}, {"sort", sort}, {"round_name", name}, {"client_ids", ids}});
  return r.at("data").at("id").to_number<std::int64_t>();
}

Ceremony SetUpCeremony(unsigned short port, int pads) {
  Ceremony c;
  c.acid = CreateActivity(port, "Signing gala");
  // With pads = 2 this makes "signer 1" and "signer 2"; c.pads[0] is the id of "signer 1".
  for (int i = 0; i < pads; ++i)
    c.pads.push_back(CreatePad(port, c.acid, "signer " + std::to_string(i + 1)));
  c.round = CreateRound(port, c.acid, "Round one", 1, c.pads);
  return c;
}

}  // namespace testing_support
