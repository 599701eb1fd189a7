/*
 * Fetches the server's tag list and reduces the decoded reply to model names.
 */
#include "engine/models.h"

#include "http/client.h"
#include "records/forms.h"

namespace ombr {

Result<std::vector<std::string>> fetch_model_names(const std::string& host) {
  auto client = http::Client::create();
  if (!client) return fail(client.error());
  auto reply = client->send(http::Request::get(host + "/api/tags"));
  if (!reply) return fail(reply.error().text);
  auto tags = rec::from_text<TagsResponse>(reply->text());
  // An error reply gets this far too; a body that does not decode as TagsResponse gives this fixed
  // text, not the decoder's own.
  if (!tags) return fail("error decoding response body");
  std::vector<std::string> names;
  names.reserve(tags->models.size());
  for (auto& m : tags->models) names.push_back(std::move(m.name));
  return names;
}

}  // namespace ombr
