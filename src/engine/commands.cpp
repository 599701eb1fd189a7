/*
 * Binds command names to engine calls through handlers that answer with JSON text or pass on the
 * failure text of the call beneath them.
 */
#include "engine/commands.h"

#include "json/value.h"
#include "core/dispatcher.h"
#include "engine/models.h"
#include "engine/send_message.h"
#include "records/forms.h"
#include "tools/schemas.h"

namespace ombr {

void register_engine_commands(Dispatcher& d) {
  d.add("send_message", CommandKind::Async,
        [](const json::Value& args, App& app) -> Result<std::string> {
          auto a = arg<SendMessageArgs>(args, "args", "send_message");
          if (!a) return fail(a.error());
          // A failed run returns its text from here; arguments that do not decode have already
          // ended the call, before the conversation is touched.
          TRY_STATUS(send_message(*a, app));
          // Success carries no value, so the result is JSON null; the answer itself goes out as
          // events during the run.
          return std::string("null");
        });
  d.add("get_models", CommandKind::Async, [](const json::Value&, App& app) -> Result<std::string> {
    auto names = TRY(fetch_model_names(app.state.ollama_host.copy()));
    json::Value list = json::Value::array();
    for (auto& n : names) list.push_back(json::Value(std::move(n)));
    return json::write_compact(list);
  });
  d.add("get_builtin_schemas", CommandKind::Sync,
        [](const json::Value&, App&) -> Result<std::string> {
          return json::write_compact(json::Value(json::Array(get_builtin_schemas())));
        });
}

}  // namespace ombr
